/*
 * Installs uploaded binaries, RPO files and support files over existing installations, keeping a
 * backup of what it replaces. Folder updates share one path: extract into the upload's temporary
 * folder, validate, copy the current files to a time-stamped backup folder, and only then
 * overwrite; a failed backup stops the update before the first overwrite. An RPO update goes
 * another way: it copies the environment's folder to a new sibling, points the INI files at that
 * sibling and puts the upload there. The backup folders can be listed and removed afterwards. The
 * UpdateHooks passed in supply progress messages, service control, INI locks and write-retry
 * settings.
 */
#include "release/binary_update.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "core/logger.hpp"
#include "core/strings.hpp"
#include "ini/iniops.hpp"
#include "release/archive.hpp"

namespace bv::release {

namespace fs = std::filesystem;

namespace {

void progressOf(const UpdateHooks& h, const std::string& text) {
  if (h.progress) h.progress(text);
}

// Formats in the machine's local time zone. The result must fit in 32 bytes with its terminator,
// because strftime leaves the buffer unspecified when it does not; the two formats used here need
// 16 and 20.
std::string localStamp(std::time_t t, const char* format) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// Splits at either separator, whatever the platform. A path that ends in a separator gives an
// empty string.
std::string lastPathElement(const std::string& p) {
  auto pos = p.find_last_of("/\\");
  return pos == std::string::npos ? p : p.substr(pos + 1);
}

bool isRpoName(const std::string& path) { return endsWith(toLowerAscii(path), ".rpo"); }

bool isAppserverBinary(const std::string& path) {
  std::string base = toLowerAscii(lastPathElement(path));
  return base == "appserver.exe" || base == "appsrvlinux";
}

// Looks at the link itself, not its target, so a dangling symbolic link counts as existing.
bool exists(const std::string& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// The files are relative to root, which is the wrapping folder when one was removed, so root + "/"
// + file is where each one lies.
struct Extracted {
  std::string root;
  std::vector<std::string> files;
};

// Into the temporary folder's _deflated, with the one wrapping folder removed.
Result<Extracted> extractUpload(const UpdateHooks& h, const StagedUpload& up) {
  progressOf(h, "Extraindo " + up.name + "...");
  std::string dest = up.tmpDir + "/_deflated";
  auto files = Extract(up.path, dest);
  if (!files) return err("falha ao extrair " + up.name + ": " + files.message());
  // Extract can succeed with nothing written, for example on an archive that holds only folders or
  // links.
  if (files->empty()) return err("o arquivo não contém arquivos");
  auto flat = Flatten(dest, *files);
  return Extracted{flat.dir, std::move(flat.paths)};
}

// "appserver.ini" in the folder, else its first *.ini by name.
Result<std::string> findAppserverIni(const std::string& dir) {
  if (fs::is_regular_file(dir + "/appserver.ini")) return dir + "/appserver.ini";
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    std::error_code fec;
    if (endsWith(toLowerAscii(n), ".ini") && it->is_regular_file(fec)) names.push_back(n);
  }
  if (names.empty()) return err("appserver.ini não encontrado em " + dir);
  // Directory order is not fixed, so sorting makes the choice repeatable. The comparison is by
  // bytes: "Z.ini" comes before "a.ini".
  std::sort(names.begin(), names.end());
  return dir + "/" + names.front();
}

// The first section in file order with a non-empty value for key.
std::string findIniKey(const ini::File& f, const std::string& key) {
  for (const auto& section : f.Sections()) {
    auto v = f.Get(section, key);
    if (v && !trim(*v).empty()) return trim(*v);
  }
  return "";
}

// Extracts, validates, backs up and replaces, in that order, so a wrong package is refused before
// the target is touched. An empty validator means no check.
Result<std::string> extractIntoFolder(const UpdateHooks& h, const std::string& compilerDir, const StagedUpload& up,
                                      const Validator& validator, const std::string& target, const std::string& label) {
  if (!IsArchive(up.name)) return err("arquivo deve ser .zip ou .tar.gz: " + up.name);
  auto ex = extractUpload(h, up);
  if (!ex) return ex.error();
  if (validator)
    if (auto v = validator(target, ex->files); !v) return v.error();
  auto backup = updBackupDir(compilerDir, label);
  if (!backup) return backup.error();
  progressOf(h, "Realizando backup dos arquivos...");
  // The backup covers the whole list before the first file is replaced, which is what lets this
  // message say nothing was replaced.
  if (auto b = backupPhase(target, *backup, ex->files); !b)
    return err(b.message() + " — atualização abortada, nenhum arquivo foi substituído");
  progressOf(h, "Substituindo arquivos...");
  // A failure here can come after some files were already overwritten, so the text carries the
  // backup folder they can be restored from.
  if (auto r = replacePhase(target, ex->root, ex->files); !r) return err(r.message() + ". Backup em: " + *backup);
  return std::to_string(ex->files.size()) + " arquivo(s) atualizado(s) em " + target + ". Backup em: " + *backup;
}

// Handles an upload that is a plain file rather than an archive. The backup is made only when a
// file of that name is already in the target; if that backup fails, the existing file is left as
// it is.
Result<std::string> copyFileInto(const UpdateHooks& h, const std::string& compilerDir, const StagedUpload& up,
                                 const std::string& target, const std::string& label) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return err("não foi possível criar pasta de destino " + target + ": " + ec.message());
  std::string dest = target + "/" + up.name;
  std::string backupDir;
  if (exists(dest)) {
    progressOf(h, "Realizando backup de " + up.name + "...");
    auto b = updBackupDir(compilerDir, label);
    // The order of the two tests matters: b may be dereferenced only once it is known to hold a
    // folder.
    if (!b || !copyPreserve(dest, *b + "/" + up.name))
      return err("backup falhou para " + dest + " — atualização abortada");
    backupDir = *b;
  }
  progressOf(h, "Copiando " + up.name + "...");
  if (auto c = copyPreserve(up.path, dest); !c) return err("falha ao copiar " + up.name + ": " + c.message());
  return "Arquivo " + up.name + " copiado para " + target + ". Backup em: " + backupDir;
}

// Section and environment names match regardless of ASCII case and surrounding blanks, so " Prod "
// equals "PROD".
bool sameEnv(const std::string& section, const std::string& env) {
  return toUpperAscii(trim(section)) == toUpperAscii(trim(env));
}

// The largest *.rpo in the folder (the first listed on equal sizes), or empty.
std::string findStandardRPO(const std::string& dir) {
  std::string best;
  std::uintmax_t bestSize = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (!it->is_regular_file(fec) || !isRpoName(it->path().filename().string())) continue;
    auto size = it->file_size(fec);
    // The test for an empty best lets the first RPO win even at zero bytes, where size > bestSize
    // would be false.
    if (best.empty() || size > bestSize) {
      best = it->path().filename().string();
      bestSize = size;
    }
  }
  return best;
}

}  // namespace

// Turns a service name into a single folder name: "svc@host:80" becomes "svc_host_80". Without it
// a slash in the name would open a further folder level in the backup.
std::string sanitizeLabel(std::string name) {
  for (char& c : name)
    if (c == '@' || c == '/' || c == '\\' || c == ':') c = '_';
  return name;
}

// A backslash in the base selects Windows separators even when the windows flag is off. Base
// "D:\tss\" with relative "/schemas" gives "D:\tss\schemas": trailing separators of the base and
// leading ones of the relative part go, and exactly one is put between them. A base of "/" gives
// "/schemas".
std::string joinTargetPath(const std::string& base, const std::string& relative, bool windows) {
  char sep = windows || base.find('\\') != std::string::npos ? '\\' : '/';
  std::string b = base;
  while (!b.empty() && (b.back() == '/' || b.back() == '\\')) b.pop_back();
  std::string rel = replaceAll(relative, "\\", "/");
  for (char& c : rel)
    if (c == '/') c = sep;
  size_t start = rel.find_first_not_of(sep);
  rel = start == std::string::npos ? "" : rel.substr(start);
  return b + sep + rel;
}

// The time stamp comes above the label, so backups with different labels made in the same second
// share one top folder. The stamp runs from year down to second at fixed width, and
// listUpdateBackups relies on that to sort by name.
Result<std::string> updBackupDir(const std::string& compilerDir, const std::string& label,
                                 std::chrono::system_clock::time_point now) {
  std::string dir = compilerDir + "/" + kUpdateBackupFolder + "/" +
                    localStamp(std::chrono::system_clock::to_time_t(now), "%Y%m%d_%H%M%S") + "/" + label;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return err("falha ao criar pasta de backup " + dir + ": " + ec.message());
  return dir;
}

Result<std::string> updTmpDir(const std::string& compilerDir) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  std::string parent = compilerDir + "/" + kUpdateTmpFolder;
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return err(ec.message());
  // Created exclusively: two updates never share a folder.
  for (long long n = ns.count();; ++n) {
    std::string dir = parent + "/" + std::to_string(n);
    // mkdir is used because, unlike create_directories, it fails when the folder is already there;
    // that failure is what moves the loop on to the next number.
    if (::mkdir(dir.c_str(), 0755) == 0) return dir;
    // Any other error must end the loop, since a higher number would not cure a missing permission
    // or a full disk and the loop would run on.
    if (errno != EEXIST) return err(std::string(std::strerror(errno)));
  }
}

// Copies the current version of each listed file, keeping its relative path. Files the package
// adds are not in the folder yet and are skipped, so the backup holds only what existed before. It
// stops at the first failed copy.
Status backupPhase(const std::string& folder, const std::string& backupDir, const std::vector<std::string>& files) {
  for (const auto& rel : files) {
    std::string src = folder + "/" + rel;
    std::error_code ec;
    if (!fs::is_regular_file(src, ec)) continue;
    if (auto s = copyPreserve(src, backupDir + "/" + rel); !s)
      return err("backup falhou para " + src + ": " + s.message());
  }
  return {};
}

// Stops at the first failed copy and leaves the files already replaced in place. The callers run
// backupPhase over the same list beforehand and name the backup folder in their error text.
Status replacePhase(const std::string& folder, const std::string& root, const std::vector<std::string>& files) {
  for (const auto& rel : files) {
    std::string target = folder + "/" + rel;
    if (auto s = copyPreserve(root + "/" + rel, target); !s)
      return err("substituição falhou para " + target + ": " + s.message());
  }
  return {};
}

// Checks that the destination looks like the expected installation. Files and folders both satisfy
// the test, and all missing names are collected so that one message reports them together.
Status validateDbAccessDest(const std::string& folder, bool windows) {
  static const char* const kWindows[] = {"dbaccess64.exe", "dbmonitor.exe", "monitor_ru_ru.qm", "client",
                                         "debug",          "tools",         "library"};
  static const char* const kLinux[] = {"multi/dbmonitor", "multi/dbaccess64"};
  std::vector<std::string> missing;
  auto check = [&](const char* name) {
    if (!exists(folder + "/" + name)) missing.push_back(name);
  };
  if (windows)
    for (auto* n : kWindows) check(n);
  else
    for (auto* n : kLinux) check(n);
  if (missing.empty()) return {};
  return err("estrutura DbAccess não confere em " + folder + " (ausente: " + join(missing, ", ") + ")");
}

// One server binary anywhere in the package is enough, even beside an RPO. The second search only
// picks a clearer message for a package of the wrong kind.
Status validateAppserverPackage(const std::vector<std::string>& files) {
  if (std::any_of(files.begin(), files.end(), isAppserverBinary)) return {};
  if (std::any_of(files.begin(), files.end(), isRpoName))
    return err("o arquivo parece ser um RPO, não os binários do appserver");
  return err("nenhum binário do appserver (appserver.exe/appsrvlinux) encontrado no pacote");
}

// The mirror of validateAppserverPackage: one .rpo file is enough, and a package that holds both
// kinds passes both checks.
Status validateRpoPackage(const std::vector<std::string>& files) {
  if (std::any_of(files.begin(), files.end(), isRpoName)) return {};
  if (std::any_of(files.begin(), files.end(), isAppserverBinary))
    return err("o arquivo parece conter binários do appserver, não um RPO");
  return err("nenhum arquivo .rpo encontrado no pacote");
}

// Applies one package to the folders of several services. The dirs vector runs parallel to
// job.services, so index i means the same service in both. The resolveDir hook, and stopIfRunning
// when stopFirst is set, are called without a check and must be supplied.
Result<std::string> multiServiceWork(const UpdateHooks& h, const std::string& compilerDir, const StagedUpload& up,
                                     const MultiServiceJob& job) {
  if (job.services.empty()) return err("nenhum serviço selecionado");
  if (!IsArchive(up.name)) return err("tipo de arquivo não suportado: " + up.name + " (use .zip ou .tar.gz)");
  std::vector<std::string> dirs;
  for (const auto& svc : job.services) {
    // All folders are resolved before a service is stopped, so an unknown service ends the job
    // while the others still run.
    auto d = h.resolveDir(svc);
    if (!d) return d.error();
    dirs.push_back(*d);
  }
  if (job.stopFirst)
    for (const auto& svc : job.services) {
      progressOf(h, "Parando serviço " + svc + "...");
      // Nothing in this function starts the services again, whether it succeeds or fails later on.
      if (auto s = h.stopIfRunning(svc); !s) return s.error();
    }
  auto ex = extractUpload(h, up);
  if (!ex) return ex.error();
  // The package is checked against each folder before the first backup, so one unsuitable service
  // refuses the update for all of them.
  if (job.validator)
    for (size_t i = 0; i < dirs.size(); ++i)
      if (auto v = job.validator(dirs[i], ex->files); !v)
        return err("validação falhou para " + job.services[i] + ": " + v.message());

  auto backup = updBackupDir(compilerDir, job.label);
  if (!backup) return backup.error();
  progressOf(h, "Realizando backup dos arquivos...");
  // Each service gets its own subfolder, because the same relative files are saved from every
  // folder. This loop finishes for all services before the next one overwrites a file.
  for (size_t i = 0; i < dirs.size(); ++i)
    if (auto b = backupPhase(dirs[i], *backup + "/" + sanitizeLabel(job.services[i]), ex->files); !b)
      return err(b.message() + " — atualização abortada, nenhum arquivo foi substituído");

  progressOf(h, "Substituindo arquivos...");
  std::vector<std::string> failures;
  // Unlike the backup, a failed replacement does not stop the rest. With three services and a
  // failure in the second, the first and third are still updated and the result is an error naming
  // the second.
  for (size_t i = 0; i < dirs.size(); ++i)
    if (auto r = replacePhase(dirs[i], ex->root, ex->files); !r)
      failures.push_back(job.services[i] + ": " + r.message());
  if (!failures.empty()) return err("erros na substituição: " + join(failures, "; ") + ". Backup em: " + *backup);
  return std::to_string(ex->files.size()) + " arquivo(s) atualizado(s) em " + std::to_string(dirs.size()) +
         " serviço(s). Backup em: " + *backup;
}

// The service's own INI decides where the upload goes: its sourcepath for "repositorio", otherwise
// a folder below its rootpath. Only the "system" target also takes a plain file; the other two
// need an archive.
Result<std::string> tssFolderWork(const UpdateHooks& h, const std::string& compilerDir, const StagedUpload& up,
                                  const std::string& service, const std::string& action) {
  auto dir = h.resolveDir(service);
  if (!dir) return dir.error();
  auto iniPath = findAppserverIni(*dir);
  if (!iniPath) return iniPath.error();
  auto doc = ini::Parse(*iniPath);
  if (!doc) return err("falha ao ler " + *iniPath + ": " + doc.message());

  if (action == "repositorio") {
    std::string source = findIniKey(*doc, "sourcepath");
    if (source.empty()) return err("chave 'sourcepath' não encontrada em " + *iniPath);
    return extractIntoFolder(
        h, compilerDir, up, [](const std::string&, const auto& files) { return validateRpoPackage(files); }, source,
        "tss-repositorio");
  }
  std::string root = findIniKey(*doc, "rootpath");
  if (root.empty()) return err("chave 'rootpath' não encontrada em " + *iniPath);
  if (action == "schemas") {
    if (!IsArchive(up.name)) return err("Schemas: forneça um arquivo compactado (.zip/.tar.gz)");
    return extractIntoFolder(h, compilerDir, up, nullptr, joinTargetPath(root, "schemas", h.windows), "tss-schemas");
  }
  // Reached by any action other than the two handled above, so a new action needs its own branch
  // before this point.
  std::string target = joinTargetPath(root, "system", h.windows);
  if (IsArchive(up.name)) return extractIntoFolder(h, compilerDir, up, nullptr, target, "tss-system");
  return copyFileInto(h, compilerDir, up, target, "tss-system");
}

// Works in two passes over the INI files. The first finds the environment's current folder, taken
// from the first file with a matching section and a non-empty sourcepath; the second, after the
// copy, rewrites the matching sections. Having no folder to start from is an error, while trouble
// in the second pass becomes a warning in the result.
Result<VersionedEnv> versionateEnv(const std::vector<std::string>& inis, const std::string& environment, WriteRetry w) {
  std::string oldDir, oldCustom;
  for (const auto& path : inis) {
    if (!exists(path)) continue;
    auto parsed = ini::ParseIniFile(path, false);
    if (!parsed) continue;
    for (const auto& section : parsed->doc.Sections()) {
      if (!sameEnv(section, environment)) continue;
      std::string sp = trim(parsed->doc.Get(section, "sourcepath").value_or(""));
      if (sp.empty()) continue;
      oldDir = sp;
      oldCustom = trim(parsed->doc.Get(section, "rpocustom").value_or(""));
      break;
    }
    // The break above leaves only the section loop; this one ends the search through the files.
    if (!oldDir.empty()) break;
  }
  if (oldDir.empty()) return err("ambiente '" + environment + "' não encontrado nos arquivos INI");
  std::error_code ec;
  if (!fs::exists(oldDir, ec)) return err("caminho origem não existe: " + oldDir);
  std::string newDir = deriveVersionedSiblingPath(oldDir);
  fs::create_directories(newDir, ec);
  if (ec) return err("falha ao criar pasta " + newDir + ": " + ec.message());

  fs::directory_iterator it(oldDir, ec);
  if (ec) return err("falha ao ler pasta origem: " + ec.message());
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return err("falha ao ler pasta origem: " + ec.message());
    std::error_code fec;
    // Only files directly in the folder are carried over; its subfolders are not.
    if (it->is_directory(fec)) continue;
    auto name = it->path().filename().string();
    // A file that cannot be copied is logged and passed over, and the versioning goes on without
    // it.
    if (auto s = copyPreserve(it->path().string(), newDir + "/" + name); !s)
      logger::warn("[update-rpo] copy file failed", {{"file", name}, {"err", s.message()}});
  }

  VersionedEnv out{newDir, oldDir, {}};
  // The custom file keeps its name and moves to the new folder. With no old value this stays
  // empty, and then no rpocustom key is written below.
  std::string newCustom = oldCustom.empty() ? "" : joinPath(newDir, lastPathElement(oldCustom));
  for (const auto& path : inis) {
    if (!exists(path)) continue;
    auto parsed = ini::ParseIniFile(path, false);
    if (!parsed) {
      out.warnings.push_back(path + ": parse error");
      continue;
    }
    bool changed = false;
    for (const auto& section : parsed->doc.Sections()) {
      if (!sameEnv(section, environment)) continue;
      // A section of the same environment that points to another folder is left alone. This
      // comparison is exact after trimming, unlike the one for the section name.
      if (trim(parsed->doc.Get(section, "sourcepath").value_or("")) != oldDir) continue;
      parsed->doc.Set(section, "sourcepath", newDir);
      if (!newCustom.empty()) parsed->doc.Set(section, "rpocustom", newCustom);
      changed = true;
    }
    // A file without a matching section is not rewritten.
    if (!changed) continue;
    if (auto s = parsed->doc.WriteFile(path, w.retries, w.delay); !s)
      out.warnings.push_back(path + ": write error: " + s.message());
  }
  if (!oldCustom.empty()) {
    // Runs after the loop has written its own changes, and takes the file paths rather than the
    // documents parsed there.
    auto failed = ini::UpdateReferencedPaths(inis, oldDir, oldCustom, newDir, newCustom, w.retries, w.delay);
    if (!failed.empty()) out.warnings.push_back("cross-ref update failed: " + join(failed, ", "));
  }
  return out;
}

// Versions the environment, then writes the uploaded RPO into the new folder, so the old folder
// keeps its files.
Result<std::string> rpoWork(const UpdateHooks& h, const StagedUpload& up, const std::vector<std::string>& inis,
                            const std::string& environment) {
  // Declared at function level so the locks last until return: backup, reading and rewriting of
  // the INI files then happen under one hold.
  ini::FileLocks::Guard held;
  if (h.iniLocks) held = h.iniLocks->lock(inis);
  // A failed INI backup is only logged; the update continues.
  if (auto b = ini::BkpIniFiles(inis); !b.status)
    logger::warn("[update-rpo] ini backup failed", {{"err", b.status.message()}});
  progressOf(h, "Versionando ambiente " + environment + "...");
  auto v = versionateEnv(inis, environment, h.write);
  if (!v) return v.error();
  // The new folder already holds copies of the old files, so the upload takes the name of the
  // largest RPO among them and replaces it. With a 300 MB "main.rpo" and a 5 MB "extra.rpo",
  // "main.rpo" is overwritten whatever the upload was called.
  std::string name = findStandardRPO(v->newDir);
  if (name.empty()) name = toLowerAscii(up.name);
  progressOf(h, "Aplicando novo RPO: " + name);
  std::string dest = v->newDir + "/" + name;
  if (auto s = copyPreserve(up.path, dest); !s) return err("falha ao gravar RPO em " + dest + ": " + s.message());
  std::string warn = v->warnings.empty() ? "" : " Avisos INI: " + join(v->warnings, "; ");
  return "RPO atualizado. Ambiente " + environment + " versionado: " + v->oldDir + " → " + v->newDir + " (arquivo " +
         name + ")." + warn;
}

// Gives one entry per real folder, with links left out. If the backup folder does not exist, the
// iterator fails at once and the list is empty.
std::vector<BackupEntry> listUpdateBackups(const std::string& compilerDir) {
  std::vector<BackupEntry> out;
  std::string root = compilerDir + "/" + kUpdateBackupFolder;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (!it->is_directory(fec) || it->is_symlink(fec)) continue;
    BackupEntry e;
    e.name = it->path().filename().string();
    struct stat st;
    if (::stat(it->path().c_str(), &st) == 0) e.modified = localStamp(st.st_mtime, "%Y-%m-%d %H:%M:%S");
    std::error_code wec;
    for (fs::recursive_directory_iterator w(it->path(), wec), wend; !wec && w != wend; w.increment(wec)) {
      // Sums regular files at any depth. Links are not counted, and the iterator does not descend
      // into linked folders by default.
      std::error_code sec;
      if (w->is_regular_file(sec) && !w->is_symlink(sec)) e.sizeBytes += w->file_size(sec);
    }
    out.push_back(std::move(e));
  }
  // The names start with year, month and day, so descending name order puts the newest backup
  // first.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name > b.name; });
  return out;
}

// An empty name removes the whole backup folder, so a caller that means one backup must make sure
// the name is filled in.
Outcome removeUpdateBackups(const std::string& compilerDir, const std::string& name) {
  std::string target = compilerDir + "/" + kUpdateBackupFolder;
  std::string message = "Todos os backups de atualização foram eliminados";
  if (!name.empty()) {
    // The name is joined to a path that is deleted recursively, so it must be a single element:
    // "a/b", "a\b" and "a/" are refused, as are "." and "..".
    if (name != lastPathElement(name) || name == "." || name == "..")
      return Outcome::fail(400, "nome de backup inválido");
    target += "/" + name;
    message = "Backup '" + name + "' eliminado";
  }
  // remove_all reports no error for a path that is not there, so the 404 has to come from this
  // test.
  if (!exists(target)) return Outcome::fail(404, "backup não encontrado");
  std::error_code ec;
  fs::remove_all(target, ec);
  if (ec) return Outcome::fail(500, "falha ao eliminar backup: " + ec.message());
  return Outcome{200, "", {{"message", message}}};
}

}  // namespace bv::release
