// The fixture of the MsgBase conformance suite (msg_base_conformance.h).
// Its cases stand in msg_base_conformance_<topic>.cc by topic: walks,
// writing, locks, faults; each runs on every backend that instantiates
// the suite.
#include "testing/msg_base_conformance.h"

#include "testing/msg_base_conformance_support.h"

namespace kelmar::testing {

using namespace conformance;

// GoogleTest finds this overload by argument-dependent lookup and prints the parameter's name with
// it instead of dumping the bytes of the struct.
void PrintTo(const ConformanceTraits& traits, std::ostream* os) {
  *os << traits.name;
}

// --- Fixture helpers
// ----------------------------------------------------------

std::unique_ptr<MsgBase> MsgBaseConformanceTest::Make() const {
  // A backend may bring its own maker; the others go through the factory by their type letter. The
  // object has no area opened yet.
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

// The object that creates the area is gone on return, so tests open it afresh from the returned
// text. That text comes back even if creation failed, with the failure recorded.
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

// A failed OpenArea is recorded here, so callers need only check for null.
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

// Starts the message, then sets the header fields, then puts control lines ahead of the body. An
// empty date or time isn't set at all, and ExpectMessage skips its comparison in turn.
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

// Returns the numbers of all messages in the area, old ones included: with 2 present and 3 in
// msgs, 5 are expected. Each message is saved through a newly opened object, so no save leans on
// what an earlier one kept in memory. A failed open or save gives an empty result.
std::vector<std::int32_t> MsgBaseConformanceTest::Fill(
    const std::string& areaText, const std::vector<ConformanceMessage>& msgs) {
  std::size_t had = 0;
  // This object lives only within the if, so it is gone before the first writer opens the area.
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
  // Guards against a walk that never runs off the end: kMaxSteps messages are accepted, and
  // finding one more fails the test instead of hanging it.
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

// Entries stand in the order visited, so one list must be reversed to compare them with those of
// WalkForward.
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

// Compares a message with what Build was given, as far as the traits say the backend keeps it. It
// loads the text but not the header, so the caller must have done that.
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
  // Checked even when no date was given: whatever date the backend shows, its text and its numbers
  // must agree.
  EXPECT_EQ(area.DateNumbers(), util::ParseDateText(area.DateText()));
  if (!msg.time.empty()) {
    // Just the first five characters count: 13:14:11 read back matches a given 13:14.
    EXPECT_EQ(area.TimeText().substr(0, 5), msg.time);
  }
  EXPECT_EQ(area.TimeTextView(), area.TimeText());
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
    // A flag the backend doesn't keep must read as unset. With flags 6 and flagsKept 2, bit 2 is
    // expected set and bit 4 clear.
    bool want = (t.flagsKept & f.bit) != 0 && (msg.flags & f.bit) != 0;
    EXPECT_EQ((area.*f.get)(), want) << f.name;
  }
  EXPECT_FALSE(area.IsDeleted());

  std::vector<std::string> body, kludges;
  for (const std::string& line : ReadAllLines(area)) {
    (!line.empty() && line[0] == '\x01' ? kludges : body).push_back(line);
  }
  while (!body.empty() && body.back().empty()) body.pop_back();
  // Empty lines at the end are dropped on both sides; those between other lines still count.
  std::vector<std::string> want = msg.lines;
  while (!want.empty() && want.back().empty()) want.pop_back();
  EXPECT_EQ(body, want);
  // Control lines are only looked for, in any order, so a backend may add its own; the body above
  // must match exactly.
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

// Accepts any error code except kNoUpdateLock, so a backend can't pass by reporting a missing lock
// in place of the real failure.
void MsgBaseConformanceTest::ExpectLastStatusFailed(MsgBase& area,
                                                    const char* after) const {
  if (!Traits().lastStatusReported) return;
  EXPECT_NE(area.LastStatus(), kOk) << Traits().name << ": after " << after;
  EXPECT_NE(area.LastStatus(), kNoUpdateLock)
      << Traits().name << ": after " << after;
}

// A read failure is recorded, yet the map is still returned and the test goes on.
std::map<std::string, Bytes> MsgBaseConformanceTest::Snapshot(
    const std::string& dir) {
  AreaFiles files;
  EXPECT_TRUE(ReadTreeFiles(dir, &files)) << "reading the files of " << dir;
  return files;
}

}  // namespace kelmar::testing
