// SquishMsgBase: the update lock, the journal that rolls a failed change
// back, writing the index and the base header back, and mending what a
// writer killed in the middle of a change left behind.
#include <algorithm>
#include <unordered_set>

#include "fileio/env.h"
#include "kelmar/util/dates.h"
#include "squish/squish_msg_base.h"
#include "util/byte_order.h"
#include "util/strings.h"

namespace kelmar::squish {

using fileio::DataFile;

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
  const std::size_t through = std::max(fileRecords, EditIndex().size());
  const std::size_t from = std::min(indexChangedFrom_, EditIndex().size());
  std::vector<std::uint8_t> bytes((through - from) * kIndexRecordSize);
  const SquishIndexRecord fill =
      EditIndex().empty() ? SquishIndexRecord{0, 0, 0} : EditIndex().back();
  for (std::size_t i = from; i < through; ++i) {
    EncodeIndexRecord(i < EditIndex().size() ? EditIndex()[i] : fill,
                      bytes.data() + (i - from) * kIndexRecordSize);
  }
  const auto at = static_cast<std::int64_t>(from * kIndexRecordSize);
  const auto end =
      static_cast<std::int64_t>(EditIndex().size() * kIndexRecordSize);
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
  const auto end =
      static_cast<std::int64_t>(EditIndex().size() * kIndexRecordSize);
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
  base_.msgCount = static_cast<std::uint32_t>(EditIndex().size());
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
      ReadIndexRecords(0, std::min(indexChangedFrom_, EditIndex().size()));
  if (s == kOk) indexReadUnderLock_ = true;
  return s;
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
  for (const SquishIndexRecord& r : EditIndex()) {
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
  for (const SquishIndexRecord& r : EditIndex()) {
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
  EditIndex() = std::move(rebuilt);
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
  for (const SquishIndexRecord& r : EditIndex()) {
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

}  // namespace kelmar::squish
