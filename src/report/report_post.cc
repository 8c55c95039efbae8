/*
 * Turns a finished report into one or more messages and saves them into a message area.
 * PreparePost comes first: it checks the options and leaves the area's object in run.postTarget.
 * WriteReportKept then writes the report and keeps its bytes in run.reportText. PostReport splits
 * those bytes into lines, has PostTexts put control lines, tearline and origin line around them,
 * and saves the texts under one hold of the lock. The three work through the shared RunState, so
 * PostReport needs the other two to have succeeded before it.
 */
#include "report/report_post.h"

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

#include "fileio/env.h"
#include "fileio/env_stream.h"
#include "kelmar/msgbase/area_format.h"
#include "kelmar/util/dates.h"
#include "report/report_writer.h"
#include "util/strings.h"

namespace kelmar::report {

namespace {

constexpr char kPostFrom[] = "KELMAR";
constexpr char kPostTo[] = "All";
constexpr char kSubjectStart[] = "Statistics ";
constexpr std::uint8_t kEchoMail = 1;  // the mail kind of echomail
// The shortest subject field of the formats (*.MSG: 72 bytes with the
// terminating zero); a part's number is kept within it.
constexpr std::size_t kSubjectRoom = 71;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number in 0..65535 from text[*pos] on; *pos moves past it.
bool ReadPart(const std::string& text, std::size_t* pos, std::uint16_t* out) {
  // Wider than the result, so that the range check sees the real value: at most 65535 * 10 + 9 is
  // reached before the loop gives up.
  std::uint32_t value = 0;
  const std::size_t start = *pos;
  while (*pos < text.size() && IsDigit(text[*pos])) {
    value = value * 10 + static_cast<std::uint32_t>(text[*pos] - '0');
    if (value > 0xFFFF) return false;
    ++*pos;
  }
  *out = static_cast<std::uint16_t>(value);
  // Without a digit there is no number, which is how "2:280/1." fails at its point.
  return *pos > start;
}

// Moves *pos only on a match, so a caller can also use it to try for an optional character.
bool ReadChar(const std::string& text, std::size_t* pos, char c) {
  if (*pos >= text.size() || text[*pos] != c) return false;
  ++*pos;
  return true;
}

std::string Hex8(std::uint32_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(8, '0');
  // Fills the digits from the right, lowest four bits first: 15 gives "0000000f". The index is
  // signed so that the loop can end below 0.
  for (int i = 7; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    value >>= 4;
  }
  return text;
}

// The report's lines without their CR LF.
std::vector<std::string> ReportLinesOf(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Empty lines are kept, but a line end at the very end adds none: "a\r\n\r\nb\r\n" gives "a", ""
  // and "b". A last line without a line end counts as well.
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

void PostFailed(Console& console, const std::string& area,
                const std::string& what, Status status) {
  console.ErrorLine("Unable to post the report to message base " + area + ".");
  console.ErrorLine("Area \"" + area + "\": " + what + " (status " +
                    util::NumberToText(status) + ": " + StatusText(status) +
                    ").");
}

}  // namespace

// Parses into a local address and copies it out only at the end, so *addr is unchanged when the
// text is refused.
bool ParsePostAddress(const std::string& text, util::FidoAddr* addr) {
  util::FidoAddr a;
  std::size_t pos = 0;
  if (!ReadPart(text, &pos, &a.zone) || !ReadChar(text, &pos, ':') ||
      !ReadPart(text, &pos, &a.net) || !ReadChar(text, &pos, '/') ||
      !ReadPart(text, &pos, &a.node)) {
    return false;
  }
  // The point may be missing, but once the dot is there a number must follow.
  if (ReadChar(text, &pos, '.') && !ReadPart(text, &pos, &a.point)) {
    return false;
  }
  // Text left over, such as the "@fidonet" of a domain, refuses the address.
  if (pos != text.size() || a.zone == 0) return false;
  *addr = a;
  return true;
}

std::string AreaNameOf(const std::string& areaString) {
  std::string text = msgbase::AreaTextOf(areaString);
  // A format of several boards in a base: the board number.
  const msgbase::AreaFormat* format = msgbase::FormatOf(areaString);
  // The board number passes through a number and back to lose its leading zeros: "042" becomes
  // "42".
  if (format != nullptr && format->board.digits != 0) {
    return util::NumberToText(
        util::TextToNumber(text.substr(0, format->board.digits)));
  }
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // The loop above leaves at least one character, so a path of slashes alone stays "/" and is
  // returned as it is instead of as an empty name.
  const std::size_t slash = text.rfind('/');
  return slash == std::string::npos || text.size() == 1
             ? text
             : text.substr(slash + 1);
}

std::size_t TextLimitOf(const std::string& areaString) {
  const msgbase::AreaFormat* format = msgbase::FormatOf(areaString);
  return format != nullptr ? format->textLimit : 0;
}

std::vector<std::string> PostTexts(const std::vector<std::string>& lines,
                                   const std::string& address,
                                   std::uint32_t serial, bool utf8,
                                   std::size_t limit) {
  // Everything but the report's lines, with the serial's 8 digits.
  const std::string start = std::string("\x01MSGID: ") + address + " ";
  std::string kludgeTail = std::string("\r\x01PID: KELMAR ") + kVersion + "\r";
  // The literal is split after \x01 because C is a hexadecimal digit and would otherwise be read
  // as part of the escape.
  if (utf8)
    kludgeTail +=
        "\x01"
        "CHRS: UTF-8 4\r";
  const std::string end = std::string("--- KELMAR ") + kVersion +
                          "\r * Origin: KELMAR statistics (" + address + ")\r";
  // Measured with the actual address and the CHRS line if there is one; the 8 stands for the
  // digits of Hex8. For address "1:2/3", version 2.1 and UTF-8 it is 14 + 8 + 33 + 52 = 107, so a
  // limit of 142 leaves room for 35 characters.
  const std::size_t overhead =
      start.size() + 8 + kludgeTail.size() + end.size();
  // Room for the report's lines in one message, each with its CR.
  const std::size_t room =
      limit == 0 ? 0 : (limit > overhead + 1 ? limit - overhead : 1);

  // Starting with one empty body makes a report without lines still give one message.
  std::vector<std::string> bodies(1);
  for (const std::string& line : lines) {
    std::string piece = line;
    // Room 0 means no limit. A longer line is cut so that it and its CR just fill a message.
    if (room != 0 && piece.size() + 1 > room) piece.resize(room - 1);
    // A body that is filled exactly is still accepted: with room 35, five lines of 7 characters,
    // CR included, stay together and the sixth opens the next body.
    if (room != 0 && !bodies.back().empty() &&
        bodies.back().size() + piece.size() + 1 > room) {
      bodies.emplace_back();
    }
    bodies.back() += piece;
    bodies.back() += '\r';
  }
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    // The unsigned sum wraps around, so after ffffffff comes 00000000.
    texts.push_back(start + Hex8(serial + static_cast<std::uint32_t>(i)) +
                    kludgeTail + bodies[i] + end);
  }
  return texts;
}

std::string PostSubject(const std::string& areaName, std::size_t part,
                        std::size_t parts) {
  // A single message has no part number, and its subject is not shortened here.
  if (parts <= 1) return kSubjectStart + areaName;
  const std::string number =
      " (" + util::NumberToText(static_cast<std::int32_t>(part)) + "/" +
      util::NumberToText(static_cast<std::int32_t>(parts)) + ")";
  std::string subject = kSubjectStart + areaName;
  // The area name gives way and the number stays whole: 11 + 80 characters with " (12/12)" are cut
  // to 63 + 8 = 71.
  if (subject.size() + number.size() > kSubjectRoom) {
    subject.resize(kSubjectRoom - number.size());
  }
  return subject + number;
}

int PreparePost(RunState& run, Console& console,
                const AreaCreator& createArea) {
  const bool posting = run.postGiven;
  // An address that was given is checked even without /P, so a mistyped /O is refused in either
  // case.
  if (run.postAddressGiven &&
      !ParsePostAddress(run.postAddress, &run.postAddr)) {
    console.ErrorLine("-O parameter incorrect, not an address.");
    console.ErrorLine("\"" + run.postAddress +
                      "\" is not zone:net/node or zone:net/node.point, "
                      "example: -O2:280/1");
    return kExitBadOption;
  }
  if (!posting) return kExitOk;
  if (run.postArea.empty()) {
    console.ErrorLine("-P parameter incorrect, no area string.");
    console.ErrorLine("example: -PJ/var/spool/fido/jam/stats -O2:280/1");
    return kExitBadOption;
  }
  if (!run.postAddressGiven) {
    console.ErrorLine("-P parameter incorrect, no -O address given.");
    console.ErrorLine(
        "A posted report needs the address of its origin line, example: "
        "-P" +
        run.postArea + " -O2:280/1");
    return kExitBadOption;
  }
  // A false answer and an empty handle both count as a refusal; the reset makes sure that no
  // object stays behind in the run state.
  if (!createArea(run.postTarget, run.postArea) || !run.postTarget) {
    run.postTarget.reset();
    console.ErrorLine("-P parameter incorrect, not an area string.");
    console.ErrorLine("\"" + run.postArea +
                      "\" names no message base KELMAR can write.");
    return kExitBadOption;
  }
  return kExitOk;
}

// The report goes to the temporary stream, is read back into memory and only then copied to `out`.
// A failure before the copy therefore leaves `out` without a single byte, and `out` itself need
// not be readable.
bool WriteReportKept(RunState& run, std::FILE* out, Console& console) {
  fileio::Env* env = fileio::CurrentEnv();
  int fd = -1;
  errno = 0;
  if (const Status status = env->OpenAnonymousTemp(&fd); status != kOk) {
    errno = fileio::ErrorNumberOf(status);
    return false;
  }
  std::FILE* kept = fileio::OpenEnvStream(env, fd, "w+b");
  if (kept == nullptr) return false;
  // The stream changes from writing to reading here, which C allows only after a flush or a seek.
  // The chain stops at the first step that fails.
  bool written = WriteReport(run, kept, console) && std::fflush(kept) == 0 &&
                 std::fseek(kept, 0, SEEK_SET) == 0;
  std::string bytes;
  char buffer[8192];
  while (written) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, kept);
    bytes.append(buffer, n);
    // A short read means the end or an error, and ferror tells which. A report of exactly 8192
    // bytes ends with a second read of 0 bytes.
    if (n < sizeof buffer) {
      written = std::ferror(kept) == 0;
      break;
    }
  }
  std::fclose(kept);
  if (!written) return false;
  if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
    return false;
  }
  run.reportText = std::move(bytes);
  return true;
}

// Keeps the first failure as the result: later steps still give back the lock and close the area,
// but their status counts only when nothing failed before.
int PostReport(RunState& run, Console& console) {
  const std::string& shown = run.postArea;
  const std::vector<std::string> lines = ReportLinesOf(run.reportText);
  const std::string firstArea = run.areaPath;
  const std::string address = util::AddrToText(run.postAddr);
  std::random_device random;
  const std::uint32_t serial = static_cast<std::uint32_t>(random());
  // The texts are finished before the area is opened, so the lock is not held while they are made.
  const std::vector<std::string> texts = PostTexts(
      lines, address, serial, run.utf8Report, TextLimitOf(run.postArea));

  msgbase::MsgBase& area = *run.postTarget;
  const Status opened = area.OpenArea();
  if (opened != kOk) {
    PostFailed(console, shown, "the area does not open", opened);
    return kExitPost;
  }
  // Every part under one hold of the update lock, so that they stand
  // together; *.MSG has none and needs none.
  const bool locked = area.LockArea();
  if (!locked && area.LastStatus() != kNoUpdateLock) {
    // The status is read before UnlockArea and CloseArea, which could replace it. UnlockArea is
    // called after a refused lock too, so that the calls stay in pairs.
    const Status status = area.LastStatus();
    area.UnlockArea();
    area.CloseArea();
    PostFailed(console, shown, "the update lock cannot be had", status);
    return kExitPost;
  }
  // Read once, so that the parts of one report carry the same date and time.
  const util::DateTimeRec now = fileio::CurrentDateTime();
  const std::string date = util::DateTextOf(now);
  const std::string time = util::TimeTextOf(now);
  const std::string name = AreaNameOf(firstArea);
  Status failed = kOk;
  std::size_t saved = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    area.BeginNewMessage();
    area.SetFromName(kPostFrom);
    area.SetToName(kPostTo);
    area.SetSubject(PostSubject(name, i + 1, texts.size()));
    area.SetDateText(date);
    area.SetTimeText(time);
    area.SetLocalFlag(true);
    area.SetMailKind(kEchoMail);
    area.SetOrigAddr(run.postAddr);
    // The control lines through PutKludgeLine, where formats that keep
    // them apart from the text take them.
    const std::string& text = texts[i];
    std::size_t pos = 0;
    // Takes off the control lines at the front, each passed on with its code 1 but without its CR;
    // pos then stands at the first report line.
    while (pos < text.size() && text[pos] == '\x01') {
      const std::size_t cr = text.find('\r', pos);
      if (cr == std::string::npos) break;  // PostTexts ends every line
      area.PutKludgeLine(text.substr(pos, cr - pos));
      pos = cr + 1;
    }
    area.PutText(text.substr(pos));
    failed = area.SaveMessage();
    if (failed != kOk) break;
    ++saved;
  }
  // The one UnlockArea that matches the LockArea, whatever it answered.
  if (!area.UnlockArea() && locked && failed == kOk) {
    failed = area.LastStatus();
  }
  const Status closed = area.CloseArea();
  if (failed == kOk && closed != kOk) failed = closed;
  if (failed != kOk) {
    const std::string what =
        texts.size() > 1
            ? "message " +
                  util::NumberToText(static_cast<std::int32_t>(saved + 1)) +
                  " of " +
                  util::NumberToText(static_cast<std::int32_t>(texts.size())) +
                  " not saved, the ones before are posted"
            : "the message was not saved";
    PostFailed(console, shown, what, failed);
    return kExitPost;
  }
  console.WriteGiven(
      "Report posted to " + shown + " as " +
      util::NumberToText(static_cast<std::int32_t>(texts.size())) +
      (texts.size() > 1 ? " messages." : " message."));
  console.EndLine();
  return kExitOk;
}

}  // namespace kelmar::report
