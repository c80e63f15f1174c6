#include "topology/config_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "core/json.hpp"
#include "core/settings.hpp"

namespace bv::topology {

Result<json> decodeConfigs(const std::string& text) {
  // JSON text has no byte-order mark; a file that starts with one is invalid.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) return err("invalid character 'ï' looking for beginning of value");
  auto j = jsonio::parse(text);
  if (j.is_discarded()) return err("invalid character in JSON document");
  if (j.is_null()) return json::array();
  if (!j.is_array()) return err("json: cannot decode " + std::string(j.type_name()) + " as a list of topologies");
  for (auto& e : j)
    if (!e.is_object()) return err("json: cannot decode " + std::string(e.type_name()) + " as a topology record");
  return j;
}

Result<json> loadConfigs(const std::string& path) {
  auto t = config::readFile(path);
  if (!t) return t.error();
  return decodeConfigs(*t);
}

Result<json> readConfigCached(const std::string& path) {
  auto b = config::ReadFileCached(path);
  if (!b) return b.error();
  return decodeConfigs(**b);
}

std::string idText(const json& id) { return bv::jsonio::plainText(id); }

int findByText(const json& list, const std::string& id) {
  if (!list.is_array()) return -1;
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& r = list[i];
    if (r.is_object() && r.contains("id") && (r["id"].is_string() || r["id"].is_number()) && idText(r["id"]) == id)
      return int(i);
  }
  return -1;
}

int findTyped(const json& list, const std::string& id) {
  if (!list.is_array()) return -1;
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& r = list[i];
    if (r.is_object() && r.contains("id") && r["id"].is_string() && r["id"].get_ref<const std::string&>() == id)
      return int(i);
  }
  return -1;
}

std::string serialize(const json& list, int indent) {
  if (list.is_null()) return "null";
  return bv::jsonio::marshal(list, indent);
}

namespace {
Status writeTemp(const std::string& tmp, const std::string& data) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return err("open " + tmp + ": " + std::strerror(errno));
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return err("write " + tmp + ": " + std::strerror(e));
    }
    off += size_t(n);
  }
  if (::close(fd) != 0) return err("close " + tmp + ": " + std::strerror(errno));
  return {};
}
Status renameOver(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return err("rename " + from + " " + to + ": " + std::strerror(errno));
  return {};
}
}  // namespace

Status saveConfigs(const std::string& path, const json& list) {
  std::string data = serialize(list, 2);
  std::string tmp = path + ".tmp";
  if (auto s = writeTemp(tmp, data); !s) return s;
  if (auto s = renameOver(tmp, path); !s) return s;
  config::InvalidateConfigCache(path);
  return {};
}

Status writeConfig(const std::string& path, const json& list, WriteOptions opts) {
  std::string data = serialize(list, 4);
  std::string tmp = path + ".tmp";
  Error last;
  for (int attempt = 1; attempt <= opts.attempts; ++attempt) {
    Status s = writeTemp(tmp, data);
    if (s) {
      struct stat st{};
      if (::stat(tmp.c_str(), &st) != 0 || st.st_size == 0)
        s = err("temp file missing or empty on attempt " + std::to_string(attempt));
    }
    if (s) s = renameOver(tmp, path);
    if (s) {
      config::InvalidateConfigCache(path);
      return {};
    }
    last = s.error();
    if (attempt < opts.attempts) std::this_thread::sleep_for(opts.wait);
  }
  ::unlink(tmp.c_str());
  return err("failed to write config.json after " + std::to_string(opts.attempts) + " attempts: " + last.message);
}

namespace {
std::mutex gLocksMu;
std::map<std::string, std::unique_ptr<std::mutex>> gLocks;
std::mutex& lockFor(const std::string& path) {
  std::lock_guard lk(gLocksMu);
  auto& m = gLocks[path];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}
}  // namespace

Status updateConfigs(const std::string& path, const std::function<Status(json& list)>& change, Writer writer) {
  std::lock_guard lk(lockFor(path));
  auto list = loadConfigs(path);
  if (!list) return list.error();
  if (auto s = change(*list); !s) return s;
  return writer == Writer::Save ? saveConfigs(path, *list) : writeConfig(path, *list);
}

}  // namespace bv::topology
