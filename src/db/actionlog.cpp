/*
 * Turns a JSON object of column values into parameter lists for the log table and runs the inserts
 * and updates on the database that the Store picks. A short operation is written once with
 * SaveLog; a long one calls SaveLogStart, keeps the row id it returns and passes that id to
 * UpdateLogResult and SaveLogFinish. A value that can't be converted ends the call before the
 * database is touched. Statements go through withLimit, so the wait for the connection and the
 * statement itself share one deadline.
 */
#include "db/actionlog.hpp"

#include <ctime>

namespace bv::actionlog {

Stamp now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char d[16], h[16];
  std::strftime(d, sizeof d, "%Y-%m-%d", &tm);
  std::strftime(h, sizeof h, "%H:%M:%S", &tm);
  return {d, h};
}

Result<db::Value> sqlValue(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
      return db::Value(nullptr);
    case T::boolean:
      return db::Value(std::int64_t(v.get<bool>() ? 1 : 0));
    case T::number_integer:
      return db::Value(v.get<std::int64_t>());
    // Values above INT64_MAX don't fit SQLite's signed integer, so they become doubles and may
    // lose exactness: 9223372036854775809 is bound as 9223372036854775808.0.
    case T::number_unsigned: {
      auto u = v.get<std::uint64_t>();
      if (u > std::uint64_t(INT64_MAX)) return db::Value(double(u));
      return db::Value(std::int64_t(u));
    }
    case T::number_float:
      return db::Value(v.get<double>());
    case T::string:
      return db::Value(v.get<std::string>());
    default:
      return err(std::string("unsupported type ") + v.type_name());
  }
}

namespace {

// The result has one value per key, in the order of keys, because the callers match it to
// placeholders by position. An absent key gives NULL, and so does every key when f is not an
// object.
Result<std::vector<db::Value>> values(const Fields& f, std::initializer_list<const char*> keys) {
  std::vector<db::Value> out;
  for (const char* k : keys) {
    auto it = f.is_object() ? f.find(k) : f.end();
    if (it == f.end()) {
      out.emplace_back(nullptr);
      continue;
    }
    auto v = sqlValue(*it);
    if (!v) return err(std::string("field ") + k + ": " + v.message());
    out.push_back(std::move(*v));
  }
  return out;
}

std::string whoActed(const std::string& caller, const Fields& f) {
  if (!caller.empty()) return caller;
  if (f.is_object()) {
    auto it = f.find("user");
    if (it != f.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
  }
  return "scheduler";
}

Result<std::int64_t> insert(const Store& s, const std::string& sql, std::vector<db::Value> params) {
  return withLimit(s.target(), [&](db::Conn& c) -> Result<std::int64_t> {
    auto r = c.run(sql, params);
    if (!r) return r.error();
    // Read while c still holds the connection; after its release another insert could change the
    // id.
    return c.lastInsertId();
  });
}

}  // namespace

Result<std::int64_t> SaveLog(const Store& s, const std::string& caller, const Fields& f) {
  auto v = values(f, {"date", "time", "finish_date", "finish_time", "tenant", "origin_tenant", "destination_tenant",
                      "service", "action", "origin", "destination", "result", "log_result"});
  if (!v) return v.error();
  // user is the fifth column, so it goes in at index 4; the 13 keys and the user fill the 14
  // placeholders.
  v->insert(v->begin() + 4, db::Value(whoActed(caller, f)));
  return insert(s,
                "INSERT INTO log (date, time, finish_date, finish_time, user, tenant, origin_tenant, "
                "destination_tenant, service, action, origin, destination, result, log_result) VALUES "
                "(?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                std::move(*v));
}

Result<std::int64_t> SaveLogStart(const Store& s, const std::string& caller, const Fields& f) {
  auto v = values(f, {"date", "time", "tenant", "origin_tenant", "destination_tenant", "service", "action", "origin",
                      "destination", "log_result"});
  if (!v) return v.error();
  // Only date and time are bound before user here, as the finish columns are literal NULLs in the
  // SQL: 10 keys and the user make 11 parameters.
  v->insert(v->begin() + 2, db::Value(whoActed(caller, f)));
  return insert(s,
                "INSERT INTO log (date, time, finish_date, finish_time, user, tenant, origin_tenant, "
                "destination_tenant, service, action, origin, destination, result, log_result) VALUES "
                "(?,?,NULL,NULL,?,?,?,?,?,?,?,?,'In Progress',?)",
                std::move(*v));
}

Status SaveLogFinish(const Store& s, std::int64_t id, const Fields& f, bool success) {
  auto v = values(f, {"finish_date", "finish_time", "log_result"});
  if (!v) return v.error();
  // Appended in the order of the last two placeholders, result and then id. A field absent from f
  // sets its column to NULL, even over a text that UpdateLogResult stored.
  v->emplace_back(std::string(success ? "Success" : "Failed"));
  v->emplace_back(id);
  return withLimit(s.target(), [&](db::Conn& c) -> Status {
    auto r = c.run("UPDATE log SET finish_date = ?, finish_time = ?, log_result = ?, result = ? WHERE id = ?", *v);
    if (!r) return r.error();
    return {};
  });
}

Status UpdateLogResult(const Store& s, std::int64_t id, const std::string& text) {
  return withLimit(s.target(), [&](db::Conn& c) -> Status {
    auto r = c.run("UPDATE log SET log_result = ? WHERE id = ?", {text, id});
    if (!r) return r.error();
    return {};
  });
}

}  // namespace bv::actionlog
