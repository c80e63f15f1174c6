/*
 * Pins down how INI text is parsed into lines, looked up, edited and written back. Each line
 * becomes a record with a kind, a section, a key and a value, while untouched lines keep their own
 * spacing after the indent. Lookups ignore case and answer with the first occurrence of a key,
 * whereas listings walk over repeated blocks too. Edits act on one File in sequence, so later
 * expectations in a test depend on the earlier calls. Comparing the whole output also catches
 * changes to lines an edit should have left alone.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "ini/inifile.hpp"

using namespace bv::ini;

namespace {

// Only for text that must parse, since the result is dereferenced even after a failed check.
// ASSERT_TRUE cannot be used here because it returns without a value.
File parse(std::string_view text) {
  auto f = ParseBytes(text);
  EXPECT_TRUE(f.ok()) << f.message();
  return std::move(*f);
}

std::string roundTrip(std::string_view text) { return parse(text).Bytes(); }

}  // namespace

TEST(IniParse, WritesUntouchedLinesBack) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  // Output is normalized only at the edges of a line: the indent goes, the run of CRs directly
  // before the LF goes, and a missing final LF is added. In "k=v\r  \n" the CR is followed by
  // blanks, so it stays. The NUL case passes a length of 6 because a plain literal would end at
  // the zero byte.
  const Case cases[] = {
      {"plain", "[a]\nk=v\n", "[a]\nk=v\n"},
      {"empty", "", ""},
      {"one blank line", "\n", "\n"},
      {"indent dropped, trailing blanks kept", "  SourcePath = C:\\rpo  \n",
       "SourcePath = C:\\rpo  \n"},
      {"tab indent on comment", "\t ; note\n", "; note\n"},
      {"CRLF becomes LF", "[a]\r\nk=v\r\n", "[a]\nk=v\n"},
      {"BOM dropped", "\xEF\xBB\xBF[a]\r\nk=v\r\n", "[a]\nk=v\n"},
      {"BOM alone", "\xEF\xBB\xBF", ""},
      {"partial BOM kept", "\xEF\xBBk=v", "\xEF\xBBk=v\n"},
      {"BOM only at the start", "k=\xEF\xBB\xBF\n", "k=\xEF\xBB\xBF\n"},
      {"final line without LF", "[a]\nk=v", "[a]\nk=v\n"},
      {"every trailing CR removed", "k=v\r\r\r\n", "k=v\n"},
      {"inner CR kept", "a\rb\nk=v\r  \n", "a\rb\nk=v\r  \n"},
      {"text after header kept", "[a] ; main\n", "[a] ; main\n"},
      {"blank with spaces becomes empty", "[a]\n   \t\nk=1\n", "[a]\n\nk=1\n"},
      {"stray bytes kept", "[\xFF\xFE]\nK\xE9y=\x80\n", "[\xFF\xFE]\nK\xE9y=\x80\n"},
      {"NUL bytes kept", std::string("k=a\0b\n", 6), std::string("k=a\0b\n", 6)},
  };
  for (const auto& c : cases) EXPECT_EQ(roundTrip(c.in), c.out) << c.name;
}

// The first character after the indent decides between comment and header, and a header ends at
// the first closing bracket, so "[a]b]" names a. A key ends at the first equals sign, is trimmed
// and lowered, and may be empty. A value loses its leading blanks but keeps the trailing ones.
TEST(IniParse, ClassifiesLines) {
  struct Case {
    std::string line;
    LineKind kind;
    std::string section, key, value;
  };
  const Case cases[] = {
      {"", LineKind::Blank, "", "", ""},
      {" \t ", LineKind::Blank, "", "", ""},
      {"# c", LineKind::Comment, "", "", ""},
      {"  ; c=1", LineKind::Comment, "", "", ""},
      {"[env]", LineKind::Section, "env", "", ""},
      {"[ env ]", LineKind::Section, " env ", "", ""},
      {"[env] ; production", LineKind::Section, "env", "", ""},
      {"[a]b]", LineKind::Section, "a", "", ""},
      {"[]", LineKind::Section, "", "", ""},
      {"[env", LineKind::Other, "", "", ""},
      {"novalue", LineKind::Other, "", "", ""},
      {"a=b=c", LineKind::Key, "", "a", "b=c"},
      {"=x", LineKind::Key, "", "", "x"},
      {"Key \t=\t value  ", LineKind::Key, "", "key", "value  "},
      {"k=v ; not a comment", LineKind::Key, "", "k", "v ; not a comment"},
      {"ÁRVORE=Ω", LineKind::Key, "", "árvore", "Ω"},
      {"]x=1", LineKind::Key, "", "]x", "1"},
  };
  for (const auto& c : cases) {
    File f = parse(c.line + "\n");
    ASSERT_EQ(f.LineCount(), 1u) << c.line;
    const Line& l = f.LineAt(0);
    EXPECT_EQ(l.Kind, c.kind) << c.line;
    EXPECT_EQ(l.Section, c.section) << c.line;
    EXPECT_EQ(l.Key, c.key) << c.line;
    EXPECT_EQ(l.Value, c.value) << c.line;
    EXPECT_FALSE(l.Dirty);
  }
}

// A header belongs to the section it opens, and comments belong to the section above them. Lines
// before the first header go to the section with the empty name, which exists here because it
// holds a key.
TEST(IniParse, LinesTakeTheCurrentSection) {
  File f = parse("k=0\n[a]\n; c\nx=1\n[b]\ny=2\n");
  const char* want[] = {"", "a", "a", "a", "b", "b"};
  ASSERT_EQ(f.LineCount(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(f.LineAt(i).Section, want[i]) << i;
  EXPECT_EQ(f.Get("", "k"), "0");
  EXPECT_TRUE(f.SectionExists(""));
}

TEST(IniParse, LongLines) {
  // The longest line that fits is one byte short of the buffer. Adding a single CR to it reaches
  // the full size and fails, even though that CR would have been dropped from the output.
  std::string fits(kLineBuffer - 1, 'x');
  auto ok = ParseBytes("[a]\n" + fits + "\nk=v\n");
  ASSERT_TRUE(ok.ok()) << ok.message();
  EXPECT_EQ(ok->LineCount(), 3u);
  // Carriage returns count against the buffer too.
  EXPECT_FALSE(ParseBytes("[a]\n" + fits + "\r\n").ok());
  EXPECT_FALSE(ParseBytes(std::string(kLineBuffer, 'x')).ok());  // final line without LF

  // The caller's File keeps what was read before the failure: the header and k=v are there, and
  // z=1 after the long line is never reached.
  File partial;
  auto st = ParseBytesInto("[a]\nk=v\n" + std::string(kLineBuffer, 'x') + "\nz=1\n", partial);
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(partial.LineCount(), 2u);
  EXPECT_EQ(partial.Get("a", "k"), "v");
  EXPECT_FALSE(partial.HasOption("a", "z"));
}

// Blanks inside the brackets are part of the name, so "ENV" finds [env] and not the earlier [ env
// ]. Folding maps one character to one character: both small sigmas match the capital, but ß does
// not match SS.
TEST(IniLookup, CaseInsensitiveSectionsAndKeys) {
  File f = parse(
      "[Environment]\nSourcePath=C:\\rpo\n[ env ]\nk=spaced\n[env]\n; production\nk=plain\n"
      "[ÁREA]\nChave=1\n[ΣΊΣΥΦΟΣ]\nk=greek\n[ПРОТЕУС]\nk=cyr\n[Straße]\nk=eszett\n");
  struct Case {
    std::string section, key;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"ENVIRONMENT", "SOURCEPATH", "C:\\rpo"},
      {"environment", "sourcepath", "C:\\rpo"},
      {"env", "k", "plain"},
      {" env ", "k", "spaced"},
      {"ENV", "K", "plain"},
      {"área", "CHAVE", "1"},
      {"σίσυφος", "k", "greek"},  // final sigma folds with sigma
      {"σίσυφοσ", "k", "greek"},
      {"протеус", "K", "cyr"},
      {"STRASSE", "k", std::nullopt},  // simple folding only
      {"straße", "k", "eszett"},
      {"Environment", "missing", std::nullopt},
      {"missing", "k", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.Get(c.section, c.key), c.want) << c.section << "/" << c.key;
    EXPECT_EQ(f.HasOption(c.section, c.key), c.want.has_value()) << c.section << "/" << c.key;
  }
  // The list gives the names as spelled in the text, in order of appearance, not the folded forms
  // used for matching.
  EXPECT_EQ(f.Sections(), (std::vector<std::string>{"Environment", " env ", "env", "ÁREA",
                                                    "ΣΊΣΥΦΟΣ", "ПРОТЕУС", "Straße"}));
}

// An exact spelling wins over a match that ignores case; otherwise "ENV" would find the earlier
// [env] and return lower.
TEST(IniLookup, SectionsDifferingInCaseStayApart) {
  File f = parse("[env]\nk=lower\n[ENV]\nk=upper\n");
  EXPECT_EQ(f.Sections(), (std::vector<std::string>{"env", "ENV"}));
  EXPECT_EQ(f.Get("env", "k"), "lower");
  EXPECT_EQ(f.Get("ENV", "k"), "upper");
  EXPECT_EQ(f.Keys("ENV"), std::vector<std::string>{"k"});
}

// Comments and blank lines alone do not bring the unnamed section into being, unlike a key before
// the first header.
TEST(IniLookup, OnlyCommentsMeansNoSections) {
  File f = parse("; one\n\n# two\n   \n");
  EXPECT_TRUE(f.Sections().empty());
  for (const char* name : {"", "one", "two"}) EXPECT_FALSE(f.SectionExists(name)) << name;
  EXPECT_TRUE(f.DuplicateKeys().empty());
}

// Blocks with the same name count as one section. Key appears three times across two [A] blocks,
// yet it is listed once, with the spelling and value of its first line. The content lines, by
// contrast, keep every repeat and the stray line, without the headers.
TEST(IniLookup, RepeatedKeysAndBlocks) {
  File f = parse(
      "[A]\nKey=1\nOther=x\nkey=2\n[B]\nb=1\n[A]\nKEY=3\nLast=z\nstray line\n[B]\nb=2\nb=3\n");
  EXPECT_EQ(f.Get("a", "key"), "1");
  EXPECT_EQ(f.Keys("A"), (std::vector<std::string>{"key", "other", "last"}));
  auto pairs = f.KeysWithOriginalCase("a");
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].Original, "Key");
  EXPECT_EQ(pairs[0].Lower, "key");
  EXPECT_EQ(pairs[0].Value, "1");
  EXPECT_EQ(pairs[2].Original, "Last");
  EXPECT_EQ(f.SectionContentLines("A"),
            (std::vector<std::string>{"Key=1", "Other=x", "key=2", "KEY=3", "Last=z",
                                      "stray line"}));
  auto dups = f.DuplicateKeys();
  ASSERT_EQ(dups.size(), 2u);
  EXPECT_EQ(dups["A"], std::vector<std::string>{"key"});
  EXPECT_EQ(dups["B"], std::vector<std::string>{"b"});
  EXPECT_TRUE(f.Keys("missing").empty());
  EXPECT_TRUE(f.KeysWithOriginalCase("missing").empty());
  EXPECT_TRUE(f.SectionContentLines("missing").empty());
}

TEST(IniLookup, DuplicateKeysInOrderOfSecondOccurrence) {
  File f = parse("lead=1\nlead=2\n[s]\nb=1\na=1\na=2\nb=2\nb=3\n");
  auto dups = f.DuplicateKeys();
  EXPECT_EQ(dups[""], std::vector<std::string>{"lead"});
  EXPECT_EQ(dups["s"], (std::vector<std::string>{"a", "b"}));
}

// The changed line is rebuilt from the key as first spelled, an equals sign and the value, so the
// blanks around the old value disappear. The flag Dirty marks that line alone.
TEST(IniEdit, SetChangesTheFirstOccurrenceOnly) {
  File f = parse("[Env]\n  SourcePath = C:\\rpo  \nsourcepath=second\n; c\n");
  EXPECT_TRUE(f.Set("ENV", "SOURCEPATH", "D:\\rpo"));
  EXPECT_EQ(f.Get("env", "sourcepath"), "D:\\rpo");
  EXPECT_EQ(f.Bytes(), "[Env]\nSourcePath=D:\\rpo\nsourcepath=second\n; c\n");
  EXPECT_TRUE(f.LineAt(1).Dirty);
  EXPECT_FALSE(f.LineAt(2).Dirty);

  // A key or section that is not found gives false and leaves the text as it was; Set does not
  // create anything.
  std::string before = f.Bytes();
  EXPECT_FALSE(f.Set("Env", "missing", "x"));
  EXPECT_FALSE(f.Set("missing", "sourcepath", "x"));
  EXPECT_EQ(f.Bytes(), before);
}

// There is no shortcut for an equal value, so "Key = v" loses its blanks.
TEST(IniEdit, SetToTheSameValueStillRewritesTheLine) {
  File f = parse("[a]\nKey = v\n");
  ASSERT_TRUE(f.Set("a", "key", "v"));
  EXPECT_EQ(f.Bytes(), "[a]\nKey=v\n");
}

// A new key goes below the last key or unrecognized line of the first matching block, or below the
// header if there is none, so trailing comments and blanks stay at the end. The unnamed section is
// different: its key is put at the very end of the document, below [a], and is still found under
// the empty name.
TEST(IniEdit, AddKeyValueInsertionPoints) {
  struct Case {
    const char* name;
    std::string doc, section, want;
  };
  const Case cases[] = {
      {"before trailing comment and blank", "[a]\nx=1\n; c\n\n[b]\ny=1\n", "a",
       "[a]\nx=1\nNew=v\n; c\n\n[b]\ny=1\n"},
      {"after the header of an empty block", "[a]\n; c\n\n[b]\n", "A", "[a]\nNew=v\n; c\n\n[b]\n"},
      {"after an other line", "[a]\nx=1\nstray\n\n", "a", "[a]\nx=1\nstray\nNew=v\n\n"},
      {"into the first of repeated blocks", "[a]\nx=1\n[b]\n[a]\nz=1\n", "a",
       "[a]\nx=1\nNew=v\n[b]\n[a]\nz=1\n"},
      {"last block of the document", "[a]\nx=1", "a", "[a]\nx=1\nNew=v\n"},
      {"unnamed leading section appends at the end", "k=1\n[a]\nx=1\n", "",
       "k=1\n[a]\nx=1\nNew=v\n"},
  };
  for (const auto& c : cases) {
    File f = parse(c.doc);
    auto st = f.AddKeyValue(c.section, "New", "v");
    ASSERT_TRUE(st.ok()) << c.name << ": " << st.message();
    EXPECT_EQ(f.Bytes(), c.want) << c.name;
    EXPECT_EQ(f.Get(c.section, "NEW"), "v") << c.name;
  }
}

// Adding a key that exists writes a second line but leaves lookups on the first, so Get still
// returns old and the key now counts as a duplicate.
TEST(IniEdit, AddKeyValueIndexesOnlyNewKeys) {
  File f = parse("[a]\nk=old\n");
  ASSERT_TRUE(f.AddKeyValue("a", "K", "new").ok());
  EXPECT_EQ(f.Get("a", "k"), "old");
  EXPECT_EQ(f.DuplicateKeys()["a"], std::vector<std::string>{"k"});

  auto st = f.AddKeyValue("zz", "k", "v");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(), "section \"zz\" not found");
}

// The first x is the anchor although another follows, so mid lands right under x=1. With an
// unknown anchor the line goes where AddKeyValue would put it, below x=3 and above the comment.
// Section names are not trimmed, so "B " does not find [b].
TEST(IniEdit, AddKeyValueAfter) {
  File f = parse("[a]\nx=1\ny=2\nx=3\n; c\n[b]\n");
  ASSERT_TRUE(f.AddKeyValueAfter("a", "X", "mid", "m").ok());
  ASSERT_TRUE(f.AddKeyValueAfter("a", "missing", "tail", "t").ok());
  EXPECT_EQ(f.Bytes(), "[a]\nx=1\nmid=m\ny=2\nx=3\ntail=t\n; c\n[b]\n");
  EXPECT_EQ(f.AddKeyValueAfter("B ", "x", "k", "v").message(), "section \"B \" not found");
}

// A name that differs only in case from an existing one is refused. Each added header gets a blank
// line above it, and an unknown anchor sends the section to the end. The blank line between
// SourcePath and [Drivers] comes from AppendBlankLine.
TEST(IniEdit, AddSections) {
  File f = parse("[env]\nk=1\n[Drivers]\nactive=tcp\n");
  auto dup = f.AddSection("ENV");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.message(), "section \"ENV\" already exists");
  EXPECT_EQ(f.AddSectionBefore("Env", "x").message(), "section \"Env\" already exists");

  ASSERT_TRUE(f.AddSectionBefore("new", "DRIVERS").ok());
  ASSERT_TRUE(f.AddSectionBefore("tail", "nowhere").ok());
  ASSERT_TRUE(f.AddSection("last").ok());
  ASSERT_TRUE(f.AddKeyValue("new", "SourcePath", "/rpo").ok());
  ASSERT_TRUE(f.AppendBlankLine("new").ok());
  EXPECT_EQ(f.Bytes(),
            "[env]\nk=1\n\n[new]\nSourcePath=/rpo\n\n[Drivers]\nactive=tcp\n\n[tail]\n\n[last]\n");
  EXPECT_EQ(f.Sections(), (std::vector<std::string>{"env", "new", "Drivers", "tail", "last"}));
  EXPECT_TRUE(f.SectionExists("LAST"));

  // A quote in the name is escaped in the error message, so the name's end stays clear.
  auto quoted = f.AddSection("a\"b");
  ASSERT_TRUE(quoted.ok());
  EXPECT_EQ(f.AddSection("A\"B").message(), "section \"A\\\"B\" already exists");
}

// The blank line goes below the whole first block, trailing comments included, whereas a new key
// would go above them. For the unnamed section it goes to the end of the document.
TEST(IniEdit, AppendBlankLine) {
  struct Case {
    std::string doc, section, want;
  };
  const Case cases[] = {
      {"[a]\nx=1\n[b]\ny=1\n", "a", "[a]\nx=1\n\n[b]\ny=1\n"},
      {"[a]\nx=1\n; c\n[b]\n[a]\n", "A", "[a]\nx=1\n; c\n\n[b]\n[a]\n"},
      {"[a]\nx=1\n", "a", "[a]\nx=1\n\n"},
      {"k=1\n[a]\n", "", "k=1\n[a]\n\n"},
  };
  for (const auto& c : cases) {
    File f = parse(c.doc);
    ASSERT_TRUE(f.AppendBlankLine(c.section).ok()) << c.doc;
    EXPECT_EQ(f.Bytes(), c.want) << c.doc;
  }
  File f = parse("[a]\n");
  EXPECT_EQ(f.AppendBlankLine("b").message(), "section \"b\" not found");
}

// The exact name A removes its three blocks with their comments and blanks, but not [a]. Once no
// exact match is left, the same call falls back to ignoring case and removes [a] as well.
TEST(IniEdit, RemoveSectionTakesEveryBlock) {
  File f = parse("; head\n[A]\nx=1\n; c\n\n[B]\ny=1\n[a]\nlower=1\n[A]\nz=1\n[A]\nw=1\n[C]\n");
  EXPECT_TRUE(f.RemoveSection("A"));
  EXPECT_EQ(f.Bytes(), "; head\n[B]\ny=1\n[a]\nlower=1\n[C]\n");
  EXPECT_EQ(f.Get("a", "lower"), "1");
  EXPECT_TRUE(f.RemoveSection("A"));  // now resolves to [a]
  EXPECT_FALSE(f.SectionExists("a"));
  EXPECT_FALSE(f.RemoveSection("a"));
  EXPECT_EQ(f.AddKeyValue("a", "k", "v").message(), "section \"a\" not found");
  EXPECT_EQ(f.Sections(), (std::vector<std::string>{"B", "C"}));

  // The name can be used again, with an empty index.
  ASSERT_TRUE(f.AddSection("A").ok());
  EXPECT_FALSE(f.HasOption("A", "x"));
  ASSERT_TRUE(f.AddKeyValue("A", "x", "2").ok());
  EXPECT_EQ(f.Get("A", "X"), "2");
}

// Removing the first k does not promote K=2 to its place: the line stays in the text and Keys
// still lists it, but Get, Set and RemoveKey no longer find it until k is added again.
TEST(IniEdit, RemoveKeyLeavesLaterOccurrences) {
  File f = parse("[a]\nk=1\nj=0\nK=2\n");
  EXPECT_TRUE(f.RemoveKey("A", "K"));
  EXPECT_EQ(f.Bytes(), "[a]\nj=0\nK=2\n");
  EXPECT_FALSE(f.HasOption("a", "k"));
  EXPECT_FALSE(f.RemoveKey("a", "k"));
  EXPECT_FALSE(f.Set("a", "k", "3"));
  EXPECT_EQ(f.Keys("a"), (std::vector<std::string>{"j", "k"}));
  EXPECT_FALSE(f.RemoveKey("missing", "j"));
  // The key can be added and indexed again.
  ASSERT_TRUE(f.AddKeyValue("a", "k", "new").ok());
  EXPECT_EQ(f.Get("a", "k"), "new");
}

TEST(IniWrite, WriteToStopsAtTheFirstError) {
  std::string big;
  // The text comes to almost 289 kB, enough to be handed over in more than one chunk, which the
  // failure on the second call depends on.
  for (int i = 0; i < 20000; ++i) big += "key" + std::to_string(i) + "=value\n";
  File f = parse("[a]\n" + big);
  int calls = 0;
  std::string got;
  auto st = f.WriteTo([&](std::string_view chunk) -> bv::Status {
    if (++calls == 2) return bv::err("disk full");
    got.append(chunk);
    return {};
  });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(), "disk full");
  EXPECT_EQ(calls, 2);
  // The refused chunk was not stored, so what arrived must be the exact beginning of the full
  // text.
  EXPECT_EQ(f.Bytes().compare(0, got.size(), got), 0);

  std::ostringstream os;
  ASSERT_TRUE(f.WriteTo(os).ok());
  EXPECT_EQ(os.str(), f.Bytes());
}

// An edit followed by a write uses both the lookup and the stored lines of the new object, so
// neither may still depend on the one moved from.
TEST(IniWrite, MovedFileKeepsItsViews) {
  File a = parse("[a]\nk=v\n");
  File b = std::move(a);
  ASSERT_TRUE(b.Set("a", "k", "w"));
  EXPECT_EQ(b.Bytes(), "[a]\nk=w\n");
}
