// The test kit: what the tests of every backend and the fuzz targets share,
// without any test framework, so that a fuzz target links it as readily as
// a GoogleTest test does. Nothing here fails a test by itself: failures come
// back as return values and texts for the caller to report.
//
//  - ScratchDir: a fresh temporary directory, removed with its contents.
//  - ByteBuilder and the readers U8At/U16At/U32At/SpanAt: record bytes at
//    named offsets, little-endian, both ways.
//  - Plain file helpers that bypass the file layer.
//  - AllChars/AllLines: the whole of a loaded text.
//  - ProbeRangeLock: whether another process could lock a byte range now.
//  - WalkWholeArea: every walk a caller can make, with bounds, as a summary.
//  - AreaDamage: damaged copies of an area, walked and compared with the
//    intact one (CutEveryFile: each file cut at every length;
//    ChangeAtRandom: random bytes changed within one message's bytes).
//
// Test support only; nothing here is linked into the program.
#ifndef KELMAR_TESTING_TEST_KIT_H_
#define KELMAR_TESTING_TEST_KIT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmar/fileio/status.h"
#include "kelmar/msgbase/msg_base.h"
#include "kelmar/util/fido_addr.h"

namespace kelmar::testing {

using Bytes = std::vector<std::uint8_t>;

// --- Scratch directories ---

// A directory of its own under $TMPDIR (or /tmp), removed with everything in
// it (read-only files and directories too) when the object goes.
class ScratchDir {
 public:
  ScratchDir() = default;
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Makes the directory "<tmp>/<prefix>XXXXXX". False, with the system's
  // reason in *error, when it cannot. Call once.
  bool Create(std::string_view prefix, std::string* error);
  bool created() const { return !path_.empty(); }

  // No trailing '/'; "" before a successful Create.
  const std::string& path() const { return path_; }
  // path() + "/" + name; `name` may hold further '/'.
  std::string Join(const std::string& name) const;
  // Removes everything inside, leaving the directory itself.
  void Clear() const;
  // Sets the directory's modification time an hour back, as on an area that
  // nothing has written to lately.
  void Backdate() const;

 private:
  std::string path_;
};

// --- Bytes ---

// Builds record bytes at named offsets, little-endian. Writing past the end
// grows the buffer with zeros. Every setter returns *this for chaining:
//   ByteBuilder hdr(kHeaderSize);
//   hdr.U16(kAttrOffset, 0x0001).Str(kFromOffset, "Joe", 36);
class ByteBuilder {
 public:
  ByteBuilder() = default;
  explicit ByteBuilder(std::size_t size, std::uint8_t fill = 0);

  ByteBuilder& U8(std::size_t offset, std::uint8_t value);
  ByteBuilder& U16(std::size_t offset, std::uint16_t value);
  ByteBuilder& U32(std::size_t offset, std::uint32_t value);
  // `text` in a field of `width` bytes: cut to the width, zero-padded.
  ByteBuilder& Str(std::size_t offset, std::string_view text,
                   std::size_t width);
  // The bytes as they are, no padding.
  ByteBuilder& Raw(std::size_t offset, const Bytes& bytes);
  ByteBuilder& Raw(std::size_t offset, std::string_view bytes);

  // The same at the current end.
  ByteBuilder& AppendU8(std::uint8_t value);
  ByteBuilder& AppendU16(std::uint16_t value);
  ByteBuilder& AppendU32(std::uint32_t value);
  ByteBuilder& AppendStr(std::string_view text, std::size_t width);
  ByteBuilder& AppendRaw(const Bytes& bytes);
  ByteBuilder& AppendRaw(std::string_view bytes);

  const Bytes& bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  void Reserve(std::size_t end);
  Bytes bytes_;
};

Bytes ToBytes(std::string_view text);

// Readers matching ByteBuilder: little-endian numbers and raw spans of
// bytes. A read past the end throws std::out_of_range (a test then fails
// with it instead of reading what is not there).
std::uint8_t U8At(const Bytes& bytes, std::size_t offset);
std::uint16_t U16At(const Bytes& bytes, std::size_t offset);
std::uint32_t U32At(const Bytes& bytes, std::size_t offset);
// `length` bytes from `offset` as they are (zeros included).
std::string SpanAt(const Bytes& bytes, std::size_t offset, std::size_t length);

// --- Plain files ---

// Plain file helpers, bypassing the file layer. They return false (and
// ReadFileBytes an empty result) when the system refuses.
bool WriteFileBytes(const std::string& path, const Bytes& bytes);
bool WriteFileBytes(const std::string& path, std::string_view bytes);
Bytes ReadFileBytes(const std::string& path);
// Overwrites bytes in place at `offset` (extending the file if it ends
// before offset + size).
bool PatchFile(const std::string& path, std::int64_t offset,
               const Bytes& bytes);
// Cuts (or zero-extends) the file to `length` bytes.
bool CutFile(const std::string& path, std::int64_t length);

// The regular files directly inside a directory, by name.
using AreaFiles = std::map<std::string, Bytes>;
// Every regular file of `dir`; false when the directory cannot be listed or
// a file cannot be read.
bool ReadAreaFiles(const std::string& dir, AreaFiles* files);
// Writes every file into `dir` (which must exist); false on the first
// failure.
bool WriteAreaFiles(const std::string& dir, const AreaFiles& files);
// Every regular file below `dir`, in its subdirectories too, by its name
// relative to `dir` ("AREA2/MSGH001.BBS"); false when a directory cannot be
// listed or a file cannot be read.
bool ReadTreeFiles(const std::string& dir, AreaFiles* files);

// --- Texts ---

// The loaded text from where it stands to its end as NextChar delivers it
// (control lines included), at most `bound` characters.
std::string AllChars(msgbase::MsgBase& base, std::size_t bound = 1 << 24);
// Every ReadLine(width) from where the text stands to its end, at most
// `bound` lines.
std::vector<std::string> AllLines(msgbase::MsgBase& base,
                                  std::uint16_t width = 80,
                                  std::size_t bound = 1 << 20);

// --- Locks of other processes ---

enum class RangeLock {
  kFree,    // another process could take the range
  kLocked,  // another process is refused it (kLockViolation)
  kUnknown  // the probe could not run or open the file
};
// Forks a child that opens `path` through the file layer with the POSIX Env
// (ReadWriteDenyNone) and tries once to lock [offset, offset + length).
// Locks of this process are seen as another process sees them.
RangeLock ProbeRangeLock(const std::string& path, std::int64_t offset,
                         std::int64_t length);
inline bool LockedByOthers(const std::string& path, std::int64_t offset,
                           std::int64_t length) {
  return ProbeRangeLock(path, offset, length) == RangeLock::kLocked;
}

// --- Walking a whole area ---

// The Is* getters of a loaded header, one bit each.
enum MessageFlag : std::uint32_t {
  kMsgLocal = 1u << 0,
  kMsgCrash = 1u << 1,
  kMsgKillSent = 1u << 2,
  kMsgSent = 1u << 3,
  kMsgFileAttach = 1u << 4,
  kMsgReceiptReq = 1u << 5,
  kMsgAuditReq = 1u << 6,
  kMsgReceipt = 1u << 7,
  kMsgFileReq = 1u << 8,
  kMsgReceived = 1u << 9,
  kMsgPrivate = 1u << 10,
  kMsgDeleted = 1u << 11,
  kMsgEchoed = 1u << 12,
};

// One ReadLine and what the reader said after it.
struct WalkLine {
  std::string text;
  bool wrapped = false;  // LastLineWrapped()
  bool atEnd = false;    // AtTextEnd()
  bool operator==(const WalkLine&) const = default;
};

// Everything a caller can read of one message.
struct MessageFields {
  std::int32_t position = 0;  // MsgPosition() where the walk found it
  std::int32_t number = 0;    // MsgNumber()
  std::int32_t displayNumber = 0;
  Status headerStatus = kOk;  // LastStatus() after LoadHeader
  Status textStatus = kOk;    // LastStatus() after the text was read
  std::string from, to, subject, date, time;
  util::FidoAddr orig, dest;
  std::int32_t replyTo = 0, seeAlso = 0, nextSeeAlso = 0;
  std::uint16_t cost = 0;
  std::uint32_t flags = 0;      // MessageFlag bits
  std::string text;             // every NextChar after LoadText
  std::vector<WalkLine> lines;  // every ReadLine(width) after LoadText again
};

struct WalkBounds {
  // A walk stops after visiting this many messages (summary.stopped).
  std::size_t messages = 100000;
  // A text longer than these is a text that never ends (summary.problem).
  std::size_t charsPerText = 1 << 24;
  std::size_t linesPerText = 1 << 20;
};

struct WalkOptions {
  WalkBounds bounds;
  std::uint16_t lineWidth = 80;
  // Also walk back from the last message the forward walk found.
  bool backward = true;
  // Also run the addressed-to scan for these names ("" for name1: the
  // first message's ToName).
  bool addressedTo = true;
  std::string name1, name2 = "Sysop";
  // Also read the counters (messageCount, highestNumber, lastRead).
  bool counters = true;
  // Check that a remembered position leads where GoNext led and that the
  // backward walk visits the forward walk's messages.
  bool checkPositions = true;
};

struct WalkSummary {
  // The forward walk from GoFirst(0) (the first message), in order.
  std::vector<MessageFields> messages;
  // Positions the backward walk visited, from the last message the forward
  // walk found down.
  std::vector<std::int32_t> backward;
  // Positions the addressed-to scan found.
  std::vector<std::int32_t> addressedTo;
  std::int32_t messageCount = 0;   // MessageCount()
  std::int32_t highestNumber = 0;  // HighestNumber()
  std::int32_t lastRead = 0;       // LastRead(0)
  // A walk reached bounds.messages.
  bool stopped = false;
  // The first promise of the interface that did not hold ("" for none): a
  // walk that stands still, a text that never ends, a line too wide or
  // holding code 0, 10, 13 or 141, a remembered position that leads
  // elsewhere, a backward walk that visits other messages than the forward
  // one.
  std::string problem;

  std::size_t count() const { return messages.size(); }
  std::vector<std::int32_t> Numbers() const;
  std::vector<std::int32_t> Positions() const;
};

// Walks the open area every way a caller can: forwards from GoFirst(0)
// loading every header and text (each text read twice: by NextChar and by
// ReadLine), backwards, the addressed-to scan and the counters. Every walk
// stops after the bounds, so a broken area cannot make it loop forever.
WalkSummary WalkWholeArea(msgbase::MsgBase& base,
                          const WalkOptions& options = {});

// Opens the area string (through the factory) and walks it; nullopt when it
// does not open. The area is closed again.
std::optional<WalkSummary> WalkAreaString(const std::string& areaSpec,
                                          const WalkOptions& options = {});

// Says whether a field of a damaged message that is not what PrefixMismatch
// asks for is right all the same (e.g. a format where a later part of the
// header overrides an earlier one, cut before the later part). `field` is
// "number", "from", "to", "subject", "orig", "dest" or "text".
using FieldAllowance =
    std::function<bool(const MessageFields& got, const MessageFields& truth,
                       std::string_view field)>;

// "" when `damaged` reads as a prefix of `truth`: its walks ended without a
// problem; each of its messages stands at a position of a message of
// `truth`; its number is that message's or 0 (header unreadable); names and
// subject are prefixes of that message's; addresses are its own or empty;
// and the text, taken as its control lines (code 1 first) and its other
// lines apart, holds in each a prefix of the truth's lines (all equal but
// the last, which may be cut). A field `allow` accepts passes. Else what
// differs first.
std::string PrefixMismatch(const WalkSummary& damaged, const WalkSummary& truth,
                           const FieldAllowance& allow = nullptr);
// "" when the two messages agree in every field, else the first that
// differs.
std::string FieldsMismatch(const MessageFields& got, const MessageFields& want);

// --- Damaged copies of an area ---

// The area string for an area whose files lie in `dir`, e.g.
//   [](const std::string& dir) { return "J" + dir + "/area"; }
using AreaSpecFor = std::function<std::string(const std::string& dir)>;

// Messages the forward walk found in a copy, or -1 when it did not open.
using WalkCount = int;

struct CutSweep {
  // counts[file][length]: the forward walk of the copy with `file` cut to
  // `length` bytes (the others whole).
  std::map<std::string, std::vector<WalkCount>> counts;
  // Every check that did not hold, one text each ("file at length: ...").
  std::vector<std::string> failures;
};

// An intact area (the files of one directory) and damaged copies of it,
// each written fresh into a scratch directory, opened through the factory,
// walked and removed again.
class AreaDamage {
 public:
  AreaDamage(const std::string& areaDir, AreaSpecFor specFor,
             WalkOptions options = {}, FieldAllowance allow = nullptr);

  // "" when the intact area was read and walked without a problem; else
  // why not (then nothing else here means anything).
  const std::string& setupFailure() const { return setupFailure_; }
  const AreaFiles& files() const { return files_; }
  const WalkSummary& truth() const { return truth_; }

  // Writes `files` as a fresh copy, opens and walks it; nullopt when it
  // does not open.
  std::optional<WalkSummary> Walk(const AreaFiles& files);

  // Cuts each of `names` (every file of the area when empty), one at a
  // time, at every length from its size down to 0, and checks each walk:
  // PrefixMismatch against the intact area (with the allowance given
  // above), and a count that never rises
  // as the file shrinks (a copy that does not open counts -1).
  CutSweep CutEveryFile(const std::vector<std::string>& names = {});

  // A file and the number of messages its area must give with the file
  // cut to each length (-1: the area does not open).
  struct CutExpectation {
    std::string file;
    std::function<WalkCount(std::size_t length)> count;
  };
  // CutEveryFile of these files, each count also checked against its
  // expectation.
  CutSweep CutEveryFile(const std::vector<CutExpectation>& expectations);

  // Bytes of the area that belong to one message (or to all of them).
  struct Region {
    std::string file;
    std::size_t from = 0, to = 0;  // [from, to) of the file
    // The index in truth().messages of the message these bytes are part
    // of; -1 for bytes that concern the whole area (an info block).
    int message = -1;
  };
  // For each region, `rounds` copies with one to eight bytes inside it
  // changed at random (the same for the same `seed`), each walked. Every
  // check that did not hold, one text each: a walk that reports a problem
  // or does not end, more messages than the intact area has, and for a
  // region of one message a copy that does not open or another message
  // missing or not read exactly as in the intact area.
  std::vector<std::string> ChangeAtRandom(const std::vector<Region>& regions,
                                          int rounds, std::uint32_t seed);

 private:
  AreaSpecFor specFor_;
  WalkOptions options_;
  FieldAllowance allow_;
  ScratchDir scratch_;
  AreaFiles files_;
  WalkSummary truth_;
  std::string setupFailure_;
  int copies_ = 0;
};

}  // namespace kelmar::testing

#endif  // KELMAR_TESTING_TEST_KIT_H_
