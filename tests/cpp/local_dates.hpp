#pragma once
// Header-only so the log benchmark, which links no test code, can use it too.
#include <ctime>
#include <string>

namespace bvtest {

// Local "YYYY-MM-DD" of `days` days ago, taken at noon so a DST change cannot move the day.
inline std::string dateBefore(int days) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  tm.tm_hour = 12;
  tm.tm_mday -= days;
  tm.tm_isdst = -1;
  std::time_t s = std::mktime(&tm);
  localtime_r(&s, &tm);
  char b[16];
  std::strftime(b, sizeof b, "%Y-%m-%d", &tm);
  return b;
}

}  // namespace bvtest
