/*
 * Keeps one mutex per resolved path in a shared map and returns a Guard holding those of the
 * requested files.
 */
#include "ini/file_locks.hpp"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <set>

namespace bv::ini {

namespace {

// realpath fails for a file that does not exist yet; its path is then made absolute and normalised
// as text, without resolving links.
std::string key(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf)) return buf;
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  return (ec ? std::filesystem::path(path) : abs).lexically_normal().string();
}

}  // namespace

FileLocks::Guard FileLocks::lock(const std::vector<std::string>& paths) {
  // The set also drops repeats, as locking one std::mutex twice on the same thread is undefined.
  std::set<std::string> keys;
  for (const auto& p : paths) keys.insert(key(p));
  std::vector<std::shared_ptr<std::mutex>> mus;
  {
    std::lock_guard lk(mu_);
    for (const auto& k : keys) {
      auto& m = locks_[k];
      if (!m) m = std::make_shared<std::mutex>();
      mus.push_back(m);
    }
  }
  Guard g;
  // mu_ is already released here, so waiting for a busy file does not hold up callers that need
  // other files.
  for (auto& m : mus) g.held_.emplace_back(*m);
  // The map keeps each mutex alive; entries are never removed.
  return g;
}

}  // namespace bv::ini
