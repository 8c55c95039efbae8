// HudsonMsgBase: the update lock, building and saving messages, rewriting
// and deleting and the last-read file.
#include <algorithm>
#include <cstring>
#include <vector>

#include "hudson/hudson_msg_base.h"
#include "kelmar/util/dates.h"
#include "util/byte_order.h"
#include "util/strings.h"

namespace kelmar::hudson {

using fileio::DataFile;

namespace {

constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;
constexpr char kSoftReturn = static_cast<char>(0x8D);
constexpr char kKludgeMark = 1;

std::uint16_t LowWord(std::int32_t value) {
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(value));
}

// The size of an open file in its records, or -1.
std::int64_t RecordsOf(DataFile& file) {
  std::int64_t records = 0;
  return file.Size(&records) == kOk ? records : -1;
}

// Cuts an open file back to `records` records.
void CutBack(DataFile& file, std::int64_t records) {
  if (records >= 0 && file.Seek(records) == kOk) file.Truncate();
}

}  // namespace

// --- The update lock
// ----------------------------------------------------------

Status HudsonMsgBase::TakeUpdateLock() {
  // A base the caller may only read (opened read-only) cannot be changed:
  // no lock is tried, and the answer says why.
  if (infoFile_.readOnly()) return kAccessDenied;
  Status status =
      fileio::LockRangeRetry(infoFile_, kUpdateLockOffset, kUpdateLockLength);
  if (status != kOk) return status;
  // Other programs may have saved since the record was read.
  status = ReadInfoRecord();
  if (status != kOk) {
    fileio::UnlockRange(infoFile_, kUpdateLockOffset, kUpdateLockLength);
  }
  return status;
}

Status HudsonMsgBase::ReleaseUpdateLock() {
  // A lost info record would leave the counters of every program on the
  // base out of step, so its failure is reported, after the release.
  const Status written = WriteInfoRecord();
  const Status released =
      fileio::UnlockRange(infoFile_, kUpdateLockOffset, kUpdateLockLength);
  return written != kOk ? written : released;
}

bool HudsonMsgBase::LockArea() {
  // What we read ahead may be changed by our own writes under the lock,
  // and by others' up to the moment we have it.
  EndReadAhead();
  if (!open_) {
    status_ = kInvalidHandle;
    return false;
  }
  if (lockCount_ > 0) {
    ++lockCount_;
    status_ = kOk;
    return true;
  }
  const Status status = TakeUpdateLock();
  status_ = status;
  if (status != kOk) return false;
  lockCount_ = 1;
  return true;
}

bool HudsonMsgBase::UnlockArea() {
  EndReadAhead();
  if (lockCount_ == 0) {
    // Nothing to release: a caller's unlock without its lock.
    status_ = kAccessDenied;
    return false;
  }
  status_ = kOk;
  if (--lockCount_ > 0) return true;
  status_ = ReleaseUpdateLock();
  return status_ == kOk;
}

// --- Building
// ------------------------------------------------------------------

void HudsonMsgBase::BeginNewMessage() {
  // Undated (SaveMessage dates it now), and names that show they were not
  // given.
  draftHeader_ = msgbase::MsgHeader{};
  draftHeader_.toName = draftHeader_.fromName = draftHeader_.subject =
      "* Blank *";
  // A long draft gives its memory back; a short one keeps it for the next.
  if (draftChars_.capacity() > 64 * 1024) std::vector<char>().swap(draftChars_);
  draftChars_.clear();
  draftLength_ = 0;
  draftTooLong_ = false;
  lastWasCr_ = true;
  drafting_ = true;
}

void HudsonMsgBase::SetDestAddr(const FidoAddr& addr) {
  MsgBase::SetDestAddr(addr);
  // Points are not in the header; they travel as a control line.
  if (drafting_ && addr.point != 0) {
    PutLine(std::string(1, kKludgeMark) + "TOPT " +
            util::NumberToText(addr.point));
  }
}

void HudsonMsgBase::SetOrigAddr(const FidoAddr& addr) {
  MsgBase::SetOrigAddr(addr);
  if (drafting_ && addr.point != 0) {
    PutLine(std::string(1, kKludgeMark) + "FMPT " +
            util::NumberToText(addr.point));
  }
}

void HudsonMsgBase::SetDateText(const std::string& date) {
  std::string text = util::PadLeft(date, '0', kDateWidth);
  text[2] = '-';
  text[5] = '-';
  MsgBase::SetDateText(text);
}

void HudsonMsgBase::SetTimeText(const std::string& time) {
  std::string text = util::PadLeft(time, '0', kTimeWidth);
  text[2] = ':';
  MsgBase::SetTimeText(text);
}

void HudsonMsgBase::PutChar(char c) {
  if (draftLength_ >= kMaxStoredChars) {
    // No header could describe the text: the save is refused.
    draftTooLong_ = true;
    return;
  }
  if (c == kCarriageReturn) {
    lastWasCr_ = true;
  } else if (c != kLineFeed && c != kSoftReturn) {
    lastWasCr_ = false;
  }
  draftChars_.push_back(c);
  ++draftLength_;
}

void HudsonMsgBase::PutText(const std::string& text) {
  for (char c : text) PutChar(c);
}

void HudsonMsgBase::PutLine(const std::string& text) {
  PutText(text);
  PutChar(kCarriageReturn);
}

// --- Saving
// ----------------------------------------------------------------------

Status HudsonMsgBase::WriteEntries(std::int64_t record,
                                   const HudsonHeader& header,
                                   const std::string& toName,
                                   HudsonIndexEntry entry) {
  std::array<std::uint8_t, kHeaderSize> hdr{};
  EncodeHeader(header, hdr.data());
  std::array<std::uint8_t, kToIndexEntrySize> to{};
  util::TextToCounted(toName, kNameWidth, to.data());
  std::array<std::uint8_t, kIndexEntrySize> idx{};
  EncodeIndexEntry(entry, idx.data());
  // The index entry last: a walk that meets it finds the rest in place.
  Status status = WriteRecordAt(headerFile_, record, hdr.data(), 1);
  if (status == kOk) status = WriteRecordAt(toIndexFile_, record, to.data(), 1);
  if (status == kOk) status = WriteRecordAt(indexFile_, record, idx.data(), 1);
  return status;
}

Status HudsonMsgBase::AppendMessage(HudsonHeader& header, SaveMarks* marks) {
  // Under the lock: the files' ends and the info record are current.
  const std::int64_t headers = RecordsOf(headerFile_);
  const std::int64_t entries = RecordsOf(indexFile_);
  const std::int64_t toEntries = RecordsOf(toIndexFile_);
  const std::int64_t blocks = RecordsOf(textFile_);
  if (headers < 0 || entries < 0 || toEntries < 0 || blocks < 0) {
    return kInvalidHandle;
  }
  // Appending to files that disagree would put the parallel records of one
  // message at different positions.
  if (entries != headers || toEntries != headers) {
    return FailedWith(kHudsonDamaged, Failure{});
  }
  const std::size_t used = draftLength_;
  const std::size_t numBlocks =
      std::max<std::size_t>(1, (used + kBlockChars - 1) / kBlockChars);
  // Every block of the text must have a number a header can give.
  if (blocks + static_cast<std::int64_t>(numBlocks) > kTextBlockNumbers) {
    return kHudsonTextFull;
  }
  // Numbers are words and 0xFFFF marks a deleted entry: a message numbered
  // so would be one that no walk can see.
  if (info_.highNumber >= kMaxMsgNumber) return kNumberOutOfRange;

  header.startBlock = static_cast<std::uint16_t>(blocks);
  header.numBlocks = static_cast<std::uint16_t>(numBlocks);
  header.msgNumber = static_cast<std::uint16_t>(info_.highNumber + 1);

  // The text: full blocks but the last, spare bytes written as 0, staged a
  // run of blocks at a time. The block buffer only stages blocks: the
  // loaded text's characters are kept apart and stay as they were.
  Status status = kOk;
  for (std::size_t first = 0; first < numBlocks && status == kOk;) {
    const std::size_t run = std::min(kTextRunBlocks, numBlocks - first);
    std::memset(blockBuf_.data(), 0, run * kTextBlockSize);
    for (std::size_t k = 0; k < run; ++k) {
      const std::size_t from = (first + k) * kBlockChars;
      const std::size_t n = std::min(kBlockChars, used - std::min(used, from));
      std::uint8_t* block = &blockBuf_[k * kTextBlockSize];
      block[kTxtCount] = static_cast<std::uint8_t>(n);
      if (n > 0) std::memcpy(block + kTxtChars, draftChars_.data() + from, n);
    }
    status = WriteRecordAt(textFile_, blocks + static_cast<std::int64_t>(first),
                           blockBuf_.data(), static_cast<std::uint32_t>(run));
    first += run;
  }

  marks->headers = headers;
  marks->blocks = blocks;
  marks->info = info_;
  marks->exportPath.clear();
  marks->exportBefore = -1;
  const bool exports = draftHeader_.attrs.Has(msgbase::Attr::kEchoed) &&
                       (mailKind_ == kMailEcho || mailKind_ == kMailNet);
  if (status == kOk && exports) {
    // Appended before the index entry, so that a message a walk can see is
    // one that stays.
    const char* name =
        mailKind_ == kMailEcho ? kEchoExportFileName : kNetExportFileName;
    marks->exportPath = ExportPath(name);
    status = AppendExportEntry(name, static_cast<std::uint16_t>(headers),
                               &marks->exportBefore);
  }
  if (status == kOk) {
    status = WriteEntries(headers, header, header.toName,
                          HudsonIndexEntry{header.msgNumber, header.board});
  }
  if (status == kOk) {
    info_.highNumber = header.msgNumber;
    ++info_.totalCount;
    if (BoardInRange()) {
      ++info_.boardCount[static_cast<std::size_t>(board_ - 1)];
    }
    // The outermost lock writes the counters now; under a caller's lock
    // they go out with the caller's UnlockArea.
    if (lockCount_ == 1) status = WriteInfoRecord();
  }
  if (status != kOk) {
    UndoAppend(*marks);
    return status;
  }
  return kOk;
}

void HudsonMsgBase::UndoAppend(const SaveMarks& marks) {
  // Back to the base as it was: no record without its text, no counter
  // counting a message that is not there. The index entry first, so that
  // a walk meanwhile does not reach what is being taken away.
  CutBack(indexFile_, marks.headers);
  CutBack(toIndexFile_, marks.headers);
  CutBack(headerFile_, marks.headers);
  CutBack(textFile_, marks.blocks);
  if (marks.exportBefore >= 0) {
    DataFile exportFile;
    exportFile.Bind(marks.exportPath);
    if (exportFile.CreateOrOpen(1) == kOk) {
      CutBack(exportFile, marks.exportBefore);
      exportFile.Close();
    }
  }
  info_ = marks.info;
  // The counters may have gone out, in part or whole.
  if (lockCount_ == 1) WriteInfoRecord();
}

Status HudsonMsgBase::SaveMessage() {
  if (!open_) return status_ = kInvalidHandle;
  if (!lastWasCr_) PutChar(kCarriageReturn);
  if (draftTooLong_) {
    // Stored cut, it would lose its end without a word: refused whole.
    drafting_ = false;
    return status_ = kHudsonTextTooLong;
  }
  HudsonHeader header;
  EncodeValue(draftHeader_, header);
  const bool echoed = draftHeader_.attrs.Has(msgbase::Attr::kEchoed);
  if (header.date.empty() || header.time.empty()) {
    // A draft that was given no date is dated now.
    const util::DateTimeRec now = fileio::CurrentDateTime();
    if (header.date.empty()) header.date = util::DateTextOf(now);
    if (header.time.empty()) header.time = util::TimeTextOf(now);
  }
  switch (mailKind_) {
    case kMailLocal:
      header.msgAttr &= static_cast<std::uint8_t>(
          ~(kMsgNetPending | kMsgNetMail | kMsgEchoPending));
      break;
    case kMailEcho:
      header.msgAttr &=
          static_cast<std::uint8_t>(~(kMsgNetPending | kMsgNetMail));
      if (echoed) header.msgAttr |= kMsgEchoPending;
      break;
    case kMailNet:
      header.msgAttr &= static_cast<std::uint8_t>(~kMsgEchoPending);
      header.msgAttr |= kMsgNetMail;
      if (echoed) header.msgAttr |= kMsgNetPending;
      break;
    default:
      break;
  }
  header.board = static_cast<std::uint8_t>(board_);

  // The draft ends here, whatever the answer: a retry starts again with
  // BeginNewMessage.
  drafting_ = false;
  if (!LockArea()) return status_ = kAccessDenied;
  SaveMarks marks;
  Status status = AppendMessage(header, &marks);
  if (lockCount_ == 1) {
    // The counters are already written (or, after a failure, as before).
    Status released =
        fileio::UnlockRange(infoFile_, kUpdateLockOffset, kUpdateLockLength);
    if (status == kOk && released != kOk) {
      // Still under the lock, as far as anyone can tell: the message goes
      // again rather than stand behind a failure.
      UndoAppend(marks);
      status = kAccessDenied;
      fileio::UnlockRange(infoFile_, kUpdateLockOffset, kUpdateLockLength);
    }
  }
  --lockCount_;
  if (status != kOk) return status_ = status;

  if (settings_.commitAfterSave) {
    for (DataFile* f :
         {&infoFile_, &textFile_, &headerFile_, &toIndexFile_, &indexFile_}) {
      fileio::CommitFile(*f);
    }
  }
  position_ = marks.headers;
  notFound_ = false;
  return status_ = kOk;
}

Status HudsonMsgBase::SeekFilesToEnd() {
  for (DataFile* f : {&indexFile_, &toIndexFile_, &textFile_, &headerFile_}) {
    const std::int64_t records = RecordsOf(*f);
    if (records < 0) return kInvalidHandle;
    const Status status = f->Seek(records);
    if (status != kOk) return status;
  }
  return kOk;
}

std::string HudsonMsgBase::ExportPath(const std::string& name) const {
  const std::string& dir =
      settings_.exportDir.empty() ? path_ : settings_.exportDir;
  return fileio::ResolveNameNoCase(dir, name);
}

Status HudsonMsgBase::AppendExportEntry(const std::string& name,
                                        std::uint16_t record,
                                        std::int64_t* bytesBefore) {
  DataFile file;
  file.ReportFailuresTo(&fileFailure_);
  file.Bind(ExportPath(name));
  Status status = file.CreateOrOpen(1);
  std::int64_t size = 0;
  if (status == kOk) status = file.Size(&size);
  if (status == kOk && bytesBefore != nullptr) *bytesBefore = size;
  std::array<std::uint8_t, kExportEntrySize> word{};
  util::PutU16(word.data(), 0, record);
  if (status == kOk) status = file.WriteAt(size, word.data(), word.size());
  if (file.isOpen()) {
    const Status closed = file.Close();
    if (status == kOk) status = closed;
  }
  return status;
}

// --- Rewriting and deleting
// -------------------------------------------------------

void HudsonMsgBase::RewriteHeader() {
  if (loadedAt_ < 0) {
    status_ = kNoMessageLoaded;
    return;
  }
  // Under the lock, taken here when the caller does not hold it.
  if (!LockArea()) {
    status_ = kAccessDenied;
    return;
  }
  // Only what the caller changed goes over the header as it stands now:
  // another program may have changed other fields since the load.
  HudsonHeader header;
  Status status = ReadHeaderAt(loadedAt_, &header);
  if (status == kOk && (header.msgNumber != loaded_.msgNumber ||
                        header.board != loaded_.board)) {
    // Another program packed the base since the load: the record holds
    // another message now, which must not get this one's fields.
    status = kHudsonMessageMoved;
  }
  if (status == kOk) {
    const HudsonHeader was = DecodeHeader(loadedRecord_.data());
    HudsonHeader mine = was;
    EncodeValue(LoadedValue(), mine);
    MergeChanges(was, mine, header);
    std::string toName = (header.msgAttr & kMsgReceived) != 0
                             ? std::string(kReceivedMark)
                             : header.toName;
    HudsonIndexEntry entry{header.msgNumber, header.board};
    if ((header.msgAttr & kMsgDeleted) != 0) {
      toName = kDeletedMark;
      entry.msgNumber = kDeletedNumber;
    }
    status = WriteEntries(loadedAt_, header, toName, entry);
    if (status == kOk) {
      SetLoaded(header);
      DecodeValue();
    }
  }
  if (!UnlockArea() && status == kOk) status = kAccessDenied;
  status_ = status;
}

void HudsonMsgBase::DeleteMessage() {
  if (notFound_) {
    status_ = kNoMessageLoaded;
    return;
  }
  if (!LockArea()) {
    status_ = kAccessDenied;
    return;
  }
  // The header as it stands now: another program may have changed it.
  const std::int64_t at = position_;
  std::array<std::uint8_t, kHeaderSize> buf{};
  Status status = headerFile_.ReadExactAt(
      at * static_cast<std::int64_t>(kHeaderSize), buf.data(), buf.size());
  std::array<std::uint8_t, kToIndexEntrySize> oldTo{};
  if (status == kOk) {
    status = toIndexFile_.ReadExactAt(
        at * static_cast<std::int64_t>(kToIndexEntrySize), oldTo.data(),
        oldTo.size());
  }
  if (status == kOk) {
    const HudsonHeader old = DecodeHeader(buf.data());
    HudsonHeader header = old;
    const HudsonInfo before = info_;
    if ((old.msgAttr & kMsgDeleted) == 0) {
      if (info_.totalCount > 0) --info_.totalCount;
      if (old.board >= 1 && old.board <= kMaxBoards &&
          info_.boardCount[old.board - 1u] > 0) {
        --info_.boardCount[old.board - 1u];
      }
    }
    header.msgAttr |= kMsgDeleted;
    status = WriteEntries(at, header, kDeletedMark,
                          HudsonIndexEntry{kDeletedNumber, old.board});
    if (status == kOk) {
      if (loadedAt_ == at) {
        SetLoaded(header);
        DecodeValue();
      }
    } else {
      // The index entry goes last, so it still shows the message: put the
      // header and the to-index entry back, and the counters.
      info_ = before;
      WriteRecordAt(headerFile_, at, buf.data(), 1);
      WriteRecordAt(toIndexFile_, at, oldTo.data(), 1);
    }
  }
  if (!UnlockArea() && status == kOk) status = kAccessDenied;
  status_ = status;
}

// --- Last-read records
// -------------------------------------------------------------

void HudsonMsgBase::ReadLastReadRecord(
    std::int32_t userRecord, std::array<std::uint8_t, kLastReadSize>& record) {
  record.fill(0);
  if (userRecord < 0) return;
  const std::string path = LastReadPath();
  const std::int64_t offset = static_cast<std::int64_t>(userRecord) *
                              static_cast<std::int64_t>(kLastReadSize);
  if (fileio::FileSizeByName(path) <
      offset + static_cast<std::int64_t>(kLastReadSize)) {
    return;
  }
  if (fileio::ReadFileBlockAt(path, record.data(), kLastReadSize, offset) !=
      kOk) {
    record.fill(0);
  }
}

std::int32_t HudsonMsgBase::LastRead(std::int32_t userRecord) {
  if (!BoardInRange()) return 0;
  std::array<std::uint8_t, kLastReadSize> record{};
  ReadLastReadRecord(userRecord, record);
  return util::GetU16(record.data(),
                      kLrBoard + 2 * static_cast<std::size_t>(board_ - 1));
}

void HudsonMsgBase::SetLastRead(std::int32_t userRecord, std::int32_t number) {
  if (!BoardInRange() || userRecord < 0) {
    status_ = kPathNotFound;
    return;
  }
  if (number < 0 || number > 0xFFFF) {
    status_ = kNumberOutOfRange;
    return;
  }
  // Under the update lock, and only the board's word is written: other
  // programs set the same user's words of other boards meanwhile.
  if (!LockArea()) return;
  const std::string path = LastReadPath();
  const std::int64_t offset = static_cast<std::int64_t>(userRecord) *
                              static_cast<std::int64_t>(kLastReadSize);
  const std::int64_t end = offset + static_cast<std::int64_t>(kLastReadSize);
  Status status = kOk;
  // A new user's record grows the file (made when first written) with
  // zeros first.
  if (fileio::FileSizeByName(path) < end)
    status = fileio::ExtendFile(path, end);
  if (status == kOk) {
    std::array<std::uint8_t, 2> word{};
    util::PutU16(word.data(), 0, LowWord(number));
    status = fileio::WriteFileBlockAt(
        path, word.data(), static_cast<std::uint32_t>(word.size()),
        offset + static_cast<std::int64_t>(
                     kLrBoard + 2 * static_cast<std::size_t>(board_ - 1)));
  }
  // No counter changed: the lock goes without writing the info record.
  if (lockCount_ == 1) {
    const Status released =
        fileio::UnlockRange(infoFile_, kUpdateLockOffset, kUpdateLockLength);
    if (status == kOk) status = released;
  }
  --lockCount_;
  status_ = status;
}

}  // namespace kelmar::hudson
