// The test kit itself: every backend's damage tests and the fuzz targets
// trust its readers, its walk and its comparisons, so each is shown to catch
// what it is there to catch.
#include "testing/test_kit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fileio/file_access.h"
#include "testing/fake_msg_base.h"
#include "testing/test_support.h"

namespace kelmar::testing {
namespace {

// The nine bytes hold 16-bit, 32-bit and text fields back to back, so each reader's byte order and
// its bounds are checked on one buffer.
TEST(ByteReaderTest, ReadsLittleEndianFieldsAndRefusesToReadPastTheEnd) {
  const Bytes b = {0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1, 'J', 0, 'o'};
  EXPECT_EQ(U8At(b, 1), 0x12);
  EXPECT_EQ(U16At(b, 0), 0x1234);
  EXPECT_EQ(U32At(b, 2), 0xA1B2C3D4u);
  // The explicit length 3 keeps the zero byte in the middle; built from the literal alone, the
  // expected string would end after "J".
  EXPECT_EQ(SpanAt(b, 6, 3), std::string("J\0o", 3));
  // Offset 9 is the size of the buffer: an empty span may start exactly at the end.
  EXPECT_EQ(SpanAt(b, 9, 0), "");
  // These three reads start inside the buffer and end one byte past it (U16At at 8 needs bytes 8
  // and 9), so a check of the offset alone would let them through.
  EXPECT_THROW(U16At(b, 8), std::out_of_range);
  EXPECT_THROW(U32At(b, 6), std::out_of_range);
  EXPECT_THROW(SpanAt(b, 7, 3), std::out_of_range);
}

// Numbers run 1, 3, 5, so a walk that reports an index or a running count in place of the message
// number shows up.
std::vector<FakeMessage> ThreeMessages() {
  std::vector<FakeMessage> messages(3);
  for (int i = 0; i < 3; ++i) {
    messages[static_cast<std::size_t>(i)].number = 2 * i + 1;
    messages[static_cast<std::size_t>(i)].from = "From " + std::to_string(i);
    // The scan's first name defaults to the first message's receiver, "All", and the second to
    // "Sysop". Messages 0 and 2 match the one and message 1 the other, which makes three hits.
    messages[static_cast<std::size_t>(i)].to = i == 1 ? "Sysop" : "All";
    messages[static_cast<std::size_t>(i)].text =
        "Line of " + std::to_string(i) + "\r";
  }
  return messages;
}

TEST(WalkWholeAreaTest, SummarisesEveryWalk) {
  FakeMsgBase area(ThreeMessages());
  const WalkSummary walk = WalkWholeArea(area);
  EXPECT_EQ(walk.problem, "");
  EXPECT_FALSE(walk.stopped);
  EXPECT_EQ(walk.Numbers(), (std::vector<std::int32_t>{1, 3, 5}));
  std::vector<std::int32_t> back = walk.Positions();
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(walk.backward, back);
  ASSERT_EQ(walk.count(), 3u);
  EXPECT_EQ(walk.messages[1].from, "From 1");
  EXPECT_EQ(walk.messages[1].text, "Line of 1\r");
  // The text has a single CR but yields two lines: the walk reads once more after the CR before it
  // meets the text's end.
  ASSERT_EQ(walk.messages[1].lines.size(), 2u);
  EXPECT_EQ(walk.messages[1].lines[0].text, "Line of 1");
  // The addressed-to scan for the first message's receiver and "Sysop".
  EXPECT_EQ(walk.addressedTo.size(), 3u);
}

// A backend whose walk never moves on.
class StuckArea : public FakeMsgBase {
 public:
  using FakeMsgBase::FakeMsgBase;
  // Only the forward step is disabled, so the walk still finds and loads the first message before
  // it stalls.
  void GoNext() override {}
};

TEST(WalkWholeAreaTest, EndsAndSaysSoWhenAWalkStandsStillOrNeverEnds) {
  StuckArea stuck(ThreeMessages());
  const WalkSummary walk = WalkWholeArea(stuck);
  EXPECT_EQ(walk.problem, "GoNext stays where it was");
  // The message it stands on is recorded once, not again for the step that led nowhere.
  EXPECT_EQ(walk.count(), 1u);

  // Twenty messages against a bound of five: the walk gives up after the fifth and reports that
  // through stopped.
  FakeMsgBase many(std::vector<FakeMessage>(20));
  WalkOptions options;
  options.bounds.messages = 5;
  const WalkSummary bounded = WalkWholeArea(many, options);
  EXPECT_TRUE(bounded.stopped);
  EXPECT_EQ(bounded.count(), 5u);
}

TEST(PrefixMismatchTest, AcceptsWhatIsCutAndRefusesWhatIsChanged) {
  WalkSummary truth;
  truth.messages.resize(1);
  MessageFields& t = truth.messages[0];
  t.position = 2;
  t.number = 2;
  t.from = "Joe Sysop";
  t.subject = "Hello";
  t.orig = {2, 280, 1, 0};
  // The hex escape ends at "M", which is no hex digit. The text holds one control line and two
  // other lines, and the two kinds are compared apart.
  t.text = "\x01MSGID: 2:280/1 1\rLine one\rLine two\r";
  struct Case {
    const char* what;
    void (*damage)(MessageFields&);
    bool accepted;
  };
  // Each case damages a fresh copy of the truth. "Line o" passes as a cut last line, since it
  // begins "Line one". "Line two" straight after the control line fails, because it is compared
  // with "Line one", the first ordinary line of the truth.
  const Case cases[] = {
      {"intact", [](MessageFields&) {}, true},
      {"text cut in a line",
       [](MessageFields& m) { m.text = "\x01MSGID: 2:280/1 1\rLine o"; }, true},
      {"control line lost, the rest whole",
       [](MessageFields& m) { m.text = "Line one\rLine two\r"; }, true},
      {"header unreadable",
       [](MessageFields& m) {
         // The reset also sets position to 0, which no message of the truth has, so it is put
         // back; number 0 and the empty fields are what stands for an unreadable header.
         m = MessageFields();
         m.position = 2;
       },
       true},
      {"a line changed",
       [](MessageFields& m) { m.text = "\x01MSGID: 2:280/1 1\rLine 1ne\r"; },
       false},
      {"a line lost in the middle",
       [](MessageFields& m) { m.text = "\x01MSGID: 2:280/1 1\rLine two\r"; },
       false},
      {"name cut", [](MessageFields& m) { m.from = "Joe"; }, true},
      {"name changed", [](MessageFields& m) { m.from = "Jim"; }, false},
      {"subject changed", [](MessageFields& m) { m.subject = "Hallo"; }, false},
      {"number changed", [](MessageFields& m) { m.number = 3; }, false},
      {"address changed", [](MessageFields& m) { m.orig.node = 2; }, false},
      {"unknown position", [](MessageFields& m) { m.position = 3; }, false},
  };
  for (const Case& c : cases) {
    WalkSummary damaged = truth;
    c.damage(damaged.messages[0]);
    EXPECT_EQ(PrefixMismatch(damaged, truth).empty(), c.accepted) << c.what;
  }
  // The messages are identical here, so only the walk's own problem can cause the mismatch, and
  // its text comes back unchanged.
  WalkSummary broken = truth;
  broken.problem = "ReadLine never reaches the text's end";
  EXPECT_EQ(PrefixMismatch(broken, truth), broken.problem);
  // An allowance accepts what it names, and only that.
  WalkSummary renamed = truth;
  renamed.messages[0].subject = "Other";
  const FieldAllowance subjects = [](const MessageFields&, const MessageFields&,
                                     std::string_view field) {
    return field == "subject";
  };
  EXPECT_EQ(PrefixMismatch(renamed, truth, subjects), "");
  // The subject still differs and is still allowed; the sender is now the one field that can fail.
  renamed.messages[0].from = "Other";
  EXPECT_NE(PrefixMismatch(renamed, truth, subjects), "");
}

TEST(ProbeRangeLockTest, SeesLocksOfThisProcessAsAnotherProcessDoes) {
  TempDir dir;
  const std::string path = dir.Join("f");
  ASSERT_TRUE(WriteFileBytes(path, "0123456789"));
  fileio::DataFile file;
  file.Bind(path);
  ASSERT_EQ(file.OpenExisting(fileio::ReadWriteDenyNone, 1), kOk);
  EXPECT_EQ(ProbeRangeLock(path, 0, 4), RangeLock::kFree);
  // The lock covers bytes 2 and 3. A probe of [0, 4) overlaps it and is refused, while [4, 8)
  // starts right behind it and stays free.
  ASSERT_EQ(file.LockBytes(2, 2), kOk);
  EXPECT_EQ(ProbeRangeLock(path, 0, 4), RangeLock::kLocked);
  EXPECT_EQ(ProbeRangeLock(path, 4, 4), RangeLock::kFree);
  ASSERT_EQ(file.UnlockBytes(2, 2), kOk);
  EXPECT_EQ(ProbeRangeLock(path, 0, 4), RangeLock::kFree);
  // A file that cannot be opened must not pass for a free range, hence the third answer.
  EXPECT_EQ(ProbeRangeLock(dir.Join("missing"), 0, 1), RangeLock::kUnknown);
}

}  // namespace
}  // namespace kelmar::testing
