// FidoMsgBase: construction, the area, the walk and reading. Writing and
// upkeep are in fido_msg_write.cc.
#include "fidomsg/fido_msg_base.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "fileio/file_access.h"
#include "util/strings.h"

namespace kelmar::fidomsg {

namespace {

constexpr std::int32_t kTextStartPos = static_cast<std::int32_t>(kTextStart);
// A window that has to move starts this far before the wanted byte, so that
// ReadLine stepping back over a word stays inside it.
constexpr std::int32_t kWindowBack = 256;

// The zone of an address word of an INTL line: the part before its ':'.
std::uint16_t ZoneOfWord(const std::string& word) {
  const std::string::size_type colon = word.find(':');
  if (colon == std::string::npos) return 0;
  return static_cast<std::uint16_t>(util::TextToNumber(word.substr(0, colon)));
}

std::string Keyword(const std::string& line) {
  return util::UpperText(util::SubText(line, 1, 4));
}

}  // namespace

FidoMsgBase::FidoMsgBase() {
  state_.reset(new (std::nothrow) FidoState);
  if (!state_) return;
  state_->msgFile = fileio::BufferedFile::Create(kMsgFileBuffer);
  state_->window.reset(new (std::nothrow) std::uint8_t[kWindowSize]);
}

FidoMsgBase::~FidoMsgBase() {
  if (!Constructed()) return;
  if (state_->msgOpen) CloseMsgFile();
  if (state_->tempInUse) DeleteTempFile();
}

bool FidoMsgBase::Constructed() const {
  return state_ && state_->msgFile && state_->window;
}

std::unique_ptr<FidoMsgBase> FidoMsgBase::Create() {
  std::unique_ptr<FidoMsgBase> base(new (std::nothrow) FidoMsgBase);
  if (base && !base->Constructed()) base.reset();
  return base;
}

// --- The area ---------------------------------------------------------------

void FidoMsgBase::SetArea(const std::string& areaText) {
  // Paths are used whole: a cut path would name another directory.
  state_->areaPath =
      util::WithDirSeparator(fileio::NormalizeSeparators(areaText));
  state_->directory.SetDir(state_->areaPath);
}

Status FidoMsgBase::OpenArea() {
  // A directory that is not there is a mistyped path, not an empty area.
  return fileio::DirExists(state_->areaPath) ? kOk : kPathNotFound;
}

Status FidoMsgBase::CloseArea() { return kOk; }

bool FidoMsgBase::AreaExists() { return fileio::DirExists(state_->areaPath); }

void FidoMsgBase::SetDefaultZone(std::uint16_t zone) {
  state_->defaultZone = zone;
}

// --- The walk ---------------------------------------------------------------

void FidoMsgBase::GoFirst(std::int32_t number) {
  state_->msgNumber = number <= 1 ? 0 : number - 1;
  GoNext();
}

void FidoMsgBase::GoNext() {
  FidoState& s = *state_;
  const std::int64_t from = std::max<std::int64_t>(
      static_cast<std::int64_t>(s.msgNumber) + 1, 1);
  s.msgNumber = from > INT32_MAX
                    ? 0
                    : MsgDirectory::NextAtOrAfter(
                          s.directory.Fresh(), static_cast<std::int32_t>(from));
}

void FidoMsgBase::GoPrior() {
  FidoState& s = *state_;
  const std::int64_t from = static_cast<std::int64_t>(s.msgNumber) - 1;
  s.msgNumber = from < 1 ? 0
                         : MsgDirectory::PriorAtOrBefore(
                               s.directory.Fresh(),
                               static_cast<std::int32_t>(from));
}

void FidoMsgBase::SetMsgPosition(std::int32_t position) {
  state_->msgNumber = position;
}

std::int32_t FidoMsgBase::HighestNumber() {
  const auto& entries = state_->directory.Fresh();
  return entries.empty() ? 1 : std::max<std::int32_t>(1, entries.back().number);
}

std::int32_t FidoMsgBase::MessageCount() {
  return MsgDirectory::CountNumbers(state_->directory.Fresh());
}

bool FidoMsgBase::IsDeleted() {
  return MsgDirectory::Find(state_->directory.Fresh(), state_->msgNumber) ==
         nullptr;
}

// --- Reading bytes ----------------------------------------------------------

bool FidoMsgBase::FillWindow(std::int32_t position) {
  FidoState& s = *state_;
  s.windowStart = position < kWindowSize ? 0 : position - kWindowBack;
  s.windowLength = 0;
  fileio::DataFile& file = s.msgFile->file();
  if (file.Seek(s.windowStart) != kOk) return false;
  std::uint32_t got = 0;
  if (!fileio::ReadBlockRetry(file, s.window.get(),
                              static_cast<std::uint32_t>(kWindowSize), &got)) {
    return false;
  }
  s.windowLength = static_cast<std::int32_t>(got);
  return true;
}

std::uint8_t FidoMsgBase::ReadByteAt(std::int32_t position) {
  FidoState& s = *state_;
  if (position < 0) return 0;
  if (s.tempInUse) {
    // The message being built: its bytes may still be in the write buffer.
    std::uint8_t byte = 0;
    std::uint16_t done = 0;
    if (!s.msgFile->SeekTo(position) || !s.msgFile->ReadBytes(&byte, 1, &done) ||
        done != 1) {
      return 0;
    }
    return byte;
  }
  if (!s.msgOpen || position >= s.fileSize) return 0;
  if (position < s.windowStart || position >= s.windowStart + s.windowLength) {
    // A file that another program has cut reads as ending there.
    if (!FillWindow(position) || position >= s.windowStart + s.windowLength) {
      return 0;
    }
  }
  return s.window[static_cast<std::size_t>(position - s.windowStart)];
}

std::uint8_t FidoMsgBase::HeaderByteAt(std::uint16_t offset) {
  return ReadByteAt(offset);
}

std::uint16_t FidoMsgBase::HeaderWordAt(std::uint16_t offset) {
  return static_cast<std::uint16_t>(
      HeaderByteAt(static_cast<std::uint16_t>(offset + 1)) * 256 +
      HeaderByteAt(offset));
}

std::string FidoMsgBase::HeaderStringAt(std::uint16_t offset,
                                        std::uint16_t maxLength) {
  std::string text;
  for (std::uint32_t i = 0; i < maxLength; ++i) {
    const std::uint8_t byte =
        HeaderByteAt(static_cast<std::uint16_t>(offset + i));
    if (byte == 0) break;
    text.push_back(static_cast<char>(byte));
  }
  return text;
}

std::string FidoMsgBase::FromName() {
  return HeaderStringAt(kFromOffset, kMaxNameLength);
}

std::string FidoMsgBase::ToName() {
  return HeaderStringAt(kToOffset, kMaxNameLength);
}

std::string FidoMsgBase::Subject() {
  return HeaderStringAt(kSubjectOffset, kMaxSubjectLength);
}

std::uint16_t FidoMsgBase::Cost() { return HeaderWordAt(kCostOffset); }

std::int32_t FidoMsgBase::ReplyTo() { return HeaderWordAt(kReplyToOffset); }

std::int32_t FidoMsgBase::SeeAlso() { return HeaderWordAt(kNextReplyOffset); }

// --- Loading ------------------------------------------------------------------

void FidoMsgBase::CloseMsgFile() {
  FidoState& s = *state_;
  if (s.msgOpen && s.msgFile->Close()) s.msgOpen = false;
}

bool FidoMsgBase::OpenMessageFile(const std::string& path) {
  FidoState& s = *state_;
  fileio::BufferedFile& file = *s.msgFile;
  // Never created: a message that another program deleted after the
  // directory search must not come back as an empty file.
  if (!s.readOnlyArea) {
    if (file.Open(path, fileio::ReadWriteDenyNone, false)) return true;
    if (fileio::LastFileError() != kAccessDenied) return false;
  }
  // The system refuses write access (an area another user owns): reading is
  // all a load needs.
  if (!file.Open(path, fileio::ReadDenyNone, false)) return false;
  s.readOnlyArea = true;
  return true;
}

void FidoMsgBase::LoadHeader() {
  FidoState& s = *state_;
  CloseMsgFile();
  if (s.tempInUse) DeleteTempFile();
  lineWrapped = false;
  s.windowStart = 0;
  s.windowLength = 0;
  s.fileSize = 0;
  s.msgName.clear();
  s.status = kOk;
  const MsgDirectory::Entry* entry =
      MsgDirectory::Find(s.directory.Fresh(), s.msgNumber);
  if (entry == nullptr) {
    s.status = kFidoMsgNotFound;
  } else if (!s.msgOpen) {
    if (OpenMessageFile(s.areaPath + entry->name)) {
      s.msgOpen = true;
      s.msgName = entry->name;
      s.fileSize = s.msgFile->SizeOnDisk();
    } else {
      const Status why = fileio::LastFileError();
      s.status = (why == kFileNotFound || why == kPathNotFound)
                     ? kFidoMsgNotFound
                     : kFidoMsgOpenFailed;
    }
  } else {
    // The previous message file would not close.
    s.status = kFidoMsgOpenFailed;
  }
  s.atEnd = false;
  s.textEnd = s.status == kOk ? s.fileSize : 0;
  s.zeroPos = 0;
  s.textStart = kTextStartPos;
  s.destAddr = util::FidoAddr{s.defaultZone, HeaderWordAt(kDestNetOffset),
                              HeaderWordAt(kDestNodeOffset), 0};
  s.origAddr = util::FidoAddr{s.defaultZone, HeaderWordAt(kOrigNetOffset),
                              HeaderWordAt(kOrigNodeOffset), 0};
  s.textPos = s.textStart;
  if (s.status != kOk) return;
  if (!ParseHeaderDate()) {
    s.dateText = kUnknownDateText;
    s.timeText = kUnknownTimeText;
  }
  ScanControlLines();
  s.textEnd = s.zeroPos;
  s.textStart = kTextStartPos;
  s.textPos = kTextStartPos;
  s.atEnd = false;
  lineWrapped = false;
}

void FidoMsgBase::ScanControlLines() {
  // Every line up to the text's terminating zero byte is examined; LF and
  // soft returns are dropped as ReadLine drops them, and only the first
  // kKludgeScanWidth characters of a line matter.
  FidoState& s = *state_;
  std::string line;
  bool zeroFound = false;
  std::int32_t p = kTextStartPos;
  while (p < s.fileSize && !zeroFound) {
    if (p < s.windowStart || p >= s.windowStart + s.windowLength) {
      if (!FillWindow(p) || p >= s.windowStart + s.windowLength) break;
    }
    const std::uint8_t* w = s.window.get();
    const std::int32_t end = std::min(s.windowStart + s.windowLength, s.fileSize);
    for (; p < end; ++p) {
      const std::uint8_t c = w[p - s.windowStart];
      if (c == 0) {
        zeroFound = true;
        break;
      }
      if (c == static_cast<std::uint8_t>(kCarriageReturn)) {
        if (!line.empty()) ParseKludgeLine(line);
        line.clear();
      } else if (c != static_cast<std::uint8_t>(kLineFeed) && c != kSoftReturn &&
                 line.size() < kKludgeScanWidth) {
        line.push_back(static_cast<char>(c));
      }
    }
  }
  if (!line.empty()) ParseKludgeLine(line);
  // A file cut by another program meanwhile ends where the reading stopped.
  s.zeroPos = zeroFound ? p : std::min(p, s.fileSize);
}

bool FidoMsgBase::ParseHeaderDate() {
  return ParseDateField(HeaderStringAt(kDateOffset, kDateRoom),
                        &state_->dateText, &state_->timeText);
}

void FidoMsgBase::ParseKludgeLine(const std::string& line) {
  std::string rest = line;
  if (!rest.empty() && rest[0] == kLineFeed) rest.erase(0, 1);
  if (!rest.empty() && rest[0] == kKludgeChar) rest.erase(0, 1);
  ParseIntlLine(rest);
  ParsePointLines(rest);
}

void FidoMsgBase::ParseIntlLine(const std::string& line) {
  if (Keyword(line) != "INTL") return;
  state_->destAddr.zone = ZoneOfWord(util::StripBoth(util::NthWord(line, 2), ' '));
  state_->origAddr.zone = ZoneOfWord(util::StripBoth(util::NthWord(line, 3), ' '));
}

void FidoMsgBase::ParsePointLines(const std::string& line) {
  const std::string keyword = Keyword(line);
  std::int32_t point = 0;
  if (keyword == "TOPT" &&
      util::TryTextToNumber(util::StripBoth(util::NthWord(line, 2), ' '),
                            &point)) {
    state_->destAddr.point = static_cast<std::uint16_t>(point);
  }
  if (keyword == "FMPT" &&
      util::TryTextToNumber(util::StripBoth(util::NthWord(line, 2), ' '),
                            &point)) {
    state_->origAddr.point = static_cast<std::uint16_t>(point);
  }
}

// --- The text -----------------------------------------------------------------

void FidoMsgBase::LoadText() {
  FidoState& s = *state_;
  s.textStart = kTextStartPos;
  s.textPos = kTextStartPos;
  s.atEnd = false;
  lineWrapped = false;
}

int FidoMsgBase::NextTextChar() {
  FidoState& s = *state_;
  std::uint8_t c = 0;
  if (s.textPos >= s.textEnd || (c = ReadByteAt(s.textPos)) == 0) {
    s.atEnd = true;
    return 0;
  }
  ++s.textPos;
  return c;
}

char FidoMsgBase::NextChar() { return static_cast<char>(NextTextChar()); }

void FidoMsgBase::SkipKludgeLead() {
  FidoState& s = *state_;
  if (ReadByteAt(s.textPos) == static_cast<std::uint8_t>(kLineFeed)) ++s.textPos;
  if (ReadByteAt(s.textPos) == static_cast<std::uint8_t>(kKludgeChar)) {
    ++s.textPos;
  }
}

// The shared reader, except that a call when the text has already ended
// marks the line as wrapped, as this backend always has.
void FidoMsgBase::ReadLineInto(std::uint16_t maxWidth, std::string& line) {
  if (state_->atEnd) {
    lineWrapped = true;
    line.clear();
    return;
  }
  MsgBase::ReadLineInto(maxWidth, line);
}

std::string_view FidoMsgBase::TextRunAhead() {
  const FidoState& s = *state_;
  if (s.tempInUse || !s.msgOpen || s.atEnd) return {};
  const std::int32_t windowEnd = s.windowStart + s.windowLength;
  if (s.textPos < s.windowStart || s.textPos >= windowEnd) return {};
  const std::int32_t end = std::min({s.textEnd, s.fileSize, windowEnd});
  if (s.textPos >= end) return {};
  // A zero byte ends the text; the reader stops the run at it.
  return {reinterpret_cast<const char*>(s.window.get()) +
              (s.textPos - s.windowStart),
          static_cast<std::size_t>(end - s.textPos)};
}

// --- Addressed-to scan -------------------------------------------------------

void FidoMsgBase::FirstAddressedTo(const std::string& name1,
                                   const std::string& name2) {
  FidoState& s = *state_;
  s.toName1 = util::UpperText(name1.substr(0, kMaxNameLength));
  s.toName2 = util::UpperText(name2.substr(0, kMaxNameLength));
  s.msgNumber = 0;
  NextAddressedTo();
}

void FidoMsgBase::NextAddressedTo() {
  FidoState& s = *state_;
  bool found = false;
  if (s.msgNumber == INT32_MAX) {
    s.msgNumber = 0;
    return;
  }
  GoFirst(s.msgNumber + 1);
  while (!found && s.msgNumber != 0) {
    LoadHeader();
    const std::string to = util::UpperText(ToName());
    found = to == s.toName2 || to == s.toName1;
    if (IsReceived()) found = false;
    if (!found) GoNext();
    if (!IsFound()) break;
  }
}

}  // namespace kelmar::fidomsg
