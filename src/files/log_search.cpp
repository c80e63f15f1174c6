/*
 * Reads the tail of a log into memory, cuts it into lines without copying them and scans from the
 * last line backwards, so the newest hits are the ones kept when the limit is reached. The hits
 * are reversed at the end to stand in file order.
 */
#include "files/log_search.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "ini/unicase.hpp"
#include "files/confined.hpp"

namespace bv::files {

LogSearch searchLogFile(const std::string& path, const std::string& keyword, const std::function<bool()>& alive) {
  LogSearch out;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    out.skipped = "cannot open log file";
    return out;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    out.skipped = "cannot stat log file";
    return out;
  }
  std::int64_t from = 0;
  if (st.st_size > kSearchTail) {
    // A file of 12 MiB is read from 2 MiB on.
    from = st.st_size - kSearchTail;
    if (::lseek(fd.get(), from, SEEK_SET) < 0) {
      out.skipped = "cannot seek log file";
      return out;
    }
  }
  std::string text;
  text.reserve(std::size_t(std::min<std::int64_t>(st.st_size - from, kSearchTail)));
  char buf[1 << 16];
  for (;;) {
    if (alive && !alive()) return out;
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, std::size_t(n));
    // The log may grow while it is read, so the size taken earlier cannot end the loop; this bound
    // does.
    if (std::int64_t(text.size()) >= kSearchTail) break;
  }

  // The lines are views into text, which must not change from here on.
  std::vector<std::string_view> lines;
  std::string_view rest(text);
  if (from > 0) {  // the first line read is only the end of one
    auto nl = rest.find('\n');
    // Without any line feed the whole tail is the end of one line, and nothing is left to search.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (line.size() > kMaxLine) break;  // reading ends at the first overlong line
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }

  for (int i = int(lines.size()) - 1; i >= 0; --i) {
    // Only a lowered copy is compared; the snippet keeps the line's own case.
    if (ini::ToLower(lines[std::size_t(i)]).find(keyword) == std::string::npos) continue;
    LogMatch m;
    m.line = i + 1;
    m.contextStart = std::max(1, m.line - 3);
    for (int k = m.contextStart; k <= m.line; ++k) {
      if (k > m.contextStart) m.snippet += '\n';
      m.snippet += lines[std::size_t(k - 1)];
    }
    out.matches.push_back(std::move(m));
    if (int(out.matches.size()) == kMaxMatches) {
      out.truncated = true;
      break;
    }
  }
  std::reverse(out.matches.begin(), out.matches.end());
  return out;
}

}  // namespace bv::files
