// Parse arbitrary bytes; the rendering must reproduce every line by the write
// rules (indentation and trailing CRs dropped, LF line ends), and edits must
// leave every other line alone.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ini/inifile.hpp"

namespace {

std::vector<std::string> expectedLines(std::string_view data) {
  if (data.size() >= 3 && data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);
  std::vector<std::string> out;
  while (!data.empty()) {
    size_t nl = data.find('\n');
    std::string_view line = data.substr(0, nl);
    data.remove_prefix(nl == std::string_view::npos ? data.size() : nl + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    out.emplace_back(line);
  }
  return out;
}

std::vector<std::string> splitRendered(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t nl = s.find('\n', start);
    if (nl == std::string::npos) std::abort();  // every line ends with LF
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view data(reinterpret_cast<const char*>(bytes), size);
  auto parsed = bv::ini::ParseBytes(data);
  if (!parsed) return 0;  // only over-long lines fail
  bv::ini::File& f = *parsed;

  const std::vector<std::string> want = expectedLines(data);
  const std::string out = f.Bytes();
  check(splitRendered(out) == want);
  std::string streamed;
  check(f.WriteTo([&](std::string_view c) -> bv::Status {
           streamed.append(c);
           return {};
         }).ok());
  check(streamed == out);

  // Rendering is a fixed point, unless indentation removal brought a
  // byte-order mark to the very start: the next parse drops it.
  if (out.compare(0, 3, "\xEF\xBB\xBF") != 0) {
    auto again = bv::ini::ParseBytes(out);
    check(again.ok() && again->Bytes() == out);
  }

  // Queries must hold together.
  auto sections = f.Sections();
  for (const auto& s : sections) {
    check(f.SectionExists(s));
    for (const auto& k : f.Keys(s)) check(f.HasOption(s, k));
    check(f.KeysWithOriginalCase(s).size() == f.Keys(s).size());
  }
  (void)f.DuplicateKeys();

  // Set on the first key line changes that line only.
  for (size_t i = 0; i < f.LineCount(); ++i) {
    const bv::ini::Line& l = f.LineAt(i);
    if (l.Kind != bv::ini::LineKind::Key) continue;
    std::string section(l.Section), key(l.Key);
    if (!f.Set(section, key, "X")) break;
    auto lines = splitRendered(f.Bytes());
    check(lines.size() == want.size());
    size_t changed = 0;
    for (size_t j = 0; j < lines.size(); ++j)
      if (lines[j] != want[j]) ++changed;
    check(changed <= 1);
    check(f.Get(section, key) == "X");
    break;
  }

  // Adding a key adds exactly one line; removing a section keeps the rest in order.
  if (!sections.empty()) {
    const std::string& s = sections[size % sections.size()];
    auto before = splitRendered(f.Bytes());
    check(f.AddKeyValue(s, "fuzzkey", "v").ok());
    auto after = splitRendered(f.Bytes());
    check(after.size() == before.size() + 1);
    size_t j = 0;
    for (const auto& l : after)
      if (j < before.size() && l == before[j]) ++j;
    check(j == before.size());
    check(f.RemoveSection(s));
    // Gone by its exact name; a section named differently only in case may
    // still answer a case-insensitive look-up for it.
    for (const auto& left : f.Sections()) check(left != s);
    auto removed = splitRendered(f.Bytes());
    j = 0;
    for (const auto& l : after)
      if (j < removed.size() && l == removed[j]) ++j;
    check(j == removed.size());
  }
  return 0;
}
