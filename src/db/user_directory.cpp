/*
 * Keeps a set of account names behind two locks. Writers hold change_ for their whole run and mu_
 * only while touching the set, so a lookup waits for a short insert, erase or swap, not for the
 * database.
 */
#include "db/user_directory.hpp"

#include <mutex>

#include "db/identity.hpp"

namespace bv::db {

Result<std::shared_ptr<UserDirectory>> UserDirectory::load(Database& db) {
  auto d = std::make_shared<UserDirectory>();
  if (auto s = d->reload(db); !s) return s.error();
  return d;
}

bool UserDirectory::contains(const std::string& username) const {
  std::shared_lock lk(mu_);
  return names_.count(username) != 0;
}

void UserDirectory::add(const std::string& username) {
  std::lock_guard change(change_);
  std::unique_lock lk(mu_);
  names_.insert(username);
}

void UserDirectory::remove(const std::string& username) {
  std::lock_guard change(change_);
  std::unique_lock lk(mu_);
  names_.erase(username);
}

Status UserDirectory::reload(Database& db) {
  // Taken before the read, so an add or remove cannot fall between read and swap and be undone by
  // the older list.
  std::lock_guard change(change_);
  auto names = allUsernames(db);
  std::unordered_set<std::string> next;
  if (names) next.insert(names->begin(), names->end());
  std::unique_lock lk(mu_);
  names_.swap(next);
  if (!names) return names.error();
  return {};
}

}  // namespace bv::db
