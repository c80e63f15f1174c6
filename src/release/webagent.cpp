/*
 * Puts uploaded web agent installers in the target folder and points each topology INI, or the
 * JSON file it names, at them. runWebAgentWork first lands every upload, unpacking archives, and
 * returns at the first error there. It then derives one version and one installer per platform key
 * from the landed names. In the last stage an INI with a [WEBAGENT] section is updated directly,
 * while any other leads to a JSON file; problems there become warnings in the result text. The
 * path helpers accept both slash styles, since a configured value may be written for Windows.
 */
#include "release/webagent.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "core/files.hpp"
#include "core/logger.hpp"
#include "core/strings.hpp"
#include "ini/fsio.hpp"
#include "ini/inifile.hpp"
#include "ini/iniops.hpp"
#include "release/archive.hpp"

namespace bv::release {

namespace fs = std::filesystem;

namespace {

// The spelling used as INI keys. The JSON file uses the same names in lower case, and
// writeWebAgentJSON accepts no others.
const char* const kPlatformKeys[] = {"Darwin_universal", "Linux_x64_deb", "Linux_x64_rpm", "Windows_x64",
                                     "Windows_x86"};

bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// Makes a value relative, so it can be joined to a folder: "/dl/a.deb" gives "dl/a.deb", and a
// value made only of separators gives "".
std::string stripLeadingSeps(std::string s) {
  size_t i = s.find_first_not_of("/\\");
  return i == std::string::npos ? "" : s.substr(i);
}

std::string stripTrailingSeps(std::string s) {
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return s;
}

std::string baseName(const std::string& p) {
  auto i = p.find_last_of('/');
  return i == std::string::npos ? p : p.substr(i + 1);
}

// The process's umask, read without changing it.
unsigned currentUmask() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (startsWith(line, "Umask:")) return unsigned(std::stoul(trim(line.substr(6)), nullptr, 8));
  return 022;
}

std::string sysText(const char* op, const std::string& path, int e) {
  return std::string(op) + " " + path + ": " + std::strerror(e);
}

std::string localStamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
  return buf;
}

// Set is tried first; the key is added only when Set reports that it changed nothing.
void setOrAddKey(ini::File& f, const std::string& section, const std::string& key, const std::string& value) {
  if (!f.Set(section, key, value)) (void)f.AddKeyValue(section, key, value);
}

// A landed installer per platform key, in the order the keys first landed.
struct Landed {
  // Kept beside the map because the map sorts its keys and would lose the landing order.
  std::vector<std::string> keys;
  std::map<std::string, std::pair<std::string, std::string>> byKey;  // rel, full
  void put(const std::string& key, const std::string& rel, const std::string& full) {
    // A second installer for the same key replaces the paths but keeps the key's position, so of
    // two .deb files the later one is used.
    if (!byKey.count(key)) keys.push_back(key);
    byKey[key] = {rel, full};
  }
};

Status copyWebAgentLanded(const std::string& source, const std::string& place, const std::string& backupDir,
                          const std::string& sub) {
  std::error_code ec;
  // The configured place may be the very file that just landed, perhaps spelled differently or
  // reached by a link; copying it onto itself is avoided. With ec given, equivalent returns false
  // instead of throwing when place does not exist yet.
  if (source == place || fs::equivalent(source, place, ec)) return {};
  if (fs::exists(place, ec)) {
    // The backup name is built from the whole path, not only the file name, because configured
    // places can lie in different folders. If the backup fails, the existing file is not replaced.
    if (auto s = copyPreserve(place, joinPath(joinPath(backupDir, sub), sanitizeLabel(place))); !s)
      return err("backup falhou para " + place);
  }
  return copyPreserve(source, place);
}

}  // namespace

// The order of the tests decides. x64 comes before x86 because "agent-windows-x86_64.exe" also
// contains "x86" and must give Windows_x64. A name that fits no test gives "", and the caller then
// sets no platform entry for it.
std::string webAgentKeyFor(const std::string& fileName) {
  std::string n = toLowerAscii(fileName);
  if (has(n, "darwin") || has(n, "universal") || endsWith(n, ".dmg")) return "Darwin_universal";
  if (endsWith(n, ".deb")) return "Linux_x64_deb";
  if (endsWith(n, ".rpm")) return "Linux_x64_rpm";
  if (has(n, "windows") && (has(n, "x64") || has(n, "x86_64") || has(n, "amd64"))) return "Windows_x64";
  if (has(n, "windows") && has(n, "x86")) return "Windows_x86";
  return "";
}

std::string webAgentJSONKeyFor(const std::string& iniKey) { return toLowerAscii(iniKey); }

std::string webAgentVersionIn(const std::string& name) {
  static const std::regex re("[0-9]+\\.[0-9]+\\.[0-9]+");
  std::smatch m;
  return std::regex_search(name, m, re) ? m.str() : "";
}

// The folder part of a value in either slash style, found without asking the file system.
// "C:\dl\a.exe" gives "C:\dl", "/a.deb" gives "/" and "a.deb" gives "".
std::string portableDir(const std::string& value) {
  std::string v = stripTrailingSeps(value);
  auto i = v.find_last_of("/\\");
  if (i == std::string::npos) return "";
  if (i == 0) return v.substr(0, 1);
  return v.substr(0, i);
}

std::string fsRelPath(const std::string& value) { return replaceAll(stripLeadingSeps(value), "\\", "/"); }

// A drive letter or a leading double backslash settles it by spelling. A single leading slash does
// not, because such a value may also mean a path under the INI's folder; it counts as full only if
// the disk bears it out, so the answer can change as folders appear.
bool looksFullPath(const std::string& value) {
  std::string v = trim(value);
  if (v.size() >= 3 && v[1] == ':' && (v[2] == '/' || v[2] == '\\')) return true;
  if (startsWith(v, "\\\\")) return true;
  if (!startsWith(v, "/")) return false;
  std::error_code ec;
  if (fs::exists(v, ec)) return true;
  std::string parent = fs::path(v).parent_path().string();
  // The root is not accepted as proof, since it exists for every "/name" value. "/a.deb" is
  // therefore full only when that file itself exists.
  return parent != "." && parent != "/" && !parent.empty() && fs::exists(parent, ec);
}

std::string resolveWebAgentJSONPath(const std::string& iniPath, const std::string& value) {
  std::string v = trim(value);
  if (looksFullPath(v)) return v;
  return joinPath(ini::fsio::ParentDir(iniPath), stripLeadingSeps(v));
}

// Keeps the folder the entry already names and changes only what follows it. With the INI in
// /srv/app, configured "dl/old.deb" and landed "new.deb" give the value "dl/new.deb" and the place
// /srv/app/dl/new.deb. The value is written for the program that reads the entry, the place for
// this host's file system.
WebAgentPlace webAgentConfigPath(const std::string& iniPath, const std::string& targetFolder,
                                 const std::string& configured, const std::string& landedRel, bool windows) {
  std::string rel = stripLeadingSeps(replaceAll(landedRel, "\\", "/"));
  std::string conf = trim(configured);
  WebAgentPlace out;
  if (!conf.empty()) {
    std::string dir = portableDir(conf);
    // A backslash in the present value selects Windows joining even when the topology is not
    // marked as Windows, so the entry keeps its style.
    out.value = dir.empty() ? rel : joinTargetPath(dir, rel, windows || conf.find('\\') != std::string::npos);
    out.place = looksFullPath(conf) ? out.value : joinPath(ini::fsio::ParentDir(iniPath), fsRelPath(out.value));
    return out;
  }
  // With nothing configured the installer stays where it landed; copyWebAgentLanded then sees
  // source and place as the same file and copies nothing.
  out.place = joinPath(targetFolder, rel);
  out.value = joinTargetPath(targetFolder, rel, windows);
  return out;
}

Result<nlohmann::json> readWebAgentJSON(const std::string& path) {
  auto text = ini::fsio::ReadAll(path);
  if (!text) {
    if (text.error().code == ENOENT) return nlohmann::json::object();
    return text.error();
  }
  if (trim(*text).empty()) return nlohmann::json::object();
  // The false argument turns exceptions off: bad syntax yields a discarded value. Reporting it as
  // an error keeps writeWebAgentJSON from replacing a file whose contents it could not read.
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded()) return err("JSON inválido: syntax error");
  if (!j.is_object()) return err("JSON inválido: not an object");
  return j;
}

// Merges into the present file: keys not set here stay, and an empty version leaves the stored
// one.
Status writeWebAgentJSON(const std::string& path, const std::string& version,
                         const std::map<std::string, std::string>& values) {
  auto j = readWebAgentJSON(path);
  if (!j) return j.error();
  if (!version.empty()) (*j)["version"] = version;
  for (const auto& [k, v] : values) {
    bool known = false;
    for (const char* pk : kPlatformKeys) known = known || k == webAgentJSONKeyFor(pk);
    if (known) (*j)[k] = v;
  }
  if (auto s = mkdirAll(ini::fsio::ParentDir(path)); !s) return s;
  files::ReplaceOptions o;
  o.like = files::Owner{0644, unsigned(::geteuid()), unsigned(::getegid())};
  return files::replaceFile(path, j->dump(2) + "\n", o);
}

Result<std::string> runWebAgentWork(const WebAgentWork& w, const std::function<void(const std::string&)>& progress) {
  auto say = [&](const std::string& t) {
    // An empty std::function would throw when called, so progress may be left out.
    if (progress) progress(t);
  };
  // The backup folder must exist before any upload is handled, as each replacement below saves the
  // old file there first.
  auto backupDir = updBackupDir(w.compilerDir, "webagent", std::chrono::system_clock::now());
  if (!backupDir) return err(backupDir.message());
  std::string backup = *backupDir;
  std::vector<std::string> landed;
  for (const auto& name : w.uploads) {
    std::string saved = joinPath(w.tmpDir, name);
    if (IsArchive(name)) {
      say("Extraindo " + name + "...");
      std::string dest = joinPath(joinPath(w.tmpDir, "_deflated"), name);
      auto files = Extract(saved, dest);
      if (!files) return err("falha ao extrair " + name + ": " + files.message());
      auto flat = Flatten(dest, *files);
      say("Realizando backup dos arquivos de " + name + "...");
      // All files of the archive are backed up before the first is replaced, so a failure here
      // leaves this archive's targets untouched. Both phases take the same flattened list.
      if (auto s = backupPhase(w.targetFolder, joinPath(backup, name), flat.paths); !s)
        return err(s.message() + " — atualização abortada, nenhum arquivo foi substituído");
      say("Gravando arquivos de " + name + "...");
      if (auto s = replacePhase(w.targetFolder, flat.dir, flat.paths); !s)
        return err(s.message() + ". Backup em: " + backup);
      // Paths in landed are relative to targetFolder, for archives and single files alike.
      landed.insert(landed.end(), flat.paths.begin(), flat.paths.end());
    } else {
      std::string dst = joinPath(w.targetFolder, name);
      if (fs::exists(dst)) {
        say("Realizando backup de " + name + "...");
        if (auto s = copyPreserve(dst, joinPath(backup, name)); !s)
          return err("backup falhou para " + name + " — atualização abortada");
      }
      say("Copiando " + name + "...");
      if (auto s = copyPreserve(saved, dst); !s) return err("falha ao copiar " + name + ": " + s.message());
      landed.push_back(name);
    }
  }

  std::string version;
  Landed agents;
  for (const auto& rel : landed) {
    std::string last = baseName(rel);
    // The first landed name that holds a version sets it for the whole run; later names cannot
    // change it.
    if (version.empty()) version = webAgentVersionIn(last);
    std::string key = webAgentKeyFor(last);
    if (!key.empty()) agents.put(key, rel, joinPath(w.targetFolder, rel));
  }

  int inisUpdated = 0, jsonsUpdated = 0, jsonConfigured = 0;
  std::vector<std::string> iniWarn, jsonWarn;
  if (!w.iniPaths.empty() && (!version.empty() || !agents.keys.empty())) {
    say("Atualizando configuração de download do WebAgent...");
    // Optional because iniLocks may be null, in which case no lock is taken. The guard lives to
    // the end of this block and so covers the INI backup, the INI rewrites and the JSON files.
    std::optional<ini::FileLocks::Guard> held;
    if (w.iniLocks) held.emplace(w.iniLocks->lock(w.iniPaths));
    (void)ini::BkpIniFiles(w.iniPaths);
    // Several INI files can name the same JSON file. A path enters the set only after a successful
    // write, so a failed one is tried again from the next INI that names it.
    std::set<std::string> handledJSON;
    for (const auto& iniPath : w.iniPaths) {
      if (!ini::fsio::Exists(iniPath)) continue;
      std::string iniName = baseName(iniPath);
      auto f = ini::Parse(iniPath);
      if (!f) {
        iniWarn.push_back(iniName + ": parse");
        continue;
      }
      // This section takes precedence: an INI that has it never reaches the JSON part below.
      if (f->SectionExists("WEBAGENT")) {
        if (!version.empty()) setOrAddKey(*f, "WEBAGENT", "VERSION", version);
        for (const auto& key : agents.keys) {
          const auto& [rel, full] = agents.byKey[key];
          auto where =
              webAgentConfigPath(iniPath, w.targetFolder, f->Get("WEBAGENT", key).value_or(""), rel, w.windows);
          // The entry changes only after the installer is in place; on a failed copy it keeps its
          // old value while the other keys go on.
          if (auto s = copyWebAgentLanded(full, where.place, backup, "configured"); !s)
            iniWarn.push_back(iniName + ": copy " + s.message());
          else
            setOrAddKey(*f, "WEBAGENT", key, where.value);
        }
        if (auto s = f->WriteFile(iniPath, w.write.retries, w.write.delay); !s)
          iniWarn.push_back(iniName + ": write " + s.message());
        else
          ++inisUpdated;
        continue;
      }

      std::string value = trim(f->Get("WEBAPP", "agentJsonUpdate").value_or(""));
      if (value.empty()) {
        // The section has to exist before the key can be put in it.
        if (!f->SectionExists("WEBAPP")) {
          if (auto s = f->AddSection("WEBAPP"); !s) {
            iniWarn.push_back(iniName + ": add [WEBAPP] " + s.message());
            continue;
          }
        }
        value = joinTargetPath(w.targetFolder, "webagent.json", w.windows);
        setOrAddKey(*f, "WEBAPP", "agentJsonUpdate", value);
        ++jsonConfigured;
      }
      // The INI is saved before the JSON is touched. If that fails, the JSON step is skipped for
      // this INI.
      if (auto s = f->WriteFile(iniPath, w.write.retries, w.write.delay); !s) {
        iniWarn.push_back(iniName + ": write " + s.message());
        continue;
      }
      std::string jsonPath = resolveWebAgentJSONPath(iniPath, value);
      if (handledJSON.count(jsonPath)) continue;
      std::string jsonName = baseName(jsonPath);
      if (fs::exists(jsonPath)) {
        if (auto s = copyPreserve(jsonPath, joinPath(joinPath(backup, "json"), sanitizeLabel(jsonPath))); !s) {
          jsonWarn.push_back(jsonName + ": backup " + s.message());
          continue;
        }
      }
      // Read here for the configured path of each platform; writeWebAgentJSON reads the file again
      // when it merges.
      auto current = readWebAgentJSON(jsonPath);
      if (!current) {
        jsonWarn.push_back(jsonName + ": read " + current.message());
        continue;
      }
      std::map<std::string, std::string> values;
      for (const auto& key : agents.keys) {
        const auto& [rel, full] = agents.byKey[key];
        std::string jk = webAgentJSONKeyFor(key);
        std::string configured;
        // An entry that is not a string counts as unset, since get<std::string> would throw on it.
        if (auto it = current->find(jk); it != current->end() && it->is_string()) configured = it->get<std::string>();
        auto where = webAgentConfigPath(iniPath, w.targetFolder, configured, rel, w.windows);
        if (auto s = copyWebAgentLanded(full, where.place, backup, "configured"); !s)
          jsonWarn.push_back(jsonName + ": copy " + s.message());
        else
          values[jk] = where.value;
      }
      if (auto s = writeWebAgentJSON(jsonPath, version, values); !s) {
        jsonWarn.push_back(jsonName + ": write " + s.message());
      } else {
        ++jsonsUpdated;
        handledJSON.insert(jsonPath);
      }
    }
  }

  // Counts uploads, so an archive is one however many files it held.
  std::string out = std::to_string(w.uploads.size()) + " arquivo(s) copiado(s) para " + w.targetFolder +
                    "; WebAgent atualizado em " + std::to_string(inisUpdated) + " INI(s) e " +
                    std::to_string(jsonsUpdated) + " JSON(s)";
  if (jsonConfigured > 0) out += "; método JSON configurado em " + std::to_string(jsonConfigured) + " INI(s)";
  if (!version.empty()) out += " (VERSION=" + version + ")";
  out += ". Backup em: " + backup;
  if (!iniWarn.empty()) out += ". Avisos INI: " + join(iniWarn, "; ");
  if (!jsonWarn.empty()) out += ". Avisos JSON: " + join(jsonWarn, "; ");
  return out;
}

}  // namespace bv::release
