// SquishMsgBase: creating an area, the update lock, building and saving
// messages, deleting and trimming, rewriting headers, last-read numbers and
// the addressed-to scan.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "fileio/env.h"
#include "kelmar/util/dates.h"
#include "squish/squish_msg_base.h"
#include "util/byte_order.h"
#include "util/strings.h"

namespace kelmar::squish {

using fileio::DataFile;

namespace {

// Frame offsets and lengths are compared as signed 32-bit numbers by the
// programs that share the area: nothing may lie beyond this.
constexpr std::int64_t kMaxOffset = 0x7FFFFFFF;
constexpr std::int64_t kLastReadBytes = kLastReadRecordSize;

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

template <std::size_t N>
void StoreText(const std::string& text, std::size_t width,
               std::array<std::uint8_t, N>& field) {
  field.fill(0);
  util::TextToFixed(text, width, field.data());
}

}  // namespace

// --- Creating --------------------------------------------------------------

Status SquishMsgBase::CreateArea(std::uint16_t maxMessages,
                                 std::uint16_t keepDays) {
  lastStatus_ = kOk;
  if (dataFile_.isOpen()) return lastStatus_ = kSquishAreaOpen;
  const std::size_t slash = basePath_.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    fileio::MakeDirPath(basePath_.substr(0, slash + 1));
  }
  // The data file is opened (created when missing, never truncated) and
  // looked at under the area lock, so that a second program creating the
  // same area at the same moment cannot reset what the first one saved.
  // An existing base header stays as it is: writing a fresh one over it
  // would orphan every message of the area.
  DataFile data;
  data.ReportFailuresTo(&fileFailure_);
  data.Bind(NewFileName(kDataExt));
  Status s = data.CreateOrOpen(1);
  if (s == kAccessDenied && fileio::FileExists(FileName(kDataExt)) &&
      fileio::FileExists(FileName(kIndexExt))) {
    // An area the caller may only read exists already, which is all that
    // was asked; nothing of it is touched (the last-read file is made when
    // a number is first stored).
    return lastStatus_ = kOk;
  }
  if (s != kOk) return lastStatus_ = s;
  s = fileio::LockRangeRetry(data, 0, 1);
  if (s != kOk) {
    data.Close();
    return lastStatus_ = s;
  }
  std::int64_t size = 0;
  s = data.Size(&size);
  if (s == kOk && size == 0) {
    SquishBaseHeader header;
    header.headerLength = kBaseHeaderSize;
    header.frameHeaderSize = frameHeaderSize_;
    header.nextUniqueId = 1;
    header.endFrame = kBaseHeaderSize;
    header.maxMessages = maxMessages;
    header.keepDays = keepDays;
    util::TextToFixed(basePath_, kBaseNameStored, header.baseName.data());
    std::uint8_t bytes[kBaseHeaderSize] = {};
    EncodeBaseHeader(header, bytes);
    s = data.Seek(0);
    if (s == kOk && !fileio::WriteBlockRetry(data, bytes, kBaseHeaderSize)) {
      s = data.failure().status;
    }
  }
  fileio::UnlockRange(data, 0, 1);
  const Status closed = data.Close();
  if (s == kOk) s = closed;
  // The index and last-read files are created when missing and left as
  // they are otherwise.
  for (const char* ext : {kIndexExt, kLastReadExt}) {
    if (s != kOk) break;
    if (fileio::FileExists(FileName(ext))) continue;
    s = fileio::WriteFileBlock(NewFileName(ext), nullptr, 0);
  }
  return lastStatus_ = s;
}

// --- The update lock -------------------------------------------------------

std::vector<std::uint8_t> SquishMsgBase::BaseHeaderBytes() const {
  std::vector<std::uint8_t> bytes(headerLength_, 0);
  EncodeBaseHeader(base_, bytes.data());
  std::copy(baseExtra_.begin(), baseExtra_.end(),
            bytes.begin() + kBaseHeaderSize);
  return bytes;
}

void SquishMsgBase::RememberWrittenState() {
  fileio::FileInfo info;
  if (fileio::StatPath(indexFile_.path(), &info) != kOk) {
    writtenHeader_.clear();
    return;
  }
  writtenHeader_ = BaseHeaderBytes();
  writtenIndexSize_ = info.size;
  writtenIndexTime_ = info.mtimeNs;
}

bool SquishMsgBase::UnchangedSinceLastWrite() {
  if (writtenHeader_.empty() || headerBytes_ != writtenHeader_) return false;
  fileio::FileInfo info;
  return fileio::StatPath(indexFile_.path(), &info) == kOk &&
         info.size == writtenIndexSize_ && info.mtimeNs == writtenIndexTime_;
}

bool SquishMsgBase::LockArea() {
  lastStatus_ = kOk;
  if (lockCount_++ > 0) {
    if (!lockHeld_) lastStatus_ = lockFailure_;
    return lockHeld_;
  }
  lockFailure_ = kOk;
  Status s = kOk;
  if (!dataFile_.isOpen() || !indexFile_.isOpen()) {
    s = kInvalidHandle;
  } else if (dataFile_.readOnly() || indexFile_.readOnly()) {
    // A base opened read-only (another user's) cannot be changed; its lock
    // could not be taken either.
    s = kAccessDenied;
  } else {
    s = fileio::LockRangeRetry(dataFile_, 0, 1);
  }
  if (s != kOk) {
    lockFailure_ = s;
    lastStatus_ = s;
    return false;
  }
  window_.Invalidate();
  // Others may have saved or deleted since the copies were read. When the
  // base header is byte for byte what this object last wrote and the index
  // file has not been written since, the copies (and the free-frame list)
  // are still the area's, and a run of saves does not read the whole index
  // for each one.
  s = ReadBaseHeader();
  indexReadUnderLock_ = false;
  bool mended = false;
  if (s == kOk && !UnchangedSinceLastWrite()) {
    s = ReadIndex();
    indexReadUnderLock_ = true;
    DropPending();
    if (s == kOk && (!indexSorted_ || !repeatedIds_.empty())) {
      mended = RebuildIndexFromChain();
    }
    if (s == kOk && (mended || indexTailCut_ || !ChainsLookWhole())) {
      RelinkFromIndex();
      mended = true;
    }
  }
  if (s != kOk) {
    // Without a whole base header and index nothing may be written back.
    fileio::UnlockRange(dataFile_, 0, 1);
    writtenHeader_.clear();
    lockFailure_ = s;
    lastStatus_ = s;
    return false;
  }
  // What the mending changed in the base header and index is written back
  // with the rest.
  headerChanged_ = mended;
  if (!mended) indexChangedFrom_ = SIZE_MAX;
  lockHeld_ = true;
  return true;
}

bool SquishMsgBase::TakeLock() {
  if (LockArea()) return true;
  // Another holder is "access denied" to the caller of a change.
  const Status why =
      lastStatus_ == kLockViolation ? kAccessDenied : lastStatus_;
  UnlockArea();
  lastStatus_ = why;
  return false;
}

Status SquishMsgBase::JournalOldBytes(bool index, std::int64_t offset,
                                      std::size_t n) {
  const std::int64_t before = index ? journalIndexSize_ : journalDataSize_;
  if (offset >= before) return kOk;  // cut away again by the rollback
  JournalEntry entry;
  entry.index = index;
  entry.offset = offset;
  entry.bytes.resize(static_cast<std::size_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(n), before - offset)));
  DataFile& file = index ? indexFile_ : dataFile_;
  const Status s =
      file.ReadExactAt(offset, entry.bytes.data(), entry.bytes.size());
  if (s != kOk) return s;
  journal_.push_back(std::move(entry));
  return kOk;
}

void SquishMsgBase::Rollback(bool rereadCopies) {
  journaling_ = false;
  window_.Invalidate();
  // The links not yet written are dropped with the rest (a save inside the
  // caller's lock puts back the caller's own).
  pendingFrames_.clear();
  pendingAt_.clear();
  freedUnderLock_.clear();
  for (auto it = journal_.rbegin(); it != journal_.rend(); ++it) {
    DataFile& file = it->index ? indexFile_ : dataFile_;
    file.WriteAt(it->offset, it->bytes.data(), it->bytes.size());
  }
  journal_.clear();
  for (DataFile* file : {&dataFile_, &indexFile_}) {
    const std::int64_t before =
        file == &dataFile_ ? journalDataSize_ : journalIndexSize_;
    std::int64_t size = 0;
    if (file->Size(&size) == kOk && size > before &&
        file->Seek(before) == kOk) {
      file->Truncate();
    }
  }
  freeListLoaded_ = false;
  freeFrames_.clear();
  writtenHeader_.clear();
  if (!rereadCopies) return;
  // The copies in memory are the files' again.
  ReadBaseHeader();
  ReadIndex();
  indexReadUnderLock_ = true;
  headerChanged_ = false;
  indexChangedFrom_ = SIZE_MAX;
}

Status SquishMsgBase::WriteBaseHeader() {
  const std::vector<std::uint8_t> bytes = BaseHeaderBytes();
  const Status s =
      WriteAt(0, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  if (s == kOk) headerBytes_ = bytes;
  return s;
}

// The records from the first changed one are written over the file; the
// file is cut to its new length only by CutIndex, once the base header
// counts the records in use: at no moment does msgCount exceed the records
// the file holds, and a crash in between leaves the old tail behind the
// records in use, never an empty index.
Status SquishMsgBase::WriteIndex() {
  std::int64_t size = 0;
  Status s = indexFile_.Size(&size);
  if (s != kOk) return s;
  // Records the file holds behind the new end become copies of the last
  // record in use (ReadIndex takes such a tail for what it is), in the same
  // write: a reader meets no record twice that is not the last.
  const std::size_t fileRecords =
      static_cast<std::size_t>(size) / kIndexRecordSize;
  const std::size_t through = std::max(fileRecords, index_.size());
  const std::size_t from = std::min(indexChangedFrom_, index_.size());
  std::vector<std::uint8_t> bytes((through - from) * kIndexRecordSize);
  const SquishIndexRecord fill =
      index_.empty() ? SquishIndexRecord{0, 0, 0} : index_.back();
  for (std::size_t i = from; i < through; ++i) {
    EncodeIndexRecord(i < index_.size() ? index_[i] : fill,
                      bytes.data() + (i - from) * kIndexRecordSize);
  }
  const auto at = static_cast<std::int64_t>(from * kIndexRecordSize);
  const auto end = static_cast<std::int64_t>(index_.size() * kIndexRecordSize);
  if (journaling_) {
    s = JournalOldBytes(true, at,
                        static_cast<std::size_t>(std::max(size, end) - at));
    if (s != kOk) return s;
  }
  if (!bytes.empty()) {
    s = indexFile_.WriteAt(at, bytes.data(), bytes.size());
    if (s != kOk) return s;
  }
  indexChangedFrom_ = SIZE_MAX;
  return kOk;
}

Status SquishMsgBase::CutIndex() {
  const auto end = static_cast<std::int64_t>(index_.size() * kIndexRecordSize);
  std::int64_t size = 0;
  const Status s = indexFile_.Size(&size);
  if (s != kOk) return s;
  if (size > end &&
      (indexFile_.Seek(end) != kOk || indexFile_.Truncate() != kOk)) {
    return kSquishIndexSeek;
  }
  return kOk;
}

Status SquishMsgBase::WriteBack() {
  if (!headerChanged_ && indexChangedFrom_ == SIZE_MAX &&
      pendingFrames_.empty()) {
    return kOk;
  }
  // What other programs insist on: as many messages as index records in
  // use, and highMessage equal to that count.
  base_.msgCount = static_cast<std::uint32_t>(index_.size());
  base_.highMessage = base_.msgCount;
  // The index before the base header, so that a reader in between never
  // finds msgCount above the records the index holds.
  // Then the links of the chains: a writer killed before they are all
  // written leaves chains that the next lock mends from the index.
  Status s = WriteIndex();
  if (s == kOk) s = WriteBaseHeader();
  if (s == kOk) s = FlushFrames();
  if (s == kOk) s = CutIndex();
  if (s == kOk) {
    headerChanged_ = false;
    indexChangedFrom_ = SIZE_MAX;
    if (freeListLoaded_) {
      freeFrames_.insert(freeFrames_.end(), freedUnderLock_.begin(),
                         freedUnderLock_.end());
    }
    freedUnderLock_.clear();
    RememberWrittenState();
  } else {
    DropPending();
    writtenHeader_.clear();
  }
  return s;
}

void SquishMsgBase::DropPending() {
  pendingFrames_.clear();
  pendingAt_.clear();
  freedUnderLock_.clear();
  freeListLoaded_ = false;
  freeFrames_.clear();
}

bool SquishMsgBase::UnlockArea() {
  lastStatus_ = kOk;
  if (lockCount_ == 0) return false;
  if (--lockCount_ > 0) return lockHeld_;
  if (!lockHeld_) return false;
  lockHeld_ = false;
  Status s = WriteBack();
  headerChanged_ = false;
  indexChangedFrom_ = SIZE_MAX;
  const Status u = fileio::UnlockRange(dataFile_, 0, 1);
  if (s == kOk) s = u;
  lastStatus_ = s;
  return s == kOk;
}

void SquishMsgBase::MarkIndexChanged(std::size_t from) {
  indexChangedFrom_ = std::min(indexChangedFrom_, from);
}

Status SquishMsgBase::EnsureIndexFresh() {
  if (indexReadUnderLock_) return kOk;
  // The records behind a pending change are this object's own; those
  // before it are read again (another program may have rewritten one).
  const Status s =
      ReadIndexRecords(0, std::min(indexChangedFrom_, index_.size()));
  if (s == kOk) indexReadUnderLock_ = true;
  return s;
}

// --- Building --------------------------------------------------------------

void SquishMsgBase::BeginNewMessage() {
  lastStatus_ = kOk;
  draftHeader_ = msgbase::MsgHeader{};
  // No flags: what an all-zero attribute word says (echoed included, its
  // scanned bit being clear).
  draftHeader_.attrs = msgbase::DecodeAttrs(kAttrTable, 0);
  draftText_.clear();
  draftControl_.clear();
  drafting_ = true;
}

// Tossers store up to 35 characters and a NUL in the 36-byte fields.
void SquishMsgBase::EncodeChanged(SquishMsgHeader& h) {
  const msgbase::MsgHeader& v = drafting_ ? draftHeader_ : LoadedValue();
  const bool all = drafting_;
  const auto changed = [&](HeaderField f) { return all || FieldChanged(f); };
  if (changed(HeaderField::kAttrs)) {
    // Only the attributes the setters changed since the load: another
    // program may have changed others meanwhile.
    const std::uint32_t was = loaded_.attributes;
    const std::uint32_t now =
        msgbase::EncodeAttrs(kAttrTable, v.attrs, all ? 0 : was);
    h.attributes = all ? now : (h.attributes | (now & ~was)) & ~(was & ~now);
  }
  if (changed(HeaderField::kFrom)) {
    StoreText(v.fromName, kNameWidth + 1, h.fromName);
  }
  if (changed(HeaderField::kTo)) StoreText(v.toName, kNameWidth + 1, h.toName);
  if (changed(HeaderField::kSubject)) {
    StoreText(v.subject, kMsgSubjectSize, h.subject);
  }
  if (changed(HeaderField::kOrig)) h.origAddr = v.origAddr;
  if (changed(HeaderField::kDest)) h.destAddr = v.destAddr;
  if (changed(HeaderField::kReplyTo)) {
    h.replyTo = static_cast<std::uint32_t>(v.replyTo);
  }
  if (changed(HeaderField::kSeeAlso)) {
    h.replies[0] = static_cast<std::uint32_t>(v.seeAlso);
  }
}

void SquishMsgBase::PutChar(char c) { draftText_.push_back(c); }
void SquishMsgBase::PutText(const std::string& text) { draftText_ += text; }
void SquishMsgBase::PutLine(const std::string& text) {
  draftText_ += text;
  draftText_.push_back('\r');
}

void SquishMsgBase::PutKludgeLine(const std::string& text) {
  std::string_view word = text;
  if (!word.empty() && word[0] == '\x01') word.remove_prefix(1);
  while (!word.empty() && (word.back() == '\r' || word.back() == '\n')) {
    word.remove_suffix(1);
  }
  // Tossers keep SEEN-BY, PATH and Via lines at the end of the body, where
  // the programs that add to them look.
  if (StartsWith(word, "SEEN-BY")) {
    PutLine(std::string(word));
  } else if (StartsWith(word, "PATH") || StartsWith(word, "Via")) {
    PutLine("\x01" + std::string(word));
  } else {
    draftControl_ += '\x01';
    draftControl_ += word;
  }
}

// --- Saving ----------------------------------------------------------------

Status SquishMsgBase::SaveMessage() {
  lastStatus_ = kOk;
  if (!drafting_) return lastStatus_ = kNoMessageLoaded;
  SquishMsgHeader header;
  EncodeChanged(header);
  // A message built without a date is dated now.
  const util::DateTimeRec now = fileio::CurrentDateTime();
  const std::string& date = draftHeader_.dateText;
  const std::string& timeText = draftHeader_.timeText;
  const util::DateTimeRec written =
      util::DateTimeFromTextsOrNow(date, timeText, now);
  std::string time = util::SubText(timeText, 1, 5);
  if (timeText.empty()) time = util::TimeTextOf(written);
  header.dateWritten = StoredDate(util::PackDosDateTime(written));
  header.dateArrived = StoredDate(util::CurrentPackedTime(now));
  StoreText(util::FormatDateTemplate(written, "DD NNN YY  ") + time + ":00",
            kMsgDateTextSize, header.dateText);
  // The control area ends with a NUL, which readers that take it as a
  // C string need; its length counts it.
  std::string control = draftControl_;
  if (!control.empty()) control.push_back('\0');

  // The draft ends here, whatever the answer.
  drafting_ = false;
  if (!dataFile_.isOpen() || !indexFile_.isOpen()) {
    return lastStatus_ = kInvalidHandle;
  }
  const bool outermost = lockCount_ == 0;
  if (!TakeLock()) return lastStatus_;
  // A save either stores the message whole or leaves the area's files as
  // they were: every byte it replaces is kept until it is done.
  // Inside the caller's lock the copies in memory hold the caller's pending
  // changes: what this save does to them is undone by hand. Without
  // trimming a save only appends one index record.
  const SquishBaseHeader baseBefore = base_;
  const bool mayTrim =
      base_.maxMessages > 0 && index_.size() + 1 > base_.maxMessages;
  const std::size_t sizeBefore = index_.size();
  const std::vector<SquishIndexRecord> indexBefore =
      !outermost && mayTrim ? index_ : std::vector<SquishIndexRecord>{};
  const bool headerChangedBefore = headerChanged_;
  const std::size_t changedFromBefore = indexChangedFrom_;
  const auto pendingBefore = pendingFrames_;
  const auto pendingAtBefore = pendingAt_;
  const auto freedBefore = freedUnderLock_;
  journal_.clear();
  Status s = dataFile_.Size(&journalDataSize_);
  if (s == kOk) s = indexFile_.Size(&journalIndexSize_);
  journaling_ = s == kOk;
  if (s == kOk) s = SaveLocked(header, control);
  if (s == kOk && outermost) s = WriteBack();
  if (s != kOk && journaling_) {
    Rollback(outermost);
    if (!outermost) {
      // The caller's pending changes were in memory only.
      base_ = baseBefore;
      if (mayTrim) {
        index_ = indexBefore;
      } else {
        index_.resize(sizeBefore);
      }
      NoteIndexOrder();
      headerChanged_ = headerChangedBefore;
      indexChangedFrom_ = changedFromBefore;
      pendingFrames_ = pendingBefore;
      pendingAt_ = pendingAtBefore;
      freedUnderLock_ = freedBefore;
    }
  }
  journaling_ = false;
  journal_.clear();
  // The message is stored (or not) whatever the release of the lock says.
  UnlockArea();
  return lastStatus_ = s;
}

Status SquishMsgBase::SaveLocked(const SquishMsgHeader& header,
                                 const std::string& control) {
  // The text ends with one NUL, which counts in messageLength.
  const std::int64_t need64 = static_cast<std::int64_t>(kMsgHeaderSize) +
                              static_cast<std::int64_t>(control.size()) +
                              static_cast<std::int64_t>(draftText_.size()) + 1;
  if (need64 > kMaxOffset) return kSquishAreaFull;
  const auto need = static_cast<std::uint32_t>(need64);

  // The last frame of the chain, to link the new one behind it.
  // Only a message frame that ends the chain takes the link: a damaged
  // lastFrame must not lead a write into another frame's bytes.
  SquishFrameHeader last;
  bool linkable = false;
  if (base_.lastFrame != 0) {
    const Status s = ReadFrameHeader(base_.lastFrame, &last);
    if (s != kOk && s != kSquishBadFrame && s != kSquishShortRead) return s;
    linkable =
        s == kOk && last.frameType == kFrameMessage && last.nextFrame == 0;
  }

  std::uint32_t offset = 0;
  SquishFrameHeader frame;
  const bool reused = FindFreeFrame(need, &offset, &frame);
  if (!reused) {
    // A new frame goes to the end of the file, never over a frame, even
    // when endFrame or the chain is damaged (normally endFrame is the end
    // of the file).
    const std::int64_t at = std::max<std::int64_t>(
        journalDataSize_, static_cast<std::int64_t>(headerLength_));
    if (at + frameHeaderSize_ + need > kMaxOffset) return kSquishAreaFull;
    offset = static_cast<std::uint32_t>(at);
    frame.frameLength = need;
  }
  SquishFrameHeader fresh;
  fresh.signature = kFrameSignatureValue;
  fresh.nextFrame = 0;
  fresh.prevFrame = base_.lastFrame;
  fresh.frameLength = frame.frameLength;
  fresh.messageLength = need;
  fresh.controlLength = static_cast<std::uint32_t>(control.size());
  fresh.frameType = kFrameMessage;

  // The whole frame in one write, before anything points at it: a reader
  // following the index never meets a half-written message. A reused frame
  // stays a free frame, linked as it is, until the index and base header
  // count the message; only its lengths change now. Its links change with
  // the others once they do.
  SquishFrameHeader written = fresh;
  if (reused) {
    std::uint8_t raw[kFrameHeaderSize];
    const Status r = ReadAt(offset, raw, kFrameHeaderSize);
    if (r != kOk) return r;
    written = DecodeFrameHeader(raw);
    written.messageLength = fresh.messageLength;
    written.controlLength = fresh.controlLength;
  }
  std::vector<std::uint8_t> bytes(frameHeaderSize_ + need, 0);
  EncodeFrameHeader(written, bytes.data());
  EncodeMsgHeader(header, bytes.data() + frameHeaderSize_);
  std::uint8_t* body = bytes.data() + frameHeaderSize_ + kMsgHeaderSize;
  std::memcpy(body, control.data(), control.size());
  std::memcpy(body + control.size(), draftText_.data(), draftText_.size());
  Status s =
      WriteAt(offset, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  if (s != kOk) return s;
  if (reused) {
    s = WriteFrameHeader(offset, fresh);
    if (s != kOk) return s;
  }

  if (base_.lastFrame != 0) {
    if (linkable) {
      last.nextFrame = offset;
      s = WriteFrameHeader(base_.lastFrame, last);
      if (s != kOk) return s;
    }
  } else {
    base_.firstFrame = offset;
  }
  base_.lastFrame = offset;
  if (!reused) {
    base_.endFrame = offset + frameHeaderSize_ + need;
  }

  // Unique ids increase along the index and are never given twice, even
  // when the base header's counter was damaged.
  std::uint32_t id = base_.nextUniqueId == 0 ? 1 : base_.nextUniqueId;
  if (!index_.empty() && index_.back().uniqueId >= id &&
      index_.back().uniqueId != 0xFFFFFFFFu) {
    id = index_.back().uniqueId + 1;
  }
  index_.push_back(SquishIndexRecord{
      offset, id,
      IndexHash(util::FixedToText(header.toName.data(), kNameWidth),
                header.attributes)});
  MarkIndexChanged(index_.size() - 1);
  // Only an id that wrapped round comes before the last one. In a damaged
  // index the new id may repeat one or meet a token given before.
  if (!indexSorted_ || !repeatedIds_.empty() || !tokenOfRecord_.empty() ||
      (index_.size() > 1 && index_[index_.size() - 2].uniqueId >= id)) {
    NoteIndexOrder();
  }
  base_.nextUniqueId = id + 1;
  headerChanged_ = true;

  // Trimming to the message limit: the oldest skipMessages stay, the
  // oldest behind them goes first.
  while (base_.maxMessages > 0 && base_.skipMessages < base_.maxMessages &&
         index_.size() > base_.maxMessages) {
    bool deleted = false;
    s = DeleteByUniqueId(index_[base_.skipMessages].uniqueId, &deleted);
    if (s != kOk || !deleted) break;
  }
  curPos_ = Count();
  gap_ = false;
  return s;
}

// --- Free frames -----------------------------------------------------------

// The whole free chain, however long (no fixed table); a chain that runs in
// a circle or leaves the file ends where it does.
Status SquishMsgBase::LoadFreeFrames() {
  freeFrames_.clear();
  freeListLoaded_ = true;
  std::unordered_set<std::uint32_t> seen;
  std::uint32_t at = base_.firstFreeFrame;
  while (at != 0 && seen.insert(at).second) {
    SquishFrameHeader f;
    const Status s = ReadFrameHeader(at, &f);
    if (s != kOk) return s;
    const bool freedNow =
        std::any_of(freedUnderLock_.begin(), freedUnderLock_.end(),
                    [at](const FreeFrame& e) { return e.offset == at; });
    if (!freedNow) freeFrames_.push_back(FreeFrame{at, f.frameLength});
    at = f.nextFrame;
  }
  return kOk;
}

bool SquishMsgBase::FindFreeFrame(std::uint32_t need, std::uint32_t* offset,
                                  SquishFrameHeader* frame) {
  if (!freeListLoaded_) LoadFreeFrames();
  for (;;) {
    // The smallest frame longer than needed; of equal ones the first.
    std::size_t best = freeFrames_.size();
    for (std::size_t i = 0; i < freeFrames_.size(); ++i) {
      const FreeFrame& e = freeFrames_[i];
      if (e.offset == 0 || e.length <= need) continue;
      if (best == freeFrames_.size() || e.length < freeFrames_[best].length) {
        best = i;
      }
    }
    if (best == freeFrames_.size()) return false;
    const FreeFrame e = freeFrames_[best];
    freeFrames_.erase(freeFrames_.begin() + static_cast<std::ptrdiff_t>(best));
    // Only a frame that is what the list says, and lies wholly before the
    // end of the frames, is reused: a damaged chain must not lead a save
    // over a live message.
    SquishFrameHeader f;
    if (ReadFrameHeader(e.offset, &f) != kOk || f.frameType != kFrameFree ||
        f.frameLength != e.length ||
        static_cast<std::int64_t>(e.offset) + frameHeaderSize_ + f.frameLength >
            static_cast<std::int64_t>(base_.endFrame)) {
      continue;
    }
    if (UnlinkFrame(e.offset, f) != kOk) continue;
    if (base_.firstFreeFrame == e.offset) base_.firstFreeFrame = f.nextFrame;
    if (base_.lastFreeFrame == e.offset) base_.lastFreeFrame = f.prevFrame;
    headerChanged_ = true;
    *offset = e.offset;
    *frame = f;
    return true;
  }
}

// Joins the neighbours of the frame at `self` to each other. A neighbour
// that does not link back to it is left alone: a damaged link must not
// lead a write into the middle of another frame.
Status SquishMsgBase::UnlinkFrame(std::uint32_t self,
                                  const SquishFrameHeader& frame) {
  if (frame.prevFrame != 0) {
    SquishFrameHeader prev;
    Status s = ReadFrameHeader(frame.prevFrame, &prev);
    if (s == kOk && prev.nextFrame == self) {
      prev.nextFrame = frame.nextFrame;
      s = WriteFrameHeader(frame.prevFrame, prev);
    }
    if (s != kOk) return s;
  }
  if (frame.nextFrame != 0) {
    SquishFrameHeader next;
    Status s = ReadFrameHeader(frame.nextFrame, &next);
    if (s == kOk && next.prevFrame == self) {
      next.prevFrame = frame.prevFrame;
      s = WriteFrameHeader(frame.nextFrame, next);
    }
    if (s != kOk) return s;
  }
  return kOk;
}

// --- Mending after a killed writer -----------------------------------------

// A save or deletion writes the frames' bodies, then the index, then the
// base header, and only then the links of both chains. A writer killed
// before the base header leaves every link as it was; one killed after it
// leaves links that disagree with the index at an end of a chain: the new
// last frame not yet linked behind the one before, the first or last frame
// still linked to a frame deleted, or the deleted frame not yet at the end
// of the free chain the base header names.
bool SquishMsgBase::ChainsLookWhole() {
  std::vector<std::uint32_t> live;
  for (const SquishIndexRecord& r : index_) {
    if (r.frameOffset != 0) live.push_back(r.frameOffset);
  }
  SquishFrameHeader h;
  auto read = [&](std::uint32_t at) { return ReadFrameHeader(at, &h) == kOk; };
  if (live.empty()) {
    if (base_.firstFrame != 0 || base_.lastFrame != 0) return false;
  } else {
    if (base_.firstFrame != live.front() || base_.lastFrame != live.back()) {
      return false;
    }
    if (!read(live.front()) || h.frameType != kFrameMessage ||
        h.prevFrame != 0) {
      return false;
    }
    if (!read(live.back()) || h.frameType != kFrameMessage ||
        h.nextFrame != 0) {
      return false;
    }
    if (live.size() > 1) {
      if (h.prevFrame != live[live.size() - 2]) return false;
      if (!read(live[live.size() - 2]) || h.nextFrame != live.back()) {
        return false;
      }
    }
  }
  const std::uint32_t first = base_.firstFreeFrame;
  const std::uint32_t last = base_.lastFreeFrame;
  if (first == 0 || last == 0) return first == last;
  if (!read(first) || h.frameType != kFrameFree || h.prevFrame != 0) {
    return false;
  }
  if (!read(last) || h.frameType != kFrameFree || h.nextFrame != 0) {
    return false;
  }
  if (h.prevFrame == 0) return first == last;
  const std::uint32_t prev = h.prevFrame;
  return read(prev) && h.nextFrame == last;
}

// A deletion rewrites the index from the first record that moves. The
// system may cut a large write short at a page when the writer is killed:
// new records are then followed by old ones, one of them made of two
// halves, and the ids no longer increase. That happens before the base
// header and any link are written, so the message chain is still the
// area's: the index is made again from it, each frame with a record the
// file holds for it (of two, the one whose id follows the id before it).
// Only when the chain is whole and holds every frame the records in use
// name but those of new messages the killed change was adding, so that no
// message stored before is dropped; records another program reserved
// (frame 0) are dropped with the damage.
bool SquishMsgBase::RebuildIndexFromChain() {
  std::int64_t size = 0;
  std::int64_t dataSize = 0;
  if (indexFile_.Size(&size) != kOk || dataFile_.Size(&dataSize) != kOk) {
    return false;
  }
  std::unordered_set<std::uint32_t> inChain;
  std::vector<std::uint32_t> chain;
  std::uint32_t prev = 0;
  for (std::uint32_t at = base_.firstFrame; at != 0;) {
    SquishFrameHeader h;
    if (static_cast<std::int64_t>(chain.size() * kFrameHeaderSize) > dataSize ||
        !inChain.insert(at).second || ReadFrameHeader(at, &h) != kOk ||
        h.signature != kFrameSignatureValue || h.frameType != kFrameMessage ||
        h.prevFrame != prev) {
      return false;
    }
    chain.push_back(at);
    prev = at;
    at = h.nextFrame;
  }
  if (prev != base_.lastFrame) return false;
  // A record outside the chain may only name a frame the killed change
  // wrote for a new message: behind the end the base header names, or a
  // free frame it was taking.
  for (const SquishIndexRecord& r : index_) {
    if (r.frameOffset == 0 || inChain.count(r.frameOffset) != 0) continue;
    SquishFrameHeader h;
    if (r.frameOffset < base_.endFrame &&
        (ReadFrameHeader(r.frameOffset, &h) != kOk ||
         h.frameType != kFrameFree)) {
      return false;
    }
  }
  const auto records = static_cast<std::size_t>(size) / kIndexRecordSize;
  std::vector<std::uint8_t> bytes(records * kIndexRecordSize);
  if (indexFile_.ReadExactAt(0, bytes.data(), bytes.size()) != kOk) {
    return false;
  }
  std::unordered_map<std::uint32_t, std::vector<SquishIndexRecord>> byFrame;
  for (std::size_t i = 0; i < records; ++i) {
    const SquishIndexRecord r =
        DecodeIndexRecord(bytes.data() + i * kIndexRecordSize);
    if (inChain.count(r.frameOffset) != 0) byFrame[r.frameOffset].push_back(r);
  }
  std::vector<SquishIndexRecord> rebuilt;
  for (const std::uint32_t frame : chain) {
    const auto it = byFrame.find(frame);
    if (it == byFrame.end()) continue;  // a deletion's frame
    // The smallest id that follows the one before; of equal ones the later
    // record (a record made of halves comes first). Without one that
    // follows (ids another program left out of order) the frame keeps its
    // first record: no message is dropped.
    const SquishIndexRecord* best = nullptr;
    for (const SquishIndexRecord& r : it->second) {
      const bool follows =
          rebuilt.empty() || r.uniqueId > rebuilt.back().uniqueId;
      if (follows && (best == nullptr || r.uniqueId <= best->uniqueId)) {
        best = &r;
      }
    }
    rebuilt.push_back(best != nullptr ? *best : it->second.front());
  }
  index_ = std::move(rebuilt);
  NoteIndexOrder();
  MarkIndexChanged(0);
  return true;
}

// The index and the base header are the truth: the message chain is linked
// again through the frames of the index records in use, in their order; the
// free chain keeps the free frames it reaches from its first frame, passes
// by frames that a save took (they are in the index), and ends with the
// frame the base header names as its last when a deletion did not link it.
// Frames that are in neither are left where they are, unused. Only frames
// that carry the frame signature are written; an index that names a frame
// twice or a place that is no frame is damage, not a killed writer, and is
// left alone.
void SquishMsgBase::RelinkFromIndex() {
  std::vector<std::uint32_t> live;
  std::unordered_set<std::uint32_t> indexed;
  std::unordered_map<std::uint32_t, SquishFrameHeader> headers;
  auto load = [&](std::uint32_t at) -> SquishFrameHeader* {
    if (auto it = headers.find(at); it != headers.end()) return &it->second;
    SquishFrameHeader h;
    if (ReadFrameHeader(at, &h) != kOk || h.signature != kFrameSignatureValue) {
      return nullptr;
    }
    return &headers.emplace(at, h).first->second;
  };
  for (const SquishIndexRecord& r : index_) {
    if (r.frameOffset == 0) continue;
    if (!indexed.insert(r.frameOffset).second ||
        load(r.frameOffset) == nullptr) {
      return;
    }
    live.push_back(r.frameOffset);
  }
  // The free chain as it stands, before anything is written.
  std::vector<std::uint32_t> free;
  std::unordered_set<std::uint32_t> seen;
  for (std::uint32_t at = base_.firstFreeFrame;
       at != 0 && seen.insert(at).second;) {
    const SquishFrameHeader* h = load(at);
    if (h == nullptr) break;
    if (indexed.count(at) != 0) {
      // Taken by a save whose links were not all written: passed by while
      // it is still linked as a free frame.
      if (h->frameType != kFrameFree) break;
      at = h->nextFrame;
      continue;
    }
    free.push_back(at);
    // A deleted frame not yet made free still has its message links.
    if (h->frameType != kFrameFree) break;
    at = h->nextFrame;
  }
  const std::uint32_t named = base_.lastFreeFrame;
  if (named != 0 && seen.count(named) == 0 && indexed.count(named) == 0 &&
      load(named) != nullptr) {
    free.push_back(named);
  }

  auto put = [&](std::uint32_t at, std::uint16_t type, std::uint32_t prev,
                 std::uint32_t next) {
    SquishFrameHeader* h = load(at);
    if (h == nullptr) return;
    SquishFrameHeader want = *h;
    want.frameType = type;
    want.prevFrame = prev;
    want.nextFrame = next;
    if (want != *h && WriteFrameHeader(at, want) == kOk) *h = want;
  };
  for (std::size_t i = 0; i < live.size(); ++i) {
    put(live[i], kFrameMessage, i > 0 ? live[i - 1] : 0,
        i + 1 < live.size() ? live[i + 1] : 0);
  }
  for (std::size_t i = 0; i < free.size(); ++i) {
    put(free[i], kFrameFree, i > 0 ? free[i - 1] : 0,
        i + 1 < free.size() ? free[i + 1] : 0);
  }
  base_.firstFrame = live.empty() ? 0 : live.front();
  base_.lastFrame = live.empty() ? 0 : live.back();
  base_.firstFreeFrame = free.empty() ? 0 : free.front();
  base_.lastFreeFrame = free.empty() ? 0 : free.back();
  freeListLoaded_ = false;
  freeFrames_.clear();
}

// --- Deleting and rewriting -----------------------------------------------

std::int64_t SquishMsgBase::FindRecord(std::uint32_t uniqueId,
                                       std::uint32_t frame) const {
  for (std::size_t i = 0; i < index_.size(); ++i) {
    if (index_[i].uniqueId == uniqueId &&
        (frame == 0 || index_[i].frameOffset == frame)) {
      return static_cast<std::int64_t>(i);
    }
  }
  return -1;
}

Status SquishMsgBase::DeleteByUniqueId(std::uint32_t uniqueId, bool* deleted) {
  *deleted = false;
  const Status s = EnsureIndexFresh();
  if (s != kOk) return s;
  const std::int64_t at = FindRecord(uniqueId, 0);
  if (at < 0) return kOk;
  return DeleteAt(static_cast<std::size_t>(at), deleted);
}

Status SquishMsgBase::DeleteAt(std::size_t i, bool* deleted) {
  *deleted = false;
  const std::uint32_t f = index_[i].frameOffset;
  SquishFrameHeader h;
  Status s = ReadFrameHeader(f, &h);
  if (s != kOk) return s;
  // A frame that is free already would join the free chain twice.
  if (h.frameType != kFrameMessage) return kSquishBadFrame;

  // Out of the message chain.
  if (base_.firstFrame == f) base_.firstFrame = h.nextFrame;
  if (base_.lastFrame == f) base_.lastFrame = h.prevFrame;
  s = UnlinkFrame(f, h);
  if (s != kOk) return s;

  // Onto the end of the free chain. A tail that is no free frame ending
  // the chain is not written into; the frame then starts the chain anew.
  h.frameType = kFrameFree;
  SquishFrameHeader tail;
  bool linked = false;
  if (base_.lastFreeFrame != 0 && base_.firstFreeFrame != 0 &&
      base_.lastFreeFrame != f) {
    s = ReadFrameHeader(base_.lastFreeFrame, &tail);
    if (s != kOk && s != kSquishBadFrame && s != kSquishShortRead) return s;
    if (s == kOk && tail.frameType == kFrameFree && tail.nextFrame == 0) {
      // The frame itself first, then the link to it.
      h.nextFrame = 0;
      h.prevFrame = base_.lastFreeFrame;
      s = WriteFrameHeader(f, h);
      if (s != kOk) return s;
      tail.nextFrame = f;
      s = WriteFrameHeader(base_.lastFreeFrame, tail);
      if (s != kOk) return s;
      base_.lastFreeFrame = f;
      linked = true;
    }
  }
  if (!linked) {
    base_.firstFreeFrame = f;
    base_.lastFreeFrame = f;
    h.nextFrame = 0;
    h.prevFrame = 0;
    // The message header and text stay in the frame.
    s = WriteFrameHeader(f, h);
    if (s != kOk) return s;
  }
  // Reused only once the deletion is written.
  freedUnderLock_.push_back(FreeFrame{f, h.frameLength});

  index_.erase(index_.begin() + static_cast<std::ptrdiff_t>(i));
  // The tokens of a damaged index go by place.
  if (!repeatedIds_.empty() || !tokenOfRecord_.empty()) NoteIndexOrder();
  MarkIndexChanged(i);
  headerChanged_ = true;
  *deleted = true;
  return kOk;
}

void SquishMsgBase::DeleteMessage() {
  lastStatus_ = kOk;
  if (!IsFound()) {
    lastStatus_ = kNoMessageLoaded;
    return;
  }
  const std::uint32_t id =
      index_[static_cast<std::size_t>(curPos_ - 1)].uniqueId;
  const std::uint32_t frame =
      index_[static_cast<std::size_t>(curPos_ - 1)].frameOffset;
  if (!TakeLock()) return;
  // The lock may have read the index again: the record is found by its id
  // and frame, not by its place.
  bool deleted = false;
  std::int64_t at = -1;
  Status s = EnsureIndexFresh();
  if (s == kOk) {
    at = FindRecord(id, frame);
    if (at < 0) at = FindRecord(id, 0);
    s = at < 0 ? kSquishGone : DeleteAt(static_cast<std::size_t>(at), &deleted);
  }
  // The frame is free now: nothing may be rewritten into it.
  if (deleted && loadedUniqueId_ == id) loadedValid_ = false;
  if (deleted || at < 0) {
    // The position stands where the message stood, just before the one
    // that followed it.
    curPos_ = at < 0 ? FirstPlaceFrom(id) : static_cast<std::int32_t>(at) + 1;
    PassReservedForward();
    gap_ = true;
    gapId_ = id;
  }
  const bool unlocked = UnlockArea();
  if (s == kOk && !unlocked) s = lastStatus_;
  lastStatus_ = s;
}

void SquishMsgBase::RewriteHeader() {
  lastStatus_ = kOk;
  if (!loadedValid_) {
    lastStatus_ = kNoMessageLoaded;
    return;
  }
  if (!TakeLock()) return;
  // The header is read again under the lock and only what the setters
  // changed goes into it: another program may have changed other fields
  // since the load. The frame header is not written at all: its links may
  // have changed since, and writing it back would break the chains.
  Status s = EnsureIndexFresh();
  std::int64_t at = -1;
  if (s == kOk) {
    at = FindRecord(loadedUniqueId_, loadedFrame_);
    if (at < 0) s = kSquishGone;
  }
  const std::int64_t where =
      static_cast<std::int64_t>(loadedFrame_) + frameHeaderSize_;
  std::uint8_t bytes[kMsgHeaderSize];
  if (s == kOk) s = ReadAt(where, bytes, kMsgHeaderSize);
  if (s == kOk) {
    SquishMsgHeader h = DecodeMsgHeader(bytes);
    EncodeChanged(h);
    EncodeMsgHeader(h, bytes);
    s = WriteAt(where, bytes, kMsgHeaderSize);
    if (s == kOk) {
      loaded_ = h;
      DecodeValue();
      changedFields_ = 0;
      // Never 0: other programs search the index by this hash.
      const auto i = static_cast<std::size_t>(at);
      const std::uint32_t hash = IndexHash(ToName(), h.attributes);
      if (index_[i].nameHash != hash) {
        index_[i].nameHash = hash;
        MarkIndexChanged(i);
      }
    }
  }
  const bool unlocked = UnlockArea();
  if (s == kOk && !unlocked) s = lastStatus_;
  lastStatus_ = s;
}

// --- Last-read numbers -------------------------------------------------------

std::int32_t SquishMsgBase::LastRead(std::int32_t userRecord) {
  lastStatus_ = kOk;
  if (userRecord < 0) {
    lastStatus_ = kNumberOutOfRange;
    return 0;
  }
  const std::string path = FileName(kLastReadExt);
  const std::int64_t at =
      static_cast<std::int64_t>(userRecord) * kLastReadBytes;
  if (fileio::FileSizeByName(path) < at + kLastReadBytes) return 0;
  std::uint8_t bytes[kLastReadRecordSize] = {};
  const Status s =
      fileio::ReadFileBlockAt(path, bytes, kLastReadRecordSize, at);
  if (s != kOk) {
    lastStatus_ = s;
    return 0;
  }
  return static_cast<std::int32_t>(util::GetU32(bytes, 0));
}

void SquishMsgBase::SetLastRead(std::int32_t userRecord, std::int32_t number) {
  lastStatus_ = kOk;
  if (userRecord < 0) {
    lastStatus_ = kNumberOutOfRange;
    return;
  }
  // Under the update lock of an open area, as other programs keep their
  // last-read numbers.
  const bool locked = dataFile_.isOpen();
  if (locked && !TakeLock()) return;
  const std::string path = NewFileName(kLastReadExt);
  const std::int64_t at =
      static_cast<std::int64_t>(userRecord) * kLastReadBytes;
  Status s = kOk;
  if (fileio::FileSizeByName(path) < at + kLastReadBytes) {
    s = fileio::ExtendFile(path, at + kLastReadBytes);
  }
  if (s == kOk) {
    std::uint8_t bytes[kLastReadRecordSize];
    util::PutU32(bytes, 0, static_cast<std::uint32_t>(number));
    s = fileio::WriteFileBlockAt(path, bytes, kLastReadRecordSize, at);
  }
  if (locked) UnlockArea();
  lastStatus_ = s;
}

// --- The addressed-to scan -------------------------------------------------

void SquishMsgBase::FirstAddressedTo(const std::string& name1,
                                     const std::string& name2) {
  lastStatus_ = kOk;
  Refresh(true);
  const std::string cut1 = name1.substr(0, kNameWidth);
  const std::string cut2 = name2.substr(0, kNameWidth);
  scanName1_ = util::UpperText(cut1);
  scanName2_ = util::UpperText(cut2);
  scanHash1_ = NameHash(cut1);
  scanHash2_ = NameHash(cut2);
  curPos_ = 0;
  gap_ = false;
  NextAddressedTo();
}

// A received message carries the top bit in its hash and so never matches.
void SquishMsgBase::NextAddressedTo() {
  gap_ = false;
  if (curPos_ <= Count()) ++curPos_;
  for (; curPos_ <= Count(); ++curPos_) {
    const std::uint32_t hash =
        index_[static_cast<std::size_t>(curPos_ - 1)].nameHash;
    if (hash != scanHash1_ && hash != scanHash2_) continue;
    LoadHeader();
    if (!loadedValid_ || IsReceived()) continue;
    const std::string to = util::UpperText(ToName());
    if (to == scanName1_ || to == scanName2_) return;
  }
}

}  // namespace kelmar::squish
