/*
 * Decodes config.json text into a checked list of objects and writes such a list back through
 * files::replaceFile. ConfigStore::update decodes, applies its change and then calls one of the
 * two writers while holding its write lock. A successful write also drops the path's entry from
 * the settings cache.
 */
#include "topology/config_file.hpp"

#include <sys/stat.h>

#include <thread>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/settings.hpp"

namespace bv::topology {

Result<json> decodeConfigs(const std::string& text) {
  // JSON text has no byte-order mark; a file that starts with one is invalid.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0)
    return err("invalid character 'ï' looking for beginning of value", kInvalidConfig);
  auto j = jsonio::parse(text);
  if (j.is_discarded()) return err("invalid character in JSON document", kInvalidConfig);
  if (j.is_null()) return json::array();
  if (!j.is_array())
    return err("json: cannot decode " + std::string(j.type_name()) + " as a list of topologies", kInvalidConfig);
  // One bad element rejects the whole list: [{}, 3] fails on the 3. The error code lets
  // ConfigStore::read fall back to keeping just the objects.
  for (auto& e : j)
    if (!e.is_object())
      return err("json: cannot decode " + std::string(e.type_name()) + " as a topology record", kInvalidConfig);
  return j;
}

std::string idText(const json& id) { return bv::jsonio::plainText(id); }

std::string serialize(const json& list, int indent) {
  // decodeConfigs reads this text back as an empty list.
  if (list.is_null()) return "null";
  return bv::jsonio::marshal(list, indent);
}

Status saveConfigs(const std::string& path, const json& list) {
  files::ReplaceOptions o;
  o.sync = false;
  if (auto s = files::replaceFile(path, serialize(list, 2), o); !s) return s;
  // Comes after the replacement, since a reader could otherwise cache the old contents again.
  config::InvalidateConfigCache(path);
  return {};
}

Status writeConfig(const std::string& path, const json& list, WriteOptions opts) {
  // Serialized once, so each attempt writes the same bytes.
  std::string data = serialize(list, 4);
  Error last;
  for (int attempt = 1; attempt <= opts.attempts; ++attempt) {
    files::ReplaceOptions o;
    o.sync = false;
    o.check = [attempt](const std::string& tmp) -> Status {
      struct stat st{};
      if (::stat(tmp.c_str(), &st) != 0 || st.st_size == 0)
        return err("temp file missing or empty on attempt " + std::to_string(attempt));
      return {};
    };
    Status s = files::replaceFile(path, data, o);
    if (s) {
      config::InvalidateConfigCache(path);
      return {};
    }
    last = s.error();
    // No wait follows the last attempt: the defaults give 999 one-second waits, nearly 17 minutes,
    // before a lasting failure is returned.
    if (attempt < opts.attempts) std::this_thread::sleep_for(opts.wait);
  }
  return err("failed to write config.json after " + std::to_string(opts.attempts) + " attempts: " + last.message);
}

}  // namespace bv::topology
