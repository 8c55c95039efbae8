// SquishMsgBase: creating an area, building and saving messages, deleting
// and trimming, rewriting headers, last-read numbers. The lock and its
// journal are in squish_msg_base_lock.cc, the free frames in
// squish_msg_base_frames.cc.
#include <algorithm>
#include <cstring>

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
      base_.maxMessages > 0 && EditIndex().size() + 1 > base_.maxMessages;
  const std::size_t sizeBefore = EditIndex().size();
  const std::vector<SquishIndexRecord> indexBefore =
      !outermost && mayTrim ? EditIndex() : std::vector<SquishIndexRecord>{};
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
        EditIndex() = indexBefore;
      } else {
        EditIndex().resize(sizeBefore);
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
  if (!EditIndex().empty() && EditIndex().back().uniqueId >= id &&
      EditIndex().back().uniqueId != 0xFFFFFFFFu) {
    id = EditIndex().back().uniqueId + 1;
  }
  EditIndex().push_back(SquishIndexRecord{
      offset, id,
      IndexHash(util::FixedToText(header.toName.data(), kNameWidth),
                header.attributes)});
  MarkIndexChanged(EditIndex().size() - 1);
  // Only an id that wrapped round comes before the last one. In a damaged
  // index the new id may repeat one or meet a token given before.
  if (!indexSorted_ || !repeatedIds_.empty() || !tokenOfRecord_.empty() ||
      (EditIndex().size() > 1 &&
       EditIndex()[EditIndex().size() - 2].uniqueId >= id)) {
    NoteIndexOrder();
  }
  base_.nextUniqueId = id + 1;
  headerChanged_ = true;

  // Trimming to the message limit: the oldest skipMessages stay, the
  // oldest behind them goes first.
  while (base_.maxMessages > 0 && base_.skipMessages < base_.maxMessages &&
         EditIndex().size() > base_.maxMessages) {
    bool deleted = false;
    s = DeleteByUniqueId(EditIndex()[base_.skipMessages].uniqueId, &deleted);
    if (s != kOk || !deleted) break;
  }
  curPos_ = Count();
  gap_ = false;
  return s;
}

// --- Deleting and rewriting -----------------------------------------------

std::int64_t SquishMsgBase::FindRecord(std::uint32_t uniqueId,
                                       std::uint32_t frame) const {
  for (std::size_t i = 0; i < Index().size(); ++i) {
    if (Index()[i].uniqueId == uniqueId &&
        (frame == 0 || Index()[i].frameOffset == frame)) {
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
  const std::uint32_t f = EditIndex()[i].frameOffset;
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

  EditIndex().erase(EditIndex().begin() + static_cast<std::ptrdiff_t>(i));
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
      EditIndex()[static_cast<std::size_t>(curPos_ - 1)].uniqueId;
  const std::uint32_t frame =
      EditIndex()[static_cast<std::size_t>(curPos_ - 1)].frameOffset;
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
      if (EditIndex()[i].nameHash != hash) {
        EditIndex()[i].nameHash = hash;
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

}  // namespace kelmar::squish
