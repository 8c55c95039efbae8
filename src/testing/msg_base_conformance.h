// The conformance suite of MsgBase: the behaviour that the contract in
// kelmar/msgbase/msg_base.h promises, run on a real area of one backend in a
// fresh temporary directory (real files, a real second process for locks,
// the fault-injecting Env for failing file calls).
//
// A backend runs the whole suite with one line in a test file of its own
// directory (listed in that directory's kelmar_add_tests):
//
//   #include "testing/msg_base_conformance.h"
//
//   namespace {
//   struct SquishConformanceTraits : kelmar::testing::ConformanceTraits {
//     SquishConformanceTraits() {
//       name = "Squish";
//       typeLetter = 'S';
//       areaText = [](const std::string& dir) { return dir + "/area"; };
//       maxSubjectLength = 71;
//     }
//   };
//   }  // namespace
//
//   KELMAR_INSTANTIATE_CONFORMANCE(Squish, SquishConformanceTraits);
//
// Fill in what the format does (the first group below) and leave the rest at
// its default. The second group names faults known today: a false there
// skips exactly the one check that shows the fault (GTEST_SKIP names it), so
// the rest of the suite stays useful until the fix lands; flip it to true
// with the fix.
//
// Every message the suite saves uses names and subjects of at most 30
// characters, dates between 1990 and 2030, and numbers of existing messages
// in its links, so any format can hold them; the length limits are tested
// separately from the traits.
#ifndef KELMAR_TESTING_MSG_BASE_CONFORMANCE_H_
#define KELMAR_TESTING_MSG_BASE_CONFORMANCE_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kelmar/fileio/status.h"
#include "kelmar/msgbase/msg_base.h"
#include "testing/test_support.h"

namespace kelmar::testing {

// The header flags of MsgBase, one bit each, for ConformanceTraits::flagsKept.
enum ConformanceFlag : std::uint32_t {
  kFlagLocal = 1u << 0,
  kFlagReceived = 1u << 1,
  kFlagPrivate = 1u << 2,
  kFlagCrash = 1u << 3,
  kFlagKillSent = 1u << 4,
  kFlagSent = 1u << 5,
  kFlagFileAttach = 1u << 6,
  kFlagReceiptReq = 1u << 7,
  kFlagAuditReq = 1u << 8,
  kFlagIsReceipt = 1u << 9,
  kFlagFileReq = 1u << 10,
};
inline constexpr std::uint32_t kAllConformanceFlags = (1u << 11) - 1;

struct ConformanceTraits {
  // ---- How the suite reaches the format ----

  // Shown in failure messages ("JAM", "*.MSG").
  std::string name;
  // The area string's type letter: the suite makes its objects with
  // msgbase::CreateMsgBase(typeLetter + areaText(dir)).
  char typeLetter = 0;
  // Set instead of using the factory (for a backend that has no factory
  // line yet): makes a fresh, unopened object. Empty: the factory.
  std::function<std::unique_ptr<msgbase::MsgBase>()> make;
  // The area text (the area string after its type letter) for an area that
  // lives inside `dir`, an empty directory of its own: dir + "/area" for a
  // base path (JAM, Squish), dir itself for a directory (*.MSG), "001" +
  // dir for board 1 of a base (Hudson, Ezycom).
  std::function<std::string(const std::string& dir)> areaText;
  // Makes the empty area, given an object that SetArea has been called on;
  // kOk when the area can be opened afterwards. Empty: CreateArea(0, 0).
  // A format whose area needs more (side files, a board entry) does it
  // here, writing files directly where it must.
  std::function<Status(msgbase::MsgBase&)> createArea;

  // ---- What the format does, where formats legitimately differ ----

  // LockArea takes a lock that another object or process on the area
  // cannot take at the same time. False: LockArea and UnlockArea answer
  // false with LastStatus() kNoUpdateLock, and the lock tests are skipped.
  bool hasUpdateLock = true;
  // The largest message number the format can store in a reply link or a
  // last-read record (65535 where those fields are 16-bit). Numbers above it
  // are refused (last-read: kNumberOutOfRange, links: stored as 0). Above
  // what an int32 holds: not tested.
  std::int64_t maxStoredNumber = INT32_MAX;
  // Deleted messages stay in the walk (Ezycom): GoFirst/GoNext/
  // GoPrior stop on them and IsDeleted is true. False: a walk never visits
  // a deleted message.
  bool walkVisitsDeleted = false;
  // MessageCount falls by one when a message is deleted. False where it
  // counts records, deleted ones included.
  bool countDropsOnDelete = true;
  // Longest name and subject kept; longer ones come back cut to these.
  std::size_t maxNameLength = 35;
  std::size_t maxSubjectLength = 71;
  // HighestNumber of an empty area: below the first number a save gives.
  // 0 for most formats; *.MSG answers 1 (its first message is 2.msg).
  std::int32_t emptyHighestNumber = 0;
  // The flags the format stores (ConformanceFlag bits); the setter of a
  // flag outside the set does nothing and its getter answers false.
  std::uint32_t flagsKept = kAllConformanceFlags;
  // The cost field is stored (Cost() gives back SetCost's value).
  bool keepsCost = true;
  // Zones and points of both addresses are stored (in the header or in
  // control lines the backend writes and reads back itself).
  bool keepsZones = true;
  bool keepsPoints = true;
  // The see-also (first reply) link is stored.
  bool keepsSeeAlso = true;

  // ---- Faults known today: false skips the one check that shows it ----

  // LastStatus() reports the outcome of every operation that can fail
  // (0 after one that succeeded).
  bool lastStatusReported = true;
  // A LoadHeader/LoadText of another message between BeginNewMessage and
  // SaveMessage changes nothing of the draft, and the save writes nothing
  // into the loaded message.
  bool draftKeptApartFromLoad = true;
  // SetSubject/SetToName on a loaded message followed by RewriteHeader
  // store the new subject and recipient.
  bool rewriteStoresSubjectAndRecipient = true;
  // A rewrite of a loaded message keeps what another program changed in
  // that header after our load (headers are read afresh, and a rewrite
  // writes only the fields the caller changed).
  bool rewriteKeepsOthersChanges = true;
  // A finished addressed-to scan stays finished when another program saves
  // a message that would have matched.
  bool finishedScanStaysFinished = true;
  // Saving into an area whose files refuse write access gives
  // kAccessDenied.
  bool readOnlySaveIsAccessDenied = true;
  // A setter on a loaded message whose file refuses write access reports
  // the failure (LastStatus after RewriteHeader), and does not stop later
  // messages from being changed.
  bool readOnlySetterReported = true;
  // SetLastRead of a user without a record takes the update lock: with the
  // lock held elsewhere it fails with a status and writes nothing.
  bool setLastReadTakesLock = true;
  // CloseArea while locked writes back what is pending and releases the
  // lock.
  bool closeWhileLockedWritesBack = true;
  // A save that fails at any single file call returns 0 with the message
  // stored whole, or a status with no message stored; never a status with
  // the message stored (a caller that retries would store it twice).
  bool failedSaveStoresNothing = true;
  // A save that returns a status also leaves every byte of every file of
  // the area as it was (no unused text or header bytes left behind).
  bool failedSaveLeavesFilesAsTheyWere = true;
  // A number above maxStoredNumber is refused instead of stored wrapped.
  bool refusesUnstorableNumbers = true;
  // A message saved without SetDateText/SetTimeText is dated now (the
  // Env's clock), never empty or the date of a message loaded before.
  bool undatedSaveIsDatedNow = true;
};

// Prints the traits as their name in test output.
void PrintTo(const ConformanceTraits& traits, std::ostream* os);

// One message as the suite saves and expects it back.
struct ConformanceMessage {
  std::string from, to, subject;
  std::string date;  // "MM-DD-YY"
  std::string time;  // "HH:MM"
  util::FidoAddr orig, dest;
  std::uint16_t cost = 0;
  std::uint32_t flags = 0;  // ConformanceFlag bits
  std::int32_t replyTo = 0, seeAlso = 0;
  // Control lines (each with its leading code 1) put with PutKludgeLine.
  std::vector<std::string> kludges;
  // Body lines put with PutLine.
  std::vector<std::string> lines;
};

// What one walk step found.
struct WalkEntry {
  std::int32_t number = 0;
  std::string subject;
  bool deleted = false;
  bool operator==(const WalkEntry&) const = default;
};

// The fixture of every conformance test. Its helpers report failures with
// gtest assertions (ADD_FAILURE) and return empty results after one. Every
// test runs under env_ (the real files, pauses between lock tries only
// counted), so a lock that cannot be had fails at once.
class MsgBaseConformanceTest
    : public ::testing::TestWithParam<ConformanceTraits> {
 protected:
  FaultEnv env_;
  EnvOverride envOverride_{&env_};

  const ConformanceTraits& Traits() const { return GetParam(); }

  // A fresh, unopened object of the backend (nullptr after a failure).
  std::unique_ptr<msgbase::MsgBase> Make() const;
  // Makes the empty area inside `dir` and returns its area text.
  std::string CreateArea(const TempDir& dir) const;
  // A fresh object opened on the area text (nullptr after a failure).
  std::unique_ptr<msgbase::MsgBase> Open(const std::string& areaText) const;
  // Builds `msg` (BeginNewMessage, every setter, the lines) without saving.
  static void Build(msgbase::MsgBase& area, const ConformanceMessage& msg);
  // Build, then SaveMessage.
  static Status Save(msgbase::MsgBase& area, const ConformanceMessage& msg);
  // Saves each message through a fresh object and returns the area's
  // numbers in walk order (empty after a failure).
  std::vector<std::int32_t> Fill(const std::string& areaText,
                                 const std::vector<ConformanceMessage>& msgs);
  // GoFirst(1)/GoNext over the whole area, and GoFirst(last)/GoPrior back,
  // each step bounded.
  static std::vector<WalkEntry> WalkForward(msgbase::MsgBase& area);
  static std::vector<WalkEntry> WalkBackward(msgbase::MsgBase& area,
                                             std::int32_t last);
  // The loaded text, all of it, as ReadLine(80) lines.
  static std::vector<std::string> ReadAllLines(msgbase::MsgBase& area);
  // Expects the loaded header and text to be `msg` as far as the format
  // keeps it.
  void ExpectMessage(msgbase::MsgBase& area,
                     const ConformanceMessage& msg) const;
  // LastStatus() == want, checked only where the backend reports it.
  void ExpectLastStatus(msgbase::MsgBase& area, Status want,
                        const char* after) const;
  void ExpectLastStatusFailed(msgbase::MsgBase& area, const char* after) const;
  // Every file under `dir` with its bytes, by path relative to `dir`.
  static std::map<std::string, Bytes> Snapshot(const std::string& dir);
};

}  // namespace kelmar::testing

// Runs the whole suite on one backend. `Traits` is a type derived from (or
// the same as) ConformanceTraits whose default constructor fills it in. Use
// at namespace scope.
#define KELMAR_INSTANTIATE_CONFORMANCE(Prefix, Traits) \
  using ::kelmar::testing::MsgBaseConformanceTest;     \
  INSTANTIATE_TEST_SUITE_P(                            \
      Prefix, MsgBaseConformanceTest,                  \
      ::testing::Values(::kelmar::testing::ConformanceTraits(Traits{})))

#endif  // KELMAR_TESTING_MSG_BASE_CONFORMANCE_H_
