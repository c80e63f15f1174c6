#include "topology/config_store.hpp"

#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <thread>

#include "core/json.hpp"
#include "core/settings.hpp"

namespace bv::topology {

ConfigStore::ConfigStore(std::string path, WriteOptions retried) : path_(std::move(path)), retried_(retried) {}

namespace {

long long nowNs() {
  struct timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// File times advance in clock ticks: a file written again within the tick of
// its last write keeps its time. A version is trusted on its own only once
// its time is this far in the past; until then the bytes are compared too.
constexpr long long kSettleNs = 100'000'000;

}  // namespace

Result<ConfigStore::Snapshot> ConfigStore::read(bool lenient) const {
  struct stat st{};
  Version v;
  bool known = ::stat(path_.c_str(), &st) == 0;
  if (known) {
    v = {st.st_dev, st.st_ino, st.st_size, (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
    std::lock_guard lk(cacheMu_);
    if (cached_ && cachedVersion_ == v && settled_) return cached_;
  }
  auto text = config::readFile(path_);
  if (!text) return text.error();
  if (known) {
    std::lock_guard lk(cacheMu_);
    if (cached_ && cachedVersion_ == v && cachedBytes_ == *text) {
      settled_ = nowNs() - v.mtimeNs > kSettleNs;
      return cached_;
    }
  }
  auto list = decodeConfigs(*text);
  if (!list && lenient && list.error().code == kInvalidConfig) {
    // Only the element rule may be relaxed; the document must still be a list.
    auto j = jsonio::parse(*text);
    if (!j.is_discarded() && j.is_array() && text->rfind("\xEF\xBB\xBF", 0) != 0) {
      auto recs = std::make_shared<Records>();
      for (auto& e : j)
        if (e.is_object()) recs->push_back(Record::decode(std::move(e)));
      return Snapshot(std::move(recs));
    }
  }
  if (!list) return list.error();
  auto recs = std::make_shared<Records>();
  recs->reserve(list->size());
  for (auto& e : *list) recs->push_back(Record::decode(std::move(e)));
  Snapshot snap(std::move(recs));
  if (known) {
    // Kept only when the file did not change while it was read.
    struct stat again{};
    if (::stat(path_.c_str(), &again) == 0 && again.st_ino == st.st_ino && again.st_size == st.st_size &&
        again.st_mtim.tv_sec == st.st_mtim.tv_sec && again.st_mtim.tv_nsec == st.st_mtim.tv_nsec) {
      std::lock_guard lk(cacheMu_);
      cachedVersion_ = v;
      cachedBytes_ = std::move(*text);
      settled_ = nowNs() - v.mtimeNs > kSettleNs;
      cached_ = snap;
    }
  }
  return snap;
}

Result<ConfigStore::Snapshot> ConfigStore::load() const { return read(false); }

Result<ConfigStore::Snapshot> ConfigStore::loadPatient() const {
  Error last;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    auto r = read(true);
    if (r) return r;
    if (r.error().code == ENOENT) return r.error();
    last = r.error();
    if (attempt == 1) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (attempt == 2) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return last;
}

Result<std::optional<Record>> ConfigStore::findText(const std::string& id) const {
  auto list = load();
  if (!list) return list.error();
  const Record* r = topology::findText(**list, id);
  if (!r) return std::optional<Record>();
  return std::optional<Record>(*r);
}

Status ConfigStore::update(const std::function<Status(json& list)>& change, Format format) {
  std::lock_guard lk(writeMu_);
  // Always the file as it is now, not the cache: a hand edit may be seconds old.
  auto text = config::readFile(path_);
  if (!text) return text.error();
  auto list = decodeConfigs(*text);
  if (!list) return list.error();
  if (auto s = change(*list); !s) return s;
  Status s = format == Format::Api ? saveConfigs(path_, *list) : writeConfig(path_, *list, retried_);
  std::lock_guard ck(cacheMu_);
  cached_.reset();
  return s;
}

int ConfigStore::indexTyped(const json& list, const std::string& id) {
  if (!list.is_array()) return -1;
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& r = list[i];
    if (r.is_object() && r.contains("id") && r["id"].is_string() && r["id"].get_ref<const std::string&>() == id)
      return int(i);
  }
  return -1;
}

int ConfigStore::indexText(const json& list, const std::string& id) {
  if (!list.is_array()) return -1;
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& r = list[i];
    if (r.is_object() && r.contains("id") && (r["id"].is_string() || r["id"].is_number()) && idText(r["id"]) == id)
      return int(i);
  }
  return -1;
}

}  // namespace bv::topology
