#include "handlers/ini_route_util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/json.hpp"
#include "core/settings.hpp"
#include "ini/fsio.hpp"
#include "ini/unicase.hpp"
#include "topology/config_file.hpp"

namespace bv::handlers::iniroute {

bool textField(const json& body, const char* key, std::string& out) {
  if (!body.is_object()) return body.is_null();
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool textListField(const json& body, const char* key, std::vector<std::string>& out) {
  if (!body.is_object()) return body.is_null();
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  std::vector<std::string> v;
  for (const auto& e : *it) {
    if (e.is_null()) v.emplace_back();
    else if (e.is_string()) v.push_back(e.get<std::string>());
    else return false;
  }
  out = std::move(v);
  return true;
}

bool textMapField(const json& body, const char* key, std::map<std::string, std::string>& out, bool& present) {
  present = false;
  if (!body.is_object()) return body.is_null();
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return true;
  if (!it->is_object()) return false;
  std::map<std::string, std::string> m;
  for (auto e = it->begin(); e != it->end(); ++e) {
    if (e->is_null()) m[e.key()] = "";
    else if (e->is_string()) m[e.key()] = e->get<std::string>();
    else return false;
  }
  out = std::move(m);
  present = true;
  return true;
}

bool boolField(const json& body, const char* key, std::optional<bool>& out) {
  if (!body.is_object()) return body.is_null();
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

Topologies readTopologies(const std::string& configPath) {
  Topologies t;
  auto text = config::readFile(configPath);
  if (!text) {
    t.error = "config.json not found";
    return t;
  }
  auto list = topology::decodeConfigs(*text);
  if (!list) {
    t.error = "invalid config.json";
    return t;
  }
  t.list = std::move(*list);
  return t;
}

const json* findTopology(const json& list, const std::string& id) {
  int i = topology::findByText(list, id);
  return i < 0 ? nullptr : &list[size_t(i)];
}

std::vector<std::string> iniPathsText(const json& rec) {
  std::vector<std::string> out;
  auto it = rec.find("path_to_ini");
  if (it == rec.end() || !it->is_array()) return out;
  for (const auto& p : *it) out.push_back(jsonio::plainText(p));
  return out;
}

std::vector<std::string> iniPathsStrings(const json& rec) {
  std::vector<std::string> out;
  auto it = rec.find("path_to_ini");
  if (it == rec.end() || !it->is_array()) return out;
  for (const auto& p : *it)
    if (p.is_string()) out.push_back(p.get<std::string>());
  return out;
}

bool canExamine(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool opensForReading(const std::string& path) { return ini::fsio::Opens(path, O_RDONLY); }
bool opensForAppending(const std::string& path) { return ini::fsio::Opens(path, O_WRONLY | O_APPEND); }

std::optional<std::string> findSection(const ini::File& doc, const std::string& section) {
  for (auto& s : doc.Sections())
    if (ini::EqualFold(s, section)) return s;
  return std::nullopt;
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace bv::handlers::iniroute
