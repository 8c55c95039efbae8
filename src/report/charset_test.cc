/*
 * Checks the character set functions with tables of inputs and expected results, then with random
 * bytes. The tables cover identifier names, control lines, decoding by set, and padding by
 * columns. The last test ties decoding and padding together: whatever the bytes, the decoded text
 * must survive a second decoding as UTF-8 and pad to the exact width.
 */
#include "report/charset.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kelmar::report {
namespace {

const std::string kReplacement = "\uFFFD";

TEST(CharsetTest, FidoNetIdentifiersNameTheLibrarySets) {
  struct Case {
    const char* identifier;
    const char* name;
  };
  // The entries with an empty name are refused for different reasons: a part ISO 8859 does not
  // have, a LATIN number past the table, an unknown word, characters after the digits, and no text
  // at all.
  const Case cases[] = {
      {"CP437", "CP437"},         {"ibmpc", "CP437"},
      {"CP866", "CP866"},         {"+7_FIDO", "CP866"},
      {"cp1251", "CP1251"},       {"WINDOWS-1252", "CP1252"},
      {"KOI8-R", "KOI8-R"},       {"LATIN-1", "ISO-8859-1"},
      {"LATIN-9", "ISO-8859-15"}, {"ISO-8859-5", "ISO-8859-5"},
      {"UTF-8", "UTF-8"},         {"ASCII", "ASCII"},
      {"MAC", "MACINTOSH"},       {"ISO-8859-12", ""},
      {"LATIN-11", ""},           {"KLINGON", ""},
      {"CP437/../x", ""},         {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IconvCharsetName(c.identifier), c.name) << c.identifier;
  }
}

TEST(CharsetTest, ControlLinesThatNameASet) {
  struct Case {
    const char* line;
    bool named;
    const char* identifier;
  };
  const Case cases[] = {
      {"\x01"
       "CHRS: CP866 2",
       true, "CP866"},
      {"\x01"
       "CHRS: UTF-8 4",
       true, "UTF-8"},
      {"\x01"
       "chrs:LATIN-1 2",
       true, "LATIN-1"},
      {"\x01"
       "CHARSET: KOI8-R",
       true, "KOI8-R"},
      {"\x01"
       "CHRS:   ",
       false, ""},
      {"\x01"
       "MSGID: 2:280/1 1234abcd",
       false, ""},
      {"CHRS: CP866 2", false, ""},  // text, not a control line
  };
  for (const Case& c : cases) {
    // A fresh string for each case, so that the empty identifier expected for a refused line shows
    // that the function left it alone.
    std::string identifier;
    EXPECT_EQ(CharsetOfControlLine(c.line, &identifier), c.named) << c.line;
    EXPECT_EQ(identifier, c.identifier) << c.line;
  }
}

TEST(CharsetTest, SpellingsDecodeByTheMessagesSet) {
  // Given in lower case, so the check of defaultCharset below also covers the upper-casing.
  auto decoder = TextDecoder::Create("cp437");
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(decoder->defaultCharset(), "CP437");
  struct Case {
    std::string bytes;
    const char* identifier;
    std::string utf8;
  };
  // One decoder serves the whole table, so sets alternate on it: the unknown KLINGON must still
  // decode as CP437 after KOI8-R and UTF-8 have been used. The same four-letter name comes from
  // different bytes in CP866 and KOI8-R.
  const Case cases[] = {
      {"J\x94rg M\x81ller", "", "J\u00F6rg M\u00FCller"},         // default
      {"\x88\xA2\xA0\xAD", "CP866", "\u0418\u0432\u0430\u043D"},  // Иван
      {"\xE9\xD7\xC1\xCE", "KOI8-R", "\u0418\u0432\u0430\u043D"},
      {"J\xC3\xB6rg", "UTF-8", "J\u00F6rg"},
      {"J\x94rg", "KLINGON", "J\u00F6rg"},              // unknown: the default
      {"J\x94rg", "UTF-8", "J" + kReplacement + "rg"},  // wrong CHRS
      {"\xC3", "UTF-8", kReplacement},                  // cut short
      // Beyond U+10FFFF, which the library's decoder lets through.
      {"\xF7\xBF\xBF\xBF", "UTF-8",
       kReplacement + kReplacement + kReplacement + kReplacement},
      {"A\x80Z", "ASCII", "A" + kReplacement + "Z"},
      {"\x81\x8D", "CP1252", kReplacement + kReplacement},
      {"a\x1B[2Jb\x7F", "", "a?[2Jb?"},  // controls are "?"
      {"\x85", "LATIN-1", "?"},          // a C1 control
  };
  for (const Case& c : cases) {
    // No text in the table reaches 35 characters, so the limit does not cut here; the check after
    // the loop tests the cut.
    EXPECT_EQ(decoder->Spelling(c.bytes, c.identifier, 35), c.utf8)
        << c.identifier << " " << c.bytes;
  }
  // Cut by characters, never inside one.
  EXPECT_EQ(decoder->Spelling("\xD0\x98\xD0\xB2\xD0\xB0", "UTF-8", 2),
            "\u0418\u0432");
  EXPECT_EQ(TextDecoder::Create("KLINGON"), nullptr);
}

TEST(CharsetTest, PaddingCountsDisplayColumns) {
  struct Case {
    std::string text;
    char fill;
    std::size_t width;
    std::string shown;
  };
  // The combining accent takes no column: "e", the accent, "t" and "e" fill 3 of the 4 columns,
  // which leaves room for one dot.
  const Case cases[] = {
      {"J\u00F6rg", '.', 6, "J\u00F6rg.."},
      {"\u0418\u0432\u0430\u043D", ' ', 3, "\u0418\u0432\u0430"},
      {"\u5C71\u7530", '.', 5, "\u5C71\u7530."},  // wide: 2 columns each
      {"\u5C71\u7530", '.', 3, "\u5C71."},        // no half of a wide one
      {"e\u0301te", '.', 4, "e\u0301te."},        // a combining accent
      {"", ' ', 2, "  "},
  };
  for (const Case& c : cases) {
    const std::string shown = PadToWidth(c.text, c.fill, c.width);
    EXPECT_EQ(shown, c.shown) << c.text;
    // Measures the padded text independently of the expected string, so an entry written with the
    // wrong width in the table fails as well.
    EXPECT_EQ(DisplayWidth(shown), c.width) << c.text;
  }
}

TEST(CharsetTest, AnyBytesGiveCleanUtf8OfTheirWidth) {
  auto decoder = TextDecoder::Create("CP437");
  ASSERT_NE(decoder, nullptr);
  // The fixed seed repeats the same sequence on every run, so a failure can be reproduced.
  std::mt19937 rng(19);
  // Lengths run from the empty text to well past the 35 characters Spelling is asked for, so both
  // uncut and cut texts occur.
  std::uniform_int_distribution<int> length(0, 80);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 500; ++round) {
    std::string bytes(static_cast<std::size_t>(length(rng)), '\0');
    for (char& c : bytes) c = static_cast<char>(byte(rng));
    for (const char* set :
         {"", "UTF-8", "CP866", "ASCII", "CP1252", "KOI8-R"}) {
      // The second decoding below allows 1000 characters, far above the 35 kept here, so any
      // difference comes from the decoding and not from another cut.
      const std::string shown = decoder->Spelling(bytes, set, 35);
      // Valid UTF-8 without control codes reads back unchanged.
      EXPECT_EQ(decoder->Spelling(shown, "UTF-8", 1000), shown) << set;
      // 25 columns are fewer than the 35 characters a text may have, so PadToWidth has to cut some
      // texts and fill others.
      EXPECT_EQ(DisplayWidth(PadToWidth(shown, '.', 25)), 25u) << set;
    }
  }
}

}  // namespace
}  // namespace kelmar::report
