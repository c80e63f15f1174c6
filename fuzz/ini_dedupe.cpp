// Duplicate removal on arbitrary text: never crashes, accounts for every
// dropped line, and a second pass finds nothing left to drop. Encoding
// detection always yields UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ini/encoding.hpp"
#include "ini/unicase.hpp"

namespace {

size_t countLines(std::string_view s) {
  size_t n = 0;
  while (!s.empty()) {
    size_t nl = s.find('\n');
    s.remove_prefix(nl == std::string_view::npos ? s.size() : nl + 1);
    ++n;
  }
  return n;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view data(reinterpret_cast<const char*>(bytes), size);

  auto enc = bv::ini::detectEncoding(data);
  check(enc.ok());
  check(bv::ini::ValidUTF8(enc->content));
  check(enc->isUTF8 == (enc->name == "utf-8"));

  auto first = bv::ini::removeDuplicateLines(data);
  check(countLines(first.content) + first.removed() == countLines(data));
  for (const auto& k : first.keys) check(k.line >= 1 && size_t(k.line) <= countLines(data));

  auto second = bv::ini::removeDuplicateLines(first.content);
  check(second.removed() == 0);
  check(second.content == first.content);
  return 0;
}
