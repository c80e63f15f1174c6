/*
 * Builds a topology's compiler from a copy of one of its service folders, and checks that an
 * existing one is in place. GenerateCompiler finds the base environment's repository in the INI
 * files, removes the previous compiler, copies the service folder, has gcUpdateCompilerINI reduce
 * the copied INI to one environment, and seeds patch_apply/0001 with the base repository. Request
 * and base paths are checked before anything is deleted. The path helpers follow the separator
 * found in the path itself, not the host's. CheckCompiler changes nothing and looks either at the
 * local disk or over ssh.
 */
#include "release/compiler.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/files.hpp"
#include "core/logger.hpp"
#include "core/strings.hpp"
#include "ini/fsio.hpp"
#include "ini/iniops.hpp"
#include "service/service.hpp"

namespace bv::release {

namespace fs = std::filesystem;

namespace {

// Returns a view into the caller's text, so that text must outlive it. A path made only of
// separators becomes empty.
std::string_view trimSeps(std::string_view p) {
  while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.remove_suffix(1);
  return p;
}

// Empty elements are kept: "/a/b" gives "", "a" and "b", so joining them again restores the
// leading slash. There is at least one element even for empty text, which is why callers can read
// el[0] without a check.
std::vector<std::string> elements(std::string_view path, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t p = path.find(sep, start);
    out.emplace_back(path.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return out;
}

bool isDir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool isRegular(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder tree as it is: folders with their modes, files with theirs,
// links as links (the shared libraries of an application-server folder are
// mostly links to their versioned names).
Status copyTree(const std::string& from, const std::string& to) {
  // lstat rather than stat, so that links are seen as links. The first error ends the whole
  // recursion and leaves what was copied so far in place.
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return err("stat " + from + ": " + std::strerror(errno), errno);
  // A folder that already exists is accepted. The chmod that follows is needed because mkdir's
  // mode is reduced by the process's umask.
  if (::mkdir(to.c_str(), st.st_mode & 07777) != 0 && errno != EEXIST)
    return err("mkdir " + to + ": " + std::strerror(errno), errno);
  ::chmod(to.c_str(), st.st_mode & 07777);
  auto names = ini::fsio::SortedNames(from);
  if (!names) return names.error();
  for (const auto& n : *names) {
    std::string a = joinPath(from, n), b = joinPath(to, n);
    struct stat e;
    if (::lstat(a.c_str(), &e) != 0) return err("stat " + a + ": " + std::strerror(errno), errno);
    if (S_ISDIR(e.st_mode)) {
      if (auto s = copyTree(a, b); !s) return s;
    } else if (S_ISLNK(e.st_mode)) {
      // readlink adds no terminating zero, so the text is built from the returned length. The
      // target is copied as written, which makes a relative link point inside the new tree.
      char target[4096];
      ssize_t len = ::readlink(a.c_str(), target, sizeof target - 1);
      if (len < 0) return err("readlink " + a + ": " + std::strerror(errno), errno);
      if (::symlink(std::string(target, size_t(len)).c_str(), b.c_str()) != 0)
        return err("symlink " + b + ": " + std::strerror(errno), errno);
    } else if (S_ISREG(e.st_mode)) {
      if (auto s = copyFilePath(a, b); !s) return s;
      ::chmod(b.c_str(), e.st_mode & 07777);
    }
  }
  return {};
}

// A file directly in the folder named appserver.ini in any letter case.
std::string findAppserverIni(const std::string& dir) {
  // Names come sorted, so when several spellings exist the first in that order is taken. An
  // unreadable folder gives the same empty answer as one without the file.
  auto names = ini::fsio::SortedNames(dir);
  if (!names) return "";
  for (const auto& n : *names)
    if (toLowerAscii(n) == "appserver.ini" && isRegular(joinPath(dir, n))) return joinPath(dir, n);
  return "";
}

bool equalsFold(const std::string& a, const std::string& b) { return toLowerAscii(a) == toLowerAscii(b); }

// Returns the configured spelling, which the caller then uses in place of the request's. The
// pointer refers into list and is valid only as long as list is.
const std::string* findFold(const std::vector<std::string>& list, const std::string& v) {
  for (const auto& e : list)
    if (equalsFold(e, v)) return &e;
  return nullptr;
}

// The length limit comes before stoi, which would throw on a number too large for an int. "00080"
// passes as 80, while "0" and "65536" are refused.
bool validPort(const std::string& p) {
  if (p.empty() || p.size() > 5) return false;
  for (char ch : p)
    if (ch < '0' || ch > '9') return false;
  int n = std::stoi(p);
  return n >= 1 && n <= 65535;
}

// Compares whole path elements: /rpo/patch_apply/0001 lies within /rpo/patch_apply, but
// /rpo/patch_apply2 does not. A folder counts as within itself.
bool within(const std::string& inner, const std::string& outer) {
  std::string a = ini::CleanPath(inner), b = ini::CleanPath(outer);
  return !b.empty() && (a == b || startsWith(a, b == "/" ? b : b + "/"));
}

}  // namespace

// ---- paths ----------------------------------------------------------------------------

char pathSep(std::string_view path) {
  // One backslash is enough to choose the Windows separator, and so is a path with no separator at
  // all: "D:\rpo/x" and "rpo" give a backslash, "/rpo/x" a slash.
  if (path.find('\\') != std::string_view::npos || path.find('/') == std::string_view::npos) return '\\';
  return '/';
}

// std::filesystem on Linux does not split at backslashes, but INI paths may contain them.
// "D:\rpo\0001\" gives "D:\rpo"; a path without a separator is returned unchanged.
std::string winAwareDir(std::string_view path) {
  char sep = pathSep(path);
  std::string_view p = trimSeps(path);
  size_t i = p.rfind(sep);
  if (i == std::string_view::npos) return std::string(path);
  return std::string(p.substr(0, i));
}

std::string winAwareBase(std::string_view path) {
  char sep = pathSep(path);
  std::string_view p = trimSeps(path);
  size_t i = p.rfind(sep);
  if (i == std::string_view::npos) return std::string(path);
  return std::string(p.substr(i + 1));
}

// The base decides the separator, and its trailing separators are dropped first: "D:\rpo\" with
// "patch_apply" and "0001" gives "D:\rpo\patch_apply\0001".
std::string winAwareJoin(std::string_view base, const std::vector<std::string>& parts) {
  char sep = pathSep(base);
  std::string out(trimSeps(base));
  for (const auto& p : parts) out += sep + p;
  return out;
}

// Finds the folder that holds the named segment, ignoring case: "/rpo/PROD/0007" with "prod" gives
// "/rpo". If the segment is absent, the path's own parent is used.
std::string winAwareParentOfSegment(std::string_view path, std::string_view segment) {
  char sep = pathSep(path);
  auto el = elements(trimSeps(path), sep);
  std::string seg = toLowerAscii(std::string(segment));
  // Searched from the right, so the deepest match wins: "/prod/rpo/prod/01" gives "/prod/rpo".
  // Decrementing inside the condition lets the unsigned index reach 0 without wrapping.
  for (size_t i = el.size(); i-- > 0;) {
    if (toLowerAscii(el[i]) != seg) continue;
    if (i == 0) return el[0];
    std::string out = el[0];
    for (size_t j = 1; j < i; ++j) out += sep + el[j];
    return out;
  }
  return winAwareDir(path);
}

// Cuts the path after its last patch_apply element: "/rpo/patch_apply/0001/custom.rpo" gives
// "/rpo/patch_apply". GenerateCompiler deletes what this returns, so the empty answer for other
// paths keeps a repository outside such a folder from being removed.
std::string patchApplyFolderOf(std::string_view path) {
  if (path.empty()) return "";
  char sep = pathSep(path);
  auto el = elements(trimSeps(path), sep);
  for (size_t i = el.size(); i-- > 0;) {
    if (toLowerAscii(el[i]) != "patch_apply") continue;
    std::string out = el[0];
    for (size_t j = 1; j <= i; ++j) out += sep + el[j];
    return out;
  }
  return "";
}

// ---- the compiler INI -------------------------------------------------------------------------

Status gcUpdateCompilerINI(const std::string& iniPath, const CompilerIni& c, WriteRetry w) {
  if (auto st = ini::CleanIniFileLeadingWhitespace(iniPath); !st) return st;
  auto f = ini::Parse(iniPath);
  if (!f) return f.error();
  // Values are changed only where the key already exists; a section that is present does not gain
  // missing keys. The flags record which sections must be appended whole further down.
  bool hasTcp = false, hasDrivers = false;
  for (const auto& sec : f->Sections()) {
    std::string low = toLowerAscii(sec);
    if (low == "tcp") {
      hasTcp = true;
      if (f->HasOption(sec, "type")) f->Set(sec, "type", "TCPIP");
      if (f->HasOption(sec, "port")) f->Set(sec, "port", c.port);
    } else if (low == "drivers") {
      hasDrivers = true;
      if (f->HasOption(sec, "active")) f->Set(sec, "active", "TCP");
      if (f->HasOption(sec, "multiprotocolport")) f->Set(sec, "multiprotocolport", "0");
      if (f->HasOption(sec, "multiprotocolportsecure")) f->Set(sec, "multiprotocolportsecure", "0");
    }
  }
  // A section with a sourcepath is taken for an environment. Once these are removed, the one
  // written at the head is the only environment left in the file.
  for (const auto& sec : f->Sections()) {
    std::string low = toLowerAscii(sec);
    if (low == "service" || low == "webmonitor" || f->HasOption(sec, "sourcepath")) f->RemoveSection(sec);
  }
  std::string rest = f->Bytes();
  if (!hasTcp) rest += "\n[TCP]\ntype = TCPIP\nport = " + c.port + "\n";
  if (!hasDrivers) rest += "\n[Drivers]\nactive = TCP\nmultiprotocolport = 0\nmultiprotocolportsecure = 0\n";

  std::string head = "[" + c.environment + "]\n";
  // The base environment's keys are carried over in their original spelling and only the two paths
  // are replaced, for example "SourcePath = /rpo/PROD/0007" becomes "SourcePath =
  // /rpo/patch_apply/0001". Without base keys just the paths are written.
  if (!c.baseKeys.empty()) {
    for (const auto& k : c.baseKeys) {
      std::string value = k.Value;
      if (k.Lower == "sourcepath")
        value = c.sourcePath;
      else if (k.Lower == "rpocustom")
        value = c.rpoCustom;
      head += k.Original + " = " + value + "\n";
    }
  } else {
    head += "sourcepath = " + c.sourcePath + "\n";
    if (!c.rpoCustom.empty()) head += "rpocustom = " + c.rpoCustom + "\n";
  }
  head += "\n";
  // One replace of the whole file: a failed write leaves the copied INI as it was.
  files::ReplaceOptions o;
  o.like = files::Owner{0644, ::geteuid(), ::getegid()};
  Status last;
  // At least one attempt is made even when retries is 0 or less, and the delay falls only between
  // attempts: three retries mean up to three writes and two waits.
  for (int i = 0; i < std::max(1, w.retries); ++i) {
    last = files::replaceFile(iniPath, head + rest, o);
    if (last) return last;
    if (i + 1 < w.retries) std::this_thread::sleep_for(w.delay);
  }
  return last;
}

// ---- generation ------------------------------------------------------------------------------

Outcome GenerateCompiler(const JobContext& c, const GenerateSettings& s, const GenerateRequest& r) {
  // Refusals that need only the request come first, before the configuration is read.
  if (r.topology.empty() || r.service.empty() || r.environment.empty() || r.port.empty())
    return Outcome::fail(400, "Campos obrigatórios ausentes: topology, service, environment, port");
  if (!validPort(r.port)) return Outcome::fail(400, "Porta inválida: informe um valor entre 1 e 65535");
  auto list = c.topologies->load();
  if (!list) return Outcome::fail(500, configMissingText(list.error()));
  const topology::Record* rec = topology::findText(**list, r.topology);
  if (!rec) return Outcome::fail(404, "Topology '" + r.topology + "' não encontrada");
  auto services = rec->listText("services");
  auto envs = rec->listText("environments");
  const std::string* service = findFold(services, r.service);
  if (!service) return Outcome::fail(400, "serviço '" + r.service + "' não configurado para esta topologia");
  const std::string* environment = findFold(envs, r.environment);
  if (!environment) return Outcome::fail(400, "ambiente '" + r.environment + "' não configurado para esta topologia");
  // Asked about the configured spelling of the environment, not the one typed in the request.
  if (s.allowed && !s.allowed(*environment)) return Outcome::fail(403, "");

  // Without the hook the folder counts as unknown and is refused just like an empty answer.
  std::string serviceDir = s.serviceDir ? s.serviceDir(*service) : "";
  if (serviceDir.empty())
    return Outcome::fail(404, "Caminho do executável do serviço '" + *service + "' não encontrado");
  if (!isDir(serviceDir)) return Outcome::fail(404, "Diretório do serviço não existe: " + serviceDir);

  std::string baseSource, baseCustom;
  std::vector<ini::KeyPair> baseKeys;
  // The first INI file with a sourcepath for this environment supplies both paths and the keys.
  // Missing or unparsable files are skipped, and each file's lock lasts for its own pass of the
  // loop.
  for (const auto& path : rec->listText("path_to_ini")) {
    if (!isRegular(path)) continue;
    auto held = c.iniLocks->lock({path});
    (void)ini::CleanIniFileLeadingWhitespace(path);
    auto f = ini::Parse(path);
    if (!f) continue;
    std::string sp = trim(f->Get(*environment, "sourcepath").value_or(""));
    if (sp.empty()) continue;
    baseSource = sp;
    baseCustom = trim(f->Get(*environment, "rpocustom").value_or(""));
    baseKeys = f->KeysWithOriginalCase(*environment);
    break;
  }
  if (baseSource.empty())
    return Outcome::fail(404, "sourcepath do ambiente '" + *environment + "' não encontrado em nenhum arquivo INI");

  // With sourcepath /rpo/PROD/0007 and environment PROD, root is /rpo and the new source
  // /rpo/patch_apply/0001. A custom repository keeps its file name beneath that folder, wherever
  // it was before.
  std::string root = winAwareParentOfSegment(baseSource, *environment);
  std::string newSource = winAwareJoin(root, {"patch_apply", "0001"});
  std::string newCustom = baseCustom.empty() ? "" : winAwareJoin(newSource, {winAwareBase(baseCustom)});

  // The separators must go before the suffix is added: "/opt/app/" becomes "/opt/app_brimvale".
  // Otherwise the target would lie inside the service folder and copyTree would copy it into
  // itself.
  std::string compilerDir = std::string(trimSeps(serviceDir)) + "_brimvale";
  bool updated = false;
  struct stat st;
  // Not existing is the normal case for a first generation. Other stat errors stop here, since it
  // is then unknown what occupies the path.
  if (::stat(compilerDir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return Outcome::fail(409, "Destino do compiler não é uma pasta: " + compilerDir);
    updated = true;
  } else if (errno != ENOENT) {
    return Outcome::fail(500, std::string("Erro ao verificar pasta do compiler: ") + std::strerror(errno));
  }

  // The old INI has to be read before its folder is removed, because it names the earlier
  // repository, which may lie elsewhere if another base environment was used.
  if (updated) {
    if (std::string old = findAppserverIni(compilerDir); !old.empty()) {
      std::vector<std::string> erase;
      if (auto f = ini::Parse(old)) {
        for (const char* key : {"sourcepath", "rpocustom"}) {
          std::string p = patchApplyFolderOf(trim(f->Get("patch_apply", key).value_or("")));
          // sourcepath and rpocustom can lead to the same patch_apply folder, which is then listed
          // once.
          if (!p.empty() && std::find(erase.begin(), erase.end(), p) == erase.end()) erase.push_back(p);
        }
      }
      for (const auto& p : erase) {
        std::error_code ec;
        fs::remove_all(p, ec);
        if (ec)
          logger::warn("[gen-compiler] cannot remove old patch_apply folder", {{"path", p}, {"err", ec.message()}});
      }
    }
    std::error_code ec;
    fs::remove_all(compilerDir, ec);
    // Leftovers stop the generation: the copy would mix with them, and symlink fails where a name
    // already exists.
    if (ec) return Outcome::fail(500, "Erro ao remover instalação anterior do compiler: " + ec.message());
  }

  if (auto st2 = copyTree(serviceDir, compilerDir); !st2)
    return Outcome::fail(500, "Erro ao copiar diretório: " + st2.message());
  // CheckCompiler accepts the Linux executable only with mode 777. The chmod also fails when the
  // copied service folder has no appsrvlinux, which ends the request here.
  if (!s.windows && ::chmod(joinPath(compilerDir, "appsrvlinux").c_str(), 0777) != 0)
    return Outcome::fail(500,
                         std::string("Erro ao aplicar chmod 777 no executável do compiler: ") + std::strerror(errno));

  // Searched in the copy, so the service's own INI stays untouched. A failed rewrite is logged and
  // the generation goes on.
  std::string compilerIni = findAppserverIni(compilerDir);
  if (!compilerIni.empty()) {
    CompilerIni ci{"patch_apply", r.port, baseKeys, newSource, newCustom};
    if (auto st2 = gcUpdateCompilerINI(compilerIni, ci, c.write); !st2)
      logger::error("[gen-compiler] ini update error", {{"err", st2.message()}});
  } else {
    compilerIni = joinPath(compilerDir, "appserver.ini");
  }

  // Skipped when the INI's path is not a folder on this host, for example a Windows path read on
  // Linux.
  if (isDir(baseSource)) {
    std::string patchRoot = winAwareJoin(root, {"patch_apply"});
    // A base environment kept under the patch_apply folder would be deleted before it is copied.
    if (within(baseSource, patchRoot)) {
      logger::warn("[gen-compiler] base sourcepath lies inside patch_apply; repository not seeded",
                   {{"sourcepath", baseSource}});
    } else {
      std::error_code ec;
      // The whole patch_apply folder goes, not just 0001, so higher-numbered folders from earlier
      // compilations do not remain beside the new start.
      fs::remove_all(patchRoot, ec);
      if (ec) logger::warn("[gen-compiler] cannot remove patch_apply", {{"path", patchRoot}, {"err", ec.message()}});
      if (auto st2 = apCopyFiles(baseSource, newSource); !st2)
        logger::warn("[gen-compiler] cannot seed the repository", {{"err", st2.message()}});
    }
  }
  // Copied separately because the custom repository may lie outside the base sourcepath. It comes
  // after the seeding, as the removal above would delete it again.
  if (!newCustom.empty() && isRegular(baseCustom)) {
    (void)mkdirAll(winAwareDir(newCustom));
    (void)copyFilePath(baseCustom, newCustom);
  }

  auto stamp = actionlog::now();
  // Start and finish share one stamp because the row is written once, after the work is done.
  nlohmann::json row{
      {"date", stamp.date},
      {"time", stamp.time},
      {"finish_date", stamp.date},
      {"finish_time", stamp.time},
      {"tenant", rec->name},
      {"service", *service},
      {"origin", serviceDir},
      {"action", "Gerar Compiler"},
      {"result", "Success"},
      {"log_result", std::string("Pasta compiler ") + (updated ? "recriada (instalação anterior removida)" : "criada") +
                         ": " + compilerDir}};
  // The compiler already exists at this point, so a log row that cannot be saved does not turn the
  // answer into a failure.
  if (auto saved = actionlog::SaveLog(c.log, c.user, row); !saved)
    logger::error("[gen-compiler] SaveLog failed", {{"err", saved.message()}});

  return {200,
          "",
          {{"success", true},
           {"updated", updated},
           {"compiler_folder", compilerDir},
           {"compiler_ini", compilerIni},
           {"patch_apply_environment", "patch_apply"},
           {"base_environment", *environment},
           {"service", *service},
           {"sourcepath", newSource},
           {"rpocustom", newCustom},
           {"port", r.port}}};
}

// ---- check ---------------------------------------------------------------------------------------

Outcome CheckCompiler(const JobContext& c, bool windows, const std::string& topology) {
  auto path = apGetCompilerPath(*c.topologies, topology);
  if (!path || path->empty()) return Outcome::fail(400, "path_to_compiler não configurado para esta topologia");
  std::string dir = ini::fsio::ParentDir(*path);
  auto where = apGetCompilerServer(*c.topologies, topology, dir);
  // Once a compiler path is configured, every finding is answered with status 200, and ok tells
  // whether the check passed.
  auto answer = [](bool ok, std::string message) { return Outcome{200, "", {{"ok", ok}, {"message", message}}}; };
  if (!where.server.empty()) {
    // The echo makes a missing file end with exit code 0, so a failed run points to the connection
    // and not to the file. stat prints the mode in octal, such as 755.
    std::string cmdText =
        "stat -c %a " + service::shellQuote(where.location + "/appsrvlinux") + " 2>/dev/null || echo NOTFOUND";
    auto cmd = process::Command::of({"ssh", "-o", "ConnectTimeout=15", "-o", "BatchMode=yes", where.server, cmdText});
    cmd.err = process::Sink::Stdout;
    // Longer than ssh's 15-second connection limit, so that ssh can report an unreachable host
    // itself before the process is stopped.
    cmd.timeout = std::chrono::seconds(30);
    auto r = c.run().run(cmd);
    if (!r.ok()) return answer(false, "Erro ao conectar em " + where.server + ": " + r.errorText());
    std::string out = trim(r.out);
    if (out.empty() || out == "NOTFOUND")
      return answer(false, "appsrvlinux não encontrado em " + where.server + ":" + where.location);
    if (out == "777") return answer(true, "appsrvlinux OK — permissões 777 em " + where.server + ":" + where.location);
    return answer(false, "appsrvlinux encontrado mas sem permissão 777 (atual: " + out + ")");
  }
  std::string exe = windows ? "appserver.exe" : "appsrvlinux";
  std::string full = joinPath(dir, exe);
  struct stat st;
  if (::stat(full.c_str(), &st) != 0) return answer(false, exe + " não encontrado em " + dir);
  // Only the nine permission bits are compared; on Windows it is enough that the file exists. Mode
  // 0755 is shown as "0755", and four digits with the final zero fit in the buffer.
  if (!windows && (st.st_mode & 0777) != 0777) {
    char bits[8];
    std::snprintf(bits, sizeof bits, "%04o", unsigned(st.st_mode & 0777));
    return answer(false, std::string("appsrvlinux encontrado mas sem permissão 777 (atual: ") + bits + ")");
  }
  return answer(true, exe + " OK — encontrado em " + dir);
}

}  // namespace bv::release
