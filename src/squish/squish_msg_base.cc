// SquishMsgBase: naming and opening the area, the base header and index,
// walking, loading headers and delivering texts, the addressed-to scan.
#include "squish/squish_msg_base.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <span>

#include "fileio/byte_scan.h"
#include "fileio/env.h"
#include "kelmar/util/dates.h"
#include "util/strings.h"

namespace kelmar::squish {

using fileio::DataFile;

namespace {

// The Squish extensions that SetArea removes from the last component.
bool IsSquishExt(const std::string& ext) {
  const std::string upper = util::UpperText(ext);
  return upper == kDataExt || upper == kIndexExt || upper == kLastReadExt;
}

// `path` made absolute against `cwd`, with "." and ".." steps and repeated
// separators resolved on the text alone (a ".." above the root stays at
// the root).
std::string AbsolutePath(const std::string& path, const std::string& cwd) {
  const std::string whole =
      !path.empty() && path[0] == '/' ? path : cwd + "/" + path;
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= whole.size()) {
    std::size_t end = whole.find('/', at);
    if (end == std::string::npos) end = whole.size();
    const std::string part = whole.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string result;
  for (const std::string& part : parts) result += "/" + part;
  return result.empty() ? "/" : result;
}

// The text of a fixed field up to its first NUL, into `text`'s own
// buffer.
void AssignFieldText(std::string& text, const std::uint8_t* field,
                     std::size_t n) {
  const void* nul = std::memchr(field, 0, n);
  text.assign(reinterpret_cast<const char*>(field),
              nul == nullptr
                  ? n
                  : static_cast<std::size_t>(
                        static_cast<const std::uint8_t*>(nul) - field));
}

}  // namespace

SquishMsgBase::~SquishMsgBase() {
  // Whatever a held lock kept pending is written back, so a caller that
  // forgets to unlock does not leave frames that no index record names.
  if (lockCount_ > 0) {
    lockCount_ = 1;
    UnlockArea();
  }
}

std::unique_ptr<SquishMsgBase> SquishMsgBase::Create() {
  return std::unique_ptr<SquishMsgBase>(new (std::nothrow) SquishMsgBase);
}

// --- Naming ----------------------------------------------------------------

// The DOS rule cut the path at its first "." anywhere, which on Linux would
// cut hidden directories and dotted echo tags; only a Squish extension of
// the file name itself is removed here.
void SquishMsgBase::SetArea(const std::string& areaText) {
  std::string path = AbsolutePath(fileio::NormalizeSeparators(areaText),
                                  fileio::CurrentEnv()->CurrentDir());
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot != std::string::npos && dot > slash + 1 &&
      IsSquishExt(path.substr(dot))) {
    path.erase(dot);
  }
  basePath_ = path;
  for (DataFile* f : {&dataFile_, &indexFile_}) {
    f->ReportFailuresTo(&fileFailure_);
  }
}

// Existing files are found in any case; a new file takes the case of the
// area's other files, lower case for a new area (the only names the Squish
// programs of Linux create and open).
std::string SquishMsgBase::FileName(const char* ext) const {
  return fileio::ExistingAreaFileName(basePath_, ext);
}

std::string SquishMsgBase::NewFileName(const char* ext) const {
  return fileio::NewAreaFileName(basePath_, ext,
                                 {kDataExt, kIndexExt, kLastReadExt});
}

bool SquishMsgBase::AreaExists() {
  return fileio::FileExists(FileName(kDataExt));
}

// --- File transfers ----------------------------------------------------------

Status SquishMsgBase::ReadAt(std::int64_t offset, std::uint8_t* buf,
                             std::uint32_t n) {
  return dataFile_.ReadExactAt(offset, buf, n);
}

Status SquishMsgBase::WriteAt(std::int64_t offset, const std::uint8_t* buf,
                              std::uint32_t n) {
  window_.Invalidate();
  if (journaling_) {
    const Status s = JournalOldBytes(false, offset, n);
    if (s != kOk) return s;
  }
  return dataFile_.WriteAt(offset, buf, n);
}

Status SquishMsgBase::ReadBaseHeader() {
  std::vector<std::uint8_t> bytes(headerLength_, 0);
  const Status s = ReadAt(0, bytes.data(), headerLength_);
  if (s != kOk) return s;
  headerBytes_ = bytes;
  SquishBaseHeader header = DecodeBaseHeader(bytes.data());
  // A length word of 0 stands for the length in use.
  if (header.headerLength == 0) header.headerLength = headerLength_;
  if (header.headerLength != headerLength_) return kSquishBadBaseHeader;
  if (header.frameHeaderSize == 0) header.frameHeaderSize = frameHeaderSize_;
  // A message header placed inside the frame header would have its writes
  // destroy the frame's links.
  if (header.frameHeaderSize < kFrameHeaderSize) return kSquishBadBaseHeader;
  base_ = header;
  frameHeaderSize_ = header.frameHeaderSize;
  baseExtra_.assign(bytes.begin() + kBaseHeaderSize, bytes.end());
  return kOk;
}

Status SquishMsgBase::ReadIndex() {
  // Until this read succeeds, the next refresh reads the index again.
  indexSizeRead_ = -1;
  std::int64_t size = 0;
  Status s = indexFile_.Size(&size);
  if (s != kOk) return s;
  // Only the first msgCount records count; those behind them (other
  // programs leave {0, -1, -1} there) are never looked at. An index with
  // fewer records than msgCount ends where its records end. The table is
  // as long as the index: no limit of its own.
  const auto records = static_cast<std::size_t>(std::min<std::int64_t>(
      size / static_cast<std::int64_t>(kIndexRecordSize), base_.msgCount));
  // Read a piece at a time, so that only the table grows with the area.
  constexpr std::size_t kPieceRecords = 4096;
  std::vector<std::uint8_t> bytes(std::min(records, kPieceRecords) *
                                  kIndexRecordSize);
  std::vector<SquishIndexRecord> table;
  table.reserve(records);
  while (table.size() < records) {
    const std::size_t want = std::min(records - table.size(), kPieceRecords);
    std::size_t got = 0;
    s = indexFile_.ReadAt(
        static_cast<std::int64_t>(table.size() * kIndexRecordSize),
        bytes.data(), want * kIndexRecordSize, &got);
    if (s != kOk) return s;
    const std::size_t whole = got / kIndexRecordSize;
    for (std::size_t i = 0; i < whole; ++i) {
      table.push_back(DecodeIndexRecord(bytes.data() + i * kIndexRecordSize));
    }
    // The index ends where its records end.
    if (whole < want) break;
  }
  // A deletion writes the records that stay from the first one that moved,
  // and fills the places behind them with copies of the last one until the
  // base header counts fewer records: records in use that end in copies of
  // the one before come from a writer killed in between, and end there.
  indexTailCut_ = false;
  const auto same = [](const SquishIndexRecord& a, const SquishIndexRecord& b) {
    return a.frameOffset == b.frameOffset && a.uniqueId == b.uniqueId &&
           a.nameHash == b.nameHash;
  };
  while (table.size() >= 2 && same(table.back(), table[table.size() - 2])) {
    table.pop_back();
    indexTailCut_ = true;
  }
  if (indexTailCut_ && table.size() == 1 &&
      same(table.back(), SquishIndexRecord{0, 0, 0})) {
    table.pop_back();
  }
  index_ = std::make_shared<std::vector<SquishIndexRecord>>(std::move(table));
  NoteIndexOrder();
  indexChangedFrom_ = SIZE_MAX;
  indexSizeRead_ = size;
  return kOk;
}

void SquishMsgBase::NoteIndexOrder() {
  indexSorted_ = std::is_sorted(
      Index().begin(), Index().end(),
      [](const SquishIndexRecord& a, const SquishIndexRecord& b) {
        return a.uniqueId < b.uniqueId;
      });
  repeatedIds_.clear();
  tokenOfRecord_.clear();
  recordOfToken_.clear();
  // A sound index gives every id once and never 0; only a damaged one pays
  // for sets.
  bool damaged = !indexSorted_;
  for (std::size_t i = 0; i < Index().size() && !damaged; ++i) {
    damaged = Index()[i].uniqueId == 0 ||
              (i > 0 && Index()[i].uniqueId == Index()[i - 1].uniqueId);
  }
  if (!damaged) return;
  std::unordered_set<std::uint32_t> allIds;
  for (const SquishIndexRecord& r : Index()) {
    if (!allIds.insert(r.uniqueId).second) repeatedIds_.insert(r.uniqueId);
  }
  // A repeated id cannot tell its records apart, and id 0 would read as the
  // place before the first message. Such a message gets a token derived from
  // its frame offset (which stays with the message while others are
  // deleted), moved off every id in use and every token given before.
  const auto taken = [&](std::uint32_t token) {
    return token == 0 || allIds.count(token) != 0 ||
           recordOfToken_.count(token) != 0;
  };
  for (std::size_t i = 0; i < Index().size(); ++i) {
    const SquishIndexRecord& r = Index()[i];
    if (r.frameOffset == 0) continue;  // reserved: never current
    if (r.uniqueId != 0 && repeatedIds_.count(r.uniqueId) == 0) continue;
    std::uint32_t token = r.frameOffset;
    if (taken(token)) token ^= 0x80000000u;
    while (taken(token)) ++token;
    tokenOfRecord_.emplace(i, token);
    recordOfToken_.emplace(token, i);
  }
}

void SquishMsgBase::PassReservedForward() {
  while (curPos_ >= 1 && curPos_ <= Count() && Reserved(curPos_)) ++curPos_;
}

void SquishMsgBase::PassReservedBackward() {
  while (curPos_ >= 1 && curPos_ <= Count() && Reserved(curPos_)) --curPos_;
}

std::uint32_t SquishMsgBase::TokenOf(std::int32_t place) const {
  const auto at = static_cast<std::size_t>(place - 1);
  if (!tokenOfRecord_.empty()) {
    const auto it = tokenOfRecord_.find(at);
    if (it != tokenOfRecord_.end()) return it->second;
  }
  return Index()[at].uniqueId;
}

std::int32_t SquishMsgBase::PlaceOfToken(std::uint32_t token) const {
  const std::int32_t count = Count();
  if (!recordOfToken_.empty()) {
    const auto it = recordOfToken_.find(token);
    if (it != recordOfToken_.end()) {
      const auto place = static_cast<std::int32_t>(it->second) + 1;
      return place <= count ? place : 0;
    }
  }
  // No record stands for a repeated id: each has its own token.
  if (token == 0 || repeatedIds_.count(token) != 0) return 0;
  std::int32_t place = 0;
  if (indexSorted_) {
    place = FirstPlaceFrom(token);
    if (place > count ||
        Index()[static_cast<std::size_t>(place - 1)].uniqueId != token) {
      place = 0;
    }
  } else {
    for (std::int32_t p = 1; p <= count && place == 0; ++p) {
      if (Index()[static_cast<std::size_t>(p - 1)].uniqueId == token) place = p;
    }
  }
  return place != 0 && !Reserved(place) ? place : 0;
}

std::int32_t SquishMsgBase::FirstPlaceFrom(std::uint32_t wanted) const {
  // Other programs keep the index in the order of the ids; a damaged one
  // is searched from its start as it stands.
  const auto before = [](const SquishIndexRecord& r, std::uint32_t id) {
    return r.uniqueId < id;
  };
  const auto count = static_cast<std::size_t>(Count());
  const auto end = Index().begin() + static_cast<std::ptrdiff_t>(count);
  if (indexSorted_) {
    return static_cast<std::int32_t>(
               std::lower_bound(Index().begin(), end, wanted, before) -
               Index().begin()) +
           1;
  }
  std::size_t place = 0;
  while (place < count && Index()[place].uniqueId < wanted) ++place;
  return static_cast<std::int32_t>(place) + 1;
}

Status SquishMsgBase::ReadIndexRecords(std::size_t from, std::size_t to) {
  if (to <= from) return kOk;
  std::vector<std::uint8_t> bytes((to - from) * kIndexRecordSize);
  const Status s =
      indexFile_.ReadExactAt(static_cast<std::int64_t>(from * kIndexRecordSize),
                             bytes.data(), bytes.size());
  if (s != kOk) return s;
  std::vector<SquishIndexRecord>& records = EditIndex();
  for (std::size_t i = from; i < to; ++i) {
    records[i] =
        DecodeIndexRecord(bytes.data() + (i - from) * kIndexRecordSize);
  }
  NoteIndexOrder();
  return kOk;
}

bool SquishMsgBase::Refresh(bool hashesToo) {
  window_.Invalidate();
  if (lockHeld_ || !dataFile_.isOpen() || !indexFile_.isOpen()) return false;
  // Messages saved and deleted by others since the last look become
  // visible; a base header that cannot be read keeps the last one.
  const std::vector<std::uint8_t> before = headerBytes_;
  Status s = ReadBaseHeader();
  std::int64_t indexSize = -1;
  if (s == kOk && !hashesToo && headerBytes_ == before &&
      indexFile_.Size(&indexSize) == kOk && indexSize == indexSizeRead_) {
    return false;
  }
  const Status i = ReadIndex();
  if (s == kOk) s = i;
  if (s != kOk) lastStatus_ = s;
  return true;
}

std::vector<SquishIndexRecord>& SquishMsgBase::EditIndex() {
  if (index_.use_count() > 1) {
    index_ = std::make_shared<std::vector<SquishIndexRecord>>(*index_);
  }
  return *index_;
}

void SquishMsgBase::AdoptWalkState(const msgbase::MsgBase& other) {
  const auto* source = dynamic_cast<const SquishMsgBase*>(&other);
  adoptFrom_ = source != nullptr && source != this &&
                       source->basePath_ == basePath_ && !source->lockHeld_ &&
                       source->lockCount_ == 0 && source->indexSizeRead_ >= 0
                   ? source
                   : nullptr;
}

bool SquishMsgBase::ShareAdoptedIndex() {
  const SquishMsgBase* source = adoptFrom_;
  if (source == nullptr || source->headerBytes_ != headerBytes_ ||
      source->headerLength_ != headerLength_) {
    return false;
  }
  std::int64_t size = -1;
  if (indexFile_.Size(&size) != kOk || size != source->indexSizeRead_) {
    return false;
  }
  index_ = source->index_;
  indexTailCut_ = source->indexTailCut_;
  indexSorted_ = source->indexSorted_;
  repeatedIds_ = source->repeatedIds_;
  tokenOfRecord_ = source->tokenOfRecord_;
  recordOfToken_ = source->recordOfToken_;
  indexChangedFrom_ = SIZE_MAX;
  indexSizeRead_ = size;
  return true;
}

// --- Opening
// -------------------------------------------------------------------

Status SquishMsgBase::OpenArea() {
  lastStatus_ = kOk;
  window_.Invalidate();
  if (!indexFile_.isOpen()) {
    indexFile_.Bind(FileName(kIndexExt));
    // Opening read/write only to read: a base another user owns still
    // opens, read-only (writing through it then fails with kAccessDenied).
    if (!fileio::OpenExistingReadable(indexFile_, fileio::ReadWriteDenyNone,
                                      1)) {
      const Status why = indexFile_.failure().status;
      return lastStatus_ = why != kOk ? why : kFileNotFound;
    }
  }
  Status s = kOk;
  if (!dataFile_.isOpen()) {
    dataFile_.Bind(FileName(kDataExt));
    if (!fileio::OpenExistingReadable(dataFile_, fileio::ReadWriteDenyNone,
                                      1)) {
      s = dataFile_.failure().status;
      if (s == kOk) s = kFileNotFound;
    }
  }
  if (s == kOk) {
    std::uint8_t word[2] = {0, 0};
    s = ReadAt(0, word, 2);
    if (s == kOk) {
      const auto length = static_cast<std::uint16_t>(word[0] | (word[1] << 8));
      if (length != 0) {
        // Fields of the base header would lie behind a shorter one.
        if (length < kBaseHeaderSize || length > kMaxBaseHeaderSize) {
          s = kSquishBadBaseHeader;
        } else {
          headerLength_ = length;
        }
      }
    }
    if (s == kOk) s = ReadBaseHeader();
  }
  if (s == kOk) {
    s = ShareAdoptedIndex() ? kOk : ReadIndex();
  }
  adoptFrom_ = nullptr;
  curPos_ = 0;
  gap_ = false;
  ClearLoaded();
  return lastStatus_ = s;
}

Status SquishMsgBase::CloseArea() {
  lastStatus_ = kOk;
  Status pending = kOk;
  if (lockCount_ > 0) {
    lockCount_ = 1;
    UnlockArea();
    pending = lastStatus_;
  }
  if (dataFile_.isOpen()) dataFile_.Close();
  if (indexFile_.isOpen()) indexFile_.Close();
  index_ = std::make_shared<std::vector<SquishIndexRecord>>();
  NoteIndexOrder();
  freeFrames_.clear();
  freeListLoaded_ = false;
  writtenHeader_.clear();
  ClearLoaded();
  curPos_ = 0;
  gap_ = false;
  return lastStatus_ = pending;
}

// --- Walking
// -------------------------------------------------------------------

void SquishMsgBase::GoFirst(std::int32_t number) {
  lastStatus_ = kOk;
  gap_ = false;
  Refresh(false);
  curPos_ = FirstPlaceFrom(static_cast<std::uint32_t>(number));
  PassReservedForward();
}

std::int32_t SquishMsgBase::MsgPosition() {
  if (gap_) return static_cast<std::int32_t>(gapId_);
  if (IsFound()) return static_cast<std::int32_t>(TokenOf(curPos_));
  if (curPos_ < 1) return 0;
  // Beyond the last message: where the next one saved will stand.
  const std::uint32_t next =
      Index().empty() ? base_.nextUniqueId : Index().back().uniqueId + 1;
  return static_cast<std::int32_t>(next);
}

void SquishMsgBase::SetMsgPosition(std::int32_t position) {
  lastStatus_ = kOk;
  gap_ = false;
  Refresh(false);
  const auto token = static_cast<std::uint32_t>(position);
  if (token == 0) {
    curPos_ = 0;
    return;
  }
  const std::int32_t place = PlaceOfToken(token);
  if (place != 0) {
    curPos_ = place;
    return;
  }
  curPos_ = FirstPlaceFrom(token);
  PassReservedForward();
  gap_ = true;
  gapId_ = token;
}

void SquishMsgBase::GoNext() {
  // The first id the walk may go on with when it reads the index again.
  std::uint32_t from = 0;
  bool none = false;
  if (gap_) {
    // The message that followed the deleted one is the next.
    gap_ = false;
    PassReservedForward();
    if (curPos_ <= Count() || lockHeld_) return;
    from = gapId_;
  } else {
    if (curPos_ > Count()) return;
    const bool wasFound = curPos_ >= 1;
    const std::uint32_t last =
        wasFound ? Index()[static_cast<std::size_t>(curPos_ - 1)].uniqueId : 0;
    ++curPos_;
    PassReservedForward();
    if (curPos_ <= Count() || lockHeld_ || !wasFound) return;
    none = last == 0xFFFFFFFFu;
    from = last + 1;
  }
  // Past the last message of the index as read: messages others saved
  // since then follow it. The walk goes on after the message it was at, by
  // its id, as the records may have moved with deletions meanwhile.
  if (!Refresh(false)) return;
  curPos_ = none ? Count() + 1 : FirstPlaceFrom(from);
  PassReservedForward();
}

void SquishMsgBase::GoPrior() {
  // From just before a message (after a deletion) as from that message.
  gap_ = false;
  curPos_ = curPos_ < 2 ? 0 : curPos_ - 1;
  PassReservedBackward();
}

bool SquishMsgBase::IsFound() {
  return curPos_ >= 1 && curPos_ <= Count() && !Reserved(curPos_);
}

std::int32_t SquishMsgBase::MsgNumber() {
  if (!IsFound()) return -1;
  return static_cast<std::int32_t>(
      Index()[static_cast<std::size_t>(curPos_ - 1)].uniqueId);
}

std::int32_t SquishMsgBase::HighestNumber() {
  return static_cast<std::int32_t>(base_.nextUniqueId - 1);
}

std::int32_t SquishMsgBase::MessageCount() {
  std::uint8_t bytes[kBaseHeaderSize] = {};
  if (fileio::ReadFileBlock(FileName(kDataExt), bytes, kBaseHeaderSize) !=
      kOk) {
    return 0;
  }
  return static_cast<std::int32_t>(DecodeBaseHeader(bytes).msgCount);
}

// --- Headers
// -------------------------------------------------------------------

bool SquishMsgBase::PlausibleFrame(std::uint32_t offset) const {
  return offset >= headerLength_ && offset <= 0x7FFFFFFFu;
}

Status SquishMsgBase::ReadFrameHeader(std::uint32_t offset,
                                      SquishFrameHeader* frame) {
  if (!PlausibleFrame(offset)) return kSquishBadFrame;
  if (const auto it = pendingAt_.find(offset); it != pendingAt_.end()) {
    *frame = pendingFrames_[it->second].second;
    return kOk;
  }
  std::uint8_t bytes[kFrameHeaderSize];
  const Status s = ReadAt(offset, bytes, kFrameHeaderSize);
  if (s == kOk) *frame = DecodeFrameHeader(bytes);
  return s;
}

Status SquishMsgBase::WriteFrameHeader(std::uint32_t offset,
                                       const SquishFrameHeader& frame) {
  if (!PlausibleFrame(offset)) return kSquishBadFrame;
  if (lockHeld_) {
    const auto [it, added] = pendingAt_.emplace(offset, pendingFrames_.size());
    if (added) {
      pendingFrames_.emplace_back(offset, frame);
    } else {
      pendingFrames_[it->second].second = frame;
    }
    return kOk;
  }
  std::uint8_t bytes[kFrameHeaderSize];
  EncodeFrameHeader(frame, bytes);
  return WriteAt(offset, bytes, kFrameHeaderSize);
}

Status SquishMsgBase::FlushFrames() {
  Status s = kOk;
  for (const auto& [offset, frame] : pendingFrames_) {
    std::uint8_t bytes[kFrameHeaderSize];
    EncodeFrameHeader(frame, bytes);
    s = WriteAt(offset, bytes, kFrameHeaderSize);
    if (s != kOk) break;
  }
  pendingFrames_.clear();
  pendingAt_.clear();
  return s;
}

void SquishMsgBase::ClearLoaded() {
  ClearLoadedState();
  DecodeValue();
}

void SquishMsgBase::ClearLoadedState() {
  loadedValid_ = false;
  textBuilt_ = false;
  textStatus_ = kOk;
  changedFields_ = 0;
  loadedFrame_ = 0;
  loadedUniqueId_ = 0;
  loadedFrameHeader_ = SquishFrameHeader{};
  loaded_ = SquishMsgHeader{};
  text_.clear();
  cursor_.position = 0;
  cursor_.atEnd = false;
}

void SquishMsgBase::LoadHeader() {
  LoadFrame();
  DecodeValue();
}

void SquishMsgBase::LoadFrame() {
  lastStatus_ = kOk;
  lineWrapped = false;
  ClearLoadedState();
  if (!IsFound()) {
    lastStatus_ = kNoMessageLoaded;
    return;
  }
  const SquishIndexRecord& rec = Index()[static_cast<std::size_t>(curPos_ - 1)];
  if (!PlausibleFrame(rec.frameOffset)) {
    lastStatus_ = kSquishBadFrame;
    return;
  }
  const std::size_t heads = frameHeaderSize_ + kMsgHeaderSize;
  // Frames are read through a window, so a walk reads the data file in
  // large pieces; loading the same message again reads it afresh, as
  // another program may have changed it.
  if (rec.frameOffset == lastFrameRead_) window_.Invalidate();
  lastFrameRead_ = rec.frameOffset;
  frameBytes_.resize(heads);
  std::size_t got = 0;
  Status s =
      window_.Read(dataFile_, rec.frameOffset, frameBytes_.data(), heads, &got);
  if (s == kOk && got < heads) s = kSquishShortRead;
  if (s != kOk) {
    // A damaged frame shows nothing rather than what stood in memory.
    frameBytes_.clear();
    lastStatus_ = s;
    return;
  }
  frameBytes_.resize(got);
  loadedFrameHeader_ = DecodeFrameHeader(frameBytes_.data());
  loaded_ = DecodeMsgHeader(frameBytes_.data() + frameHeaderSize_);
  loadedFrame_ = rec.frameOffset;
  loadedUniqueId_ = rec.uniqueId;
  loadedValid_ = true;
}

void SquishMsgBase::DecodePending() {
  const SquishMsgHeader& h = loaded_;
  msgbase::MsgHeader& v = loadedHeader_;
  AssignFieldText(v.fromName, h.fromName.data(), kNameWidth);
  AssignFieldText(v.toName, h.toName.data(), kNameWidth);
  AssignFieldText(v.subject, h.subject.data(), kMsgSubjectSize);
  const util::DosDateTime written = PackedFromStored(h.dateWritten);
  util::PutPackedTexts(written, v.dateText, v.timeText, 8);
}

void SquishMsgBase::DecodeValue() {
  const SquishMsgHeader& h = loaded_;
  msgbase::MsgHeader& v = loadedHeader_;
  loadedPending_ = true;
  v.origAddr = h.origAddr;
  v.destAddr = h.destAddr;
  v.attrs = msgbase::DecodeAttrs(kAttrTable, h.attributes);
  v.replyTo = static_cast<std::int32_t>(h.replyTo);
  v.seeAlso = static_cast<std::int32_t>(h.replies[0]);
}

// --- Text ------------------------------------------------------------------

void SquishMsgBase::LoadText() {
  lastStatus_ = kOk;
  lineWrapped = false;
  cursor_.position = 0;
  cursor_.atEnd = false;
  if (!loadedValid_) {
    text_.clear();
    lastStatus_ = kNoMessageLoaded;
    return;
  }
  // A text is read and taken apart once per LoadHeader, however often the
  // caller starts it again.
  if (textBuilt_) {
    lastStatus_ = textStatus_;
    return;
  }
  textBuilt_ = true;
  text_.clear();
  const SquishFrameHeader& f = loadedFrameHeader_;
  // The bytes in use, never beyond the frame: what lies behind it belongs
  // to the next frame.
  const std::uint32_t used = std::min(f.messageLength, f.frameLength);
  if (used <= kMsgHeaderSize) return;
  const std::size_t heads = frameHeaderSize_ + kMsgHeaderSize;
  const std::size_t want = used - kMsgHeaderSize;
  {
    // A damaged length never makes a buffer larger than the file holds
    // (texts that fit the window need not ask).
    const std::int64_t start = static_cast<std::int64_t>(loadedFrame_) +
                               static_cast<std::int64_t>(heads);
    std::int64_t end = start + static_cast<std::int64_t>(want);
    Status s = kOk;
    if (want > kWindowSize) {
      std::int64_t size = 0;
      s = dataFile_.Size(&size);
      end = std::min(end, size);
    }
    if (s == kOk && end > start) {
      frameBytes_.resize(heads + static_cast<std::size_t>(end - start));
      std::size_t got = 0;
      s = window_.Read(dataFile_, start, frameBytes_.data() + heads,
                       frameBytes_.size() - heads, &got);
      frameBytes_.resize(heads + got);
    }
    if (s == kOk && frameBytes_.size() < heads + want) s = kSquishShortRead;
    lastStatus_ = s;
  }
  textStatus_ = lastStatus_;
  const std::span<const std::uint8_t> bytes =
      std::span<const std::uint8_t>(frameBytes_)
          .subspan(heads, std::min(want, frameBytes_.size() - heads));
  // The control lines come first, each with its code 1 and ended by a
  // carriage return, as the other formats deliver them; bytes of the
  // control area before its first code 1, and a closing 0, are not lines.
  const std::size_t controlEnd =
      std::min<std::size_t>(f.controlLength, bytes.size());
  std::size_t at = 0;
  while (at < controlEnd) {
    if (bytes[at] != 1) {
      ++at;
      continue;
    }
    // The line runs to the next code 1 or 0: sixteen bytes at a time look
    // for one (0 and 1 are the codes up to 1), the last few one by one.
    std::size_t end = at + 1;
    for (; end + 16 <= controlEnd; end += 16) {
      const unsigned found = fileio::BytesAtMostOrEqual(
          reinterpret_cast<const char*>(bytes.data() + end), 1, 1);
      if (found != 0) {
        end += static_cast<std::size_t>(std::countr_zero(found));
        break;
      }
    }
    if (end + 16 > controlEnd) {
      while (end < controlEnd && bytes[end] != 1 && bytes[end] != 0) ++end;
    }
    std::size_t last = end;
    while (last > at + 1 &&
           (bytes[last - 1] == '\r' || bytes[last - 1] == '\n')) {
      --last;
    }
    if (last > at + 1) {
      text_.insert(text_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                   bytes.begin() + static_cast<std::ptrdiff_t>(last));
      text_.push_back('\r');
    }
    at = end;
  }
  // The text follows the control area; a control length beyond the bytes
  // read leaves no text. It ends at its first code 0, if any.
  if (f.controlLength >= bytes.size()) return;
  const std::uint8_t* from = bytes.data() + f.controlLength;
  const std::size_t rest = bytes.size() - f.controlLength;
  const void* zero = std::memchr(from, 0, rest);
  const std::size_t length =
      zero == nullptr ? rest
                      : static_cast<std::size_t>(
                            static_cast<const std::uint8_t*>(zero) - from);
  text_.insert(text_.end(), from, from + length);
}

char SquishMsgBase::NextChar() {
  if (cursor_.position >= text_.size()) {
    cursor_.atEnd = true;
    return 0;
  }
  return static_cast<char>(text_[cursor_.position++]);
}

std::string_view SquishMsgBase::ReadLineView(std::uint16_t maxWidth) {
  msgbase::WholeText text(
      {reinterpret_cast<const char*>(text_.data()), text_.size()});
  return msgbase::ReadTextLine(text, msgbase::kCommonLineRules, maxWidth,
                               cursor_, lineWrapped, lineBuffer_);
}

std::size_t SquishMsgBase::ReadLineViews(std::uint16_t maxWidth,
                                         std::span<msgbase::TextLine> lines) {
  msgbase::WholeText text(
      {reinterpret_cast<const char*>(text_.data()), text_.size()});
  return msgbase::ReadTextLines(text, msgbase::kCommonLineRules, maxWidth,
                                cursor_, lineWrapped, lineBuffer_, lineArena_,
                                lines);
}

std::int32_t SquishMsgBase::TextPosition() {
  return static_cast<std::int32_t>(cursor_.position);
}

void SquishMsgBase::SetTextPosition(std::int32_t position) {
  cursor_.position =
      static_cast<std::size_t>(std::max<std::int32_t>(0, position));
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
        Index()[static_cast<std::size_t>(curPos_ - 1)].nameHash;
    if (hash != scanHash1_ && hash != scanHash2_) continue;
    LoadHeader();
    if (!loadedValid_ || IsReceived()) continue;
    const std::string to = util::UpperText(ToName());
    if (to == scanName1_ || to == scanName2_) return;
  }
}

}  // namespace kelmar::squish
