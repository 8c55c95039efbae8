// HudsonMsgBase: opening, walking and reading, the addressed-to scan.
// Writing and upkeep are in hudson_msg_base_write.cc.
#include "hudson/hudson_msg_base.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>
#include <string_view>
#include <vector>

#include "util/byte_order.h"
#include "util/strings.h"

namespace kelmar::hudson {

using fileio::DataFile;

// The nothrow form turns a failed allocation of the object into an empty pointer, so the caller
// tests the result instead of catching an exception.
std::unique_ptr<HudsonMsgBase> HudsonMsgBase::Create() {
  return std::unique_ptr<HudsonMsgBase>(new (std::nothrow) HudsonMsgBase);
}

HudsonMsgBase::HudsonMsgBase() : MsgBase(kHeaderTraits) {
  BeginNewMessage();
  drafting_ = false;
}

// Whatever the caller forgot: counters changed under a lock still held
// reach the info file, and the lock is released.
HudsonMsgBase::~HudsonMsgBase() { CloseArea(); }

void HudsonMsgBase::SetArea(const std::string& areaText) {
  // Three characters of board number, blanks around them allowed; only the
  // low 16 bits count, as a signed word.
  const std::int32_t number = util::TextToNumber(areaText.substr(0, 3));
  board_ = static_cast<std::int16_t>(static_cast<std::uint16_t>(number));
  // The directory is used whole: a cut path would name another directory.
  path_ = areaText.size() > 3 ? areaText.substr(3) : std::string();
  std::replace(path_.begin(), path_.end(), '\\', '/');
  for (DataFile* f :
       {&infoFile_, &textFile_, &headerFile_, &toIndexFile_, &indexFile_}) {
    f->ReportFailuresTo(&fileFailure_);
  }
}

std::string HudsonMsgBase::FilePath(const char* name) const {
  return fileio::ResolveNameNoCase(path_, name);
}

std::string HudsonMsgBase::LastReadPath() const {
  const std::string& dir =
      settings_.lastReadDir.empty() ? path_ : settings_.lastReadDir;
  return fileio::ResolveNameNoCase(dir, kLastReadFileName);
}

// The info file sets the expectation and the other four must agree with it: all five present is
// usable, none is missing, a mixture is damaged. Once the result is kBaseDamaged neither half of
// the test can match again, so a later file cannot change it back.
std::uint16_t HudsonMsgBase::CheckAreaFiles() {
  const std::string infoPath = FilePath(kInfoFileName);
  std::uint16_t result =
      fileio::FileExists(infoPath) ? kBaseUsable : kBaseMissing;
  for (const char* name :
       {kHeaderFileName, kTextFileName, kIndexFileName, kToIndexFileName}) {
    const bool exists = fileio::FileExists(FilePath(name));
    if ((result == kBaseUsable && !exists) ||
        (result == kBaseMissing && exists)) {
      result = kBaseDamaged;
    }
  }
  if (result != kBaseUsable) return result;
  // The info file holds exactly one record; a shorter or longer one counts as damage.
  if (fileio::FileSizeByName(infoPath) !=
      static_cast<std::int64_t>(kInfoSize)) {
    return kBaseDamaged;
  }
  // Sizes are compared in whole records, since the division drops a cut record at the end. Record
  // n of the header, index and to-index files describes the same message, so the three counts must
  // be equal. The text file is left out because a message takes a varying number of blocks.
  const std::int64_t headers =
      fileio::FileSizeByName(FilePath(kHeaderFileName)) /
      static_cast<std::int64_t>(kHeaderSize);
  const std::int64_t entries =
      fileio::FileSizeByName(FilePath(kIndexFileName)) /
      static_cast<std::int64_t>(kIndexEntrySize);
  const std::int64_t toEntries =
      fileio::FileSizeByName(FilePath(kToIndexFileName)) /
      static_cast<std::int64_t>(kToIndexEntrySize);
  if (entries != headers || toEntries != headers) return kBaseDamaged;
  return kBaseUsable;
}

// While another program saves, its header is in the header file before
// its index entry is in the index file: the counts of the parallel files
// differ for a moment. A base is damaged when they still differ under the
// update lock, which that program holds until its save is whole.
std::uint16_t HudsonMsgBase::CheckUnderLock(Failure* why) {
  DataFile info;
  fileio::AssignFileName(info, FilePath(kInfoFileName));
  if (!fileio::OpenExistingRetry(info, fileio::ReadWriteDenyNone, 1) ||
      fileio::LockRangeRetry(info, kUpdateLockOffset, kUpdateLockLength) !=
          kOk) {
    *why = info.failure();
    return kBaseDamaged;
  }
  const std::uint16_t check = CheckAreaFiles();
  fileio::UnlockRange(info, kUpdateLockOffset, kUpdateLockLength);
  return check;
}

// A damaged base counts as existing; the answer is false only when none of the five files is
// there.
bool HudsonMsgBase::AreaExists() { return CheckAreaFiles() != kBaseMissing; }

Status HudsonMsgBase::OpenArea() {
  if (!open_) {
    // A board outside 1..200 has no slot in the info and last-read records,
    // and a mistyped directory must not turn into a new base: both are
    // refused before any file is touched.
    if (!BoardInRange() || !fileio::DirExists(path_)) {
      return status_ = kPathNotFound;
    }
    Status status = kOk;
    std::uint16_t check = CheckAreaFiles();
    if (check == kBaseMissing) {
      status = CreateArea(100, 100);
      if (status == kOk) check = kBaseUsable;
    }
    // Damaged, unless the check could not be made: then the file that
    // kept it from being made.
    Failure why;
    if (check == kBaseDamaged) check = CheckUnderLock(&why);
    if (check == kBaseDamaged) status = FailedWith(kHudsonDamaged, why);
    if (check == kBaseUsable) {
      // Every file is tried; the last failure is the one reported.
      struct {
        DataFile* file;
        const char* name;
        std::uint16_t recordSize;
      } const files[] = {
          {&indexFile_, kIndexFileName, kIndexEntrySize},
          {&toIndexFile_, kToIndexFileName, kToIndexEntrySize},
          {&textFile_, kTextFileName, kTextBlockSize},
          {&headerFile_, kHeaderFileName, kHeaderSize},
          {&infoFile_, kInfoFileName, kInfoSize},
      };
      for (const auto& f : files) {
        fileio::AssignFileName(*f.file, FilePath(f.name));
        if (!fileio::OpenExistingReadable(*f.file, fileio::ReadWriteDenyNone,
                                          f.recordSize)) {
          status = f.file->failure().status;
        }
      }
    }
    if (status != kOk) {
      CloseFiles();
      return status_ = status;
    }
  }
  if (ReadInfoRecord() != kOk) {
    CloseFiles();
    open_ = false;
    return status_ = kHudsonInfoUnreadable;
  }
  open_ = true;
  notFound_ = true;
  return status_ = kOk;
}

// Serves the failure paths of OpenArea. Close statuses are dropped here because the failure that
// led to the call is the one to report; CloseArea keeps them.
void HudsonMsgBase::CloseFiles() {
  for (DataFile* f :
       {&indexFile_, &toIndexFile_, &textFile_, &headerFile_, &infoFile_}) {
    if (f->isOpen()) f->Close();
  }
}

Status HudsonMsgBase::CloseArea() {
  if (!open_) return kOk;
  Status status = kOk;
  if (lockCount_ > 0) {
    // Counters changed under a lock still held would otherwise be lost.
    lockCount_ = 1;
    if (!UnlockArea()) status = status_;
  }
  for (DataFile* f :
       {&indexFile_, &toIndexFile_, &textFile_, &headerFile_, &infoFile_}) {
    if (!f->isOpen()) continue;
    const Status closed = f->Close();
    // The first failure is kept, but the remaining files are closed all the same.
    if (status == kOk) status = closed;
  }
  open_ = false;
  notFound_ = true;
  return status;
}

Status HudsonMsgBase::CreateArea(std::uint16_t /*maxMessages*/,
                                 std::uint16_t /*keepDays*/) {
  Status status = kOk;
  const std::string dir = path_.empty() ? std::string(".") : path_;
  if (!fileio::MakeDirPath(dir)) status = kHudsonNoDirectory;
  struct {
    DataFile* file;
    const char* name;
    std::uint16_t recordSize;
  } const files[] = {
      {&indexFile_, kIndexFileName, kIndexEntrySize},
      {&toIndexFile_, kToIndexFileName, kToIndexEntrySize},
      {&headerFile_, kHeaderFileName, kHeaderSize},
      {&textFile_, kTextFileName, kTextBlockSize},
      {&infoFile_, kInfoFileName, kInfoSize},
  };
  // Files that exist are left alone, never emptied nor opened for writing:
  // another program may have made the base (and saved into it) since we
  // found none, an existing base keeps its messages, and one the caller may
  // only read is there as asked. Only an info file without its record is
  // written.
  for (const auto& f : files) {
    const std::string path = FilePath(f.name);
    if (fileio::FileExists(path) &&
        (f.file != &infoFile_ || fileio::FileSizeByName(path) != 0)) {
      continue;
    }
    f.file->Bind(path);
    const Status created = f.file->CreateOrOpen(f.recordSize);
    if (status == kOk) status = created;
  }
  std::int64_t infoRecords = 0;
  if (infoFile_.isOpen() && infoFile_.Size(&infoRecords) == kOk &&
      infoRecords == 0) {
    info_ = HudsonInfo{};
    const Status written = WriteInfoRecord();
    if (status == kOk) status = written;
  }
  for (DataFile* f :
       {&infoFile_, &indexFile_, &toIndexFile_, &textFile_, &headerFile_}) {
    if (!f->isOpen()) continue;
    const Status closed = f->Close();
    if (status == kOk) status = closed;
  }
  open_ = false;
  // The directory that could not be made, whatever the files said after.
  if (status == kHudsonNoDirectory) {
    FailedWith(status, Failure{status, FileOperation::kCreate, dir, 0});
  }
  return status_ = status;
}

Status HudsonMsgBase::ReadInfoRecord() {
  std::array<std::uint8_t, kInfoSize> buf{};
  // The record is decoded only after a complete read, so a failure leaves the previous counters in
  // info_.
  const Status status = infoFile_.ReadExactAt(0, buf.data(), buf.size());
  if (status == kOk) info_ = DecodeInfo(buf.data());
  return status;
}

Status HudsonMsgBase::WriteInfoRecord() {
  std::array<std::uint8_t, kInfoSize> buf{};
  EncodeInfo(info_, buf.data());
  // One record of infoFile_ is as long as buf, because both places that open the file give it
  // kInfoSize as record size.
  return WriteRecordAt(infoFile_, 0, buf.data(), 1);
}

Status HudsonMsgBase::WriteRecordAt(DataFile& file, std::int64_t record,
                                    const void* data, std::uint32_t count) {
  // Callers pass record numbers, not byte offsets. The count is widened before the multiplication
  // so that the byte length is worked out in std::size_t.
  return file.WriteAt(record * file.recordSize(), data,
                      std::size_t{count} * file.recordSize());
}

Status HudsonMsgBase::ReadRecordsAt(DataFile& file, std::int64_t record,
                                    void* data, std::size_t count,
                                    std::size_t* got) {
  std::size_t bytes = 0;
  const Status status = file.ReadAt(record * file.recordSize(), data,
                                    count * file.recordSize(), &bytes);
  // Whole records only: a record cut by the end of the file is not there.
  *got = status == kOk ? bytes / file.recordSize() : 0;
  return status;
}

// --- The walk ----------------------------------------------------------------

void HudsonMsgBase::DropWindows() {
  headerWindow_.Invalidate();
  textWindow_.Invalidate();
}

void HudsonMsgBase::EndReadAhead() {
  DropWindows();
  walkStepPending_ = false;
  walkLoaded_ = false;
  readAhead_ = false;
}

void HudsonMsgBase::FillIndexWindow(std::size_t count) {
  count = std::min(count, kIndexWindow);
  // The count is cleared before anything can fail, so a closed file or a failed read leaves an
  // empty window, which the walk takes as the end. After a failed read status_ tells the two
  // apart.
  bufCount_ = 0;
  // Only the bytes are dropped, not the walk flags, so a walk that reads ahead goes on doing so
  // across a refill of the index window.
  DropWindows();
  if (count == 0 || !indexFile_.isOpen()) return;
  std::size_t got = 0;
  if (ReadRecordsAt(indexFile_, bufStart_, indexBuf_.data(), count, &got) !=
      kOk) {
    status_ = kHudsonIndexRead;
    return;
  }
  bufCount_ = std::min(got, count);
}

void HudsonMsgBase::GoFirst(std::int32_t number) {
  status_ = kOk;
  bufStart_ = 0;
  bufCount_ = 0;
  bufCursor_ = 0;
  notFound_ = false;
  EndReadAhead();
  // Numbers are words: nothing lies at 65,536 or beyond, and everything at
  // 1 or more.
  if (number > 0xFFFF) {
    notFound_ = true;
    return;
  }
  FillIndexWindow(kIndexWindow);
  // GoNext accepts numbers greater than lastNumber_, so it starts one below the wanted number:
  // GoFirst(500) sets 499 and finds message 500 or the next higher one. Zero and negative numbers
  // become 1 and start at the lowest.
  lastNumber_ = static_cast<std::uint16_t>(std::max(number, 1) - 1);
  GoNext();
}

void HudsonMsgBase::GoNext() {
  status_ = kOk;
  if (!open_) {
    notFound_ = true;
    return;
  }
  notFound_ = false;
  while (true) {
    ++bufCursor_;
    // With a full window of 250 entries the cursor reaches 251; bufStart_ then grows by 250 and
    // the cursor returns to 1. Adding bufCount_ and not kIndexWindow keeps the place right after a
    // short window.
    if (bufCursor_ > static_cast<std::int64_t>(bufCount_)) {
      bufStart_ += static_cast<std::int64_t>(bufCount_);
      FillIndexWindow(kIndexWindow);
      bufCursor_ = 1;
    }
    // At the end of the file the window is empty and bufStart_ stays just behind the last entry. A
    // further GoNext reads there again and so finds entries appended in the meantime.
    if (bufCount_ == 0) {
      notFound_ = true;
      return;
    }
    const HudsonIndexEntry e = DecodeIndexEntry(
        &indexBuf_[static_cast<std::size_t>(bufCursor_ - 1) * kIndexEntrySize]);
    // An entry whose number does not grow is passed over, so an entry out
    // of order is skipped rather than visited twice.
    if (e.board == board_ && e.msgNumber != kDeletedNumber &&
        e.msgNumber > lastNumber_) {
      lastNumber_ = e.msgNumber;
      break;
    }
  }
  // The cursor counts from 1 and records from 0: window start 250 and cursor 3 give record 252.
  position_ = bufStart_ + bufCursor_ - 1;
  // Tells the next LoadHeader that a walk step chose this position; without it the load reads the
  // files directly.
  walkStepPending_ = true;
}

void HudsonMsgBase::GoPrior() {
  status_ = kOk;
  if (!open_) {
    notFound_ = true;
    return;
  }
  notFound_ = false;
  while (true) {
    --bufCursor_;
    if (bufCursor_ < 1) {
      if (bufStart_ == 0) {
        notFound_ = true;
        return;
      }
      // The new window ends right before the old one, without overlap. With bufStart_ 100, k is
      // 100, the window holds records 0 to 99 and the cursor starts at its last entry.
      const std::int64_t k = std::min<std::int64_t>(
          bufStart_, static_cast<std::int64_t>(kIndexWindow));
      bufStart_ -= k;
      FillIndexWindow(static_cast<std::size_t>(k));
      bufCursor_ = static_cast<std::int64_t>(bufCount_);
      if (bufCount_ == 0) {
        notFound_ = true;
        return;
      }
    }
    const HudsonIndexEntry e = DecodeIndexEntry(
        &indexBuf_[static_cast<std::size_t>(bufCursor_ - 1) * kIndexEntrySize]);
    // The mirror of the test in GoNext: going back, the numbers must fall, so an entry out of
    // order is skipped in this direction too.
    if (e.board == board_ && e.msgNumber != kDeletedNumber &&
        e.msgNumber < lastNumber_) {
      lastNumber_ = e.msgNumber;
      break;
    }
  }
  position_ = bufStart_ + bufCursor_ - 1;
  walkStepPending_ = true;
}

// The walk goes on from the position: the index window is moved there, so
// that GoNext and GoPrior continue from this message and not from where the
// last walk stood.
void HudsonMsgBase::SetMsgPosition(std::int32_t position) {
  status_ = kOk;
  MoveWalkTo(std::max<std::int32_t>(position, 0));
}

void HudsonMsgBase::MoveWalkTo(std::int64_t position) {
  position_ = position;
  EndReadAhead();
  bufStart_ = position_;
  FillIndexWindow(kIndexWindow);
  bufCursor_ = 1;
  notFound_ = true;
  if (bufCount_ == 0) return;
  const HudsonIndexEntry e = DecodeIndexEntry(indexBuf_.data());
  if (e.board == board_ && e.msgNumber != kDeletedNumber) {
    lastNumber_ = e.msgNumber;
    notFound_ = false;
  }
}

// Stops at the first failure; the files before it in the list have already been moved.
Status HudsonMsgBase::SeekHeaderRecord(std::int64_t record) {
  for (DataFile* f : {&indexFile_, &toIndexFile_, &headerFile_}) {
    const Status status = f->Seek(record);
    if (status != kOk) return status;
  }
  return kOk;
}

// --- Header and text --------------------------------------------------------

void HudsonMsgBase::ClearLoaded() {
  loaded_ = HudsonHeader{};
  loadedRecord_.fill(0);
  loadedAt_ = -1;
  ++loadSerial_;
  DecodeValue();
  textLength_ = 0;
  textBlocks_ = 0;
  cursor_ = msgbase::TextCursor{};
}

Status HudsonMsgBase::ReadHeaderAt(std::int64_t record, HudsonHeader* out) {
  std::array<std::uint8_t, kHeaderSize> buf{};
  const Status status =
      open_ ? headerFile_.ReadExactAt(
                  record * static_cast<std::int64_t>(kHeaderSize), buf.data(),
                  buf.size())
            : kInvalidHandle;
  if (status == kOk) DecodeHeader(buf.data(), out);
  return status;
}

Status HudsonMsgBase::ReadLoadHeader() {
  const bool walkStep = walkStepPending_;
  walkStepPending_ = false;
  const std::int64_t windowEnd =
      bufStart_ + static_cast<std::int64_t>(bufCount_);
  readAhead_ = walkStep && walkLoaded_ && open_ && position_ >= bufStart_ &&
               position_ < windowEnd;
  walkLoaded_ = walkStep;
  if (!readAhead_) {
    DropWindows();
    return open_ ? headerFile_.ReadExactAt(
                       position_ * static_cast<std::int64_t>(kHeaderSize),
                       loadedRecord_.data(), loadedRecord_.size())
                 : kInvalidHandle;
  }
  const std::int64_t offset =
      position_ * static_cast<std::int64_t>(kHeaderSize);
  if (!headerWindow_.Covers(offset, kHeaderSize)) {
    // No further than the entries of the index window: the headers behind
    // them may still be being written.
    const auto records = static_cast<std::size_t>(windowEnd - position_);
    const Status status =
        headerWindow_.Fill(headerFile_, offset, records * kHeaderSize);
    if (status != kOk) return status;
    if (!headerWindow_.Covers(offset, kHeaderSize)) return kShortRead;
  }
  std::memcpy(loadedRecord_.data(), headerWindow_.Data(offset), kHeaderSize);
  return kOk;
}

void HudsonMsgBase::LoadHeader() {
  if (notFound_) {
    EndReadAhead();
    ClearLoaded();
    status_ = kNoMessageLoaded;
    return;
  }
  status_ = ReadLoadHeader();
  if (status_ != kOk) {
    // Never the previous message's header: a damaged one shows empty
    // fields.
    ClearLoaded();
    return;
  }
  DecodeHeaderNumbers(loadedRecord_.data(), &loaded_);
  loadedAt_ = position_;
  ++loadSerial_;
  DecodeValue();
}

void HudsonMsgBase::DecodePending() {
  DecodeHeaderTexts(loadedRecord_.data(), loadedHeader_);
}

void HudsonMsgBase::SetLoaded(const HudsonHeader& header) {
  loaded_ = header;
  EncodeHeader(header, loadedRecord_.data());
}

void HudsonMsgBase::DecodeValue() {
  const HudsonHeader& h = loaded_;
  msgbase::MsgHeader& v = loadedHeader_;
  loadedPending_ = true;
  // The points come from the text, when asked for.
  v.origAddr = FidoAddr{h.origZone, h.origNet, h.origNode, 0};
  v.destAddr = FidoAddr{h.destZone, h.destNet, h.destNode, 0};
  if (pointsSerial_ == loadSerial_) {
    v.origAddr.point = origPoint_;
    v.destAddr.point = destPoint_;
  }
  v.attrs = msgbase::DecodeAttrs(kAttrTable, AttrWord(h.msgAttr, h.netAttr));
  v.replyTo = h.replyTo;
  v.seeAlso = h.seeAlso;
  v.cost = h.cost;
  v.number = h.msgNumber;
  changedFields_ = 0;
}

void HudsonMsgBase::EncodeValue(const msgbase::MsgHeader& value,
                                HudsonHeader& h) {
  h.fromName = value.fromName;
  h.toName = value.toName;
  h.subject = value.subject;
  h.date = value.dateText;
  h.time = value.timeText;
  h.origZone = static_cast<std::uint8_t>(value.origAddr.zone);
  h.origNet = value.origAddr.net;
  h.origNode = value.origAddr.node;
  h.destZone = static_cast<std::uint8_t>(value.destAddr.zone);
  h.destNet = value.destAddr.net;
  h.destNode = value.destAddr.node;
  const std::uint32_t word = msgbase::EncodeAttrs(
      kAttrTable, value.attrs, AttrWord(h.msgAttr, h.netAttr));
  h.msgAttr = static_cast<std::uint8_t>(word & 0xFF);
  h.netAttr = static_cast<std::uint8_t>(word >> 8);
  h.replyTo = static_cast<std::uint16_t>(value.replyTo);
  h.seeAlso = static_cast<std::uint16_t>(value.seeAlso);
  h.cost = value.cost;
}

// A three-way merge: a field the caller left alone keeps the value in into, and a field the caller
// changed wins even if into has changed as well.
void HudsonMsgBase::MergeChanges(const HudsonHeader& was,
                                 const HudsonHeader& now, HudsonHeader& into) {
  auto take = [](const auto& a, const auto& b, auto& c) {
    if (a != b) c = b;
  };
  take(was.msgNumber, now.msgNumber, into.msgNumber);
  take(was.replyTo, now.replyTo, into.replyTo);
  take(was.seeAlso, now.seeAlso, into.seeAlso);
  take(was.timesRead, now.timesRead, into.timesRead);
  take(was.startBlock, now.startBlock, into.startBlock);
  take(was.numBlocks, now.numBlocks, into.numBlocks);
  take(was.destNet, now.destNet, into.destNet);
  take(was.destNode, now.destNode, into.destNode);
  take(was.origNet, now.origNet, into.origNet);
  take(was.origNode, now.origNode, into.origNode);
  take(was.destZone, now.destZone, into.destZone);
  take(was.origZone, now.origZone, into.origZone);
  take(was.cost, now.cost, into.cost);
  take(was.board, now.board, into.board);
  take(was.time, now.time, into.time);
  take(was.date, now.date, into.date);
  take(was.toName, now.toName, into.toName);
  take(was.fromName, now.fromName, into.fromName);
  take(was.subject, now.subject, into.subject);
  // Attribute bits one by one.
  const auto msgChanged = static_cast<std::uint8_t>(was.msgAttr ^ now.msgAttr);
  into.msgAttr = static_cast<std::uint8_t>((into.msgAttr & ~msgChanged) |
                                           (now.msgAttr & msgChanged));
  const auto netChanged = static_cast<std::uint8_t>(was.netAttr ^ now.netAttr);
  into.netAttr = static_cast<std::uint8_t>((into.netAttr & ~netChanged) |
                                           (now.netAttr & netChanged));
}

void HudsonMsgBase::LoadText() {
  status_ = kOk;
  lineWrapped = false;
  cursor_ = msgbase::TextCursor{};
  textLength_ = 0;
  textBlocks_ = 0;
  if (loadedAt_ < 0) {
    status_ = kNoMessageLoaded;
    return;
  }
  textSerial_ = loadSerial_;
  std::size_t n = loaded_.numBlocks;
  if (n == 0) return;
  const std::int64_t offset = std::int64_t{loaded_.startBlock} *
                              static_cast<std::int64_t>(kTextBlockSize);
  const std::size_t bytes = n * kTextBlockSize;
  if (readAhead_ && bytes <= textWindow_.capacity()) {
    if (!textWindow_.Covers(offset, bytes)) {
      status_ = textWindow_.Fill(textFile_, offset);
      if (status_ != kOk) return;
    }
    const std::span<const std::uint8_t> run = textWindow_.RunFrom(offset);
    const std::size_t got = std::min(bytes, run.size()) / kTextBlockSize;
    // Only the blocks that were there: never bytes of an earlier text.
    if (got < n) status_ = kHudsonShortText;
    StartText(got);
    AppendBlocks(run.data(), got);
    EndText();
    return;
  }
  bool shortText = false;
  if (n > kTextRunBlocks) {
    // A long text is read no further than the text file goes, so that a
    // damaged block count takes no memory for blocks that are not there.
    std::int64_t fileBlocks = 0;
    if (textFile_.Size(&fileBlocks) == kOk) {
      const std::int64_t there =
          std::max<std::int64_t>(0, fileBlocks - loaded_.startBlock);
      if (there < static_cast<std::int64_t>(n)) {
        n = static_cast<std::size_t>(there);
        shortText = true;
      }
    }
  }
  StartText(n);
  // One read for a text of up to kTextRunBlocks blocks; a longer one a run
  // at a time, so that the blocks are never held whole beside the text.
  for (std::size_t done = 0; done < n;) {
    const std::size_t want = std::min(kTextRunBlocks, n - done);
    std::size_t got = 0;
    const Status status = ReadRecordsAt(
        textFile_,
        std::int64_t{loaded_.startBlock} + static_cast<std::int64_t>(done),
        blockBuf_.data(), want, &got);
    if (status != kOk) {
      status_ = status;
      break;
    }
    got = std::min(got, want);
    AppendBlocks(blockBuf_.data(), got);
    done += got;
    if (got < want) {
      shortText = true;
      break;
    }
  }
  if (shortText && status_ == kOk) status_ = kHudsonShortText;
  EndText();
}

namespace {

// A buffer kept from message to message is given back when it holds far
// more than the next one needs: one long text does not keep its memory for
// the rest of a walk.
template <typename T>
void ReserveFor(std::vector<T>& v, std::size_t need) {
  constexpr std::size_t kKeep = 64 * 1024;
  if (v.capacity() > kKeep && v.capacity() / 4 > need) {
    std::vector<T>().swap(v);
  }
  v.clear();
  v.reserve(need);
}

}  // namespace

void HudsonMsgBase::StartText(std::size_t blocks) {
  ReserveFor(textChars_, blocks * kBlockChars);
  ReserveFor(blockEnd_, blocks);
  textLength_ = 0;
  textBlocks_ = 0;
}

void HudsonMsgBase::AppendBlocks(const std::uint8_t* blocks,
                                 std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint8_t* block = blocks + k * kTextBlockSize;
    const std::size_t used =
        std::min<std::size_t>(block[kTxtCount], kBlockChars);
    const auto* chars = reinterpret_cast<const char*>(block + kTxtChars);
    textChars_.insert(textChars_.end(), chars, chars + used);
    blockEnd_.push_back(textChars_.size());
  }
  textBlocks_ = blockEnd_.size();
}

void HudsonMsgBase::EndText() {
  // Some editors count the 0 that ends a text as a character of its last
  // block: zeros behind the last other character are padding, not text.
  std::size_t length = textChars_.size();
  while (length > 0 && textChars_[length - 1] == '\0') --length;
  textLength_ = length;
}

char HudsonMsgBase::NextChar() {
  if (cursor_.position >= textLength_) {
    cursor_.atEnd = true;
    return '\0';
  }
  return textChars_[cursor_.position++];
}

std::string_view HudsonMsgBase::ReadLineView(std::uint16_t maxWidth) {
  msgbase::WholeText text(std::string_view(textChars_.data(), textLength_));
  return msgbase::ReadTextLine(text, kHudsonLineRules, maxWidth, cursor_,
                               lineWrapped, lineBuffer_);
}

std::size_t HudsonMsgBase::ReadLineViews(std::uint16_t maxWidth,
                                         std::span<msgbase::TextLine> lines) {
  msgbase::WholeText text(std::string_view(textChars_.data(), textLength_));
  return msgbase::ReadTextLines(text, kHudsonLineRules, maxWidth, cursor_,
                                lineWrapped, lineBuffer_, lineArena_, lines);
}

std::int32_t HudsonMsgBase::TextPosition() {
  // The block whose characters hold the offset, skipping empty blocks as
  // the cursor does; behind the last block, the block after it.
  std::size_t block = 0;
  while (block < textBlocks_ && blockEnd_[block] <= cursor_.position) ++block;
  const std::size_t start = block == 0 ? 0 : blockEnd_[block - 1];
  const std::size_t index =
      block < textBlocks_ ? cursor_.position - start + 1 : 1;
  return static_cast<std::int32_t>(((block + 1) << 16) | index);
}

void HudsonMsgBase::SetTextPosition(std::int32_t position) {
  const auto value = static_cast<std::uint32_t>(position);
  const std::size_t block = value >> 16;
  const std::size_t index = std::max<std::size_t>(value & 0xFFFF, 1);
  std::size_t pos = 0;
  if (block > textBlocks_) {
    pos = textLength_;
  } else if (block >= 1) {
    const std::size_t start = block == 1 ? 0 : blockEnd_[block - 2];
    pos = std::min(start + index - 1, blockEnd_[block - 1]);
  }
  cursor_.position = std::min(pos, textLength_);
}

namespace {

// The point of a control line "\x01FMPT 3" (or TOPT) at `line`, or -1 when
// the line is no such line or its number is no word.
std::int32_t PointOfLine(std::string_view line, std::string_view tag) {
  if (line.size() < 1 + tag.size() || line[0] != '\x01' ||
      line.substr(1, tag.size()) != tag) {
    return -1;
  }
  std::size_t at = 1 + tag.size();
  while (at < line.size() && line[at] == ' ') ++at;
  std::int32_t point = 0;
  std::size_t digits = 0;
  for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at) {
    point = point * 10 + (line[at] - '0');
    if (point > 0xFFFF) return -1;
    ++digits;
  }
  return digits > 0 ? point : -1;
}

}  // namespace

void HudsonMsgBase::FindPoints() {
  if (pointsSerial_ == loadSerial_) return;
  pointsSerial_ = loadSerial_;
  origPoint_ = destPoint_ = 0;
  if (loadedAt_ < 0) return;
  if (textSerial_ != loadSerial_) {
    const Status status = status_;
    const bool wrapped = lineWrapped;
    LoadText();
    status_ = status;
    lineWrapped = wrapped;
  }
  // A point travels as a control line anywhere in the text: the first of
  // each kind counts. Line feeds and soft returns before it are no part of
  // the line.
  const std::string_view text(textChars_.data(), textLength_);
  bool origFound = false;
  bool destFound = false;
  for (std::size_t at = 0; at < text.size() && !(origFound && destFound);) {
    std::size_t end = text.find('\r', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    while (!line.empty() && (line[0] == '\n' || line[0] == '\x8D')) {
      line.remove_prefix(1);
    }
    if (!line.empty() && line[0] == '\x01') {
      const std::int32_t orig = origFound ? -1 : PointOfLine(line, "FMPT");
      const std::int32_t dest = destFound ? -1 : PointOfLine(line, "TOPT");
      if (orig >= 0) {
        origPoint_ = static_cast<std::uint16_t>(orig);
        origFound = true;
      }
      if (dest >= 0) {
        destPoint_ = static_cast<std::uint16_t>(dest);
        destFound = true;
      }
    }
    at = end + 1;
  }
}

void HudsonMsgBase::CompleteLoadedAddrs() {
  if (pointsSerial_ == loadSerial_) return;
  FindPoints();
  loadedHeader_.origAddr.point = origPoint_;
  loadedHeader_.destAddr.point = destPoint_;
}

bool HudsonMsgBase::IsEchoed() {
  std::uint8_t bits = kMsgEchoPending | kMsgNetPending;
  if (mailKind_ == kMailEcho) bits = kMsgEchoPending;
  if (mailKind_ == kMailNet) bits = kMsgNetPending;
  return (loaded_.msgAttr & bits) != 0;
}

std::int32_t HudsonMsgBase::MessageCount() {
  std::array<std::uint8_t, kInfoSize> buf{};
  if (!BoardInRange() ||
      fileio::ReadFileBlock(FilePath(kInfoFileName), buf.data(),
                            static_cast<std::uint32_t>(buf.size())) != kOk) {
    return 0;
  }
  return DecodeInfo(buf.data())
      .boardCount[static_cast<std::size_t>(board_ - 1)];
}

// Counts the entries of all boards, deleted ones included, so it is the end of the position range
// and not a number of messages.
std::int64_t HudsonMsgBase::IndexRecordCount() {
  std::int64_t records = 0;
  if (!indexFile_.isOpen() || indexFile_.Size(&records) != kOk) return 0;
  return records;
}

void HudsonMsgBase::HighestPerBoard(
    std::array<std::uint16_t, kMaxBoards>& table) {
  table.fill(0);
  DataFile file;
  fileio::AssignFileName(file, FilePath(kIndexFileName));
  if (!fileio::OpenExistingRetry(file, fileio::ReadDenyNone, kIndexEntrySize))
    return;
  std::array<std::uint8_t, kIndexWindow * kIndexEntrySize> buf{};
  while (true) {
    std::uint32_t got = 0;
    if (!fileio::ReadBlockRetry(file, buf.data(), kIndexWindow, &got) ||
        got == 0) {
      break;
    }
    for (std::size_t k = 0; k < std::min<std::size_t>(got, kIndexWindow); ++k) {
      const HudsonIndexEntry e = DecodeIndexEntry(&buf[k * kIndexEntrySize]);
      if (e.msgNumber == kDeletedNumber || e.board < 1 ||
          e.board > kMaxBoards) {
        continue;
      }
      std::uint16_t& high = table[e.board - 1u];
      high = std::max(high, e.msgNumber);
    }
  }
  file.Close();
}

// --- The addressed-to scan
// ------------------------------------------------------

void HudsonMsgBase::FirstAddressedTo(const std::string& name1,
                                     const std::string& name2) {
  scanCount_ = 0;
  scanStart_ = 0;
  scanCursor_ = 1;
  scanFound_ = false;
  scanDone_ = false;
  scanName1_ =
      util::StripBoth(util::UpperText(name1), ' ').substr(0, kNameWidth);
  scanName2_ =
      util::StripBoth(util::UpperText(name2), ' ').substr(0, kNameWidth);
  NextAddressedTo();
}

void HudsonMsgBase::NextAddressedTo() {
  ++scanCursor_;
  scanFound_ = false;
  // A finished scan stays finished, whatever others save meanwhile.
  if (!open_ || scanDone_) return;
  while (true) {
    if (scanCursor_ > static_cast<std::int64_t>(scanCount_)) {
      scanStart_ += static_cast<std::int64_t>(scanCount_);
      scanCursor_ = 1;
      std::size_t got = 0;
      scanCount_ = 0;
      if (ReadRecordsAt(toIndexFile_, scanStart_, scanBuf_.data(), kScanWindow,
                        &got) == kOk) {
        scanCount_ = std::min(got, kScanWindow);
      } else {
        status_ = kHudsonIndexRead;
      }
    }
    if (scanCount_ == 0) {
      scanDone_ = true;
      return;
    }
    const std::string name = util::UpperText(util::CountedToText(
        &scanBuf_[static_cast<std::size_t>(scanCursor_ - 1) *
                  kToIndexEntrySize],
        kNameWidth));
    if (name == scanName1_ || name == scanName2_) {
      // The to-index holds every board's recipients: only a live,
      // unreceived message of this board is a hit, and the hit is where the
      // walk goes on.
      const std::int64_t at = scanStart_ + scanCursor_ - 1;
      if (ReadHeaderAt(at, &readHeader_) == kOk &&
          readHeader_.board == board_ &&
          (readHeader_.msgAttr & (kMsgReceived | kMsgDeleted)) == 0) {
        MoveWalkTo(at);
        LoadHeader();
        if (loadedAt_ >= 0 && (loaded_.msgAttr & kMsgReceived) == 0) {
          scanFound_ = true;
          return;
        }
      }
    }
    ++scanCursor_;
  }
}

}  // namespace kelmar::hudson
