#pragma once
// Keyword search over one console log: the last 10 MiB at most, the last 200
// hits, each with up to three lines before it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bv::files {

inline constexpr std::int64_t kSearchTail = 10 * 1024 * 1024;
inline constexpr std::size_t kMaxLine = 1024 * 1024;
inline constexpr int kMaxMatches = 200;

struct LogMatch {
  int line = 0;          // from 1, counted from the first complete line read
  int contextStart = 0;  // first line of the snippet
  std::string snippet;   // the snippet's lines joined with line feeds
};

struct LogSearch {
  std::string skipped;  // why the file was not searched; empty when it was
  bool truncated = false;
  std::vector<LogMatch> matches;  // in file order
};

// keyword is lower case. alive() is asked as the file is read; false stops
// the search with what was found so far.
LogSearch searchLogFile(const std::string& path, const std::string& keyword,
                        const std::function<bool()>& alive = nullptr);

}  // namespace bv::files
