#pragma once
// The administrators' SQL console: one statement at a time on the main
// database, within a time limit and a result-size limit, so one statement
// cannot hold the database or the server's memory for long.
#include <chrono>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "db/database.hpp"

namespace bv::db {

struct ConsoleLimits {
  std::chrono::milliseconds time{10000};
  size_t rows = 10000;
  size_t bytes = 8u << 20;
};

// Error codes (Error::code) besides kDeadlineExceeded and kResultTooLarge.
inline constexpr int kSeveralStatements = 1003;

// Rows of the statement (none for a statement that returns none). Fails with
// kSeveralStatements when anything but white space, ";" and comments follows
// the first statement, with kDeadlineExceeded when it ran past the time limit
// (a write is then undone) and with kResultTooLarge past the row or byte limit.
Result<Rows> runConsoleStatement(Database& db, const std::string& sql, const std::vector<Value>& params,
                                 const ConsoleLimits& limits);

}  // namespace bv::db
