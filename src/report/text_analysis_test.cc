#include "report/text_analysis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelmar::report {
namespace {

using util::FidoAddr;

// googletest builds a new fixture object for each test, so the tables start fresh and the tearline
// test may expect absolute counts.
class TextAnalysisTest : public ::testing::Test {
 protected:
  Tables tables_;
};

TEST_F(TextAnalysisTest, ParsesMessageIdAddresses) {
  struct Case {
    std::string text;
    FidoAddr addr;
  };
  const std::vector<Case> cases = {
      {"\1MSGID: 2:280/1.5 1234abcd", {2, 280, 1, 5}},
      {"\1MSGID: 2:280/1@fidonet 1234abcd", {2, 280, 1, 0}},
      {"\1MSGID: 280/1", {280, 1, 0, 0}},
      // Without a zone the serial number after the blank becomes the node.
      {"\1MSGID: 280/1 1234abcd", {280, 1, 1234, 0}},
      {"\1MSGID:  2:280/1 1234abcd", {0, 2, 280, 0}},  // not at position 9
      {"\1MSGID: <abc@example.org> 1", {0, 0, 0, 0}},
      {"\1MSGID: 2:280/1", {2, 280, 1, 0}},   // text ends the node
      {"\1MSGID: 2:280/1.", {2, 280, 1, 0}},  // empty point run
      {"\1MSGID: 2", {2, 0, 0, 0}},
      {"\1MSGID:", {0, 0, 0, 0}},
      {"", {0, 0, 0, 0}},
      {"\1MSGID: 3x40y5 1", {3, 40, 5, 0}},    // any separator
      {"\1MSGID: 70000:1/2 1", {0, 1, 2, 0}},  // beyond 16 bits
      {"\1MSGID: 65535:65535/65535.65535 1", {65535, 65535, 65535, 65535}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseMsgIdAddress(c.text), c.addr) << c.text;
  }
}

TEST_F(TextAnalysisTest, TakesTheOriginAddressAfterTheLastParenthesis) {
  struct Case {
    std::string line;
    bool found;
    FidoAddr addr;
  };
  // In the two long rows the node is a run of 80 or 79 zeros and a 3, which still gives 3: the
  // 16-bit limit is on the value, not on the number of digits. The piece holds 89 characters
  // counted from the zone digit. With 80 zeros it ends after "000" of the point, giving 0; with 79
  // it ends after "0001", giving 1.
  const std::vector<Case> cases = {
      {" * Origin: My BBS (2:280/1)", true, {2, 280, 1, 0}},
      {" * Origin: My BBS (2:280/1.7)", true, {2, 280, 1, 7}},
      {" * Origin: Club (north) (2:280/1)", true, {2, 280, 1, 0}},
      {" * Origin: Club (north) (fidonet 2:280/1)", true, {2, 280, 1, 0}},
      {" * Origin: Node 2:280/1 (none)", false, {}},  // digits before "("
      {" * Origin: Node 2:280/1", false, {}},         // no "(" at all
      {" * Origin: My BBS (2:280/1", true, {2, 280, 1, 0}},
      {" * Origin: (280/1)", true, {280, 1, 0, 0}},
      {"(2:280/1)", true, {2, 280, 1, 0}},  // fewer than 8 characters before
      // The piece read ends 89 characters after the digit, here inside the
      // point's run "00012".
      {" * Origin: x (1:2/" + std::string(80, '0') + "3.00012)",
       true,
       {1, 2, 3, 0}},
      {" * Origin: x (1:2/" + std::string(79, '0') + "3.00012)",
       true,
       {1, 2, 3, 1}},
  };
  for (const Case& c : cases) {
    // Filled with an address that no row expects, so that a write to it on a false return shows up
    // in the second check.
    FidoAddr addr{9, 9, 9, 9};
    EXPECT_EQ(OriginLineAddress(c.line, &addr), c.found) << c.line;
    EXPECT_EQ(addr, c.found ? c.addr : (FidoAddr{9, 9, 9, 9})) << c.line;
  }
}

TEST_F(TextAnalysisTest, QuotedWhenAGreaterSignIsInTheFirstSixColumns) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"> quoted", true},
      {"AB> quoted", true},
      {" AB> quoted", true},
      {"ABCD> x", true},
      {"ABCDE> x", true},
      {"ABCDEF> x", false},
      {"no quote here", false},
      {">", true},
      {"a > b", true},
      {"abcdefg>", false},
      {"", false},
      // Eight and more characters, a ">" at each of the first seven
      // columns, and bytes that differ from it only in the top bit.
      {">bcdefgh", true},
      {"abcde>gh", true},
      {"abcdef>h", false},
      {"\xBE\xBE\xBE\xBE\xBE\xBE\xBE\xBE", false},
      {"\x3F\x3D\xBE\x7E\x3E\x01\x3E\x3E", true},
  };
  for (const auto& [line, quoted] : cases) {
    EXPECT_EQ(IsQuotedLine(line), quoted) << line;
  }
}

TEST_F(TextAnalysisTest, ClassifiesLines) {
  // Some rows hold the order of the rules: a lone code 1 is a control line although it is shorter
  // than 2 characters, and a lone ">" is short although IsQuotedLine accepts it. "--- " is the
  // shortest tearline, since the blank in column 4 is required.
  const std::vector<std::pair<std::string, LineKind>> cases = {
      {"\1PID: GoldED", LineKind::kControl},
      {"\1", LineKind::kControl},
      {"", LineKind::kShort},
      {"x", LineKind::kShort},
      {">", LineKind::kShort},
      {"SEEN-BY: 280/1 2", LineKind::kSeenBy},
      {"SEEMS to work", LineKind::kSeenBy},  // the test is just "SEE"
      {"See you", LineKind::kCounted},
      {"seen-by: 1", LineKind::kCounted},
      {" * Origin: x (1:2/3)", LineKind::kOrigin},
      {" * any", LineKind::kOrigin},
      {" *no", LineKind::kCounted},
      {"--- GoldED 3.0", LineKind::kTearline},
      {"--- ", LineKind::kTearline},
      {"---", LineKind::kCounted},
      {"--", LineKind::kCounted},
      {"---- x", LineKind::kCounted},
      {"Hello", LineKind::kCounted},
  };
  for (const auto& [line, kind] : cases) {
    EXPECT_EQ(ClassifyLine(line), kind) << line;
  }
}

TEST_F(TextAnalysisTest, TearlinesAreKeptByTheirFirst35Characters) {
  const std::string base = "--- Program Name With A Long Version";  // 36
  ASSERT_EQ(base.size(), 36u);
  // The first three lines agree in their first 35 characters once upper-cased; the final "n" of
  // the third is character 36 and plays no part. They share one entry with count 3, and "---
  // Other" makes the second.
  AddTearline(tables_, base + " 1.0 and more text up to fifty");
  AddTearline(tables_, base + " 2.0");
  AddTearline(tables_, "--- PROGRAM NAME WITH A LONG VERSIOn");
  AddTearline(tables_, "--- Other");
  ASSERT_EQ(tables_.tearlines.size(), 2u);
  // The entry keeps the spelling of the first line that made it, not the upper-cased key.
  EXPECT_EQ(tables_.tearlines[0].text, base.substr(0, 35));
  EXPECT_EQ(tables_.tearlines[0].count, 3u);
  EXPECT_EQ(tables_.tearlines[1].count, 1u);
  EXPECT_EQ(tables_.TearlineLines, 4u);
}

// The capture sees the lines of one message in order.
FidoAddr Capture(bool searchMsgId, const std::vector<std::string>& lines,
                 FidoAddr before = {}) {
  AddressCapture capture(searchMsgId);
  for (const std::string& line : lines) capture.Look(line);
  // The parameter is a copy, so the caller's address stays as it was and the result shows whether
  // the capture replaced it.
  capture.StoreInto(before);
  return before;
}

TEST_F(TextAnalysisTest, MessageIdWinsOverOriginExceptInSquishAreas) {
  // The identifier comes after the origin line on purpose: it must win by rank, not by place, so
  // the choice can only be made once all lines have been seen.
  const std::vector<std::string> text = {
      "Hello", " * Origin: Far away (2:280/2)", "\1MSGID: 2:280/1 abcd"};
  EXPECT_EQ(Capture(true, text), (FidoAddr{2, 280, 1, 0}));
  EXPECT_EQ(Capture(false, text), (FidoAddr{2, 280, 2, 0}));
}

TEST_F(TextAnalysisTest, OnlyTheFirstOriginLineCounts) {
  // The first origin line has a "(" but no digit after it. It still uses up the origin search, so
  // 1:2/3 on the second line is not taken.
  EXPECT_EQ(Capture(true, {" * Origin: one (none)", " * Origin: (1:2/3)"},
                    FidoAddr{5, 5, 5, 5}),
            (FidoAddr{5, 5, 5, 5}));
  EXPECT_EQ(Capture(true, {" * Origin: one (1:2/3)", " * Origin: (4:5/6)"}),
            (FidoAddr{1, 2, 3, 0}));
}

// An identifier or origin that does not parse (zone 0) keeps the address
// an earlier message gave, instead of wiping it.
TEST_F(TextAnalysisTest, ZoneZeroNeverReplacesACapturedAddress) {
  const FidoAddr earlier{2, 280, 1, 0};
  EXPECT_EQ(Capture(true, {"\1MSGID: <x@y.org> 1"}, earlier), earlier);
  EXPECT_EQ(Capture(true, {" * Origin: here (0:1/2)"}, earlier), earlier);
  EXPECT_EQ(Capture(true, {"no address at all"}, earlier), earlier);
  // A bad identifier falls through to the origin line.
  EXPECT_EQ(
      Capture(true, {"\1MSGID: <x@y.org> 1", " * Origin: (3:4/5)"}, earlier),
      (FidoAddr{3, 4, 5, 0}));
  // The first identifier with a zone wins.
  EXPECT_EQ(
      Capture(true, {"\1MSGID:  bad", "\1MSGID: 1:2/3 a", "\1MSGID: 4:5/6 b"}),
      (FidoAddr{1, 2, 3, 0}));
}

}  // namespace
}  // namespace kelmar::report
