#include "handlers/ini_access.hpp"

#include <set>

#include "core/json.hpp"
#include "core/strings.hpp"
#include "handlers/response.hpp"
#include "ini/iniops.hpp"
#include "topology/config_file.hpp"

namespace bv::handlers {

namespace {

bool endsWithIni(const std::string& path) {
  return path.size() >= 4 && iequalsAscii(std::string_view(path).substr(path.size() - 4), ".ini");
}

bool hasDotDot(const std::string& path) {
  for (const auto& elem : split(path, '/'))
    if (elem == "..") return true;
  return false;
}

}  // namespace

std::vector<std::string> installationIniFiles(const nlohmann::json& topologies) {
  std::vector<std::string> out;
  if (!topologies.is_array()) return out;
  for (const auto& rec : topologies) {
    if (!rec.is_object()) continue;
    if (auto it = rec.find("path_to_ini"); it != rec.end() && it->is_array())
      for (const auto& p : *it)
        if (p.is_string() && !p.get_ref<const std::string&>().empty()) out.push_back(p.get<std::string>());
    auto it = rec.find("path_to_compiler");
    if (it == rec.end() || !it->is_string()) continue;
    std::string c = trim(it->get<std::string>());
    if (c.empty()) continue;
    if (endsWithIni(c)) {
      out.push_back(c);
    } else {
      auto slash = c.find_last_of('/');
      std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : c.substr(0, slash));
      out.push_back(dir + "/appserver.ini");
    }
  }
  return out;
}

bool iniFileAllowed(const std::string& path, bool admin, const std::vector<std::string>& known) {
  if (path.empty()) return false;
  for (const auto& k : known)
    if (k == path) return true;
  if (!hasDotDot(path)) {
    std::string clean = iniops::CleanPath(path);
    for (const auto& k : known)
      if (iniops::CleanPath(k) == clean) return true;
  }
  return admin && endsWithIni(path);
}

std::optional<http::Response> checkIniFileAccess(const policy::Rights& rights, http::Request& req,
                                                 const std::string& configPath,
                                                 const std::vector<std::string>& files) {
  policy::Rights::markChecked(req);
  std::vector<std::string> known;
  if (auto list = topology::loadConfigs(configPath)) known = installationIniFiles(*list);
  std::optional<bool> admin;
  for (const auto& f : files) {
    if (iniFileAllowed(f, false, known)) continue;
    if (!admin) admin = rights.isAdmin(req);
    if (iniFileAllowed(f, *admin, known)) continue;
    return jsonError((*admin ? kIniNameRequired : kIniAccessDenied) + f, 403);
  }
  return std::nullopt;
}

}  // namespace bv::handlers
