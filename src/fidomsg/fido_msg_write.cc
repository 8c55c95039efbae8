// FidoMsgBase: building and saving messages, changing loaded ones, deleting,
// last-read records and creating the area.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "fidomsg/fido_msg_base.h"
#include "fileio/env.h"
#include "fileio/file_access.h"
#include "kelmar/util/dates.h"
#include "util/strings.h"

namespace kelmar::fidomsg {

namespace {

constexpr std::int32_t kTextStartPos = static_cast<std::int32_t>(kTextStart);
// Largest piece handed to one write.
constexpr std::size_t kWriteChunk = 32768;

std::int32_t HighestOf(const std::vector<MsgDirectory::Entry>& entries) {
  return entries.empty() ? 1 : std::max<std::int32_t>(1, entries.back().number);
}

}  // namespace

Status FidoMsgBase::CreateArea(std::uint16_t /*maxMessages*/,
                               std::uint16_t /*keepDays*/) {
  return fileio::MakeDirPath(state_->areaPath) ? kOk : kFidoAreaNotCreated;
}

// --- Write primitives --------------------------------------------------------

void FidoMsgBase::WriteBytesAt(std::int32_t position, const std::uint8_t* bytes,
                               std::uint16_t count) {
  FidoState& s = *state_;
  if (position < 0) return;
  if (s.tempInUse) {
    if (!s.msgFile->SeekTo(position) || !s.msgFile->WriteBytes(bytes, count)) {
      // The buffer could not be written back: the message on disk is
      // incomplete, and SaveMessage must not store it.
      if (s.buildStatus == kOk) s.buildStatus = kShortWrite;
    }
    return;
  }
  if (!s.msgOpen) return;
  // A loaded message is changed in place, only at these bytes: writing back
  // a whole buffer would put old bytes over what other programs changed in
  // the file meanwhile.
  fileio::DataFile& file = s.msgFile->file();
  if (file.Seek(position) != kOk || !fileio::WriteBlockRetry(file, bytes, count)) {
    return;
  }
  const std::int64_t end = static_cast<std::int64_t>(position) + count;
  if (position >= s.windowStart && end <= s.windowStart + s.windowLength) {
    std::memcpy(s.window.get() + (position - s.windowStart), bytes, count);
  } else {
    s.windowLength = 0;
  }
  if (end > s.fileSize) s.fileSize = static_cast<std::int32_t>(end);
}

void FidoMsgBase::WriteByteAt(std::int32_t position, std::uint8_t value) {
  WriteBytesAt(position, &value, 1);
}

void FidoMsgBase::WriteWordAt(std::int32_t position, std::uint16_t value) {
  std::uint8_t bytes[2];
  PutU16(bytes, 0, value);
  WriteBytesAt(position, bytes, 2);
}

void FidoMsgBase::WriteLongAt(std::int32_t position, std::uint32_t value) {
  std::uint8_t bytes[4];
  PutU32(bytes, 0, value);
  WriteBytesAt(position, bytes, 4);
}

void FidoMsgBase::WriteStringAt(std::int32_t position, const std::string& text) {
  std::string bytes = text;
  bytes.push_back('\0');
  WriteBytesAt(position, reinterpret_cast<const std::uint8_t*>(bytes.data()),
               static_cast<std::uint16_t>(std::min<std::size_t>(bytes.size(),
                                                                UINT16_MAX)));
}

// --- Header fields -----------------------------------------------------------

void FidoMsgBase::SetFromName(const std::string& name) {
  WriteStringAt(kFromOffset, name.substr(0, kMaxNameLength));
}

void FidoMsgBase::SetToName(const std::string& name) {
  WriteStringAt(kToOffset, name.substr(0, kMaxNameLength));
}

void FidoMsgBase::SetSubject(const std::string& subject) {
  WriteStringAt(kSubjectOffset, subject.substr(0, kMaxSubjectLength));
}

void FidoMsgBase::SetCost(std::uint16_t cost) { WriteWordAt(kCostOffset, cost); }

void FidoMsgBase::SetReplyTo(std::int32_t number) {
  WriteWordAt(kReplyToOffset, static_cast<std::uint16_t>(number & 0xFFFF));
}

void FidoMsgBase::SetSeeAlso(std::int32_t number) {
  WriteWordAt(kNextReplyOffset, static_cast<std::uint16_t>(number & 0xFFFF));
}

void FidoMsgBase::SetDateText(const std::string& date) {
  state_->dateText = date.substr(0, 8);
  const std::string part = DatePartOfField(state_->dateText);
  WriteBytesAt(kDateOffset, reinterpret_cast<const std::uint8_t*>(part.data()),
               static_cast<std::uint16_t>(kDatePartLength));
}

void FidoMsgBase::SetTimeText(const std::string& time) {
  // Five characters and ":00" with its zero fill the field to its end; more
  // would run into the destination node.
  state_->timeText = time.substr(0, 5);
  WriteStringAt(kTimeTextOffset, state_->timeText + ":00");
}

void FidoMsgBase::SetAttr(std::uint16_t bit, bool on) {
  const bool high = bit > 0xFF;
  const std::int32_t offset = static_cast<std::int32_t>(kAttrOffset) + (high ? 1 : 0);
  const std::uint8_t mask = static_cast<std::uint8_t>(high ? bit >> 8 : bit);
  std::uint8_t byte = ReadByteAt(offset);
  byte = on ? static_cast<std::uint8_t>(byte | mask)
            : static_cast<std::uint8_t>(byte & ~mask);
  WriteByteAt(offset, byte);
}

void FidoMsgBase::StartFreshLine() {
  const std::int32_t pos = state_->textPos;
  if (pos != kTextStartPos &&
      ReadByteAt(pos - 1) != static_cast<std::uint8_t>(kCarriageReturn)) {
    PutChar(kCarriageReturn);
  }
}

void FidoMsgBase::PutIntlLine() {
  StartFreshLine();
  PutLine(std::string(1, kKludgeChar) + "INTL " +
          util::AddrToText(state_->destAddr) + " " +
          util::AddrToText(state_->origAddr));
}

void FidoMsgBase::SetDestAddr(const FidoAddr& addr) {
  FidoState& s = *state_;
  s.destAddr = addr;
  WriteWordAt(kDestNetOffset, addr.net);
  WriteWordAt(kDestNodeOffset, addr.node);
  if (addr.point != 0) {
    StartFreshLine();
    PutLine(std::string(1, kKludgeChar) + "TOPT " + util::NumberToText(addr.point));
  }
  if (s.origAddr.zone != 0) PutIntlLine();
}

void FidoMsgBase::SetOrigAddr(const FidoAddr& addr) {
  FidoState& s = *state_;
  s.origAddr = addr;
  WriteWordAt(kOrigNetOffset, addr.net);
  WriteWordAt(kOrigNodeOffset, addr.node);
  if (addr.point != 0) {
    StartFreshLine();
    PutLine(std::string(1, kKludgeChar) + "FMPT " + util::NumberToText(addr.point));
  }
  if (s.destAddr.zone != 0) PutIntlLine();
}

// --- Text ----------------------------------------------------------------------

void FidoMsgBase::PutChar(char c) {
  WriteByteAt(state_->textPos, static_cast<std::uint8_t>(c));
  ++state_->textPos;
}

void FidoMsgBase::PutText(const std::string& text) {
  // The same bytes as PutChar for each character, in fewer writes.
  std::size_t done = 0;
  while (done < text.size()) {
    const std::size_t n = std::min(kWriteChunk, text.size() - done);
    WriteBytesAt(state_->textPos,
                 reinterpret_cast<const std::uint8_t*>(text.data() + done),
                 static_cast<std::uint16_t>(n));
    state_->textPos += static_cast<std::int32_t>(n);
    done += n;
  }
}

void FidoMsgBase::PutLine(const std::string& text) {
  PutText(text);
  PutChar(kCarriageReturn);
}

// --- Building and saving -------------------------------------------------------

void FidoMsgBase::DeleteTempFile() {
  FidoState& s = *state_;
  if (s.msgFile->isOpen() && !s.msgFile->Close()) {
    // A buffer that cannot be written back must not keep the object from
    // opening the next file: a fresh one takes its place, and the old one's
    // descriptor is closed as it goes.
    std::unique_ptr<fileio::BufferedFile> fresh =
        fileio::BufferedFile::Create(kMsgFileBuffer);
    if (fresh) s.msgFile = std::move(fresh);
  }
  if (!s.tempName.empty()) fileio::RemoveFile(s.tempName);
  s.tempName.clear();
  s.tempInUse = false;
}

void FidoMsgBase::BeginNewMessage() {
  FidoState& s = *state_;
  s.status = kOk;
  s.buildStatus = kOk;
  s.textPos = kTextStartPos;
  s.destAddr.zone = 0;
  s.destAddr.point = 0;
  s.origAddr.zone = 0;
  s.origAddr.point = 0;
  if (s.tempInUse) {
    DeleteTempFile();
  } else {
    CloseMsgFile();
  }
  s.msgName.clear();
  s.windowLength = 0;
  s.fileSize = 0;
  // Numbers saved by others so far are taken in now; the temporary file
  // changes the directory too, which must not cost a search at the save.
  s.directory.Recent();
  s.tempName = fileio::MakeTempName(s.areaPath);
  if (s.tempName.empty()) {
    s.status = kFidoNoTempName;
    return;
  }
  if (!s.msgOpen && s.msgFile->Open(s.tempName, fileio::ReadWriteDenyNone)) {
    s.tempInUse = true;
    s.directory.NoteOwnChange();
  } else {
    s.status = kFidoTempOpenFailed;
    // The open may have created the file before failing.
    fileio::RemoveFile(s.tempName);
    s.tempName.clear();
    return;
  }
  std::uint8_t header[kHeaderSize] = {};
  WriteBytesAt(0, header, static_cast<std::uint16_t>(kHeaderSize));
}

Status FidoMsgBase::SaveMessage() {
  FidoState& s = *state_;
  if (!s.tempInUse) return s.status != kOk ? s.status : kFidoNoNewMessage;
  PutChar('\0');
  WriteLongAt(kDateArrivedOffset,
              util::CurrentPackedTime(fileio::CurrentDateTime()));
  WriteLongAt(kDateWrittenOffset,
              util::PackDosDateTime(
                  util::DateTimeFromTexts(s.dateText, s.timeText)));
  Status result = s.buildStatus;
  if (result == kOk && !s.msgFile->Close()) {
    result = fileio::LastFileError() != kOk ? fileio::LastFileError()
                                            : kShortWrite;
  }
  if (result != kOk) {
    DeleteTempFile();
    return result;
  }

  // The next number after the highest in use. A rename never replaces, so
  // a number that another program has taken since the directory was read
  // fails the rename. The listing is then out of date (a coarse clock may
  // not have shown the other program's files in the stamp), so the next
  // number comes from what the directory holds now.
  const std::vector<MsgDirectory::Entry>* entries = &s.directory.Recent();
  std::int64_t number = static_cast<std::int64_t>(HighestOf(*entries)) + 1;
  result = kFidoNoFreeNumber;
  std::string name;
  for (int tries = 0; tries < kSaveTries && number <= INT32_MAX; ++tries) {
    name = util::NumberToText(static_cast<std::int32_t>(number)) +
           kNewMsgExtension;
    const std::string target = s.areaPath + name;
    const Status renamed = fileio::RenameFile(s.tempName, target);
    if (renamed == kOk) {
      result = kOk;
      break;
    }
    if (renamed != kAccessDenied || fileio::FileSizeByName(target) < 0) {
      result = renamed;  // refused for another reason than a taken name
      break;
    }
    entries = &s.directory.Fresh();
    // A writer that keeps losing the race for the number after the highest
    // (another program saves faster than we read the directory) aims
    // further ahead each time; a gap in the numbers is harmless.
    const std::int64_t ahead = tries < 2 ? 0 : std::int64_t{tries - 1} * (tries - 1);
    number = std::max<std::int64_t>(number + 1, HighestOf(*entries) + 1 + ahead);
  }
  if (result != kOk) {
    DeleteTempFile();
    return result;
  }
  // The temporary name is forgotten at once: a later clean-up must not
  // delete a file that has taken that name since.
  s.tempName.clear();
  s.tempInUse = false;
  s.msgNumber = static_cast<std::int32_t>(number);
  s.directory.NoteAdded(s.msgNumber, name);
  return kOk;
}

// --- Upkeep --------------------------------------------------------------------

void FidoMsgBase::DeleteMessage() {
  FidoState& s = *state_;
  CloseMsgFile();
  const MsgDirectory::Entry* entry =
      MsgDirectory::Find(s.directory.Fresh(), s.msgNumber);
  if (entry == nullptr) return;  // already gone: nothing to report
  const std::string name = entry->name;
  // A failure (another program deleted it, or holds it) is not reported.
  if (fileio::RemoveFile(s.areaPath + name) == kOk) {
    s.directory.NoteRemoved(s.msgNumber, name);
  }
}

std::string FidoMsgBase::LastReadPath() const {
  return fileio::ResolveNameNoCase(state_->areaPath, kLastReadName);
}

std::int32_t FidoMsgBase::LastRead(std::int32_t userRecord) {
  if (userRecord < 0) return 0;
  const std::string path = LastReadPath();
  const std::int64_t offset = static_cast<std::int64_t>(userRecord) *
                              static_cast<std::int64_t>(kLastReadRecordSize);
  if (offset + static_cast<std::int64_t>(kLastReadRecordSize) >
      fileio::FileSizeByName(path)) {
    return 0;
  }
  std::uint8_t record[kLastReadRecordSize] = {};
  if (fileio::ReadFileBlockAt(path, record, kLastReadRecordSize, offset) != kOk) {
    return 0;
  }
  return GetU16(record, 0);
}

void FidoMsgBase::SetLastRead(std::int32_t userRecord, std::int32_t number) {
  if (userRecord < 0) return;
  const std::string path = LastReadPath();
  const std::int64_t offset = static_cast<std::int64_t>(userRecord) *
                              static_cast<std::int64_t>(kLastReadRecordSize);
  const std::int64_t need = offset + static_cast<std::int64_t>(kLastReadRecordSize);
  if (need > fileio::FileSizeByName(path)) fileio::ExtendFile(path, need);
  std::uint8_t record[kLastReadRecordSize] = {};
  if (fileio::ReadFileBlockAt(path, record, kLastReadRecordSize, offset) != kOk) {
    return;
  }
  PutU16(record, 0, static_cast<std::uint16_t>(number & 0xFFFF));
  fileio::WriteFileBlockAt(path, record, kLastReadRecordSize, offset);
}

}  // namespace kelmar::fidomsg
