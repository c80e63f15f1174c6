#include <gtest/gtest.h>

#include "ini/unicase.hpp"

using namespace bv::ini;

TEST(IniUnicase, ToLower) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"SourcePath", "sourcepath"},
      {"ÀÉÎÕÜÇÑÞ", "àéîõüçñþ"},      // Latin-1
      {"ĀĞŁŒŠŽŸ", "āğłœšžÿ"},        // Latin Extended-A
      {"ƁƑǄǅǱȠȺ", "ɓƒǆǆǳƞⱥ"},        // Latin Extended-B, titlecase digraphs
      {"ΑΒΓΆΣΩ", "αβγάσω"},          // Greek
      {"ΠΡΟΤΕΥΣ ς", "προτευσ ς"},    // final sigma stays
      {"ЁЖЩЯЇ", "ёжщяї"},            // Cyrillic
      {"İ", "i"},                    // simple mapping, one code point
      {"ẞ", "ß"},
      {"K", "k"},                    // Kelvin sign
      {"𐐀", "𐐨"},                    // Deseret, outside the BMP
      {"ß ŉ ǰ 中文 ١٢", "ß ŉ ǰ 中文 ١٢"},  // no single lower-case form, or uncased
      {"A\xFF" "B\xC3", "a\xFF" "b\xC3"},  // stray bytes kept
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToLower(c.in), c.want) << c.in;
    EXPECT_EQ(IsLower(c.in), ToLower(c.in) == c.in) << c.in;
  }
}

TEST(IniUnicase, EqualFold) {
  struct Case {
    std::string a, b;
    bool want;
  };
  const Case cases[] = {
      {"Environment", "ENVIRONMENT", true},
      {"ÁREA", "área", true},
      {"σίσυφος", "ΣΊΣΥΦΟΣ", true},
      {"ΚΑΛΗ", "καλη", true},
      {"Ӂ", "ӂ", true},
      {"k", "K", true},   // Kelvin sign
      {"s", "ſ", true},   // long s
      {"µ", "Μ", true},   // micro sign and capital mu
      {"ß", "ẞ", true},
      {"ß", "ss", false},
      {"i", "İ", false},
      {"env", "env ", false},
      {"a\xFF", "A\xFF", true},
      {"a\xFF", "a\xFE", false},
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(EqualFold(c.a, c.b), c.want) << c.a << " ~ " << c.b;
}

TEST(IniUnicase, Quote) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"env", "\"env\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\n", "\"tab\\there\\n\""},
      {std::string("\0\x7f", 2), "\"\\x00\\x7f\""},
      {"Produção", "\"Produção\""},
      {"\xFF", "\"\\xff\""},
      {"\u00A0\u200B\uFEFF", "\"\\u00a0\\u200b\\ufeff\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want);
}

TEST(IniUnicase, TrimSpace) {
  EXPECT_EQ(TrimSpace(" \t\r\n x y \r\n"), "x y");
  EXPECT_EQ(TrimSpace("\u00A0\u3000x\u2003"), "x");
  EXPECT_EQ(TrimSpace("x \xA0"), "x \xA0");  // a stray byte is not a space
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(TrimBlanksLeft(" \t\rx "), "\rx ");
  EXPECT_EQ(TrimBlanksRight(" x\r \t"), " x\r");
}

TEST(IniUnicase, ValidUTF8) {
  EXPECT_TRUE(ValidUTF8("plain ascii text longer than eight bytes"));
  EXPECT_TRUE(ValidUTF8("Produção 𐐀"));
  EXPECT_FALSE(ValidUTF8("abc\xC3"));          // truncated
  EXPECT_FALSE(ValidUTF8("\xE0\x80\xAF"));     // overlong
  EXPECT_FALSE(ValidUTF8("\xF4\x90\x80\x80")); // beyond U+10FFFF
  EXPECT_FALSE(ValidUTF8("12345678\x80"));
}
