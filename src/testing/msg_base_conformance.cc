// The conformance suite of MsgBase (msg_base_conformance.h): each TEST_P
// here runs on every backend that instantiates the suite.
#include "testing/msg_base_conformance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "fileio/env.h"
#include "kelmar/msgbase/area_factory.h"

namespace kelmar::testing {
namespace {

using msgbase::MsgBase;
using util::FidoAddr;

// Upper bound of any walk the suite makes: far more than it ever saves.
constexpr int kMaxSteps = 1000;

struct FlagAccess {
  std::uint32_t bit;
  const char* name;
  void (MsgBase::*set)(bool);
  bool (MsgBase::*get)();
};

constexpr FlagAccess kFlags[] = {
    {kFlagLocal, "Local", &MsgBase::SetLocalFlag, &MsgBase::IsLocal},
    {kFlagReceived, "Received", &MsgBase::SetReceivedFlag,
     &MsgBase::IsReceived},
    {kFlagPrivate, "Private", &MsgBase::SetPrivateFlag, &MsgBase::IsPrivate},
    {kFlagCrash, "Crash", &MsgBase::SetCrashFlag, &MsgBase::IsCrash},
    {kFlagKillSent, "KillSent", &MsgBase::SetKillSentFlag,
     &MsgBase::IsKillSent},
    {kFlagSent, "Sent", &MsgBase::SetSentFlag, &MsgBase::IsSent},
    {kFlagFileAttach, "FileAttach", &MsgBase::SetFileAttachFlag,
     &MsgBase::IsFileAttach},
    {kFlagReceiptReq, "ReceiptReq", &MsgBase::SetReceiptReqFlag,
     &MsgBase::IsReceiptReq},
    {kFlagAuditReq, "AuditReq", &MsgBase::SetAuditReqFlag,
     &MsgBase::IsAuditReq},
    {kFlagIsReceipt, "IsReceipt", &MsgBase::SetIsReceiptFlag,
     &MsgBase::IsReceipt},
    {kFlagFileReq, "FileReq", &MsgBase::SetFileReqFlag, &MsgBase::IsFileReq},
};

FidoAddr Addr(std::uint16_t zone, std::uint16_t net, std::uint16_t node,
              std::uint16_t point) {
  FidoAddr a;
  a.zone = zone;
  a.net = net;
  a.node = node;
  a.point = point;
  return a;
}

// Plain messages for walks: distinct subjects, no links.
ConformanceMessage Plain(int i, const std::string& to = "Joe User") {
  ConformanceMessage m;
  m.from = "Writer " + std::to_string(i);
  m.to = to;
  m.subject = "Subject " + std::to_string(i);
  m.date = "03-1" + std::to_string(i % 10) + "-24";
  m.time = "1" + std::to_string(i % 10) + ":0" + std::to_string(i % 10);
  m.orig = Addr(2, 240, static_cast<std::uint16_t>(10 + i), 0);
  m.dest = Addr(2, 240, 1, 0);
  m.lines = {"Line one of " + std::to_string(i), "", "Last line"};
  return m;
}

// A message using every field, and one with the opposite flags.
ConformanceMessage Full(std::uint32_t flags, std::int32_t link) {
  ConformanceMessage m;
  m.from = "Anna Sender";
  m.to = "Bert Receiver";
  m.subject = "Every field";
  m.date = "11-05-97";
  m.time = "23:59";
  m.orig = Addr(2, 2410, 77, 3);
  m.dest = Addr(1, 130, 5, 12);
  m.cost = 42;
  m.flags = flags;
  m.replyTo = link;
  m.seeAlso = link;
  m.kludges = {std::string("\x01") + "MSGID: 2:2410/77.3 1a2b3c4d"};
  m.lines = {"First line of the text", "  indented line", "",
             "A line with trailing blank ", "--- tearline"};
  return m;
}

std::string Cut(const std::string& s, std::size_t n) { return s.substr(0, n); }

// The file calls a save is failed at in turn, each counted and failed by
// FaultEnv::FailStep: a write comes up short, half of it written; any other
// call is refused.
std::vector<FaultEnv::StepFault> EveryFileCall() {
  std::vector<FaultEnv::StepFault> faults;
  for (EnvOp op : {EnvOp::kOpen, EnvOp::kOpenAnonymousTemp, EnvOp::kClose,
                   EnvOp::kRead, EnvOp::kSeek, EnvOp::kSize, EnvOp::kTruncate,
                   EnvOp::kSync, EnvOp::kLockRange, EnvOp::kUnlockRange,
                   EnvOp::kStat, EnvOp::kRemove, EnvOp::kRename,
                   EnvOp::kMakeDir, EnvOp::kListDir, EnvOp::kMakeTempName}) {
    faults.push_back({op, kAccessDenied});
  }
  faults.push_back({EnvOp::kWrite, kShortWrite, /*halfWritten=*/true});
  return faults;
}

// A FaultEnv that can refuse every open for writing and every change of
// names, as a read-only directory does.
class ReadOnlyDirEnv : public FaultEnv {
 public:
  void RefuseWrites(bool on) { refuseWrites_ = on; }

  Status Open(const std::string& path, fileio::Access access,
              fileio::Disposition disposition, int* fd) override {
    if (refuseWrites_ && (access != fileio::Access::kRead ||
                          disposition != fileio::Disposition::kOpenExisting)) {
      return kAccessDenied;
    }
    return FaultEnv::Open(path, access, disposition, fd);
  }
  Status Remove(const std::string& path) override {
    if (refuseWrites_) return kAccessDenied;
    return FaultEnv::Remove(path);
  }
  Status RenameNoReplace(const std::string& from,
                         const std::string& to) override {
    if (refuseWrites_) return kAccessDenied;
    return FaultEnv::RenameNoReplace(from, to);
  }
  Status MakeDir(const std::string& path) override {
    if (refuseWrites_) return kAccessDenied;
    return FaultEnv::MakeDir(path);
  }
  Status MakeTempName(const std::string& dir, std::string* path) override {
    if (refuseWrites_) return kAccessDenied;
    return FaultEnv::MakeTempName(dir, path);
  }

 private:
  bool refuseWrites_ = false;
};

const char* OpName(EnvOp op) {
  static const char* const kNames[] = {"Open",      "OpenAnonymousTemp",
                                       "Close",     "Read",
                                       "Write",     "Seek",
                                       "Size",      "Truncate",
                                       "Sync",      "DenyWrite",
                                       "LockRange", "UnlockRange",
                                       "Stat",      "Remove",
                                       "Rename",    "MakeDir",
                                       "ListDir",   "MakeTempName"};
  auto i = static_cast<std::size_t>(op);
  return i < std::size(kNames) ? kNames[i] : "?";
}

// The names of the files whose bytes differ between two snapshots.
std::string Differences(const std::map<std::string, Bytes>& before,
                        const std::map<std::string, Bytes>& after) {
  std::string out;
  for (const auto& [name, bytes] : before) {
    auto it = after.find(name);
    if (it == after.end()) {
      out += " " + name + " (gone)";
    } else if (it->second != bytes) {
      out += " " + name + " (" + std::to_string(bytes.size()) + " -> " +
             std::to_string(it->second.size()) + " bytes)";
    }
  }
  for (const auto& [name, bytes] : after) {
    if (before.find(name) == before.end()) out += " " + name + " (new)";
  }
  return out;
}

}  // namespace

void PrintTo(const ConformanceTraits& traits, std::ostream* os) {
  *os << traits.name;
}

// --- Fixture helpers
// ----------------------------------------------------------

std::unique_ptr<MsgBase> MsgBaseConformanceTest::Make() const {
  if (Traits().make) return Traits().make();
  msgbase::MsgBaseHandle handle;
  // A letter and an empty text is refused; the caller's SetArea follows.
  if (!msgbase::CreateMsgBase(handle,
                              std::string(1, Traits().typeLetter) + "x")) {
    ADD_FAILURE() << Traits().name << ": the factory makes no object for '"
                  << Traits().typeLetter << "'";
    return nullptr;
  }
  return handle;
}

std::string MsgBaseConformanceTest::CreateArea(const TempDir& dir) const {
  std::string text = Traits().areaText(dir.path());
  std::unique_ptr<MsgBase> area = Make();
  if (area == nullptr) return text;
  area->SetArea(text);
  Status status =
      Traits().createArea ? Traits().createArea(*area) : area->CreateArea(0, 0);
  EXPECT_EQ(status, kOk) << Traits().name << ": creating " << text;
  return text;
}

std::unique_ptr<MsgBase> MsgBaseConformanceTest::Open(
    const std::string& areaText) const {
  std::unique_ptr<MsgBase> area = Make();
  if (area == nullptr) return nullptr;
  area->SetArea(areaText);
  Status status = area->OpenArea();
  if (status != kOk) {
    ADD_FAILURE() << Traits().name << ": OpenArea of " << areaText << " gave "
                  << status;
    return nullptr;
  }
  return area;
}

void MsgBaseConformanceTest::Build(MsgBase& area,
                                   const ConformanceMessage& msg) {
  area.BeginNewMessage();
  area.SetFromName(msg.from);
  area.SetToName(msg.to);
  area.SetSubject(msg.subject);
  if (!msg.date.empty()) area.SetDateText(msg.date);
  if (!msg.time.empty()) area.SetTimeText(msg.time);
  area.SetOrigAddr(msg.orig);
  area.SetDestAddr(msg.dest);
  area.SetCost(msg.cost);
  area.SetReplyTo(msg.replyTo);
  area.SetSeeAlso(msg.seeAlso);
  for (const FlagAccess& f : kFlags) (area.*f.set)((msg.flags & f.bit) != 0);
  for (const std::string& k : msg.kludges) area.PutKludgeLine(k);
  for (const std::string& line : msg.lines) area.PutLine(line);
}

Status MsgBaseConformanceTest::Save(MsgBase& area,
                                    const ConformanceMessage& msg) {
  Build(area, msg);
  return area.SaveMessage();
}

std::vector<std::int32_t> MsgBaseConformanceTest::Fill(
    const std::string& areaText, const std::vector<ConformanceMessage>& msgs) {
  std::size_t had = 0;
  if (auto area = Open(areaText)) had = WalkForward(*area).size();
  for (const ConformanceMessage& msg : msgs) {
    std::unique_ptr<MsgBase> area = Open(areaText);
    if (area == nullptr) return {};
    Status status = Save(*area, msg);
    if (status != kOk) {
      ADD_FAILURE() << Traits().name << ": saving '" << msg.subject << "' gave "
                    << status;
      return {};
    }
  }
  std::unique_ptr<MsgBase> area = Open(areaText);
  if (area == nullptr) return {};
  std::vector<std::int32_t> numbers;
  for (const WalkEntry& e : WalkForward(*area)) numbers.push_back(e.number);
  EXPECT_EQ(numbers.size(), had + msgs.size()) << Traits().name;
  return numbers;
}

std::vector<WalkEntry> MsgBaseConformanceTest::WalkForward(MsgBase& area) {
  std::vector<WalkEntry> out;
  area.GoFirst(1);
  for (int steps = 0; area.IsFound(); ++steps) {
    if (steps == kMaxSteps) {
      ADD_FAILURE() << "the walk forward does not end";
      break;
    }
    area.LoadHeader();
    out.push_back({area.MsgNumber(), area.Subject(), area.IsDeleted()});
    area.GoNext();
  }
  return out;
}

std::vector<WalkEntry> MsgBaseConformanceTest::WalkBackward(MsgBase& area,
                                                            std::int32_t last) {
  std::vector<WalkEntry> out;
  area.GoFirst(last);
  for (int steps = 0; area.IsFound(); ++steps) {
    if (steps == kMaxSteps) {
      ADD_FAILURE() << "the walk backward does not end";
      break;
    }
    area.LoadHeader();
    out.push_back({area.MsgNumber(), area.Subject(), area.IsDeleted()});
    area.GoPrior();
  }
  return out;
}

std::vector<std::string> MsgBaseConformanceTest::ReadAllLines(MsgBase& area) {
  std::vector<std::string> lines;
  area.LoadText();
  for (int steps = 0; !area.AtTextEnd(); ++steps) {
    if (steps == kMaxSteps) {
      ADD_FAILURE() << "the text does not end";
      break;
    }
    lines.push_back(area.ReadLine(80));
  }
  return lines;
}

void MsgBaseConformanceTest::ExpectMessage(
    MsgBase& area, const ConformanceMessage& msg) const {
  const ConformanceTraits& t = Traits();
  SCOPED_TRACE(t.name + " message '" + msg.subject + "'");
  EXPECT_EQ(area.FromName(), Cut(msg.from, t.maxNameLength));
  EXPECT_EQ(area.ToName(), Cut(msg.to, t.maxNameLength));
  EXPECT_EQ(area.Subject(), Cut(msg.subject, t.maxSubjectLength));
  // The views show the same texts without a copy.
  EXPECT_EQ(area.FromNameView(), area.FromName());
  EXPECT_EQ(area.ToNameView(), area.ToName());
  EXPECT_EQ(area.SubjectView(), area.Subject());
  if (!msg.date.empty()) {
    EXPECT_EQ(area.DateText(), msg.date);
  }
  if (!msg.time.empty()) {
    EXPECT_EQ(area.TimeText().substr(0, 5), msg.time);
  }
  FidoAddr orig, dest;
  area.OrigAddr(orig);
  area.DestAddr(dest);
  for (auto [got, want, what] : {std::tuple{orig, msg.orig, "orig"},
                                 std::tuple{dest, msg.dest, "dest"}}) {
    EXPECT_EQ(got.net, want.net) << what;
    EXPECT_EQ(got.node, want.node) << what;
    if (t.keepsZones) {
      EXPECT_EQ(got.zone, want.zone) << what;
    }
    if (t.keepsPoints) {
      EXPECT_EQ(got.point, want.point) << what;
    }
  }
  if (t.keepsCost) {
    EXPECT_EQ(area.Cost(), msg.cost);
  }
  EXPECT_EQ(area.ReplyTo(), msg.replyTo);
  if (t.keepsSeeAlso) {
    EXPECT_EQ(area.SeeAlso(), msg.seeAlso);
  }
  for (const FlagAccess& f : kFlags) {
    bool want = (t.flagsKept & f.bit) != 0 && (msg.flags & f.bit) != 0;
    EXPECT_EQ((area.*f.get)(), want) << f.name;
  }
  EXPECT_FALSE(area.IsDeleted());

  std::vector<std::string> body, kludges;
  for (const std::string& line : ReadAllLines(area)) {
    (!line.empty() && line[0] == '\x01' ? kludges : body).push_back(line);
  }
  while (!body.empty() && body.back().empty()) body.pop_back();
  std::vector<std::string> want = msg.lines;
  while (!want.empty() && want.back().empty()) want.pop_back();
  EXPECT_EQ(body, want);
  for (const std::string& k : msg.kludges) {
    EXPECT_NE(std::find(kludges.begin(), kludges.end(), k), kludges.end())
        << "control line " << k.substr(1) << " not read back";
  }
}

void MsgBaseConformanceTest::ExpectLastStatus(MsgBase& area, Status want,
                                              const char* after) const {
  if (!Traits().lastStatusReported) return;
  EXPECT_EQ(area.LastStatus(), want) << Traits().name << ": after " << after;
}

void MsgBaseConformanceTest::ExpectLastStatusFailed(MsgBase& area,
                                                    const char* after) const {
  if (!Traits().lastStatusReported) return;
  EXPECT_NE(area.LastStatus(), kOk) << Traits().name << ": after " << after;
  EXPECT_NE(area.LastStatus(), kNoUpdateLock)
      << Traits().name << ": after " << after;
}

std::map<std::string, Bytes> MsgBaseConformanceTest::Snapshot(
    const std::string& dir) {
  AreaFiles files;
  EXPECT_TRUE(ReadTreeFiles(dir, &files)) << "reading the files of " << dir;
  return files;
}

// --- The suite
// ------------------------------------------------------------------

namespace {

// A second object on the same area takes the update lock (and gives it
// back: every LockArea is matched by an UnlockArea, whatever it returned).
bool OtherCanLock(const std::unique_ptr<MsgBase>& other) {
  bool locked = other->LockArea();
  other->UnlockArea();
  return locked;
}

// The number of the current message. Some formats answer MsgNumber from the
// loaded header, so the header is loaded first.
std::int32_t LoadedNumber(MsgBase& area) {
  area.LoadHeader();
  return area.MsgNumber();
}

}  // namespace

TEST_P(MsgBaseConformanceTest, EmptyAreaHasNoMessages) {
  TempDir dir;
  std::string text = CreateArea(dir);
  auto area = Open(text);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->HighestNumber(), Traits().emptyHighestNumber);
  EXPECT_EQ(area->MessageCount(), 0);
  for (std::int32_t n : {0, 1}) {
    area->GoFirst(n);
    EXPECT_FALSE(area->IsFound()) << "GoFirst(" << n << ")";
  }
  EXPECT_EQ(area->LastRead(0), 0);

  ASSERT_EQ(Save(*area, Plain(1)), kOk);
  ExpectLastStatus(*area, kOk, "SaveMessage");
  area->GoFirst(1);
  ASSERT_TRUE(area->IsFound());
  EXPECT_GT(LoadedNumber(*area), Traits().emptyHighestNumber);
  EXPECT_EQ(area->HighestNumber(), LoadedNumber(*area));
  EXPECT_EQ(area->MessageCount(), 1);
}

TEST_P(MsgBaseConformanceTest, SavesAndLoadsEveryField) {
  TempDir dir;
  std::string text = CreateArea(dir);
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

TEST_P(MsgBaseConformanceTest, NextWalkSeesWhatAnotherObjectSaved) {
  TempDir dir;
  std::string text = CreateArea(dir);
  ASSERT_EQ(Fill(text, {Plain(1), Plain(2)}).size(), 2u);
  auto reader = Open(text);
  auto writer = Open(text);
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(WalkForward(*reader).size(), 2u);
  ASSERT_EQ(Save(*writer, Plain(3)), kOk);
  std::vector<WalkEntry> walk = WalkForward(*reader);
  ASSERT_EQ(walk.size(), 3u);
  EXPECT_EQ(walk[2].subject, "Subject 3");
}

TEST_P(MsgBaseConformanceTest, WalksBothWaysAndLandsOnTheFirstAtOrAbove) {
  TempDir dir;
  std::string text = CreateArea(dir);
  std::vector<std::int32_t> n =
      Fill(text, {Plain(1), Plain(2), Plain(3), Plain(4), Plain(5)});
  ASSERT_EQ(n.size(), 5u);
  for (std::size_t i = 1; i < n.size(); ++i) EXPECT_GT(n[i], n[i - 1]);
  {
    auto area = Open(text);
    ASSERT_NE(area, nullptr);
    area->GoFirst(n[2]);
    area->LoadHeader();
    area->DeleteMessage();
    ExpectLastStatus(*area, kOk, "DeleteMessage");
  }
  // What a walk shows: the deleted message only where the format keeps it
  // in the walk, and then marked.
  std::vector<WalkEntry> visible;
  for (std::size_t i = 0; i < n.size(); ++i) {
    if (i == 2 && !Traits().walkVisitsDeleted) continue;
    visible.push_back({n[i], "Subject " + std::to_string(i + 1), i == 2});
  }

  auto area = Open(text);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(WalkForward(*area), visible);
  EXPECT_FALSE(area->IsFound()) << "after running off the end";
  std::vector<WalkEntry> back(visible.rbegin(), visible.rend());
  EXPECT_EQ(WalkBackward(*area, n[4]), back);
  EXPECT_FALSE(area->IsFound()) << "after running off the start";

  // GoFirst(k) lands on the first visible message numbered k or more.
  std::vector<std::int32_t> targets = {0,    1,        n[0],      n[0] + 1,
                                       n[1], n[2],     n[2] + 1,  n[3],
                                       n[4], n[4] + 1, n[4] + 100};
  for (std::int32_t k : targets) {
    auto it = std::find_if(visible.begin(), visible.end(),
                           [k](const WalkEntry& e) { return e.number >= k; });
    area->GoFirst(k);
    if (it == visible.end()) {
      EXPECT_FALSE(area->IsFound()) << "GoFirst(" << k << ")";
    } else {
      ASSERT_TRUE(area->IsFound()) << "GoFirst(" << k << ")";
      EXPECT_EQ(LoadedNumber(*area), it->number) << "GoFirst(" << k << ")";
    }
  }

  // Positions bring the walk back to the same message, in any order, and
  // the walk goes on from there.
  std::vector<std::pair<std::int32_t, std::int32_t>> positions;
  area->GoFirst(1);
  for (int steps = 0; area->IsFound() && steps < kMaxSteps; ++steps) {
    positions.emplace_back(area->MsgPosition(), LoadedNumber(*area));
    area->GoNext();
  }
  ASSERT_EQ(positions.size(), visible.size());
  for (std::size_t i = positions.size(); i-- > 0;) {
    area->SetMsgPosition(positions[i].first);
    ASSERT_TRUE(area->IsFound());
    EXPECT_EQ(LoadedNumber(*area), positions[i].second);
    area->LoadHeader();
    EXPECT_EQ(area->Subject(), visible[i].subject);
    area->GoNext();
    if (i + 1 < positions.size()) {
      EXPECT_TRUE(area->IsFound());
      EXPECT_EQ(LoadedNumber(*area), positions[i + 1].second);
    } else {
      EXPECT_FALSE(area->IsFound());
    }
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
    EXPECT_EQ(area->MessageCount(), Traits().countDropsOnDelete ? 2 : 3);
  }
  auto area = Open(text);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->MessageCount(), Traits().countDropsOnDelete ? 2 : 3);
  EXPECT_EQ(area->HighestNumber(), n[2]);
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
  std::vector<ConformanceMessage> want = {Plain(1), after, Plain(3)};
  for (std::size_t i = 0; i < 3; ++i) {
    area->GoFirst(n[i]);
    area->LoadHeader();
    ExpectMessage(*area, want[i]);
  }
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
  theirs->SetKillSentFlag(true);
  theirs->RewriteHeader();
  // Our rewrite of a header loaded before their change keeps their change.
  ours->SetPrivateFlag(true);
  ours->RewriteHeader();

  auto check = Open(text);
  ASSERT_NE(check, nullptr);
  check->GoFirst(n[0]);
  check->LoadHeader();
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
  EXPECT_EQ(area->LastRead(1), 0);
  EXPECT_EQ(area->LastRead(7), 0);
}

TEST_P(MsgBaseConformanceTest, NumbersTheFormatCannotHoldAreRefused) {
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
  const auto tooBig = static_cast<std::int32_t>(max + 1 + 4464);
  auto area = Open(text);
  ASSERT_NE(area, nullptr);
  area->SetLastRead(0, n[0]);
  area->SetLastRead(0, tooBig);
  EXPECT_EQ(area->LastStatus(), kNumberOutOfRange);
  EXPECT_EQ(area->LastRead(0), n[0]);

  ConformanceMessage msg = Plain(2);
  msg.replyTo = tooBig;
  msg.seeAlso = tooBig;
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

TEST_P(MsgBaseConformanceTest, AddressedToScanFindsUnreceivedMailOfEitherName) {
  TempDir dir;
  std::string text = CreateArea(dir);
  std::vector<ConformanceMessage> msgs = {
      Plain(1, "Joe User"), Plain(2, "Someone"), Plain(3, "JOE USER"),
      Plain(4, "sysop"), Plain(5, "joe user")};
  msgs[2].flags = kFlagReceived;
  std::vector<std::int32_t> n = Fill(text, msgs);
  ASSERT_EQ(n.size(), 5u);

  auto area = Open(text);
  ASSERT_NE(area, nullptr);
  std::vector<std::int32_t> hits;
  area->FirstAddressedTo("joe user", "Sysop");
  for (int steps = 0; area->AddressedToFound() && steps < kMaxSteps; ++steps) {
    hits.push_back(LoadedNumber(*area));
    area->NextAddressedTo();
  }
  std::vector<std::int32_t> want = {n[0], n[3], n[4]};
  if ((Traits().flagsKept & kFlagReceived) == 0)
    want.insert(want.begin() + 1, n[2]);
  EXPECT_EQ(hits, want);
  EXPECT_FALSE(area->AddressedToFound());

  if (!Traits().finishedScanStaysFinished) {
    GTEST_SKIP() << Traits().name
                 << ": a finished addressed-to scan has a hit again once "
                    "another program saves (known fault)";
  }
  auto other = Open(text);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(Save(*other, Plain(6, "Joe User")), kOk);
  EXPECT_FALSE(area->AddressedToFound())
      << "the finished scan found something again";
}

TEST_P(MsgBaseConformanceTest, LocksNestAndOnlyTheOutermostUnlockReleases) {
  TempDir dir;
  std::string text = CreateArea(dir);
  std::vector<std::int32_t> n = Fill(text, {Plain(1)});
  ASSERT_EQ(n.size(), 1u);
  auto area = Open(text);
  auto other = Open(text);
  ASSERT_NE(area, nullptr);
  ASSERT_NE(other, nullptr);
  if (!Traits().hasUpdateLock) {
    EXPECT_FALSE(area->LockArea());
    EXPECT_EQ(area->LastStatus(), kNoUpdateLock);
    EXPECT_EQ(Save(*area, Plain(2)), kOk) << "saves need no lock";
    EXPECT_FALSE(area->UnlockArea());
    EXPECT_EQ(area->LastStatus(), kNoUpdateLock);
    return;
  }
  EXPECT_FALSE(area->UnlockArea()) << "unlocking what is not locked";
  ASSERT_TRUE(area->LockArea());
  ExpectLastStatus(*area, kOk, "LockArea");
  EXPECT_TRUE(area->LockArea());
  EXPECT_FALSE(OtherCanLock(other));
  // Saves under the caller's lock; others see them once it is released.
  ASSERT_EQ(Save(*area, Plain(2)), kOk);
  ASSERT_EQ(Save(*area, Plain(3)), kOk);
  EXPECT_TRUE(area->UnlockArea());
  EXPECT_FALSE(OtherCanLock(other)) << "an inner UnlockArea released the lock";
  EXPECT_TRUE(area->UnlockArea());
  ExpectLastStatus(*area, kOk, "UnlockArea");
  EXPECT_TRUE(OtherCanLock(other)) << "the outermost UnlockArea kept the lock";
  EXPECT_FALSE(area->UnlockArea());

  auto check = Open(text);
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->MessageCount(), 3);
  EXPECT_EQ(WalkForward(*check).size(), 3u);
}

TEST_P(MsgBaseConformanceTest, LockHeldByAnotherProcessKeepsChangesOut) {
  if (!Traits().hasUpdateLock) GTEST_SKIP() << "the format has no update lock";
  TempDir dir;
  std::string text = CreateArea(dir);
  std::vector<std::int32_t> n = Fill(text, {Plain(1), Plain(2)});
  ASSERT_EQ(n.size(), 2u);
  auto area = Open(text);
  ASSERT_NE(area, nullptr);
  area->GoFirst(n[0]);
  area->LoadHeader();

  SecondProcess holder([&](SecondProcess::Child& child) {
    auto theirs = Make();
    if (theirs == nullptr) return child.Fail("no object");
    theirs->SetArea(text);
    if (theirs->OpenArea() != kOk) return child.Fail("OpenArea failed");
    if (!theirs->LockArea()) return child.Fail("LockArea failed");
    child.ReadyAndWait();
    theirs->UnlockArea();
  });
  ASSERT_TRUE(holder.ready()) << holder.failure();
  std::map<std::string, Bytes> before = Snapshot(dir.path());

  EXPECT_FALSE(area->LockArea());
  ExpectLastStatusFailed(*area, "a LockArea that failed");
  area->UnlockArea();
  EXPECT_EQ(Save(*area, Plain(3)), kAccessDenied);
  ExpectLastStatus(*area, kAccessDenied, "a SaveMessage without the lock");
  area->GoFirst(n[0]);
  area->LoadHeader();
  area->SetSentFlag(true);
  area->RewriteHeader();
  ExpectLastStatusFailed(*area, "a RewriteHeader without the lock");
  area->GoFirst(n[1]);
  area->LoadHeader();
  area->DeleteMessage();
  ExpectLastStatusFailed(*area, "a DeleteMessage without the lock");
  if (Traits().setLastReadTakesLock) {
    area->SetLastRead(5, n[1]);
    ExpectLastStatusFailed(*area,
                           "a SetLastRead of a new user without the lock");
  }
  EXPECT_EQ(Differences(before, Snapshot(dir.path())), "")
      << "files changed while another process held the lock";

  ASSERT_TRUE(holder.Release());
  EXPECT_EQ(Save(*area, Plain(3)), kOk);
  auto check = Open(text);
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(WalkForward(*check).size(), 3u);
  check->GoFirst(n[0]);
  check->LoadHeader();
  EXPECT_FALSE(check->IsSent());
  if (!Traits().setLastReadTakesLock) {
    GTEST_SKIP() << Traits().name
                 << ": SetLastRead adds a user's record without the lock "
                    "(known fault)";
  }
}

TEST_P(MsgBaseConformanceTest, CloseWhileLockedWritesBackAndReleases) {
  if (!Traits().hasUpdateLock) GTEST_SKIP() << "the format has no update lock";
  if (!Traits().closeWhileLockedWritesBack) {
    GTEST_SKIP() << Traits().name
                 << ": CloseArea while locked drops the pending counters "
                    "(known fault)";
  }
  TempDir dir;
  std::string text = CreateArea(dir);
  ASSERT_EQ(Fill(text, {Plain(1)}).size(), 1u);
  auto area = Open(text);
  auto other = Open(text);
  ASSERT_NE(area, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(area->LockArea());
  ASSERT_EQ(Save(*area, Plain(2)), kOk);
  EXPECT_EQ(area->CloseArea(), kOk);
  ExpectLastStatus(*area, kOk, "CloseArea");
  EXPECT_TRUE(OtherCanLock(other)) << "CloseArea kept the lock";
  auto check = Open(text);
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->MessageCount(), 2);
  EXPECT_EQ(WalkForward(*check).size(), 2u);
}

TEST_P(MsgBaseConformanceTest, DeletingEveryMessageInsideAWalkLeavesNone) {
  TempDir dir;
  std::string text = CreateArea(dir);
  std::vector<ConformanceMessage> msgs;
  for (int i = 1; i <= 6; ++i) msgs.push_back(Plain(i));
  ASSERT_EQ(Fill(text, msgs).size(), 6u);
  auto area = Open(text);
  ASSERT_NE(area, nullptr);
  int deleted = 0;
  area->GoFirst(1);
  for (int steps = 0; area->IsFound() && steps < kMaxSteps; ++steps) {
    area->LoadHeader();
    if (!area->IsDeleted()) {
      area->DeleteMessage();
      ExpectLastStatus(*area, kOk, "DeleteMessage inside a walk");
      ++deleted;
    }
    area->GoNext();
  }
  EXPECT_EQ(deleted, 6) << Traits().name << ": the walk passed messages by";
  auto check = Open(text);
  ASSERT_NE(check, nullptr);
  for (const WalkEntry& e : WalkForward(*check)) {
    EXPECT_TRUE(Traits().walkVisitsDeleted && e.deleted)
        << Traits().name << ": '" << e.subject << "' is left";
  }
  if (Traits().countDropsOnDelete) {
    EXPECT_EQ(check->MessageCount(), 0);
  }
}

TEST_P(MsgBaseConformanceTest, PositionFindsItsMessageAfterAnEarlierIsDeleted) {
  TempDir dir;
  std::string text = CreateArea(dir);
  std::vector<std::int32_t> n =
      Fill(text, {Plain(1), Plain(2), Plain(3), Plain(4)});
  ASSERT_EQ(n.size(), 4u);
  auto area = Open(text);
  ASSERT_NE(area, nullptr);
  area->GoFirst(n[2]);
  ASSERT_TRUE(area->IsFound());
  const std::int32_t position = area->MsgPosition();

  auto other = Open(text);
  ASSERT_NE(other, nullptr);
  other->GoFirst(n[0]);
  other->DeleteMessage();
  ExpectLastStatus(*other, kOk, "DeleteMessage");
  other.reset();

  // A walk in between reads the area as the files hold it now.
  EXPECT_EQ(WalkForward(*area).size(), Traits().walkVisitsDeleted ? 4u : 3u);
  area->SetMsgPosition(position);
  ASSERT_TRUE(area->IsFound());
  area->LoadHeader();
  EXPECT_EQ(area->Subject(), Plain(3).subject) << Traits().name;
  EXPECT_EQ(area->MsgNumber(), n[2]);
  area->GoNext();
  ASSERT_TRUE(area->IsFound());
  area->LoadHeader();
  EXPECT_EQ(area->Subject(), Plain(4).subject) << Traits().name;
}

TEST_P(MsgBaseConformanceTest, SavesOfAnObjectDestroyedUnderTheLockAllCount) {
  TempDir dir;
  std::string text = CreateArea(dir);
  {
    auto area = Open(text);
    ASSERT_NE(area, nullptr);
    // The caller takes the lock and forgets to give it back.
    if (Traits().hasUpdateLock) {
      ASSERT_TRUE(area->LockArea());
    }
    for (int i = 1; i <= 4; ++i) ASSERT_EQ(Save(*area, Plain(i)), kOk);
  }
  auto check = Open(text);
  ASSERT_NE(check, nullptr);
  if (Traits().hasUpdateLock) {
    EXPECT_TRUE(OtherCanLock(check)) << "the lock outlived its object";
  }
  EXPECT_EQ(check->MessageCount(), 4) << Traits().name;
  ASSERT_EQ(Save(*check, Plain(5)), kOk);
  std::vector<WalkEntry> walk = WalkForward(*check);
  std::set<std::int32_t> numbers;
  for (const WalkEntry& e : walk) numbers.insert(e.number);
  EXPECT_EQ(walk.size(), 5u) << Traits().name;
  EXPECT_EQ(numbers.size(), walk.size())
      << Traits().name << ": a number was given twice";
  EXPECT_EQ(check->MessageCount(), 5) << Traits().name;
}

TEST_P(MsgBaseConformanceTest, LongTextIsStoredWholeOrRefused) {
  TempDir dir;
  std::string text = CreateArea(dir);
  ASSERT_EQ(Fill(text, {Plain(1)}).size(), 1u);
  std::map<std::string, Bytes> before = Snapshot(dir.path());
  // 100,000 characters: lines of 69 letters and digits and a carriage
  // return, no blanks, so that no line is wrapped when read.
  ConformanceMessage msg = Plain(2);
  msg.lines.clear();
  std::size_t length = 0;
  for (int i = 0; length < 100000; ++i) {
    std::string line(69, static_cast<char>('a' + i % 26));
    const std::string tag = std::to_string(i);
    line.replace(0, tag.size(), tag);
    length += line.size() + 1;
    msg.lines.push_back(line);
  }
  auto area = Open(text);
  ASSERT_NE(area, nullptr);
  const Status saved = Save(*area, msg);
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
  const std::size_t bound = 2 * msg.lines.size() + 100;
  for (std::size_t steps = 0; !check->AtTextEnd() && steps < bound; ++steps) {
    const std::string line = check->ReadLine(80);
    if (line.empty() || line[0] != '\x01') body.push_back(line);
  }
  EXPECT_TRUE(check->AtTextEnd()) << Traits().name << ": the text does not end";
  while (!body.empty() && body.back().empty()) body.pop_back();
  EXPECT_EQ(body.size(), msg.lines.size())
      << Traits().name << ": a text stored with 0 comes back cut";
  EXPECT_TRUE(body == msg.lines) << Traits().name;
}

TEST_P(MsgBaseConformanceTest, CreateOnAnAreaThatIsOnlyReadableIsOkSaveDenied) {
  TempDir dir;
  std::string text = CreateArea(dir);
  ASSERT_EQ(Fill(text, {Plain(1)}).size(), 1u);
  std::map<std::string, Bytes> before = Snapshot(dir.path());
  ReadOnlyDirEnv env;
  EnvOverride override(&env);
  env.RefuseWrites(true);
  std::unique_ptr<MsgBase> area = Make();
  ASSERT_NE(area, nullptr);
  area->SetArea(text);
  // The area exists afterwards: that is all CreateArea answers for.
  EXPECT_EQ(area->CreateArea(0, 0), kOk) << Traits().name;
  ASSERT_EQ(area->OpenArea(), kOk);
  EXPECT_EQ(Save(*area, Plain(2)), kAccessDenied) << Traits().name;
  EXPECT_EQ(WalkForward(*area).size(), 1u);
  EXPECT_EQ(Differences(before, Snapshot(dir.path())), "");
}

TEST_P(MsgBaseConformanceTest, SaveFailingAtAnyFileCallLeavesTheAreaAsItWas) {
  ConformanceMessage draft = Full(kFlagLocal | kFlagPrivate, 0);
  // Long enough to pass any build buffer.
  for (int i = 0; i < 150; ++i) {
    draft.lines.push_back("Filler line " + std::to_string(i) +
                          " of a text that does not fit one buffer");
  }
  FaultEnv env;
  env.CountSteps(EveryFileCall());
  EnvOverride override(&env);

  // How many file calls a clean build and save makes.
  int calls = 0;
  {
    TempDir dir;
    std::string text = CreateArea(dir);
    ASSERT_EQ(Fill(text, {Plain(1), Plain(2)}).size(), 2u);
    auto area = Open(text);
    ASSERT_NE(area, nullptr);
    env.FailStep(0);
    ASSERT_EQ(Save(*area, draft), kOk);
    calls = env.steps();
  }
  ASSERT_GT(calls, 0);

  bool storedBehindStatus = false;
  bool bytesLeftBehind = false;
  for (int failAt = 1; failAt <= calls; ++failAt) {
    TempDir dir;
    std::string text = CreateArea(dir);
    ASSERT_EQ(Fill(text, {Plain(1), Plain(2)}).size(), 2u);
    auto area = Open(text);
    ASSERT_NE(area, nullptr);
    std::map<std::string, Bytes> before = Snapshot(dir.path());

    env.FailStep(failAt);
    Status status = Save(*area, draft);
    std::string failed = env.failedStep() ? OpName(*env.failedStep()) : "none";
    env.FailStep(0);
    SCOPED_TRACE(Traits().name + ": file call " + std::to_string(failAt) +
                 " of " + std::to_string(calls) + " (" + failed +
                 ") failed, SaveMessage gave " + std::to_string(status));
    if (status != kOk) ExpectLastStatus(*area, status, "a failed SaveMessage");
    std::map<std::string, Bytes> after = Snapshot(dir.path());
    area.reset();

    auto check = Open(text);
    ASSERT_NE(check, nullptr);
    std::vector<WalkEntry> walk = WalkForward(*check);
    if (status == kOk) {
      ASSERT_EQ(walk.size(), 3u) << "a save that returned 0 stored nothing";
      check->GoFirst(walk[2].number);
      check->LoadHeader();
      ExpectMessage(*check, draft);
    } else {
      if (walk.size() != 2u) storedBehindStatus = true;
      if (Traits().failedSaveStoresNothing) {
        EXPECT_EQ(walk.size(), 2u)
            << "a save that returned a status stored the message";
      }
      std::string diff = Differences(before, after);
      if (!diff.empty()) bytesLeftBehind = true;
      if (Traits().failedSaveLeavesFilesAsTheyWere) {
        EXPECT_EQ(diff, "") << "a failed save changed the area's files:";
      }
    }
    // The area takes the next save whole.
    ASSERT_EQ(Save(*check, Plain(3)), kOk);
    EXPECT_EQ(WalkForward(*check).size(), walk.size() + 1);
  }
  if (!Traits().failedSaveStoresNothing) {
    GTEST_SKIP() << Traits().name
                 << ": a save that fails late reports a status with the "
                    "message stored (known fault"
                 << (storedBehindStatus ? ", seen in this run)" : ")");
  }
  if (!Traits().failedSaveLeavesFilesAsTheyWere) {
    GTEST_SKIP() << Traits().name
                 << ": a failed save leaves unused bytes in the area's files "
                    "(known gap"
                 << (bytesLeftBehind ? ", seen in this run)" : ")");
  }
}

TEST_P(MsgBaseConformanceTest, AreaRefusingWriteAccessIsReadAndDeniesChanges) {
  TempDir dir;
  std::string text = CreateArea(dir);
  std::vector<std::int32_t> n = Fill(text, {Plain(1), Plain(2)});
  ASSERT_EQ(n.size(), 2u);
  std::map<std::string, Bytes> before = Snapshot(dir.path());

  ReadOnlyDirEnv env;
  EnvOverride override(&env);
  env.RefuseWrites(true);
  auto area = Open(text);
  ASSERT_NE(area, nullptr);
  std::vector<WalkEntry> walk = WalkForward(*area);
  ASSERT_EQ(walk.size(), 2u);
  area->GoFirst(n[1]);
  area->LoadHeader();
  ExpectMessage(*area, Plain(2));

  Status saved = Save(*area, Plain(3));
  EXPECT_NE(saved, kOk);
  if (Traits().readOnlySaveIsAccessDenied) {
    EXPECT_EQ(saved, kAccessDenied);
  }
  area->GoFirst(n[0]);
  area->LoadHeader();
  area->SetSentFlag(true);
  area->RewriteHeader();
  if (Traits().readOnlySetterReported) {
    ExpectLastStatusFailed(*area, "a RewriteHeader of a read-only message");
  }
  EXPECT_EQ(Differences(before, Snapshot(dir.path())), "");

  // Once the files take writes again, the same object opened again changes
  // messages: a read-only open holds for that open only.
  env.RefuseWrites(false);
  if (Traits().readOnlySetterReported) {
    EXPECT_EQ(area->CloseArea(), kOk);
    ASSERT_EQ(area->OpenArea(), kOk);
    area->GoFirst(n[0]);
    area->LoadHeader();
    area->SetSentFlag(true);
    area->RewriteHeader();
    ExpectLastStatus(*area, kOk, "RewriteHeader");
    area->GoFirst(n[1]);
    area->LoadHeader();
    EXPECT_FALSE(area->IsSent());
    auto check = Open(text);
    ASSERT_NE(check, nullptr);
    check->GoFirst(n[0]);
    check->LoadHeader();
    EXPECT_TRUE(check->IsSent());
  }
  if (!Traits().readOnlySaveIsAccessDenied ||
      !Traits().readOnlySetterReported) {
    GTEST_SKIP()
        << Traits().name << ": known fault:"
        << (Traits().readOnlySaveIsAccessDenied
                ? ""
                : " a save into a read-only area is not kAccessDenied;")
        << (Traits().readOnlySetterReported
                ? ""
                : " a setter that cannot write reports nothing");
  }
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
  Build(*area, reply);
  // Quote the original: load it in the middle of building the reply.
  area->GoFirst(n[1]);
  area->LoadHeader();
  ExpectMessage(*area, original);
  std::vector<std::string> quoted = ReadAllLines(*area);
  EXPECT_FALSE(quoted.empty());
  reply.lines.push_back(" AS> " + original.lines[0]);
  area->PutLine(reply.lines.back());
  EXPECT_EQ(area->SaveMessage(), kOk);

  auto check = Open(text);
  ASSERT_NE(check, nullptr);
  std::vector<WalkEntry> walk = WalkForward(*check);
  ASSERT_EQ(walk.size(), 3u);
  check->GoFirst(n[1]);
  check->LoadHeader();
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
    EXPECT_EQ(check->TimeText().substr(0, 5), "10:30");
  }
}

TEST_P(MsgBaseConformanceTest, TwoAreasReadInTwoThreadsAtOnce) {
  // The real Env: FaultEnv counts its calls without a lock.
  EnvOverride posix(fileio::PosixEnv());
  TempDir dirs[2];
  std::string texts[2];
  std::vector<WalkEntry> expected[2];
  for (int a = 0; a < 2; ++a) {
    texts[a] = CreateArea(dirs[a]);
    std::vector<ConformanceMessage> msgs;
    for (int i = 1; i <= 4; ++i) msgs.push_back(Plain(10 * a + i));
    ASSERT_EQ(Fill(texts[a], msgs).size(), 4u);
    auto area = Open(texts[a]);
    ASSERT_NE(area, nullptr);
    expected[a] = WalkForward(*area);
  }
  std::atomic<int> mismatches[2] = {0, 0};
  auto reader = [&](int a) {
    for (int round = 0; round < 40; ++round) {
      std::unique_ptr<MsgBase> area = Make();
      if (area == nullptr) return;
      area->SetArea(texts[a]);
      if (area->OpenArea() != kOk) {
        ++mismatches[a];
        continue;
      }
      std::vector<WalkEntry> walk;
      area->GoFirst(1);
      for (int steps = 0; area->IsFound() && steps < kMaxSteps; ++steps) {
        area->LoadHeader();
        walk.push_back({area->MsgNumber(), area->Subject(), area->IsDeleted()});
        area->LoadText();
        std::string line;
        for (int l = 0; !area->AtTextEnd() && l < kMaxSteps; ++l) {
          area->ReadLineInto(80, line);
        }
        area->GoNext();
      }
      if (walk != expected[a]) ++mismatches[a];
      area->CloseArea();
    }
  };
  std::thread first(reader, 0);
  std::thread second(reader, 1);
  first.join();
  second.join();
  EXPECT_EQ(mismatches[0].load(), 0);
  EXPECT_EQ(mismatches[1].load(), 0);
}

TEST_P(MsgBaseConformanceTest, LastStatusTellsWhatFailed) {
  if (!Traits().lastStatusReported) {
    GTEST_SKIP() << Traits().name
                 << ": LastStatus() does not report the outcome of the "
                    "operations (known gap)";
  }
  TempDir dir;
  std::string text = CreateArea(dir);
  std::vector<std::int32_t> n = Fill(text, {Plain(1)});
  ASSERT_EQ(n.size(), 1u);

  // An area that is not there.
  std::unique_ptr<MsgBase> missing = Make();
  ASSERT_NE(missing, nullptr);
  missing->SetArea(Traits().areaText(dir.Join("missing/deeper")));
  Status opened = missing->OpenArea();
  EXPECT_NE(opened, kOk);
  EXPECT_EQ(missing->LastStatus(), opened);

  auto area = Open(text);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->LastStatus(), kOk);
  // Operations that need a loaded or current message, without one.
  area->GoFirst(n[0] + 1);
  ASSERT_FALSE(area->IsFound());
  area->LoadHeader();
  EXPECT_EQ(area->LastStatus(), kNoMessageLoaded) << "LoadHeader";
  area->RewriteHeader();
  EXPECT_EQ(area->LastStatus(), kNoMessageLoaded) << "RewriteHeader";
  area->DeleteMessage();
  EXPECT_EQ(area->LastStatus(), kNoMessageLoaded) << "DeleteMessage";
  {
    auto check = Open(text);
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(WalkForward(*check).size(), 1u) << "nothing was deleted";
  }

  // The same operations with a message: 0 again.
  area->GoFirst(n[0]);
  area->LoadHeader();
  EXPECT_EQ(area->LastStatus(), kOk) << "LoadHeader";
  area->SetSentFlag(true);
  EXPECT_EQ(area->LastStatus(), kOk) << "SetSentFlag on a loaded message";
  area->RewriteHeader();
  EXPECT_EQ(area->LastStatus(), kOk) << "RewriteHeader";
  area->SetLastRead(2, n[0]);
  EXPECT_EQ(area->LastStatus(), kOk) << "SetLastRead";
  area->GoFirst(n[0]);
  area->DeleteMessage();
  EXPECT_EQ(area->LastStatus(), kOk) << "DeleteMessage";
  EXPECT_EQ(area->CloseArea(), kOk);
  EXPECT_EQ(area->LastStatus(), kOk) << "CloseArea";
}

}  // namespace kelmar::testing
