/*
 * Gives the INI editing routes strict readers for body fields, probes for file access and small
 * checks on sections and text. The field readers share one contract: false means the body must be
 * rejected, and true with the output untouched means the field was missing or null. A null body
 * counts as one without fields, while any other non-object is rejected.
 */
#include "handlers/ini_route_util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  // Filled apart from out, so a bad element leaves the caller's list unchanged. A null element
  // becomes empty text: ["a", null] gives "a" and "".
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
  // Tells an empty map from no map: {} sets present to true, while a missing or null field leaves
  // it false.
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
  // Only true and false are accepted; 0, 1 or "true" make the body undecodable.
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

std::string configFailure(const Error& e) {
  return e.code == topology::kInvalidConfig ? "invalid config.json" : "config.json not found";
}

bool canExamine(const std::string& path) {
  struct stat st;
  // stat follows links, so a link whose target is gone returns false. Success does not mean the
  // file can be read.
  return ::stat(path.c_str(), &st) == 0;
}

bool opensForReading(const std::string& path) { return ini::fsio::Opens(path, O_RDONLY); }
// The flags hold neither O_CREAT nor O_TRUNC, so they ask neither to create a missing file nor to
// empty an existing one.
bool opensForAppending(const std::string& path) { return ini::fsio::Opens(path, O_WRONLY | O_APPEND); }

std::optional<std::string> findSection(const ini::File& doc, const std::string& section) {
  // Returns the document's own spelling, so a request for "general" yields "General" if the file
  // has it that way.
  for (auto& s : doc.Sections())
    if (ini::EqualFold(s, section)) return s;
  return std::nullopt;
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace bv::handlers::iniroute
