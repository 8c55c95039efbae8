// MsgBase conformance: saving, rewriting, deleting, last-read pointers, texts.
#include "testing/msg_base_conformance_support.h"

namespace kelmar::testing {

using namespace conformance;

// Two messages that differ in flags, links, lines and kludges are stored and must come back field
// by field from a newly opened object. As in most tests below, the area is filled through one
// object and checked through another, so that what is compared comes from the stored area and not
// from what the writing object still holds in memory.
TEST_P(MsgBaseConformanceTest, SavesAndLoadsEveryField) {
  TempDir dir;
  std::string text = CreateArea(dir);
  // Saved on its own first, because its number is needed as the link target of the message built
  // next.
  std::vector<std::int32_t> first = Fill(text, {Plain(1)});
  ASSERT_EQ(first.size(), 1u);
  // Every flag on in one message and off in the other; links to a message
  // that exists.
  std::vector<ConformanceMessage> msgs = {Full(kAllConformanceFlags, first[0]),
                                          Full(0, 0)};
  msgs[1].subject = "No flags";
  msgs[1].lines = {"Only line"};
  msgs[1].kludges.clear();
  std::vector<std::int32_t> numbers = Fill(text, msgs);
  // Fill answers the numbers of the whole area, not just of what it added: two messages were
  // added, and three numbers come back. So msgs[i] has the number numbers[i + 1].
  ASSERT_EQ(numbers.size(), 3u);

  auto area = Open(text);
  ASSERT_NE(area, nullptr);
  for (std::size_t i = 0; i < msgs.size(); ++i) {
    area->GoFirst(numbers[i + 1]);
    ASSERT_TRUE(area->IsFound());
    EXPECT_EQ(LoadedNumber(*area), numbers[i + 1]);
    area->LoadHeader();
    ExpectMessage(*area, msgs[i]);
  }
}

TEST_P(MsgBaseConformanceTest, LongNamesAndSubjectsAreCut) {
  TempDir dir;
  std::string text = CreateArea(dir);
  const ConformanceTraits& t = Traits();
  std::vector<ConformanceMessage> msgs(2, Plain(1));
  // Exactly as long as kept, and longer.
  msgs[0].from = std::string(t.maxNameLength, 'f');
  msgs[0].to = std::string(t.maxNameLength, 't');
  msgs[0].subject = std::string(t.maxSubjectLength, 's');
  // These go 20 characters over the limit, in capitals where the first message has small letters,
  // so a field taken from the wrong message or the wrong place shows up in the comparison.
  msgs[1].from = std::string(t.maxNameLength + 20, 'F');
  msgs[1].to = std::string(t.maxNameLength + 20, 'T');
  msgs[1].subject = std::string(t.maxSubjectLength + 20, 'S');
  std::vector<std::int32_t> numbers = Fill(text, msgs);
  ASSERT_EQ(numbers.size(), 2u);
  auto area = Open(text);
  ASSERT_NE(area, nullptr);
  for (std::size_t i = 0; i < msgs.size(); ++i) {
    area->GoFirst(numbers[i]);
    area->LoadHeader();
    EXPECT_EQ(area->FromName(), Cut(msgs[i].from, t.maxNameLength));
    EXPECT_EQ(area->ToName(), Cut(msgs[i].to, t.maxNameLength));
    EXPECT_EQ(area->Subject(), Cut(msgs[i].subject, t.maxSubjectLength));
  }
}

TEST_P(MsgBaseConformanceTest, DeleteTakesTheMessageOutOrMarksIt) {
  TempDir dir;
  std::string text = CreateArea(dir);
  std::vector<std::int32_t> n = Fill(text, {Plain(1), Plain(2), Plain(3)});
  ASSERT_EQ(n.size(), 3u);
  {
    auto area = Open(text);
    ASSERT_NE(area, nullptr);
    area->GoFirst(n[1]);
    area->LoadHeader();
    area->DeleteMessage();
    ExpectLastStatus(*area, kOk, "DeleteMessage");
    // The count is checked twice: here on the object that deleted, and below on one opened
    // afterwards. Of three messages, two are left where the format drops deleted ones from the
    // count, else it stays at three.
    EXPECT_EQ(area->MessageCount(), Traits().countDropsOnDelete ? 2 : 3);
  }
  auto area = Open(text);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->MessageCount(), Traits().countDropsOnDelete ? 2 : 3);
  // The deleted message was the second, so the highest number is still that of the third.
  EXPECT_EQ(area->HighestNumber(), n[2]);
  // Asking for the deleted message's own number tells the two kinds of format apart: one lands on
  // the marked message, the other on the next one up.
  area->GoFirst(n[1]);
  ASSERT_TRUE(area->IsFound());
  if (Traits().walkVisitsDeleted) {
    EXPECT_EQ(LoadedNumber(*area), n[1]);
    area->LoadHeader();
    EXPECT_TRUE(area->IsDeleted());
  } else {
    EXPECT_EQ(LoadedNumber(*area), n[2]);
  }
  // The others are untouched.
  for (std::size_t i : {0u, 2u}) {
    area->GoFirst(n[i]);
    area->LoadHeader();
    // Index i holds Plain(i + 1), so 0 and 2 are compared with messages 1 and 3.
    ExpectMessage(*area, Plain(static_cast<int>(i) + 1));
  }
}

TEST_P(MsgBaseConformanceTest, RewriteStoresTheChangedHeader) {
  TempDir dir;
  std::string text = CreateArea(dir);
  ConformanceMessage before = Plain(2);
  before.flags = kFlagPrivate | kFlagLocal;
  std::vector<std::int32_t> n = Fill(text, {Plain(1), before, Plain(3)});
  ASSERT_EQ(n.size(), 3u);

  ConformanceMessage after = before;
  // One flag goes off, two go on and Local stays as it was, so the test notices a rewrite that
  // only adds flags as well as one that loses an untouched flag.
  after.flags = kFlagLocal | kFlagSent | kFlagReceived;
  if (Traits().rewriteStoresSubjectAndRecipient) {
    after.subject = "Changed subject";
    after.to = "Changed Recipient";
  }
  {
    auto area = Open(text);
    ASSERT_NE(area, nullptr);
    area->GoFirst(n[1]);
    area->LoadHeader();
    area->SetPrivateFlag(false);
    area->SetSentFlag(true);
    area->SetReceivedFlag(true);
    // Where the format does not store these on a rewrite, `after` keeps the old subject and
    // recipient, and the flags can still be compared.
    if (Traits().rewriteStoresSubjectAndRecipient) {
      area->SetSubject(after.subject);
      area->SetToName(after.to);
    }
    // The setters change the loaded message at once.
    EXPECT_FALSE(area->IsPrivate());
    EXPECT_TRUE(area->IsSent());
    area->RewriteHeader();
    ExpectLastStatus(*area, kOk, "RewriteHeader");
  }
  auto area = Open(text);
  ASSERT_NE(area, nullptr);
  // The messages on both sides are compared too: a rewrite must not spill over into a neighbouring
  // header.
  std::vector<ConformanceMessage> want = {Plain(1), after, Plain(3)};
  for (std::size_t i = 0; i < 3; ++i) {
    area->GoFirst(n[i]);
    area->LoadHeader();
    ExpectMessage(*area, want[i]);
  }
  // The skip comes last, so the flag checks above have already run and count; it only reports the
  // part that was left out.
  if (!Traits().rewriteStoresSubjectAndRecipient) {
    GTEST_SKIP() << Traits().name
                 << ": a new subject or recipient set on a loaded message is "
                    "not kept by RewriteHeader (known fault)";
  }
}

TEST_P(MsgBaseConformanceTest, RewriteKeepsWhatAnotherProgramChanged) {
  if (!Traits().rewriteKeepsOthersChanges) {
    GTEST_SKIP() << Traits().name
                 << ": headers are served from a stale window, and a rewrite "
                    "writes back the fields another program changed (known "
                    "fault)";
  }
  TempDir dir;
  std::string text = CreateArea(dir);
  std::vector<std::int32_t> n = Fill(text, {Plain(1), Plain(2)});
  ASSERT_EQ(n.size(), 2u);
  auto ours = Open(text);
  auto theirs = Open(text);
  ASSERT_NE(ours, nullptr);
  ASSERT_NE(theirs, nullptr);
  ours->GoFirst(n[0]);
  // Our object loads the header before the other one changes it, so from here on it may hold an
  // old copy.
  ours->LoadHeader();

  theirs->GoFirst(n[0]);
  theirs->LoadHeader();
  theirs->SetSentFlag(true);
  theirs->RewriteHeader();
  // A load reads the header afresh.
  ours->GoFirst(n[0]);
  ours->LoadHeader();
  EXPECT_TRUE(ours->IsSent()) << "a later load still shows the old header";

  theirs->GoFirst(n[0]);
  theirs->LoadHeader();
  // This second change comes after our last load, so our object has no way of knowing it except by
  // reading the stored header again when it rewrites.
  theirs->SetKillSentFlag(true);
  theirs->RewriteHeader();
  // Our rewrite of a header loaded before their change keeps their change.
  ours->SetPrivateFlag(true);
  ours->RewriteHeader();

  auto check = Open(text);
  ASSERT_NE(check, nullptr);
  check->GoFirst(n[0]);
  check->LoadHeader();
  // Three flags from three sources must all be there: Sent, which we had loaded; KillSent, which
  // we had not seen; and Private, which we set ourselves.
  EXPECT_TRUE(check->IsSent());
  EXPECT_TRUE(check->IsKillSent()) << "our rewrite undid their change";
  EXPECT_TRUE(check->IsPrivate());
}

TEST_P(MsgBaseConformanceTest, LastReadIsKeptPerUser) {
  TempDir dir;
  std::string text = CreateArea(dir);
  std::vector<std::int32_t> n = Fill(text, {Plain(1), Plain(2)});
  ASSERT_EQ(n.size(), 2u);
  {
    auto area = Open(text);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->LastRead(3), 0);
    // User 3 gets a pointer while users 0 to 2 have none. The second call for the same user moves
    // it back from n[1] to n[0]: the value is replaced, not kept at the highest.
    area->SetLastRead(3, n[1]);
    ExpectLastStatus(*area, kOk, "SetLastRead of a new user");
    area->SetLastRead(0, n[0]);
    area->SetLastRead(3, n[0]);
    ExpectLastStatus(*area, kOk, "SetLastRead of a known user");
    EXPECT_EQ(area->LastRead(3), n[0]);
  }
  auto area = Open(text);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->LastRead(0), n[0]);
  EXPECT_EQ(area->LastRead(3), n[0]);
  // User 1 lies between two users with pointers and user 7 beyond them; neither was ever set, so
  // both must read 0 and not some neighbour's value or leftover bytes.
  EXPECT_EQ(area->LastRead(1), 0);
  EXPECT_EQ(area->LastRead(7), 0);
}

TEST_P(MsgBaseConformanceTest, NumbersTheFormatCannotHoldAreRefused) {
  // Held in 64 bits, so that max + 1 below is worked out without 32-bit overflow. From INT32_MAX
  // up, a format can hold every number the interface can pass and there is nothing to refuse.
  const std::int64_t max = Traits().maxStoredNumber;
  if (max >= INT32_MAX) GTEST_SKIP() << "the format stores 32-bit numbers";
  if (!Traits().refusesUnstorableNumbers) {
    GTEST_SKIP() << Traits().name << ": numbers above " << max
                 << " are stored wrapped in last-read records and links "
                    "(known fault)";
  }
  TempDir dir;
  std::string text = CreateArea(dir);
  std::vector<std::int32_t> n = Fill(text, {Plain(1)});
  ASSERT_EQ(n.size(), 1u);
  // With a limit of 65535 this gives 70000, which would wrap to 4464 in 16 bits. That is neither 0
  // nor the number of the one message here, so a wrapped value cannot pass for a right one.
  const auto tooBig = static_cast<std::int32_t>(max + 1 + 4464);
  auto area = Open(text);
  ASSERT_NE(area, nullptr);
  // A valid pointer is set first, so that the refused call has something it could damage: the old
  // value must still be there afterwards.
  area->SetLastRead(0, n[0]);
  area->SetLastRead(0, tooBig);
  EXPECT_EQ(area->LastStatus(), kNumberOutOfRange);
  EXPECT_EQ(area->LastRead(0), n[0]);

  ConformanceMessage msg = Plain(2);
  msg.replyTo = tooBig;
  msg.seeAlso = tooBig;
  // Links out of range do not make the save fail, unlike the last-read pointer above. The message
  // is stored and its links read as 0, that is, without a link.
  ASSERT_EQ(Save(*area, msg), kOk);
  auto check = Open(text);
  ASSERT_NE(check, nullptr);
  std::vector<WalkEntry> walk = WalkForward(*check);
  ASSERT_EQ(walk.size(), 2u);
  check->GoFirst(walk[1].number);
  check->LoadHeader();
  EXPECT_EQ(check->ReplyTo(), 0);
  EXPECT_EQ(check->SeeAlso(), 0);
}

TEST_P(MsgBaseConformanceTest, LongTextIsStoredWholeOrRefused) {
  TempDir dir;
  std::string text = CreateArea(dir);
  ASSERT_EQ(Fill(text, {Plain(1)}).size(), 1u);
  // Taken before the long save, with one message stored; a refused save must leave the files
  // exactly like this.
  std::map<std::string, Bytes> before = Snapshot(dir.path());
  // 100,000 characters: lines of 69 letters and digits and a carriage
  // return, no blanks, so that no line is wrapped when read.
  ConformanceMessage msg = Plain(2);
  msg.lines.clear();
  std::size_t length = 0;
  // At 70 characters a line, the loop stops after 1429 lines, or 100,030 characters.
  for (int i = 0; length < 100000; ++i) {
    std::string line(69, static_cast<char>('a' + i % 26));
    const std::string tag = std::to_string(i);
    // The line number overwrites the first characters without changing the length, so no two lines
    // are alike and a lost, doubled or swapped line is noticed.
    line.replace(0, tag.size(), tag);
    length += line.size() + 1;
    msg.lines.push_back(line);
  }
  auto area = Open(text);
  ASSERT_NE(area, nullptr);
  const Status saved = Save(*area, msg);
  // The saving object is closed before anything is compared, so that the files are in their final
  // state.
  area.reset();
  auto check = Open(text);
  ASSERT_NE(check, nullptr);
  std::vector<WalkEntry> walk = WalkForward(*check);
  if (saved != kOk) {
    // Refused: nothing of it is stored.
    EXPECT_EQ(walk.size(), 1u) << Traits().name;
    EXPECT_EQ(Differences(before, Snapshot(dir.path())), "")
        << Traits().name << ": a refused text left bytes behind";
    return;
  }
  ASSERT_EQ(walk.size(), 2u) << Traits().name;
  check->GoFirst(walk[1].number);
  check->LoadHeader();
  std::vector<std::string> body;
  check->LoadText();
  // Enough for each line to be read as two and some kludges besides: 2958 steps for 1429 lines. A
  // text that never ends stops here and fails the AtTextEnd check.
  const std::size_t bound = 2 * msg.lines.size() + 100;
  for (std::size_t steps = 0; !check->AtTextEnd() && steps < bound; ++steps) {
    const std::string line = check->ReadLine(80);
    // Lines that start with the byte 1 are kludges and not part of the body, so they are left out
    // of the comparison.
    if (line.empty() || line[0] != '\x01') body.push_back(line);
  }
  EXPECT_TRUE(check->AtTextEnd()) << Traits().name << ": the text does not end";
  while (!body.empty() && body.back().empty()) body.pop_back();
  EXPECT_EQ(body.size(), msg.lines.size())
      << Traits().name << ": a text stored with 0 comes back cut";
  // Compared as a bool, so that a failure does not print both texts of over a thousand lines.
  EXPECT_TRUE(body == msg.lines) << Traits().name;
}

TEST_P(MsgBaseConformanceTest, LoadWhileBuildingLeavesDraftAndLoadedApart) {
  if (!Traits().draftKeptApartFromLoad) {
    GTEST_SKIP() << Traits().name
                 << ": a LoadHeader/LoadText between BeginNewMessage and "
                    "SaveMessage mixes the loaded message into the draft "
                    "(known fault)";
  }
  TempDir dir;
  std::string text = CreateArea(dir);
  ConformanceMessage original = Full(kFlagSent | kFlagCrash, 0);
  std::vector<std::int32_t> n = Fill(text, {Plain(1), original});
  ASSERT_EQ(n.size(), 2u);

  ConformanceMessage reply = Plain(7, "Anna Sender");
  reply.replyTo = n[1];
  reply.flags = kFlagLocal;
  auto area = Open(text);
  ASSERT_NE(area, nullptr);
  // Build fills in the draft but does not save it; SaveMessage is called further down, after the
  // load in between.
  Build(*area, reply);
  // Quote the original: load it in the middle of building the reply.
  area->GoFirst(n[1]);
  area->LoadHeader();
  ExpectMessage(*area, original);
  // Reading the text as well as the header matters, since either could overwrite what the draft
  // has gathered so far.
  std::vector<std::string> quoted = ReadAllLines(*area);
  EXPECT_FALSE(quoted.empty());
  // The quoted line goes into both the expected message and the draft, so the last check also
  // covers a line added to the draft after the load.
  reply.lines.push_back(" AS> " + original.lines[0]);
  area->PutLine(reply.lines.back());
  EXPECT_EQ(area->SaveMessage(), kOk);

  auto check = Open(text);
  ASSERT_NE(check, nullptr);
  std::vector<WalkEntry> walk = WalkForward(*check);
  ASSERT_EQ(walk.size(), 3u);
  check->GoFirst(n[1]);
  check->LoadHeader();
  // The apartness is checked in both directions: the loaded message must not have taken anything
  // from the draft, and the saved reply nothing from the loaded message.
  ExpectMessage(*check, original);
  check->GoFirst(walk[2].number);
  check->LoadHeader();
  ExpectMessage(*check, reply);
}

TEST_P(MsgBaseConformanceTest, SaveWithoutDateIsDatedNow) {
  if (!Traits().undatedSaveIsDatedNow) {
    GTEST_SKIP() << Traits().name
                 << ": a message saved without date setters gets an empty "
                    "date or the loaded message's (known fault)";
  }
  // The order of declaration matters: env outlives the override that points to it, and both
  // outlive the area objects declared after them.
  FaultEnv env;
  EnvOverride override(&env);
  env.SetNow(fileio::LocalTime{2026, 12, 23, 10, 30, 8, 0});
  TempDir dir;
  std::string text = CreateArea(dir);
  std::vector<std::int32_t> n = Fill(text, {Plain(1)});
  ASSERT_EQ(n.size(), 1u);
  auto area = Open(text);
  ASSERT_NE(area, nullptr);
  for (int i = 0; i < 2; ++i) {
    // Once after a load of a dated message, once after the undated save.
    area->GoFirst(1);
    area->LoadHeader();
    ConformanceMessage undated = Plain(2);
    undated.date.clear();
    undated.time.clear();
    ASSERT_EQ(Save(*area, undated), kOk);
  }
  auto check = Open(text);
  ASSERT_NE(check, nullptr);
  std::vector<WalkEntry> walk = WalkForward(*check);
  ASSERT_EQ(walk.size(), 3u);
  for (std::size_t i = 1; i < 3; ++i) {
    check->GoFirst(walk[i].number);
    check->LoadHeader();
    EXPECT_EQ(check->DateText(), "12-23-26");
    // Only hours and minutes are compared, so it makes no difference whether the format keeps the
    // seconds.
    EXPECT_EQ(check->TimeText().substr(0, 5), "10:30");
  }
}

// The name, subject and time views describe the loaded message before any
// other getter is asked, follow a setter on it, and describe the next
// message loaded, also one the addressed-to scan found.
TEST_P(MsgBaseConformanceTest, NameViewsFollowLoadsAndSetters) {
  TempDir dir;
  std::string text = CreateArea(dir);
  std::vector<std::int32_t> n =
      Fill(text, {Plain(1), Plain(2, "Other Person"), Plain(3)});
  ASSERT_EQ(n.size(), 3u);
  auto area = Open(text);
  ASSERT_NE(area, nullptr);
  area->GoFirst(n[0]);
  area->LoadHeader();
  // This is the first getter called after the load, so the view cannot rely on another getter
  // having prepared it. It is copied into a string to be compared again after TimeText has been
  // called.
  const std::string firstTime(area->TimeTextView());
  EXPECT_EQ(firstTime.substr(0, 5), "11:01");
  EXPECT_EQ(firstTime, area->TimeText());
  EXPECT_EQ(area->FromNameView(), "Writer 1");
  EXPECT_EQ(area->ToNameView(), "Joe User");
  EXPECT_EQ(area->SubjectView(), "Subject 1");
  area->GoNext();
  area->LoadHeader();
  EXPECT_EQ(area->TimeTextView().substr(0, 5), "12:02");
  EXPECT_EQ(area->ToNameView(), "Other Person");
  EXPECT_EQ(area->SubjectView(), "Subject 2");
  area->SetSubject("Changed subject");
  // A format may refuse to change a loaded message's subject, and then there is nothing to check.
  // Where it accepts, the other views must still describe the same message.
  if (area->LastStatus() == kOk) {
    EXPECT_EQ(area->SubjectView(), "Changed subject");
    EXPECT_EQ(area->FromNameView(), "Writer 2");
  }
  area->SetTimeText("23:59");
  if (area->LastStatus() == kOk) {
    EXPECT_EQ(area->TimeTextView().substr(0, 5), "23:59");
    EXPECT_EQ(area->TimeTextView(), area->TimeText());
  }
  // "nobody" matches no one here, so the scan hits messages 1 and 3 and passes over the second,
  // which was the last one loaded. Views still showing message 2 would be noticed.
  area->FirstAddressedTo("joe user", "nobody");
  ASSERT_TRUE(area->AddressedToFound());
  area->LoadHeader();
  EXPECT_EQ(area->FromNameView(), "Writer 1");
  EXPECT_EQ(area->ToNameView(), "Joe User");
  area->NextAddressedTo();
  ASSERT_TRUE(area->AddressedToFound());
  area->LoadHeader();
  EXPECT_EQ(area->FromNameView(), "Writer 3");
  EXPECT_EQ(area->ToNameView(), area->ToName());
  EXPECT_EQ(area->SubjectView(), "Subject 3");
}

// The date as numbers is what the date text reads, also once a setter has
// changed the text of the loaded message.
TEST_P(MsgBaseConformanceTest, DateNumbersAreThoseOfTheDateText) {
  TempDir dir;
  std::string text = CreateArea(dir);
  std::vector<std::int32_t> n = Fill(text, {Plain(1), Plain(2)});
  ASSERT_EQ(n.size(), 2u);
  auto area = Open(text);
  ASSERT_NE(area, nullptr);
  for (const std::int32_t number : n) {
    area->GoFirst(number);
    area->LoadHeader();
    EXPECT_EQ(area->DateNumbers(), util::ParseDateText(area->DateText()));
  }
  area->SetDateText("02-03-04");
  // GTEST_SKIP leaves the test at once, so the checks below run only where the new date was
  // accepted.
  if (area->LastStatus() != kOk) GTEST_SKIP() << "the format refuses it";
  EXPECT_EQ(area->DateNumbers(), util::ParseDateText(area->DateText()));
  // A fixed date besides the comparison above, which would also hold if both sides were wrong in
  // the same way: "02-03-04" is month, day, year, so 3 February 2004.
  EXPECT_EQ(area->DateNumbers(), (util::YmdDate{2004, 2, 3}));
}

// Lines as views: every line ReadLineView hands out is the line ReadLine
// gives at the same step, with the same wrap and end state, also for lines
// cut at the width and in a text longer than the formats' read windows; and
// ReadLineViews hands out the same lines several at a time, all of a call
// valid together, up to the read that finds the end, leaving the object as
// those reads one by one do.
TEST_P(MsgBaseConformanceTest, LineViewsAreTheLinesOfReadLine) {
  TempDir dir;
  std::string text = CreateArea(dir);
  ConformanceMessage msg = Plain(1);
  msg.kludges = {"\x01MSGID: 2:280/5555 1a2b3c4d"};
  msg.lines.clear();
  // The fixed seed gives the same random numbers in each run, so a failure can be repeated.
  std::mt19937 rng(25);
  std::size_t length = 0;
  for (int i = 0; length < 100000; ++i) {
    std::string line;
    // Paragraphs typed without line ends (wrapped when read), short lines
    // and empty ones.
    const int words = i % 3 == 0 ? 90 : static_cast<int>(rng() % 12);
    for (int w = 0; w < words; ++w) {
      if (w > 0) line += ' ';
      line.append(1 + rng() % 9, static_cast<char>('a' + rng() % 26));
    }
    length += line.size() + 1;
    msg.lines.push_back(line);
  }
  auto area = Open(text);
  ASSERT_NE(area, nullptr);
  if (Save(*area, msg) != kOk) GTEST_SKIP() << "the format refuses the text";
  area->GoFirst(1);
  area->LoadHeader();
  // What one ReadLine gives and the state it leaves behind. The list of these is the yardstick for
  // both ways of reading by view.
  struct Step {
    std::string line;
    bool wrapped;
    bool atEnd;
    std::int32_t position;
  };
  std::vector<Step> copied;
  area->LoadText();
  for (std::size_t steps = 0; !area->AtTextEnd() && steps < 2 * length;
       ++steps) {
    std::string line = area->ReadLine(80);
    copied.push_back({line, area->LastLineWrapped(), area->AtTextEnd(),
                      area->TextPosition()});
  }
  // More lines are read than were stored, which shows that the long paragraphs did wrap; otherwise
  // the test would not cover wrapping at all.
  ASSERT_GT(copied.size(), msg.lines.size());
  ASSERT_TRUE(copied.back().atEnd);
  area->LoadText();
  for (std::size_t i = 0; i < copied.size(); ++i) {
    const std::string_view view = area->ReadLineView(80);
    ASSERT_EQ(view, copied[i].line) << Traits().name << " line " << i;
    ASSERT_EQ(area->LastLineWrapped(), copied[i].wrapped) << i;
    ASSERT_EQ(area->AtTextEnd(), copied[i].atEnd) << i;
  }
  // A batch of 1 must behave like single reads; 5 and 64 make a call hand out several lines, whose
  // texts are compared only after the call has read them all.
  for (const std::size_t batch : {1, 5, 64}) {
    SCOPED_TRACE(::testing::Message() << "batch " << batch);
    area->LoadText();
    std::vector<msgbase::TextLine> lines(batch);
    std::size_t next = 0;  // the step of the next line
    while (!area->AtTextEnd()) {
      const std::size_t n = area->ReadLineViews(80, lines);
      ASSERT_LE(n, batch);
      // A call may give no lines only when it finds the end; otherwise this loop would not get any
      // further.
      ASSERT_TRUE(n > 0 || area->AtTextEnd());
      for (std::size_t i = 0; i < n; ++i, ++next) {
        // The last recorded step is the read that found the end, and ReadLineViews does not hand
        // that one out as a line. With 10 recorded steps, 9 lines are given, which the check after
        // the loop confirms.
        ASSERT_LT(next + 1, copied.size());
        ASSERT_EQ(lines[i].text(), copied[next].line)
            << Traits().name << " line " << next;
        ASSERT_EQ(lines[i].wrapped, copied[next].wrapped) << next;
      }
      // Where the text went on, the object stands after the last line
      // given; else after the read that found the end.
      const Step& after = area->AtTextEnd() ? copied.back() : copied[next - 1];
      ASSERT_EQ(area->LastLineWrapped(), after.wrapped) << next;
      ASSERT_EQ(area->TextPosition(), after.position) << next;
    }
    EXPECT_EQ(next + 1, copied.size());
    // Once the end is told, a call gives nothing.
    EXPECT_EQ(area->ReadLineViews(80, lines), 0u);
    EXPECT_TRUE(area->AtTextEnd());
  }
}

}  // namespace kelmar::testing
