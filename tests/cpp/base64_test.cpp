// Standard Base64 as the remote file transfer uses it.
#include <gtest/gtest.h>

#include "core/base64.hpp"

namespace {

TEST(Base64, RoundTripsAndWrappedInput) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += char(i);
  for (const std::string& s : {std::string(), std::string("f"), std::string("fo"), std::string("foo"), all}) {
    auto back = bv::base64Decode(bv::base64Encode(s));
    ASSERT_TRUE(back.ok()) << back.message();
    EXPECT_EQ(*back, s);
  }
  EXPECT_EQ(bv::base64Encode("foob"), "Zm9vYg==");
  // base64(1) wraps at 76 columns and ends with a line feed.
  auto wrapped = bv::base64Decode("Zm9v\r\nYmFy\nYg==\n");
  ASSERT_TRUE(wrapped.ok());
  EXPECT_EQ(*wrapped, "foobarb");
}

TEST(Base64, RejectsWhatIsNotBase64) {
  const std::pair<std::string, std::string> cases[] = {
      {"Zm9v!", "illegal base64 data at input byte 4"},
      {"Zm9", "illegal base64 data at input byte 0"},   // missing padding
      {"Zg==Zg==", "illegal base64 data at input byte 4"},  // data after the padding
      {"Z===", "illegal base64 data at input byte 1"},
      {"Zm 9v", "illegal base64 data at input byte 2"},
  };
  for (const auto& [in, msg] : cases) {
    auto r = bv::base64Decode(in);
    ASSERT_FALSE(r.ok()) << in;
    EXPECT_EQ(r.message(), msg) << in;
  }
}

}  // namespace
