/*
 * Decides whether a request may use the INI files it names. The allowed names are gathered from
 * the topology records, iniFileAllowed compares one path with them, and checkIniFileAccess applies
 * that to each file together with the caller's rights. The first file that fails refuses the whole
 * request.
 */
#include "handlers/ini_access.hpp"

#include <sys/stat.h>

#include <set>

#include "core/json.hpp"
#include "core/strings.hpp"
#include "handlers/response.hpp"
#include "ini/iniops.hpp"

namespace bv::handlers {

namespace {

// The length test comes first because size() - 4 would wrap around on a shorter path. Case is
// ignored, so "A.INI" passes.
bool endsWithIni(const std::string& path) {
  return path.size() >= 4 && iequalsAscii(std::string_view(path).substr(path.size() - 4), ".ini");
}

// Compares whole path elements: "a/../b.ini" is caught, "a..b/c.ini" is not.
bool hasDotDot(const std::string& path) {
  for (const auto& elem : split(path, '/'))
    if (elem == "..") return true;
  return false;
}

}  // namespace

std::vector<std::string> topologyIniFiles(const topology::Record& rec) {
  std::vector<std::string> out;
  for (const auto& p : rec.pathToIni)
    if (!p.empty()) out.push_back(p);
  std::string c = trim(rec.pathToCompiler);
  if (c.empty()) return out;
  if (endsWithIni(c)) {
    out.push_back(c);
  } else {
    auto slash = c.find_last_of('/');
    // "/opt/x/server" gives "/opt/x", a bare "server" gives ".", and "/server" keeps "/" where the
    // plain substr would give an empty folder.
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : c.substr(0, slash));
    out.push_back(dir + "/appserver.ini");
  }
  return out;
}

std::vector<std::string> installationIniFiles(const topology::Records& topologies) {
  std::vector<std::string> out;
  for (const auto& rec : topologies) {
    auto files = topologyIniFiles(rec);
    out.insert(out.end(), files.begin(), files.end());
  }
  return out;
}

bool existsButNotRegular(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself, so a link to a regular file still counts as not regular. A
  // path that cannot be examined, such as a missing one, returns false.
  if (::lstat(path.c_str(), &st) != 0) return false;
  return !S_ISREG(st.st_mode);
}

bool iniFileAllowed(const std::string& path, bool admin, const std::vector<std::string>& known) {
  if (path.empty()) return false;
  // The exact comparison comes first, so a configured path that contains ".." still matches when
  // it is spelled the same way.
  for (const auto& k : known)
    if (k == path) return true;
  if (!hasDotDot(path)) {
    std::string clean = ini::CleanPath(path);
    for (const auto& k : known)
      if (ini::CleanPath(k) == clean) return true;
  }
  return admin && endsWithIni(path);
}

std::optional<http::Response> checkIniFileAccess(const policy::Rights& rights, http::Request& req,
                                                 const topology::ConfigStore& topologies,
                                                 const std::vector<std::string>& files, policy::TopologyRight need) {
  // Stands in for the records when loading fails: administrators can still name .ini files, while
  // for anyone else no file has an owner and each is refused.
  static const topology::Records none;
  auto list = topologies.load();
  return checkIniFileAccess(rights, req, list ? **list : none, files, need);
}

std::optional<http::Response> checkIniFileAccess(const policy::Rights& rights, http::Request& req,
                                                 const topology::Records& topologies,
                                                 const std::vector<std::string>& files, policy::TopologyRight need) {
  policy::Rights::markChecked(req);
  if (rights.isAdmin(req)) {
    auto known = installationIniFiles(topologies);
    for (const auto& f : files)
      if (!iniFileAllowed(f, true, known)) return jsonError(kIniNameRequired + f, 403);
    return std::nullopt;
  }
  for (const auto& f : files) {
    // Several topologies may list the same file, and the right on any one of them is enough: with
    // owners 1 and 2, a caller holding it on 2 passes.
    std::vector<std::string> owners;
    for (const auto& rec : topologies)
      if (iniFileAllowed(f, false, topologyIniFiles(rec))) owners.push_back(rec.idText);
    if (owners.empty()) return jsonError(kIniAccessDenied + f, 403);
    bool granted = false;
    for (const auto& id : owners)
      if (rights.has(req, need, id)) {
        granted = true;
        break;
      }
    if (!granted) {
      // Reached when no owner granted the right; the refusal is then made out for the first owner.
      if (auto refused = rights.require(req, need, owners.front())) return refused;
    }
    // A listed name planted as a link would let the server read or write its target.
    if (existsButNotRegular(f)) return rights.refuse(req, kIniNotRegular + f, "Acesso negado: não é um arquivo comum (" + f + ")");
  }
  return std::nullopt;
}

}  // namespace bv::handlers
