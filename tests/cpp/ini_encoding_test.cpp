/*
 * Checks, on small inputs with known answers, how raw INI bytes are decoded, stripped of
 * indentation, cleared of repeats and validated. The first three steps take a string in memory and
 * return a result. Validation takes a path, so its cases are first written into a temporary
 * folder. Its expected messages show it reporting encoding, indentation, repeated keys and section
 * names together. The tables carry a case name into each assertion, so a failure names its input.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "ini/encoding.hpp"
#include "ini/validate.hpp"
#include "ini_testutil.hpp"

using namespace bv::ini;
using initest::TempDir;
using initest::writeFile;

// The expected encodings follow a fallback order: a BOM is cut off first, then the rest must be
// strict UTF-8, otherwise cp1252, and latin1 only when a byte has no cp1252 meaning. For
// "k=\xE9\x81" the sequence is cut short, so it is not UTF-8, and 0x81 is undefined in cp1252,
// which leaves latin1 and U+0081.
TEST(IniEncoding, Detects) {
  struct Case {
    const char* name;
    std::string in;
    std::string enc, content;
    bool bom;
  };
  const Case cases[] = {
      {"ascii", "[a]\nk=v\n", "utf-8", "[a]\nk=v\n", false},
      {"utf-8 with accents", "k=Produ\xC3\xA7\xC3\xA3o\n", "utf-8", "k=Produção\n", false},
      {"utf-8 with BOM", "\xEF\xBB\xBFk=v", "utf-8", "k=v", true},
      {"empty", "", "utf-8", "", false},
      {"cp1252 accents and euro", "k=Produ\xE7\xE3o \x80\x96\n", "cp1252", "k=Produção €–\n", false},
      {"BOM then cp1252", "\xEF\xBB\xBFk=\xE9", "cp1252", "k=é", true},
      {"overlong UTF-8 is not UTF-8", "k=\xC0\xAF", "cp1252", "k=À¯", false},
      {"surrogate is not UTF-8", "k=\xED\xA0\x80", "cp1252", "k=í\u00A0€", false},
      {"byte undefined in cp1252", "k=\xE9\x81", "latin1", "k=é\u0081", false},
      {"each undefined byte", "\x81\x8D\x8F\x90\x9D", "latin1",
       "\u0081\u008D\u008F\u0090\u009D", false},
  };
  for (const auto& c : cases) {
    auto r = detectEncoding(c.in);
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(r->name, c.enc) << c.name;
    EXPECT_EQ(r->content, c.content) << c.name;
    EXPECT_EQ(r->hasBOM, c.bom) << c.name;
    // The content is UTF-8 after any conversion, so this flag speaks of the input bytes, not of
    // the result.
    EXPECT_EQ(r->isUTF8, c.enc == "utf-8") << c.name;
  }
}

TEST(IniEncoding, StripLineIndentation) {
  // Only leading blanks go: the space before the first CRLF after k=v stays, each line keeps its
  // own kind of line end, and a line of blanks shrinks to a bare LF instead of vanishing.
  EXPECT_EQ(stripLineIndentation("  [a]\r\n\t k=v \r\n  \n x"), "[a]\r\nk=v \r\n\nx");
  EXPECT_EQ(stripLineIndentation(""), "");
}

TEST(IniDedupe, DropsRepeatedSectionsAndKeys) {
  struct Case {
    const char* name;
    std::string in, out;
    std::vector<std::pair<std::string, int>> sections;
    std::vector<std::tuple<std::string, std::string, int>> keys;
  };
  const Case cases[] = {
      {"repeated key",
       "[Producao]\nSourcePath=/a\nsourcepath = /b\nRpoCustom=/c\n",
       "[Producao]\nSourcePath=/a\nRpoCustom=/c\n",
       {},
       {{"Producao", "sourcepath", 3}}},
      {"keys before the first header are not checked", "k=1\nk=2\n[a]\nk=1\n",
       "k=1\nk=2\n[a]\nk=1\n", {}, {}},
      {"keys of an empty-named section are not checked", "[]\nk=1\nk=2\n", "[]\nk=1\nk=2\n", {}, {}},
      {"comments are not keys", "[a]\n;k=1\n;k=1\n#x=1\n#x=1\n", "[a]\n;k=1\n;k=1\n#x=1\n#x=1\n",
       {}, {}},
      {"repeated block moves into the first one",
       "[a]\nx=1\n\n[b]\ny=1\n[ a ]\nx=2\nz=3\n; note\n[c]\n",
       "[a]\nx=1\n\nz=3\n; note\n[b]\ny=1\n[c]\n",
       {{"a", 6}},
       {{"a", "x", 7}}},
      {"indentation removed, blank lines kept as they are",
       "  [a]\n\tk=1\n   \n  k=2\n",
       "[a]\nk=1\n   \n",
       {},
       {{"a", "k", 4}}},
      {"section names compare exactly", "[a]\nk=1\n[A]\nk=1\n", "[a]\nk=1\n[A]\nk=1\n", {}, {}},
      {"text after a header's bracket leaves it a header", "[a]\nk=1\n[b] ; note\nk=2\n[a]x\nk=3\n",
       "[a]\nk=1\n[b] ; note\nk=2\n", {{"a", 5}}, {{"a", "k", 6}}},
      {"moved final line gets a line end", "[a]\r\nx=1\r\n[b]\r\n[a]\r\nz=1",
       "[a]\r\nx=1\r\nz=1\r\n[b]\r\n",
       {{"a", 4}},
       {}},
  };
  for (const auto& c : cases) {
    DedupeResult r = removeDuplicateLines(c.in);
    EXPECT_EQ(r.content, c.out) << c.name;
    std::vector<std::pair<std::string, int>> secs;
    for (const auto& s : r.sections) secs.emplace_back(s.section, s.line);
    EXPECT_EQ(secs, c.sections) << c.name;
    std::vector<std::tuple<std::string, std::string, int>> keys;
    for (const auto& k : r.keys) keys.emplace_back(k.section, k.key, k.line);
    EXPECT_EQ(keys, c.keys) << c.name;
    // Lines that merely move to an earlier block are not counted as removed.
    EXPECT_EQ(r.removed(), c.sections.size() + c.keys.size()) << c.name;
  }
}

TEST(IniValidate, ReportsProblems) {
  TempDir d;
  // Both lists are compared whole, so the order of the messages matters as much as their text.
  auto check = [&](const std::string& name, const std::string& content, bool valid,
                   const std::vector<std::string>& errors,
                   const std::vector<std::string>& warnings) {
    std::string p = d / name;
    writeFile(p, content);
    ValidationResult r = validateINIFileContent(p);
    EXPECT_EQ(r.valid, valid) << name;
    EXPECT_EQ(r.errors, errors) << name;
    EXPECT_EQ(r.warnings, warnings) << name;
    EXPECT_EQ(r.file_path, p);
  };
  check("clean.ini", "[Producao]\nsourcepath=/a\n[Drivers]\n", true, {},
        {"Seções encontradas: Producao, Drivers"});
  check("cp1252.ini", "[Produ\xE7\xE3o]\nk=v\n", true, {},
        {"Arquivo detectado com codificação CP1252. Recomenda-se conversão para UTF-8",
         "Seções encontradas: Produção"});
  check("latin1.ini", "k=\x81\n", true, {},
        {"Arquivo detectado com codificação LATIN1. Recomenda-se conversão para UTF-8",
         "Nenhuma seção encontrada no arquivo INI"});
  check("bom.ini", "\xEF\xBB\xBF  [a]\n", true, {},
        {"Arquivo detectado com UTF-8 BOM. Recomenda-se conversão para UTF-8 sem BOM para melhor "
         "compatibilidade",
         "Arquivo contém espaços em branco no início das linhas que seriam removidos durante o "
         "processamento",
         "Seções encontradas: a"});
  // Repeated keys make the file invalid, yet the warnings are still gathered. Keys are reported in
  // lower case, so X=2 after x=1 shows up as x.
  check("dups.ini", "[Producao]\nSourcePath=/a\n  sourcepath=/b\n[b]\nx=1\nX=2\n", false,
        {"Chaves duplicadas encontradas na seção 'Producao': sourcepath",
         "Chaves duplicadas encontradas na seção 'b': x"},
        {"Arquivo contém espaços em branco no início das linhas que seriam removidos durante o "
         "processamento",
         "Seções encontradas: Producao, b"});
  // A line of 70000 characters is over the parser's limit. The structure cannot be read, so not
  // even the list of sections is expected.
  check("long.ini", "[a]\n" + std::string(70000, 'x') + "\n", false,
        {"Erro ao analisar estrutura do arquivo INI: line 2: line too long"}, {});

  ValidationResult missing = validateINIFileContent(d / "missing.ini");
  EXPECT_FALSE(missing.valid);
  EXPECT_EQ(missing.errors, std::vector<std::string>{"Arquivo não existe: " + (d / "missing.ini")});
  EXPECT_TRUE(missing.warnings.empty());
}
