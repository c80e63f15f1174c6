#pragma once
// The names of the existing accounts, kept in memory so the token check of
// every request does not wait on the main database (which a long statement
// may hold). Loaded at start; the routes that add or remove accounts update
// it, and anything that may have changed the table in other ways reloads it.
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_set>

#include "core/result.hpp"
#include "db/database.hpp"

namespace bv::db {

class UserDirectory {
 public:
  static Result<std::shared_ptr<UserDirectory>> load(Database& db);
  bool contains(const std::string& username) const;
  void add(const std::string& username);
  void remove(const std::string& username);
  // A failed read empties the set: no token passes until the table reads again.
  Status reload(Database& db);

 private:
  std::mutex change_;  // one change at a time, a reload's read included
  mutable std::shared_mutex mu_;
  std::unordered_set<std::string> names_;
};

}  // namespace bv::db
