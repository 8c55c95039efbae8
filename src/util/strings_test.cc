/*
 * Checks the text helpers mostly through tables of inputs and expected results, each run in a loop
 * that prints the failing input. Where a function writes into memory, the buffer is first filled
 * with a marker value, so that both missing writes and writes too far show up in a whole-buffer
 * comparison. Functions that come in pairs, such as SubText and SubView or TryTextToNumber and
 * TextToNumber, share one table and must agree.
 */
#include "util/strings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace kelmar::util {
namespace {

class StringsTest : public ::testing::Test {};

TEST_F(StringsTest, CaseChangesTouchOnlyAsciiLetters) {
  // '@' and '[' are the neighbours of 'A' to 'Z', '`' and '{' those of 'a' to 'z', so a range that
  // is off by one at either end changes one of them.
  const std::string mixed = "aZ09 {}@[`\x80\x81\xe4\xff";
  EXPECT_EQ(UpperText(mixed), "AZ09 {}@[`\x80\x81\xe4\xff");
  EXPECT_EQ(LowerText(mixed), "az09 {}@[`\x80\x81\xe4\xff");
  // The counter is an int because a char could not reach 256 and the loop would not end. Adding 32
  // takes 'A' (65) to 'a' (97).
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    const char expected =
        (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : ch;
    EXPECT_EQ(LowerChar(ch), expected) << c;
  }
}

TEST_F(StringsTest, Strip) {
  EXPECT_EQ(StripLeading("  a b  ", ' '), "a b  ");
  EXPECT_EQ(StripTrailing("  a b  ", ' '), "  a b");
  EXPECT_EQ(StripBoth("  a b  ", ' '), "a b");
  // A text made up of the stripped character alone must come out empty, with the two ends meeting
  // and not crossing.
  EXPECT_EQ(StripBoth("....", '.'), "");
  EXPECT_EQ(StripBoth("", '.'), "");
  EXPECT_EQ(StripBoth("x", '.'), "x");
}

TEST_F(StringsTest, PadFillsOrCuts) {
  const struct {
    const char* text;
    char fill;
    std::size_t width;
    const char* left;
    const char* right;
  } kCases[] = {
      {"7", '0', 2, "07", "70"},  {"123", '0', 2, "12", "12"},
      {"", '.', 3, "...", "..."}, {"ab", ' ', 2, "ab", "ab"},
      {"ab", ' ', 0, "", ""},
  };
  // Both functions keep the first bytes when they cut, so "123" at width 2 is "12" even for
  // PadLeft. Width 0 gives an empty text.
  for (const auto& c : kCases) {
    EXPECT_EQ(PadLeft(c.text, c.fill, c.width), c.left) << c.text;
    EXPECT_EQ(PadRight(c.text, c.fill, c.width), c.right) << c.text;
  }
}

TEST_F(StringsTest, TextToNumber) {
  const struct {
    const char* text;
    bool ok;
    std::int32_t value;
  } kCases[] = {
      {"42", true, 42},
      {" 42 ", true, 42},
      {"-7", true, -7},
      {"+7", true, 7},
      {"  -007", true, -7},
      {"0", true, 0},
      {"$1F", true, 31},
      {"$1f", true, 31},
      {"$7FFFFFFF", true, 2147483647},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999", false, 0},
      {"$80000000", false, 0},
      {"$", false, 0},
      {"-$1", false, 0},
      {"4x", false, 0},
      {"x4", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"-", false, 0},
      {"+", false, 0},
      {"- 5", false, 0},
      {"4 2", false, 0},
      {"\t42", false, 0},  // only blanks are removed
      {"1.5", false, 0},
  };
  for (const auto& c : kCases) {
    // 12345 is no expected value in the table, so a failing conversion that left the output
    // untouched would be noticed.
    std::int32_t value = 12345;
    EXPECT_EQ(TryTextToNumber(c.text, &value), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    // The same column serves here because the refused texts are listed with the value 0.
    EXPECT_EQ(TextToNumber(c.text), c.value) << '"' << c.text << '"';
  }
  // With a null output the call only answers whether the text is a number.
  EXPECT_TRUE(TryTextToNumber("5", nullptr));
}

TEST_F(StringsTest, NumberToText) {
  EXPECT_EQ(NumberToText(0), "0");
  EXPECT_EQ(NumberToText(-7), "-7");
  EXPECT_EQ(NumberToText(2147483647), "2147483647");
  // The lowest value is written as a subtraction because 2147483648 does not fit an int, and the
  // minus sign would be applied only after the literal.
  EXPECT_EQ(NumberToText(-2147483647 - 1), "-2147483648");
}

TEST_F(StringsTest, NthWord) {
  const struct {
    const char* text;
    int n;
    const char* word;
  } kCases[] = {
      {"a;b c", 1, "a"},
      {"a;b c", 2, ";b"},  // a word after ';' keeps it
      {"a;b c", 3, "c"},
      {"a;b c", 4, ""},
      {"a;b c", 0, ""},
      {"a;b c", -1, ""},
      {" \t;;one  two\t", 1, ";one"},
      {" \t;;one  two\t", 2, "two"},
      {"x ;y", 2, ";y"},
      {"x; y", 2, "y"},  // the ';' is not right before the word
      {"", 1, ""},
      {";;;", 1, ""},
  };
  // In " \t;;one  two\t" the leading separators end in ';', so the first word gets one ';' back,
  // not two; "two" follows a blank and gets none.
  for (const auto& c : kCases) {
    EXPECT_EQ(NthWord(c.text, c.n), c.word) << '"' << c.text << "\" " << c.n;
  }
}

TEST_F(StringsTest, DirSeparator) {
  const struct {
    const char* path;
    const char* result;
  } kCases[] = {{"", ""},
                {"/var/fido", "/var/fido/"},
                {"/var/fido/", "/var/fido/"},
                {"/", "/"},
                {"msgbase", "msgbase/"}};
  for (const auto& c : kCases) {
    // A fresh copy is needed because AddDirSeparator changes its argument in place, while
    // WithDirSeparator takes the table's text as it is.
    std::string path = c.path;
    AddDirSeparator(&path);
    EXPECT_EQ(path, c.result);
    EXPECT_EQ(WithDirSeparator(c.path), c.result);
  }
}

TEST_F(StringsTest, FixedToTextCutsAtTheFirstNul) {
  const std::uint8_t kField[6] = {'S', 'y', 's', 0, 'o', 'p'};
  EXPECT_EQ(FixedToText(kField, 6), "Sys");
  // Here n ends the text before the code 0 at index 3 is reached.
  EXPECT_EQ(FixedToText(kField, 2), "Sy");
  const char kFull[4] = {'a', 'b', 'c', 'd'};  // no code 0: all n bytes
  EXPECT_EQ(FixedToText(kFull, 4), "abcd");
  const char kEmpty[3] = {0, 'x', 'y'};
  EXPECT_EQ(FixedToText(kEmpty, 3), "");
}

TEST_F(StringsTest, TextToFixedAlwaysEndsWithNulInsideTheField) {
  const struct {
    const char* text;
    std::size_t n;
    std::uint8_t field[6];  // starts as "######", ends as written
  } kCases[] = {
      {"ab", 5, {'a', 'b', 0, '#', '#', '#'}},  // rest left as it was
      {"abcd", 5, {'a', 'b', 'c', 'd', 0, '#'}},
      {"abcde", 5, {'a', 'b', 'c', 'd', 0, '#'}},  // cut to n - 1
      {"abcdefgh", 5, {'a', 'b', 'c', 'd', 0, '#'}},
      {"", 5, {0, '#', '#', '#', '#', '#'}},
      {"abc", 1, {0, '#', '#', '#', '#', '#'}},
      {"abc", 0, {'#', '#', '#', '#', '#', '#'}},  // nothing to write into
  };
  for (const auto& c : kCases) {
    std::uint8_t field[6];
    // The '#' bytes show exactly which positions TextToFixed wrote.
    std::memset(field, '#', sizeof field);
    TextToFixed(c.text, c.n, field);
    // All six bytes are compared, so with n = 5 a write to the byte behind the field would be
    // caught.
    EXPECT_EQ(0, std::memcmp(field, c.field, sizeof field))
        << '"' << c.text << "\" " << c.n;
    // Reading back gives at most n - 1 bytes of the text. n = 0 is handled apart because 0 - 1
    // wraps to a huge count and substr would return the whole text.
    EXPECT_EQ(FixedToText(field, c.n == 0 ? 0 : c.n),
              std::string(c.text).substr(0, c.n == 0 ? 0 : c.n - 1));
  }
  char chars[3] = {'#', '#', '#'};
  TextToFixed("xyz", 3, chars);
  // The length 3 is passed on both sides because a string built from a plain char pointer would
  // stop at the code 0 and not compare it.
  EXPECT_EQ(std::string(chars, 3), std::string("xy\0", 3));
}

TEST_F(StringsTest, CountedFieldsCountAndCut) {
  // The bytes behind the count mean nothing; a count beyond the field is
  // cut to the field.
  std::uint8_t field[6] = {3, 'A', 'b', 'c', 'x', 'x'};
  EXPECT_EQ(CountedToText(field, 5), "Abc");
  field[0] = 200;
  EXPECT_EQ(CountedToText(field, 5), "Abcxx");
  // The count byte is still 200, yet a width of 0 leaves no characters to take.
  EXPECT_EQ(CountedToText(field, 0), "");
  // Into a text of the same length, a longer and a shorter one.
  std::string text = "12345";
  // Count 200 is cut to 5, the length of `text`, so this call takes the branch that copies in
  // place; the next two calls change the length and go through assign.
  AssignCounted(field, 5, text);
  EXPECT_EQ(text, "Abcxx");
  field[0] = 2;
  AssignCounted(field, 5, text);
  EXPECT_EQ(text, "Ab");
  field[0] = 4;
  AssignCounted(field, 5, text);
  EXPECT_EQ(text, "Abcx");

  std::uint8_t out[6];
  // 0xEE differs from each expected byte, so a position left unwritten fails the comparison.
  std::memset(out, 0xEE, sizeof out);
  TextToCounted("abcdefgh", 5, out);
  const std::uint8_t kCut[6] = {5, 'a', 'b', 'c', 'd', 'e'};
  EXPECT_EQ(0, std::memcmp(out, kCut, sizeof out));
  // The buffer still holds "abcde" from the call before, so the three zeros after "Hi" prove that
  // the spare bytes are cleared.
  TextToCounted("Hi", 5, out);
  const std::uint8_t kShort[6] = {2, 'H', 'i', 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(out, kShort, sizeof out));
}

TEST_F(StringsTest, LastPosCountsFromOne) {
  // Each escaped backslash is one byte, which puts the second one at position 4 of 5.
  EXPECT_EQ(LastPos('\\', "a\\b\\c"), 4u);
  EXPECT_EQ(LastPos('a', "abc"), 1u);
  EXPECT_EQ(LastPos('c', "abc"), 3u);
  EXPECT_EQ(LastPos('x', "abc"), 0u);
  EXPECT_EQ(LastPos('x', ""), 0u);
}

TEST_F(StringsTest, SubTextDropsWhatLiesPastTheEnd) {
  const struct {
    const char* text;
    std::size_t from, count;
    const char* piece;
  } kCases[] = {{"06-14-94", 7, 2, "94"}, {"06-14-9", 7, 2, "9"},
                {"06-14", 7, 2, ""},      {"abc", 0, 2, "ab"},
                {"abc", 1, 100, "abc"},   {"abc", 4, 1, ""}};
  // "06-14-9" has one byte left at position 7 and gives "9"; "06-14" ends before it and gives
  // nothing. Position 4 of "abc" is the first one past the end.
  for (const auto& c : kCases) {
    EXPECT_EQ(SubText(c.text, c.from, c.count), c.piece) << c.text;
    // The view points into the table's own text, which outlives the comparison.
    EXPECT_EQ(SubView(c.text, c.from, c.count), c.piece) << c.text;
  }
}

}  // namespace
}  // namespace kelmar::util
