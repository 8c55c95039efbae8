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
// Temporary files of ours: "km" and the six characters mkstemp chose.
constexpr const char* kTempPattern = "km??????";

std::int32_t HighestOf(const std::vector<MsgDirectory::Entry>& entries) {
  return entries.empty() ? 1 : std::max<std::int32_t>(1, entries.back().number);
}

bool FitsLink(std::int32_t number) {
  return number >= 0 && number <= FidoMsgBase::kMaxStoredNumber;
}

// Why the draft's file could not be had: kAccessDenied when the system
// refused (an area the caller may not write, as every format answers it),
// else this backend's code for the step.
Status DraftFailure(Status why, Status step) {
  return why == kAccessDenied ? kAccessDenied : step;
}

// What failed in the last transfer of `file` that failed (nothing when
// none did), as what stands behind `status`.
Failure Behind(Status status, fileio::BufferedFile& file) {
  Failure failure = file.error() != kOk ? file.file().failure() : Failure{};
  failure.status = status;
  return failure;
}

}  // namespace

Status FidoMsgBase::CreateArea(std::uint16_t /*maxMessages*/,
                               std::uint16_t /*keepDays*/) {
  if (fileio::MakeDirPath(state_->areaPath)) return lastStatus_ = kOk;
  return lastStatus_ =
             FailedWith(kFidoAreaNotCreated,
                        Failure{kFidoAreaNotCreated, FileOperation::kCreate,
                                state_->areaPath, 0});
}

// --- Header fields -----------------------------------------------------------

bool FidoMsgBase::SetHeaderBytes(std::size_t offset, const std::uint8_t* bytes,
                                 std::size_t count) {
  FidoState& s = *state_;
  if (offset + count > kHeaderSize) count = kHeaderSize - offset;
  if (s.draft.building) {
    std::memcpy(s.draft.header.data() + offset, bytes, count);
    lastStatus_ = kOk;
    return true;
  }
  FidoLoaded& l = s.loaded;
  if (!l.open) {
    lastStatus_ = kNoMessageLoaded;
    return false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    l.changed[offset + i] = bytes[i];
    l.changedMask.set(offset + i);
    l.unstoredMask.set(offset + i);
  }
  // Only the field's own bytes reach the file: writing back more would put
  // old bytes over what other programs changed in it meanwhile.
  lastStatus_ = StoreChanges();
  return true;
}

bool FidoMsgBase::SetHeaderWord(std::size_t offset, std::uint16_t value) {
  std::uint8_t bytes[2];
  PutU16(bytes, 0, value);
  return SetHeaderBytes(offset, bytes, 2);
}

bool FidoMsgBase::SetHeaderString(std::size_t offset, const std::string& text,
                                  std::size_t maxLength, std::size_t room) {
  // The field is zero-filled to its room: no byte of an older, longer text
  // stays behind the new one.
  std::uint8_t bytes[kHeaderSize] = {};
  const std::size_t n = std::min({text.size(), maxLength, room - 1});
  std::memcpy(bytes, text.data(), n);
  return SetHeaderBytes(offset, bytes, room);
}

bool FidoMsgBase::BeginChange() {
  const FidoState& s = *state_;
  if (!s.draft.building && !s.loaded.open) {
    lastStatus_ = kNoMessageLoaded;
    return false;
  }
  lastStatus_ = kOk;
  return true;
}

void FidoMsgBase::AfterChange(HeaderField field) {
  FidoState& s = *state_;
  const bool draft = s.draft.building;
  const msgbase::MsgHeader& v = draft ? draftHeader_ : loadedHeader_;
  switch (field) {
    case HeaderField::kFrom:
      SetHeaderString(kFromOffset, v.fromName, kMaxNameLength, kNameRoom);
      break;
    case HeaderField::kTo:
      SetHeaderString(kToOffset, v.toName, kMaxNameLength, kNameRoom);
      break;
    case HeaderField::kSubject:
      SetHeaderString(kSubjectOffset, v.subject, kMaxSubjectLength,
                      kSubjectRoom);
      break;
    case HeaderField::kCost:
      SetHeaderWord(kCostOffset, v.cost);
      break;
    // The links are 16-bit: a number they cannot hold is no link at all,
    // never a wrapped number that would point at another message (MsgBase
    // stores it as 0).
    case HeaderField::kReplyTo:
      SetHeaderWord(kReplyToOffset, static_cast<std::uint16_t>(v.replyTo));
      break;
    case HeaderField::kSeeAlso:
      SetHeaderWord(kNextReplyOffset, static_cast<std::uint16_t>(v.seeAlso));
      break;
    case HeaderField::kDate: {
      const std::string part = DatePartOfField(v.dateText);
      SetHeaderBytes(kDateOffset,
                     reinterpret_cast<const std::uint8_t*>(part.data()),
                     kDatePartLength);
      if (!draft) s.loaded.dateText = v.dateText;
      break;
    }
    case HeaderField::kTime: {
      // Five characters and ":00" with its zero fill the field to its end;
      // more would run into the destination node.
      const std::string text = v.timeText + ":00";
      SetHeaderString(kTimeTextOffset, text, text.size(),
                      kDateOffset + kDateRoom - kTimeTextOffset);
      if (!draft) s.loaded.timeText = v.timeText;
      break;
    }
    case HeaderField::kDest:
    case HeaderField::kOrig: {
      // Only the header's net and node words: zones and points travel as
      // control lines, written only into a message being built.
      const bool dest = field == HeaderField::kDest;
      const FidoAddr& addr = dest ? v.destAddr : v.origAddr;
      SetHeaderWord(dest ? kDestNetOffset : kOrigNetOffset, addr.net);
      SetHeaderWord(dest ? kDestNodeOffset : kOrigNodeOffset, addr.node);
      if (!draft) {
        FidoAddr& kept = dest ? s.loaded.destAddr : s.loaded.origAddr;
        kept.net = addr.net;
        kept.node = addr.node;
        (dest ? loadedHeader_.destAddr : loadedHeader_.origAddr) = kept;
      }
      break;
    }
    case HeaderField::kAttrs: {
      if (draft) {
        PutU16(s.draft.header.data(), kAttrOffset,
               static_cast<std::uint16_t>(msgbase::EncodeAttrs(
                   kAttrTable, v.attrs,
                   GetU16(s.draft.header.data(), kAttrOffset))));
        break;
      }
      // The bits set and cleared since the load are stored into the word
      // as the file holds it then: bits another program changed meanwhile
      // stay as it left them.
      FidoLoaded& l = s.loaded;
      const std::uint16_t shown = HeaderWordAt(kAttrOffset);
      const auto wanted = static_cast<std::uint16_t>(
          msgbase::EncodeAttrs(kAttrTable, v.attrs, shown));
      const auto set = static_cast<std::uint16_t>(wanted & ~shown);
      const auto clear = static_cast<std::uint16_t>(shown & ~wanted);
      l.attrSet = static_cast<std::uint16_t>((l.attrSet | set) & ~clear);
      l.attrClear = static_cast<std::uint16_t>((l.attrClear | clear) & ~set);
      l.attrUnstored = true;
      lastStatus_ = StoreChanges();
      break;
    }
    default:
      break;
  }
}

void FidoMsgBase::StartFreshLine() {
  const FidoDraft& d = state_->draft;
  if (d.textPos != kTextStartPos &&
      d.lastByte != static_cast<std::uint8_t>(kCarriageReturn)) {
    PutChar(kCarriageReturn);
  }
}

void FidoMsgBase::PutDraftLine(const std::string& text) {
  StartFreshLine();
  PutLine(text);
}

void FidoMsgBase::PutIntlLine() {
  PutDraftLine(std::string(1, kKludgeChar) + "INTL " +
               util::AddrToText(draftHeader_.destAddr) + " " +
               util::AddrToText(draftHeader_.origAddr));
}

void FidoMsgBase::SetDestAddr(const FidoAddr& addr) {
  MsgBase::SetDestAddr(addr);
  if (!state_->draft.building) return;
  if (addr.point != 0) {
    PutDraftLine(std::string(1, kKludgeChar) + "TOPT " +
                 util::NumberToText(addr.point));
  }
  if (draftHeader_.origAddr.zone != 0) PutIntlLine();
}

void FidoMsgBase::SetOrigAddr(const FidoAddr& addr) {
  MsgBase::SetOrigAddr(addr);
  if (!state_->draft.building) return;
  if (addr.point != 0) {
    PutDraftLine(std::string(1, kKludgeChar) + "FMPT " +
                 util::NumberToText(addr.point));
  }
  if (draftHeader_.destAddr.zone != 0) PutIntlLine();
}

// --- Text
// ----------------------------------------------------------------------

void FidoMsgBase::AppendDraft(const std::uint8_t* bytes, std::size_t count) {
  FidoDraft& d = state_->draft;
  if (!d.building) {
    lastStatus_ = kFidoNoNewMessage;
    return;
  }
  if (count == 0) return;
  if (d.inUse && d.buildStatus == kOk) {
    std::size_t done = 0;
    bool ok = d.file->SeekTo(d.textPos);
    while (ok && done < count) {
      const auto n =
          static_cast<std::uint16_t>(std::min(kWriteChunk, count - done));
      ok = d.file->WriteBytes(bytes + done, n);
      done += n;
    }
    if (!ok) {
      // The buffer could not be written back: the message on disk is
      // incomplete, and SaveMessage must not store it.
      const Status why = d.file->error();
      d.buildStatus = why != kOk ? why : kShortWrite;
      d.failure = Behind(d.buildStatus, *d.file);
    }
  }
  d.textPos += static_cast<std::int32_t>(count);
  d.lastByte = bytes[count - 1];
  lastStatus_ = DraftAnswer(d.inUse ? d.buildStatus : state_->status);
}

void FidoMsgBase::PutChar(char c) {
  const auto byte = static_cast<std::uint8_t>(c);
  AppendDraft(&byte, 1);
}

void FidoMsgBase::PutText(const std::string& text) {
  AppendDraft(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

void FidoMsgBase::PutLine(const std::string& text) {
  PutText(text);
  PutChar(kCarriageReturn);
}

// --- Building and saving
// -------------------------------------------------------

void FidoMsgBase::DiscardDraft() {
  FidoState& s = *state_;
  FidoDraft& d = s.draft;
  if (d.file->isOpen() && !d.file->Close()) {
    // A buffer that cannot be written back must not keep the object from
    // opening the next file: a fresh one takes its place, and the old one's
    // descriptor is closed as it goes.
    std::unique_ptr<fileio::BufferedFile> fresh =
        fileio::BufferedFile::Create(kMsgFileBuffer);
    if (fresh) d.file = std::move(fresh);
  }
  if (!d.tempName.empty()) {
    fileio::RemoveFile(d.tempName);
    s.directory.NoteOwnChange();
  }
  d.tempName.clear();
  d.inUse = false;
  d.building = drafting_ = false;
}

bool FidoMsgBase::OpenDraftFile() {
  FidoState& s = *state_;
  FidoDraft& d = s.draft;
  if (!s.namedTemps) {
    if (d.file->OpenUnnamedIn(s.areaPath)) return true;
    if (d.file->error() != kInvalidFunction) {
      s.status = DraftFailure(d.file->error(), kFidoTempOpenFailed);
      d.failure = Behind(s.status, *d.file);
      return false;
    }
    // This file system has no unnamed files: temporary names from now on.
    s.namedTemps = true;
  }
  // Numbers saved by others so far are taken in now; the temporary file
  // changes the directory too, which must not cost a search at the save.
  s.directory.Recent();
  Status noName = kOk;
  d.tempName = fileio::MakeTempName(s.areaPath, &noName);
  if (d.tempName.empty()) {
    s.status = DraftFailure(noName, kFidoNoTempName);
    d.failure = fileio::CallFailure(FileOperation::kCreate, s.areaPath, noName);
    d.failure.status = s.status;
    return false;
  }
  if (d.file->Open(d.tempName, fileio::ReadWriteDenyNone)) {
    s.directory.NoteOwnChange();
    return true;
  }
  s.status = DraftFailure(d.file->error(), kFidoTempOpenFailed);
  d.failure = Behind(s.status, *d.file);
  // The open may have created the file before failing.
  fileio::RemoveFile(d.tempName);
  d.tempName.clear();
  return false;
}

void FidoMsgBase::BeginNewMessage() {
  FidoState& s = *state_;
  FidoDraft& d = s.draft;
  // A message being built before is discarded; the loaded message stays
  // loaded (a reply quotes it while it is built).
  if (d.inUse || d.building) DiscardDraft();
  s.status = kOk;
  d.header.fill(0);
  d.textPos = kTextStartPos;
  d.lastByte = 0;
  draftHeader_ = msgbase::MsgHeader{};
  d.buildStatus = kOk;
  d.failure = Failure{};
  d.building = drafting_ = true;
  if (OpenDraftFile()) {
    d.inUse = true;
    // The header's room; the header itself is written by the save.
    const std::uint8_t room[kHeaderSize] = {};
    if (!d.file->SeekTo(0) || !d.file->WriteBytes(room, kHeaderSize)) {
      d.buildStatus = kShortWrite;
      d.failure = Behind(kShortWrite, *d.file);
    }
  }
  lastStatus_ = DraftAnswer(s.status);
}

Status FidoMsgBase::DraftAnswer(Status status) {
  if (status == kOk) return kOk;
  const Failure& failure = state_->draft.failure;
  return FailedWith(status, failure.status == status ? failure : Failure{});
}

Status FidoMsgBase::NameDraft(const std::string& target) {
  FidoDraft& d = state_->draft;
  if (d.tempName.empty()) {
    const Status linked = d.file->file().LinkAs(target);
    if (linked != kOk) d.failure = d.file->file().failure();
    return linked;
  }
  const Status renamed = fileio::RenameFile(d.tempName, target);
  d.failure = fileio::CallFailure(FileOperation::kRename, target, renamed);
  return renamed;
}

Status FidoMsgBase::SaveMessage() {
  FidoState& s = *state_;
  FidoDraft& d = s.draft;
  if (!d.inUse) {
    const Status why =
        d.building && s.status != kOk ? s.status : kFidoNoNewMessage;
    if (d.building) DiscardDraft();
    return lastStatus_ = DraftAnswer(why);
  }
  PutChar('\0');
  const util::DateTimeRec now = fileio::CurrentDateTime();
  // A message saved without a date is dated now.
  const util::DosDateTime nowPacked = util::CurrentPackedTime(now);
  if (draftHeader_.dateText.empty()) {
    SetDateText(util::PackedDateText(nowPacked));
  }
  if (draftHeader_.timeText.empty()) {
    SetTimeText(util::PackedTimeText(nowPacked).substr(0, 5));
  }
  PutU32(d.header.data(), kDateArrivedOffset, nowPacked);
  PutU32(d.header.data(), kDateWrittenOffset,
         util::PackDosDateTime(util::DateTimeFromTexts(draftHeader_.dateText,
                                                       draftHeader_.timeText)));
  Status result = d.buildStatus;
  if (result == kOk && (!d.file->SeekTo(0) ||
                        !d.file->WriteBytes(d.header.data(), kHeaderSize))) {
    result = kShortWrite;
    d.failure = Behind(result, *d.file);
  }
  // The file is written whole before it gets its name: a named temporary
  // file is closed, an unnamed one only written back (closing it would
  // lose it).
  if (result == kOk &&
      !(d.tempName.empty() ? d.file->FlushBuffer() : d.file->Close())) {
    result = d.file->error() != kOk ? d.file->error() : kShortWrite;
    d.failure = Behind(result, *d.file);
  }
  if (result != kOk) {
    DiscardDraft();
    return lastStatus_ = DraftAnswer(result);
  }

  // The next number after the highest in use. Naming never replaces, so a
  // number that another program has taken since the directory was read
  // fails. The listing is then out of date (a coarse clock may not have
  // shown the other program's files in the stamp), so the next number
  // comes from what the directory holds now.
  const std::vector<MsgDirectory::Entry>* entries = &s.directory.Recent();
  std::int64_t number = static_cast<std::int64_t>(HighestOf(*entries)) + 1;
  result = kFidoNoFreeNumber;
  std::string name;
  for (int tries = 0; tries < kSaveTries && number <= INT32_MAX; ++tries) {
    name = util::NumberToText(static_cast<std::int32_t>(number)) +
           kNewMsgExtension;
    const std::string target = s.areaPath + name;
    const Status named = NameDraft(target);
    if (named == kOk) {
      result = kOk;
      break;
    }
    if (named != kAccessDenied || fileio::FileSizeByName(target) < 0) {
      result = named;  // refused for another reason than a taken name
      break;
    }
    entries = &s.directory.Fresh();
    // A writer that keeps losing the race for the number after the highest
    // (another program saves faster than we read the directory) aims
    // further ahead each time; a gap in the numbers is harmless.
    const std::int64_t ahead =
        tries < 2 ? 0 : std::int64_t{tries - 1} * (tries - 1);
    number =
        std::max<std::int64_t>(number + 1, HighestOf(*entries) + 1 + ahead);
  }
  if (result != kOk) {
    DiscardDraft();
    return lastStatus_ = DraftAnswer(result);
  }
  // The temporary name is forgotten at once: a later clean-up must not
  // delete a file that has taken that name since.
  d.tempName.clear();
  if (d.file->isOpen() && !d.file->Close()) {
    // Named and whole already; only the descriptor is left to go.
    std::unique_ptr<fileio::BufferedFile> fresh =
        fileio::BufferedFile::Create(kMsgFileBuffer);
    if (fresh) d.file = std::move(fresh);
  }
  d.inUse = false;
  d.building = drafting_ = false;
  s.msgNumber = static_cast<std::int32_t>(number);
  s.directory.NoteAdded(s.msgNumber, name);
  if (s.namedTemps) SweepStaleTemps();
  lastStatus_ = kOk;
  return kOk;
}

void FidoMsgBase::SweepStaleTemps() {
  FidoState& s = *state_;
  const std::int64_t now = MsgDirectory::SystemClockNs();
  if (s.lastSweepNs != 0 && now - s.lastSweepNs < kStaleTempNs) return;
  s.lastSweepNs = now;
  // Left by saves that were killed before they renamed their file: nothing
  // else would ever remove them. A save still running has a file younger
  // than an hour.
  std::vector<fileio::FoundFile> found;
  if (fileio::FindFiles(s.areaPath, kTempPattern, kMsgSearchMask, &found) !=
      kOk) {
    return;
  }
  bool removed = false;
  for (const fileio::FoundFile& file : found) {
    if (file.isDirectory || file.name.compare(0, 2, "km") != 0) continue;
    const std::string path = s.areaPath + file.name;
    fileio::FileInfo info;
    if (fileio::StatPath(path, &info) == kOk && info.isRegular &&
        now - info.mtimeNs > kStaleTempNs) {
      removed = fileio::RemoveFile(path) == kOk || removed;
    }
  }
  if (removed) s.directory.NoteOwnChange();
}

// --- Changing a loaded message ---------------------------------------------

Status FidoMsgBase::StoreChanges() {
  FidoLoaded& l = state_->loaded;
  // The load opened the file read-only: the first change to store opens
  // it for writing, the same file whatever became of its name since.
  if (l.unstoredMask.any() || l.attrUnstored) {
    if (const Status writable = l.file.MakeWritable(); writable != kOk) {
      return writable;
    }
  }
  // Each run of changed bytes over the file as it is now: other programs'
  // changes to other fields stay.
  Status result = kOk;
  std::size_t i = 0;
  while (i < kHeaderSize) {
    if (!l.unstoredMask.test(i)) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < kHeaderSize && l.unstoredMask.test(end)) ++end;
    const Status wrote = l.file.WriteAt(static_cast<std::int64_t>(i),
                                        l.changed.data() + i, end - i);
    if (wrote == kOk) {
      for (std::size_t k = i; k < end; ++k) l.unstoredMask.reset(k);
    } else if (result == kOk) {
      result = wrote;
    }
    i = end;
  }
  if (l.attrUnstored) {
    // The attribute word as the file holds it now, with our bits changed.
    std::uint8_t word[2] = {};
    std::size_t got = 0;
    Status s = l.file.ReadAt(static_cast<std::int64_t>(kAttrOffset), word,
                             sizeof word, &got);
    if (s == kOk) {
      const std::uint16_t now = GetU16(word, 0);
      PutU16(word, 0,
             static_cast<std::uint16_t>((now | l.attrSet) & ~l.attrClear));
      s = l.file.WriteAt(static_cast<std::int64_t>(kAttrOffset), word,
                         sizeof word);
    }
    if (s == kOk) {
      l.attrUnstored = false;
    } else if (result == kOk) {
      result = s;
    }
  }
  return result;
}

void FidoMsgBase::RewriteHeader() {
  const FidoLoaded& l = state_->loaded;
  if (!l.open) {
    lastStatus_ = kNoMessageLoaded;
  } else if (!fileio::FileExists(state_->areaPath + l.name)) {
    // Deleted by another program since the load: changes would go into a
    // file that no longer has a name.
    lastStatus_ = kFidoMsgNotFound;
  } else {
    lastStatus_ = StoreChanges();
  }
}

// --- Upkeep
// --------------------------------------------------------------------

void FidoMsgBase::DeleteMessage() {
  FidoState& s = *state_;
  CloseLoaded();
  if (s.msgNumber <= 0) {
    lastStatus_ = kNoMessageLoaded;
    return;
  }
  const MsgDirectory::Entry* entry = FindCurrent();
  lastStatus_ = kOk;
  if (entry == nullptr) return;  // already gone: nothing to report
  const std::string name = s.directory.NameOf(*entry);
  const Status removed = fileio::RemoveFile(s.areaPath + name);
  if (removed == kOk) {
    s.directory.NoteRemoved(s.msgNumber, name);
  } else if (removed == kFileNotFound) {
    s.directory.Drop(s.msgNumber, name);  // another program was first
  } else {
    lastStatus_ = removed;
  }
}

std::string FidoMsgBase::LastReadPath() const {
  return fileio::ResolveNameNoCase(state_->areaPath, kLastReadName);
}

std::int32_t FidoMsgBase::LastRead(std::int32_t userRecord) {
  lastStatus_ = kOk;
  if (userRecord < 0) return 0;
  const std::string path = LastReadPath();
  const std::int64_t offset = static_cast<std::int64_t>(userRecord) *
                              static_cast<std::int64_t>(kLastReadRecordSize);
  if (offset + static_cast<std::int64_t>(kLastReadRecordSize) >
      fileio::FileSizeByName(path)) {
    return 0;
  }
  std::uint8_t record[kLastReadRecordSize] = {};
  const Status read =
      fileio::ReadFileBlockAt(path, record, kLastReadRecordSize, offset);
  if (read != kOk) {
    lastStatus_ = read;
    return 0;
  }
  return GetU16(record, 0);
}

void FidoMsgBase::SetLastRead(std::int32_t userRecord, std::int32_t number) {
  // The records are 16-bit: a number they cannot hold is refused rather
  // than stored wrapped, which would point at another message.
  if (userRecord < 0 || !FitsLink(number)) {
    lastStatus_ = kNumberOutOfRange;
    return;
  }
  const std::string path = LastReadPath();
  const std::int64_t offset = static_cast<std::int64_t>(userRecord) *
                              static_cast<std::int64_t>(kLastReadRecordSize);
  const std::int64_t need =
      offset + static_cast<std::int64_t>(kLastReadRecordSize);
  Status result = kOk;
  if (need > fileio::FileSizeByName(path)) {
    result = fileio::ExtendFile(path, need);
  }
  std::uint8_t record[kLastReadRecordSize] = {};
  if (result == kOk) {
    result = fileio::ReadFileBlockAt(path, record, kLastReadRecordSize, offset);
  }
  if (result == kOk) {
    PutU16(record, 0, static_cast<std::uint16_t>(number));
    result =
        fileio::WriteFileBlockAt(path, record, kLastReadRecordSize, offset);
  }
  lastStatus_ = result;
}

}  // namespace kelmar::fidomsg
