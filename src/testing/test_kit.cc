/*
 * Builds binary test files and walks message areas through msgbase::MsgBase, then checks how
 * damaged copies of an area read. ByteBuilder lays out little-endian records, and the file helpers
 * move whole directories in and out of memory as name-to-bytes maps. WalkWholeArea turns an open
 * base into a WalkSummary, with Visit filling one MessageFields per message and Note recording a
 * fault in the summary instead of failing a test. AreaDamage keeps the intact files and their walk
 * as the truth, writes altered copies into its ScratchDir, walks them and compares. A failure in
 * its constructor is kept and reported by the sweeps in place of results.
 */
#include "testing/test_kit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <utility>

#include "fileio/env.h"
#include "fileio/file_access.h"
#include "kelmar/msgbase/area_factory.h"

namespace kelmar::testing {

namespace fs = std::filesystem;

// --- ScratchDir ---

bool ScratchDir::Create(std::string_view prefix, std::string* error) {
  const char* base = std::getenv("TMPDIR");
  // An unset and an empty TMPDIR both fall back to /tmp; an empty one would otherwise put the
  // directory straight under the root.
  std::string tmpl = (base != nullptr && base[0] != '\0') ? base : "/tmp";
  tmpl += "/";
  tmpl += prefix;
  tmpl += "XXXXXX";
  // mkdtemp rewrites the X's in place, so it needs a writable, zero-terminated buffer; tmpl keeps
  // the pattern for the error message.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) {
    if (error != nullptr) {
      *error = "mkdtemp(" + tmpl + "): " + std::strerror(errno);
    }
    return false;
  }
  // Set on success alone, so an empty path_ tells the destructor and Clear that there is nothing
  // to remove.
  path_ = buf.data();
  return true;
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  // Tests may leave read-only files and directories behind; make them
  // removable first.
  std::error_code ec;
  // A directory is handled when the iterator reaches it, before increment descends into it, so the
  // owner's rights are there in time for listing its contents.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory follows symbolic links and so would the permission change; links are passed
    // over so that targets outside the tree keep their modes.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add,
                      ec);
    }
  }
  // The iterator yields entries below path_ but not path_ itself, which needs the same rights
  // before its entries can be removed.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string ScratchDir::Join(const std::string& name) const {
  return path_ + "/" + name;
}

// Empties the directory but keeps it, so path_ and names made with Join stay usable.
void ScratchDir::Clear() const {
  if (path_.empty()) return;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(path_, ec)) {
    fs::remove_all(entry.path(), ec);
  }
}

// Moves the directory's own modification time back one hour; the files in it keep theirs. Errors
// are ignored.
void ScratchDir::Backdate() const {
  std::error_code ec;
  fs::last_write_time(
      path_, fs::file_time_type::clock::now() - std::chrono::hours(1), ec);
}

// --- ByteBuilder ---

ByteBuilder::ByteBuilder(std::size_t size, std::uint8_t fill)
    : bytes_(size, fill) {}

// Grows but never shrinks. New bytes are zero whatever fill the constructor was given: four bytes
// of 0xFF followed by U8(6, 1) give FF FF FF FF 00 00 01.
void ByteBuilder::Reserve(std::size_t end) {
  if (bytes_.size() < end) bytes_.resize(end, 0);
}

// Like the other setters it grows the buffer as needed, overwrites what is there and returns the
// builder for chaining.
ByteBuilder& ByteBuilder::U8(std::size_t offset, std::uint8_t value) {
  Reserve(offset + 1);
  bytes_[offset] = value;
  return *this;
}

// Low byte first, whatever the host's byte order: 0x1234 at offset 10 puts 0x34 at 10 and 0x12 at
// 11.
ByteBuilder& ByteBuilder::U16(std::size_t offset, std::uint16_t value) {
  Reserve(offset + 2);
  bytes_[offset] = static_cast<std::uint8_t>(value & 0xFF);
  bytes_[offset + 1] = static_cast<std::uint8_t>(value >> 8);
  return *this;
}

// Low byte first as in U16: 0x11223344 is stored as 44 33 22 11.
ByteBuilder& ByteBuilder::U32(std::size_t offset, std::uint32_t value) {
  Reserve(offset + 4);
  for (std::size_t i = 0; i < 4; ++i) {
    bytes_[offset + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
  }
  return *this;
}

// Fills exactly `width` bytes. Shorter text is padded with zeros ("AB" in 4 gives 41 42 00 00);
// longer text is cut at the width and then has no terminating zero.
ByteBuilder& ByteBuilder::Str(std::size_t offset, std::string_view text,
                              std::size_t width) {
  Reserve(offset + width);
  for (std::size_t i = 0; i < width; ++i) {
    bytes_[offset + i] =
        i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0;
  }
  return *this;
}

ByteBuilder& ByteBuilder::Raw(std::size_t offset, const Bytes& bytes) {
  // Growing may move the buffer, so this has to come before the destination iterator is taken.
  Reserve(offset + bytes.size());
  std::copy(bytes.begin(), bytes.end(),
            bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
  return *this;
}

ByteBuilder& ByteBuilder::Raw(std::size_t offset, std::string_view bytes) {
  return Raw(offset, ToBytes(bytes));
}

// The offset is the size before the write, so the setter's Reserve extends the buffer by exactly
// the value's width. The other Append methods work the same way.
ByteBuilder& ByteBuilder::AppendU8(std::uint8_t value) {
  return U8(bytes_.size(), value);
}
ByteBuilder& ByteBuilder::AppendU16(std::uint16_t value) {
  return U16(bytes_.size(), value);
}
ByteBuilder& ByteBuilder::AppendU32(std::uint32_t value) {
  return U32(bytes_.size(), value);
}
ByteBuilder& ByteBuilder::AppendStr(std::string_view text, std::size_t width) {
  return Str(bytes_.size(), text, width);
}
ByteBuilder& ByteBuilder::AppendRaw(const Bytes& bytes) {
  return Raw(bytes_.size(), bytes);
}
ByteBuilder& ByteBuilder::AppendRaw(std::string_view bytes) {
  return Raw(bytes_.size(), bytes);
}

// One byte per character, embedded zeros included; a character such as '\x8D' becomes 141 even
// where char is signed.
Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// at() throws std::out_of_range, so a record shorter than a test expects stops the test there
// instead of reading past the end.
std::uint8_t U8At(const Bytes& bytes, std::size_t offset) {
  return bytes.at(offset);
}

std::uint16_t U16At(const Bytes& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes.at(offset) |
                                    (bytes.at(offset + 1) << 8));
}

// Two little-endian halves, the low one first: 44 33 22 11 reads as 0x3344 and 0x1122, giving
// 0x11223344.
std::uint32_t U32At(const Bytes& bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(U16At(bytes, offset)) |
         (static_cast<std::uint32_t>(U16At(bytes, offset + 2)) << 16);
}

// The discarded at() calls are the range check. The first throws when the last byte of the span
// lies outside; the second covers length 0, where an offset equal to the size is still allowed and
// gives "", while one beyond it throws.
std::string SpanAt(const Bytes& bytes, std::size_t offset, std::size_t length) {
  if (length > 0) (void)bytes.at(offset + length - 1);
  if (offset > bytes.size()) (void)bytes.at(offset);
  const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
  return std::string(from, from + static_cast<std::ptrdiff_t>(length));
}

// --- Plain files ---

bool WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Flushing before the state is tested lets an error in writing the buffered bytes show in the
  // result.
  return static_cast<bool>(out.flush());
}

bool WriteFileBytes(const std::string& path, std::string_view bytes) {
  return WriteFileBytes(path, ToBytes(bytes));
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives the same empty result as an empty file, so callers cannot
  // tell the two apart here.
  if (!in) return Bytes();
  return Bytes(std::istreambuf_iterator<char>(in),
               std::istreambuf_iterator<char>());
}

bool PatchFile(const std::string& path, std::int64_t offset,
               const Bytes& bytes) {
  // Neither O_CREAT nor O_TRUNC: the file must exist, and the bytes outside the patch stay. A
  // patch reaching past the end lengthens the file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok =
      ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
      static_cast<ssize_t>(bytes.size());
  // close stands first in the expression so that it runs even after a failed or short write.
  ok = (::close(fd) == 0) && ok;
  return ok;
}

// A length beyond the current size extends the file with zeros instead of cutting it.
bool CutFile(const std::string& path, std::int64_t length) {
  return ::truncate(path.c_str(), static_cast<off_t>(length)) == 0;
}

// Takes the regular files directly in `dir`, keyed by bare file name; subdirectories are left out.
// A missing directory or a file that cannot be opened gives false, and *files may then be partly
// filled.
bool ReadAreaFiles(const std::string& dir, AreaFiles* files) {
  files->clear();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    if (!in) return false;
    (*files)[entry.path().filename().string()] = Bytes(
        std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return !ec;
}

// Keys are paths relative to `dir`, such as "sub/name", so equal file names in different
// subdirectories stay apart.
bool ReadTreeFiles(const std::string& dir, AreaFiles* files) {
  files->clear();
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    if (!in) return false;
    (*files)[fs::relative(it->path(), dir).string()] = Bytes(
        std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return !ec;
}

// Replaces files of the same name and leaves others alone. It creates no directories, so a key
// with a subdirectory in it needs that directory to exist. Stops at the first failure, with the
// earlier files already written.
bool WriteAreaFiles(const std::string& dir, const AreaFiles& files) {
  for (const auto& [name, bytes] : files) {
    if (!WriteFileBytes(dir + "/" + name, bytes)) return false;
  }
  return true;
}

// --- Texts ---

std::string AllChars(msgbase::MsgBase& base, std::size_t bound) {
  std::string out;
  // The end is asked for after NextChar, and the character returned by the call that met the end
  // is dropped. The bound stops a base that never reports its end; the result then has exactly
  // `bound` characters.
  while (out.size() < bound) {
    const char c = base.NextChar();
    if (base.AtTextEnd()) break;
    out += c;
  }
  return out;
}

std::vector<std::string> AllLines(msgbase::MsgBase& base, std::uint16_t width,
                                  std::size_t bound) {
  std::vector<std::string> lines;
  // Unlike AllChars this asks for the end before reading, so the last line is kept and a text
  // already at its end gives no lines.
  while (lines.size() < bound && !base.AtTextEnd()) {
    lines.push_back(base.ReadLine(width));
  }
  return lines;
}

// --- Locks of other processes ---

RangeLock ProbeRangeLock(const std::string& path, std::int64_t offset,
                         std::int64_t length) {
  // The child's answer is its exit code.
  constexpr int kExitLocked = 10;
  constexpr int kExitFree = 11;
  // The lock is asked for from a child because the question is whether another process would be
  // refused; the caller's own request could be granted over locks it holds itself.
  const pid_t pid = ::fork();
  if (pid < 0) return RangeLock::kUnknown;
  if (pid == 0) {
    // A lock taken and refused through descriptors of its own: what the
    // child inherited plays no part (it opens the file afresh).
    fileio::SetEnvForTesting(nullptr);
    fileio::DataFile file;
    file.Bind(path);
    // Codes 1 (the file did not open) and 2 (some other lock status) match neither answer and so
    // end as kUnknown in the parent.
    int code = 1;
    if (file.OpenExisting(fileio::ReadWriteDenyNone, 1) == kOk) {
      const Status s = fileio::LockRange(file, offset, length);
      // A lock that is granted needs no explicit release: it goes when the child exits, before the
      // parent has its answer.
      code = s == kLockViolation ? kExitLocked : s == kOk ? kExitFree : 2;
    }
    // _exit: no atexit handlers, no test framework teardown in the child.
    ::_exit(code);
  }
  int status = 0;
  pid_t r;
  // A signal can interrupt waitpid; without the retry the child would stay unreaped and its answer
  // would be lost.
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r != pid || !WIFEXITED(status)) return RangeLock::kUnknown;
  switch (WEXITSTATUS(status)) {
    case kExitLocked:
      return RangeLock::kLocked;
    case kExitFree:
      return RangeLock::kFree;
    default:
      return RangeLock::kUnknown;
  }
}

// --- Walking a whole area ---

std::vector<std::int32_t> WalkSummary::Numbers() const {
  std::vector<std::int32_t> out;
  for (const MessageFields& m : messages) out.push_back(m.number);
  return out;
}

// In the order of the forward walk, which WalkWholeArea relies on when it reverses the list to
// check the backward walk.
std::vector<std::int32_t> WalkSummary::Positions() const {
  std::vector<std::int32_t> out;
  for (const MessageFields& m : messages) out.push_back(m.position);
  return out;
}

namespace {

// Keeps the first problem, since later ones may merely follow from it.
void Note(WalkSummary& summary, const std::string& problem) {
  if (summary.problem.empty()) summary.problem = problem;
}

// The promises every ReadLine keeps: no wider than asked (nor than the
// widest line), no line ends or zeros inside.
const char* LineFault(const std::string& line, std::uint16_t width) {
  const std::size_t widest =
      width < msgbase::kMaxLineWidth ? width : msgbase::kMaxLineWidth;
  if (line.size() > widest) return "ReadLine returned a line too wide";
  for (char c : line) {
    // Where char is signed, 0x8D is negative and would never equal the constant; the cast makes
    // the comparison work on codes 0 to 255.
    const auto code = static_cast<unsigned char>(c);
    if (code == 0 || code == 10 || code == 13 || code == 0x8D) {
      return "ReadLine returned a line with code 0, 10, 13 or 141";
    }
  }
  return nullptr;
}

// Asks the base about the header it has loaded, so LoadHeader must come first, as in Visit. Each
// true answer sets its bit; the order of the table does not matter.
std::uint32_t FlagsOf(msgbase::MsgBase& base) {
  const std::pair<bool, std::uint32_t> bits[] = {
      {base.IsLocal(), kMsgLocal},
      {base.IsCrash(), kMsgCrash},
      {base.IsKillSent(), kMsgKillSent},
      {base.IsSent(), kMsgSent},
      {base.IsFileAttach(), kMsgFileAttach},
      {base.IsReceiptReq(), kMsgReceiptReq},
      {base.IsAuditReq(), kMsgAuditReq},
      {base.IsReceipt(), kMsgReceipt},
      {base.IsFileReq(), kMsgFileReq},
      {base.IsReceived(), kMsgReceived},
      {base.IsPrivate(), kMsgPrivate},
      {base.IsDeleted(), kMsgDeleted},
      {base.IsEchoed(), kMsgEchoed}};
  std::uint32_t flags = 0;
  for (const auto& [on, bit] : bits) {
    if (on) flags |= bit;
  }
  return flags;
}

// Loads and reads everything of the message the walk stands on.
MessageFields Visit(msgbase::MsgBase& base, const WalkOptions& options,
                    WalkSummary& summary) {
  MessageFields m;
  m.position = base.MsgPosition();
  base.LoadHeader();
  // Read directly after LoadHeader so that it tells of that load and not of a later call.
  m.headerStatus = base.LastStatus();
  m.number = base.MsgNumber();
  m.displayNumber = base.DisplayNumber();
  m.from = base.FromName();
  m.to = base.ToName();
  m.subject = base.Subject();
  m.date = base.DateText();
  m.time = base.TimeText();
  base.OrigAddr(m.orig);
  base.DestAddr(m.dest);
  m.replyTo = base.ReplyTo();
  m.seeAlso = base.SeeAlso();
  m.nextSeeAlso = base.NextSeeAlso();
  m.cost = base.Cost();
  m.flags = FlagsOf(base);

  const WalkBounds& bounds = options.bounds;
  base.LoadText();
  m.text = AllChars(base, bounds.charsPerText);
  // AllChars stops at the bound, so reaching it counts as no end seen. A text of exactly that
  // length is reported too: charsPerText must be larger than the longest text expected.
  if (m.text.size() >= bounds.charsPerText) {
    Note(summary, "NextChar never reaches the text's end");
  }
  // The character pass has used the text up; loading it again puts the line pass at the start.
  base.LoadText();
  while (!base.AtTextEnd()) {
    if (m.lines.size() >= bounds.linesPerText) {
      Note(summary, "ReadLine never reaches the text's end");
      break;
    }
    WalkLine line;
    line.text = base.ReadLine(options.lineWidth);
    // Both answers describe the line just read, so they must be taken before the next ReadLine.
    line.wrapped = base.LastLineWrapped();
    line.atEnd = base.AtTextEnd();
    if (const char* fault = LineFault(line.text, options.lineWidth)) {
      Note(summary, fault);
    }
    // A faulty line is kept as well, so the summary still shows what was returned.
    m.lines.push_back(std::move(line));
  }
  // Taken after the line pass, so it reflects the second load and the reads that followed it.
  m.textStatus = base.LastStatus();
  return m;
}

}  // namespace

// The forward walk comes first because the others build on it: the backward walk starts from its
// last message, and the addressed-to search may borrow its first recipient. `stopped` means that a
// walk met its message bound.
WalkSummary WalkWholeArea(msgbase::MsgBase& base, const WalkOptions& options) {
  WalkSummary summary;
  const std::size_t most = options.bounds.messages;

  base.GoFirst(0);
  while (base.IsFound()) {
    // Tested with a message found but not yet visited, so an area holding exactly `most` messages
    // is not marked as stopped; one more message is.
    if (summary.messages.size() >= most) {
      summary.stopped = true;
      break;
    }
    summary.messages.push_back(Visit(base, options, summary));
    const std::int32_t position = summary.messages.back().position;
    base.GoNext();
    if (!base.IsFound()) break;
    const std::int32_t next = base.MsgPosition();
    // Catches a walk that repeats the same position at once. A longer cycle is ended by the
    // message bound.
    if (next == position) {
      Note(summary, "GoNext stays where it was");
      break;
    }
    // Done once, after the first message. When it passes, the base stands on `next` again, so the
    // main walk goes on undisturbed.
    if (summary.messages.size() == 1 && options.checkPositions) {
      // Going back to a remembered position and on again lands where the
      // first GoNext did.
      base.SetMsgPosition(position);
      base.GoNext();
      if (!base.IsFound() || base.MsgPosition() != next) {
        Note(summary, "SetMsgPosition then GoNext lands elsewhere");
        break;
      }
    }
  }

  if (options.backward && !summary.messages.empty()) {
    // The forward walk may have run off the end, so the base is put back on the last message
    // visited.
    base.SetMsgPosition(summary.messages.back().position);
    std::int32_t previous = 0;
    // `first` lets the starting position through, as `previous` holds no real position until one
    // message has been recorded.
    for (bool first = true; base.IsFound(); base.GoPrior(), first = false) {
      if (summary.backward.size() >= most) {
        summary.stopped = true;
        break;
      }
      const std::int32_t position = base.MsgPosition();
      if (!first && position == previous) {
        Note(summary, "GoPrior stays where it was");
        break;
      }
      base.LoadHeader();
      summary.backward.push_back(position);
      previous = position;
    }
    // A stopped walk leaves an incomplete list, so the two are compared only when neither hit the
    // bound. Forward positions 1, 5, 9 must come back as 9, 5, 1.
    if (!summary.stopped && options.checkPositions) {
      std::vector<std::int32_t> forward = summary.Positions();
      std::reverse(forward.begin(), forward.end());
      if (forward != summary.backward) {
        Note(summary, "the backward walk visits other messages");
      }
    }
  }

  if (options.addressedTo) {
    // With no name1 given, the recipient of the first message is used, so that the search has
    // someone to look for; an area without messages passes the empty name on.
    const std::string name1 = !options.name1.empty() || summary.messages.empty()
                                  ? options.name1
                                  : summary.messages.front().to;
    base.FirstAddressedTo(name1, options.name2);
    std::int32_t previous = 0;
    for (bool first = true; base.AddressedToFound();
         base.NextAddressedTo(), first = false) {
      if (summary.addressedTo.size() >= most) {
        summary.stopped = true;
        break;
      }
      const std::int32_t position = base.MsgPosition();
      if (!first && position == previous) {
        Note(summary, "NextAddressedTo stays where it was");
        break;
      }
      base.LoadHeader();
      summary.addressedTo.push_back(position);
      previous = position;
    }
  }

  if (options.counters) {
    summary.messageCount = base.MessageCount();
    summary.highestNumber = base.HighestNumber();
    summary.lastRead = base.LastRead(0);
  }
  return summary;
}

// nullopt means the area did not open; an area that opens but holds nothing gives a summary
// without messages. CutEveryFile depends on this difference (-1 against 0). The area is closed
// before returning, so its files can then be removed.
std::optional<WalkSummary> WalkAreaString(const std::string& areaSpec,
                                          const WalkOptions& options) {
  msgbase::MsgBaseHandle handle;
  if (!msgbase::OpenMsgArea(handle, areaSpec)) return std::nullopt;
  WalkSummary summary = WalkWholeArea(*handle, options);
  msgbase::CloseMsgArea(handle);
  return summary;
}

namespace {

// An empty part is a prefix of anything. compare clamps to the length of `whole`, so "abc" against
// "ab" comes out unequal.
bool IsPrefix(const std::string& part, const std::string& whole) {
  return whole.compare(0, part.size(), part) == 0 &&
         part.size() <= whole.size();
}

// The text's lines (at carriage returns) split into control lines and the
// others.
void SplitText(const std::string& text, std::vector<std::string>* control,
               std::vector<std::string>* other) {
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t cr = text.find('\r', from);
    // Text after the last carriage return is a line too, while a closing carriage return adds no
    // empty one: "a\r\r" gives "a" and "".
    if (cr == std::string::npos) cr = text.size();
    std::string line = text.substr(from, cr - from);
    (!line.empty() && line[0] == '\x01' ? control : other)
        ->push_back(std::move(line));
    from = cr + 1;
  }
}

// All lines equal to the truth's but the last, which may be cut.
bool LinesArePrefix(const std::vector<std::string>& part,
                    const std::vector<std::string>& whole) {
  if (part.size() > whole.size()) return false;
  for (std::size_t i = 0; i < part.size(); ++i) {
    // Lines before the last must match in full. Against {"ab", "cde", "f"}, {"ab", "c"} passes and
    // {"a", "cde"} fails.
    if (i + 1 < part.size() ? part[i] != whole[i]
                            : !IsPrefix(part[i], whole[i])) {
      return false;
    }
  }
  return true;
}

// Control lines and the others are compared apart, so their interleaving does not count. With the
// truth "\x01A\rhello\r\x01B", the text "\x01A\r\x01B\rhel" passes although it is no plain prefix.
bool TextIsPrefix(const std::string& part, const std::string& whole) {
  std::vector<std::string> partControl, partOther, wholeControl, wholeOther;
  SplitText(part, &partControl, &partOther);
  SplitText(whole, &wholeControl, &wholeOther);
  return LinesArePrefix(partControl, wholeControl) &&
         LinesArePrefix(partOther, wholeOther);
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

// Returns the first mismatch, or "" when there is none. Messages are matched by position, and
// those missing from the damaged walk are not reported. Dates, times, costs, flags and reply links
// are not compared here, unlike in FieldsMismatch.
std::string PrefixMismatch(const WalkSummary& damaged, const WalkSummary& truth,
                           const FieldAllowance& allow) {
  if (!damaged.problem.empty()) return damaged.problem;
  if (damaged.stopped) return "a walk does not end";
  // Damage may cost a message its address, so an empty one is accepted beside the true one, just
  // as number 0 is.
  const util::FidoAddr empty{};
  for (const MessageFields& m : damaged.messages) {
    const auto it = std::find_if(
        truth.messages.begin(), truth.messages.end(),
        [&](const MessageFields& t) { return t.position == m.position; });
    const std::string at = "position " + std::to_string(m.position) + ": ";
    if (it == truth.messages.end()) return at + "no such message";
    const MessageFields& t = *it;
    // `allow` is consulted only after a check has failed, and an empty one excuses nothing.
    const auto bad = [&](bool holds, std::string_view field) {
      return !holds && !(allow && allow(m, t, field));
    };
    if (bad(m.number == t.number || m.number == 0, "number")) {
      return at + "number " + std::to_string(m.number);
    }
    if (bad(IsPrefix(m.from, t.from), "from")) {
      return at + "from " + Quoted(m.from);
    }
    if (bad(IsPrefix(m.to, t.to), "to")) return at + "to " + Quoted(m.to);
    if (bad(IsPrefix(m.subject, t.subject), "subject")) {
      return at + "subject " + Quoted(m.subject);
    }
    if (bad(m.orig == t.orig || m.orig == empty, "orig")) {
      return at + "orig address";
    }
    if (bad(m.dest == t.dest || m.dest == empty, "dest")) {
      return at + "dest address";
    }
    if (bad(TextIsPrefix(m.text, t.text), "text")) {
      return at + "text " + Quoted(m.text);
    }
  }
  return "";
}

// Demands equality and names the first difference found, so the order of the tests decides what is
// reported; "" means equal.
std::string FieldsMismatch(const MessageFields& got,
                           const MessageFields& want) {
  const auto differs = [](const char* field, const std::string& g,
                          const std::string& w) {
    return std::string(field) + " " + Quoted(g) + ", not " + Quoted(w);
  };
  const auto number = [](std::int64_t n) { return std::to_string(n); };
  if (got.position != want.position) {
    return differs("position", number(got.position), number(want.position));
  }
  if (got.number != want.number) {
    return differs("number", number(got.number), number(want.number));
  }
  if (got.displayNumber != want.displayNumber) {
    return differs("display number", number(got.displayNumber),
                   number(want.displayNumber));
  }
  if (got.headerStatus != want.headerStatus) {
    return differs("header status", number(got.headerStatus),
                   number(want.headerStatus));
  }
  if (got.textStatus != want.textStatus) {
    return differs("text status", number(got.textStatus),
                   number(want.textStatus));
  }
  if (got.from != want.from) return differs("from", got.from, want.from);
  if (got.to != want.to) return differs("to", got.to, want.to);
  if (got.subject != want.subject) {
    return differs("subject", got.subject, want.subject);
  }
  if (got.date != want.date) return differs("date", got.date, want.date);
  if (got.time != want.time) return differs("time", got.time, want.time);
  if (!(got.orig == want.orig)) return "orig address";
  if (!(got.dest == want.dest)) return "dest address";
  if (got.replyTo != want.replyTo || got.seeAlso != want.seeAlso ||
      got.nextSeeAlso != want.nextSeeAlso) {
    return "reply links";
  }
  if (got.cost != want.cost) {
    return differs("cost", number(got.cost), number(want.cost));
  }
  if (got.flags != want.flags) {
    return differs("flags", number(got.flags), number(want.flags));
  }
  if (got.text != want.text) return differs("text", got.text, want.text);
  if (got.lines != want.lines) return "lines";
  return "";
}

// --- Damaged copies of an area ---

AreaDamage::AreaDamage(const std::string& areaDir, AreaSpecFor specFor,
                       WalkOptions options, FieldAllowance allow)
    : specFor_(std::move(specFor)),
      options_(std::move(options)),
      allow_(std::move(allow)) {
  // Failures are stored, not thrown, and the sweeps return them in place of results. truth_ is
  // filled only when the intact area walks without a problem.
  std::string error;
  if (!scratch_.Create("kelmar-damage-", &error)) {
    setupFailure_ = error;
    return;
  }
  if (!ReadAreaFiles(areaDir, &files_) || files_.empty()) {
    setupFailure_ = "cannot read the files of " + areaDir;
    return;
  }
  // The intact files go through the same copying and walking as the damaged ones, so a later
  // difference comes from the damage and not from the way the area was copied.
  std::optional<WalkSummary> truth = Walk(files_);
  if (!truth) {
    setupFailure_ = "the intact area does not open";
  } else if (!truth->problem.empty() || truth->stopped) {
    setupFailure_ =
        "the intact area: " +
        (truth->stopped ? std::string("a walk does not end") : truth->problem);
  } else {
    truth_ = std::move(*truth);
  }
}

std::optional<WalkSummary> AreaDamage::Walk(const AreaFiles& files) {
  // Fresh files in a fresh directory, not rewritten ones: truncating a
  // file that holds data makes some file systems flush it, which costs
  // milliseconds per copy.
  const std::string dir = scratch_.Join("copy" + std::to_string(copies_++));
  std::error_code ec;
  if (!fs::create_directory(dir, ec) || !WriteAreaFiles(dir, files)) {
    // A copy that could not be written returns nullopt too, so callers see it like an area that
    // does not open.
    fs::remove_all(dir, ec);
    return std::nullopt;
  }
  std::optional<WalkSummary> summary = WalkAreaString(specFor_(dir), options_);
  fs::remove_all(dir, ec);
  return summary;
}

// Cuts one file at a time to every length from whole to 0, the other files staying intact. An
// empty list of names means all files of the area.
CutSweep AreaDamage::CutEveryFile(const std::vector<std::string>& names) {
  CutSweep sweep;
  if (!setupFailure_.empty()) {
    sweep.failures.push_back(setupFailure_);
    return sweep;
  }
  std::vector<std::string> cut = names;
  if (cut.empty()) {
    for (const auto& entry : files_) cut.push_back(entry.first);
  }
  for (const std::string& name : cut) {
    const auto whole = files_.find(name);
    if (whole == files_.end()) {
      sweep.failures.push_back(name + ": no such file in the area");
      continue;
    }
    const std::size_t size = whole->second.size();
    std::vector<WalkCount>& counts = sweep.counts[name];
    // One entry per length, 0 to size inclusive; -1 stays where the copy did not open.
    counts.assign(size + 1, -1);
    AreaFiles copy = files_;
    // Runs from the full size down: size 3 gives 3, 2, 1, 0. Going down means counts[length + 1]
    // is already known when the comparison below needs it.
    for (std::size_t length = size + 1; length-- > 0;) {
      copy[name].assign(
          whole->second.begin(),
          whole->second.begin() + static_cast<std::ptrdiff_t>(length));
      const std::optional<WalkSummary> summary = Walk(copy);
      const std::string at = name + " at " + std::to_string(length) + ": ";
      if (summary) {
        counts[length] = static_cast<WalkCount>(summary->count());
        const std::string mismatch = PrefixMismatch(*summary, truth_, allow_);
        if (!mismatch.empty()) sweep.failures.push_back(at + mismatch);
      }
      // Losing a byte must not bring messages back. As -1 is below 0, this also reports a copy
      // that opens when the one a byte longer did not. The full length has no longer neighbour.
      if (length < size && counts[length] > counts[length + 1]) {
        sweep.failures.push_back(at + std::to_string(counts[length]) +
                                 " messages, more than one byte longer");
      }
    }
  }
  return sweep;
}

// Sweeps the named files with the overload above, then checks each count against the expectation.
// An empty list of expectations therefore still sweeps the whole area.
CutSweep AreaDamage::CutEveryFile(
    const std::vector<CutExpectation>& expectations) {
  std::vector<std::string> names;
  for (const CutExpectation& e : expectations) names.push_back(e.file);
  CutSweep sweep = CutEveryFile(names);
  for (const CutExpectation& e : expectations) {
    const auto counts = sweep.counts.find(e.file);
    // No counts exist when the setup failed or the file is not in the area; the sweep already
    // holds that failure.
    if (counts == sweep.counts.end()) continue;
    for (std::size_t length = 0; length < counts->second.size(); ++length) {
      const WalkCount want = e.count(length);
      if (counts->second[length] != want) {
        sweep.failures.push_back(e.file + " at " + std::to_string(length) +
                                 ": " + std::to_string(counts->second[length]) +
                                 " messages, not " + std::to_string(want));
      }
    }
  }
  return sweep;
}

std::vector<std::string> AreaDamage::ChangeAtRandom(
    const std::vector<Region>& regions, int rounds, std::uint32_t seed) {
  std::vector<std::string> failures;
  if (!setupFailure_.empty()) return {setupFailure_};
  // The generator's sequence is fixed by the standard, so the same seed, regions and rounds repeat
  // the same changes. Regions share it in turn: leaving one out changes the bytes drawn for those
  // after it.
  std::mt19937 rng(seed);
  const std::uint8_t interesting[] = {0x00, 0xFF, 0x80, 0x7F, 0x01, 0x0D};
  for (const Region& region : regions) {
    const auto file = files_.find(region.file);
    // Regions are half open. Refusing an empty one also keeps the modulo below from dividing by
    // zero.
    if (file == files_.end() || region.from >= region.to ||
        region.to > file->second.size()) {
      failures.push_back(region.file + ": no such region");
      continue;
    }
    for (int round = 0; round < rounds; ++round) {
      AreaFiles copy = files_;
      Bytes& bytes = copy[region.file];
      // 1 to 8 writes. They may hit the same byte twice or store the value already there, so fewer
      // bytes may really differ.
      const int changes = 1 + static_cast<int>(rng() % 8);
      for (int c = 0; c < changes; ++c) {
        // For the region [10, 14), the remainder is 0 to 3 and the offset 10 to 13.
        const std::size_t at = region.from + rng() % (region.to - region.from);
        bytes[at] = rng() % 2 ? interesting[rng() % std::size(interesting)]
                              : static_cast<std::uint8_t>(rng());
      }
      const std::string what =
          region.file + " [" + std::to_string(region.from) + ", " +
          std::to_string(region.to) + ") round " + std::to_string(round) + ": ";
      const std::optional<WalkSummary> walk = Walk(copy);
      if (!walk) {
        // A negative message marks a region that belongs to no single message; damage there may
        // keep the area from opening, while damage inside one message may not.
        if (region.message >= 0) {
          failures.push_back(what + "the area does not open");
        }
        continue;
      }
      if (!walk->problem.empty()) failures.push_back(what + walk->problem);
      if (walk->stopped) failures.push_back(what + "a walk does not end");
      // Changed bytes may lose messages but must not make more than the intact area has.
      if (walk->count() > truth_.count()) {
        failures.push_back(what + std::to_string(walk->count()) + " messages");
      }
      // Otherwise region.message is the index in truth_.messages of the message that owns the
      // region, and the others must read exactly as before.
      if (region.message < 0) continue;
      for (std::size_t k = 0; k < truth_.messages.size(); ++k) {
        if (static_cast<int>(k) == region.message) continue;
        const MessageFields& want = truth_.messages[k];
        // Looked up by position, not by index: if the damaged message drops out of the walk, the
        // indices after it shift.
        const auto got =
            std::find_if(walk->messages.begin(), walk->messages.end(),
                         [&](const MessageFields& m) {
                           return m.position == want.position;
                         });
        const std::string message = "message " + std::to_string(k) + ": ";
        if (got == walk->messages.end()) {
          failures.push_back(what + message + "missing");
        } else if (const std::string differs = FieldsMismatch(*got, want);
                   !differs.empty()) {
          failures.push_back(what + message + differs);
        }
      }
    }
  }
  return failures;
}

}  // namespace kelmar::testing
