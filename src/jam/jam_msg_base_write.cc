// JamMsgBase: creating an area, the update lock, building and saving
// messages, rewriting and deleting, last-read records.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "jam/jam_crc.h"
#include "jam/jam_fields.h"
#include "jam/jam_msg_base.h"
#include "util/strings.h"

namespace kelmar::jam {

using fileio::DataFile;

namespace {

// Last-read records are searched in blocks of this many.
constexpr std::uint32_t kLastReadBlock = 100;
// The largest offset an index record can point at: its top bit marks a
// deleted message.
constexpr std::int64_t kMaxHeaderOffset = 0x7FFFFFFF;
constexpr std::int64_t kMaxTextOffset = 0xFFFFFFFF;

bool StartsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// Colons at the start removed, then blanks at both ends.
std::string CleanKludgeData(const std::string& s, std::size_t from) {
  std::string data = from < s.size() ? s.substr(from) : std::string();
  return util::StripBoth(util::StripLeading(data, ':'), ' ');
}

}  // namespace

// --- Creating --------------------------------------------------------------

Status JamMsgBase::CreateArea(std::uint16_t /*maxMessages*/,
                              std::uint16_t /*keepDays*/) {
  const std::size_t slash = jamPath_.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    fileio::MakeDirPath(jamPath_.substr(0, slash + 1));
  }
  // The header file is opened (created when missing, never truncated) and
  // its info block looked at under the area lock, so that a second program
  // creating the same area at the same moment cannot reset what the first
  // one has saved meanwhile. A valid info block stays as it is: rewriting
  // it would renumber the area's messages and zero its counters.
  DataFile header;
  header.ReportFailuresTo(&fileFailure_);
  header.Bind(NewFileName(kHeaderExt));
  Status status = header.CreateOrOpen(1);
  if (status == kAccessDenied) return status_ = ExistingReadOnlyArea();
  if (status != kOk) return status_ = status;
  status = fileio::LockRangeRetry(header, 0, 1);
  if (status != kOk) {
    header.Close();
    return status_ = status;
  }
  std::array<std::uint8_t, kInfoSize> block{};
  std::size_t got = 0;
  status = header.ReadAt(0, block.data(), kInfoSize, &got);
  if (status == kOk && !(got == kInfoSize && HasSignature(block.data()))) {
    // Anything behind the first 1024 bytes of an existing file stays.
    JamHeaderInfo fresh;
    fresh.dateCreated = UnixOf(fileio::CurrentDateTime());
    EncodeHeaderInfo(fresh, block.data());
    status = header.WriteAt(0, block.data(), kInfoSize);
  }
  fileio::UnlockRange(header, 0, 1);
  const Status closed = header.Close();
  if (status == kOk) status = closed;
  for (const char* ext : {kLastReadExt, kTextExt, kIndexExt}) {
    if (status != kOk) break;
    status = fileio::WriteFileBlock(NewFileName(ext), nullptr, 0);
  }
  status_ = status;
  return status;
}

// An area the caller may only read exists when its header file holds a
// signed info block and its other files are there: 0, as for any area that
// exists. Otherwise kAccessDenied (it cannot be made here), and what failed
// is the refused creation of the header file; or the open or read of the
// header file that the system refused here; or, without an operation, the
// other file that is missing.
Status JamMsgBase::ExistingReadOnlyArea() {
  DataFile header;
  header.Bind(FileName(kHeaderExt));
  // A header file that is missing, or too short for an info block, is one
  // the refused creation would have made.
  const auto refused = [this, &header] {
    const Status why = header.failure().status;
    if (why != kFileNotFound && why != kShortRead) {
      FailedWith(kAccessDenied, header.failure());
    }
    return kAccessDenied;
  };
  if (!fileio::OpenExistingReadable(header, fileio::ReadDenyNone, 1))
    return refused();
  std::array<std::uint8_t, kInfoSize> block{};
  if (header.ReadExactAt(0, block.data(), kInfoSize) != kOk) return refused();
  header.Close();
  if (!HasSignature(block.data())) return kAccessDenied;
  for (const char* ext : {kLastReadExt, kTextExt, kIndexExt}) {
    const std::string path = FileName(ext);
    if (!fileio::FileExists(path)) {
      return FailedWith(kAccessDenied,
                        Failure{kAccessDenied, FileOperation::kNone, path, 0});
    }
  }
  return kOk;
}

// --- The update lock -------------------------------------------------------

void JamMsgBase::NoteCounters() {
  notedModCounter_ = info_.modCounter;
  std::int64_t bytes = 0;
  notedRecords_ = indexFile_.Size(&bytes) == kOk
                      ? bytes / static_cast<std::int64_t>(kIndexRecordSize)
                      : -1;
}

// A save that wrote its index record and then could not update the info
// block (it was killed, or the write failed) leaves the counters behind the
// index. Seen cheaply only as: the index grew since this object last knew
// the counters, while modCounter, which every save and delete moves, did
// not. The new records that are live messages are then counted. Another
// program's lost update from before this object opened the area would need
// every header read to find (deletions are often marked in the header
// only), so it is left alone.
void JamMsgBase::RepairCounters() {
  const std::int64_t records = IndexRecordCount();
  if (notedRecords_ >= 0 && info_.modCounter == notedModCounter_ &&
      records > notedRecords_) {
    const std::int64_t base = info_.baseNumber;
    std::uint32_t live = 0;
    const Status saved = status_;
    for (std::int64_t r = notedRecords_; r < records; ++r) {
      if (IsLiveMessage(base + r)) ++live;
    }
    status_ = saved;
    info_.activeCount += live;
    ++info_.modCounter;
  }
}

std::uint32_t JamMsgBase::CountLiveMessages(
    std::vector<std::int64_t>* unreferenced) {
  const std::int64_t records = IndexRecordCount();
  const std::int64_t base = info_.baseNumber;
  std::uint32_t live = 0;
  for (std::int64_t r = 0; r < records; ++r) {
    JamIndexRecord rec;
    if (IndexRecordOf(base + r, &rec) && IsMessageRecord(rec)) {
      std::erase(*unreferenced, static_cast<std::int64_t>(rec.headerOffset));
    }
    if (IsLiveMessage(base + r)) ++live;
  }
  return live;
}

// A save writes its text, its header and the counters, then its index
// record. Killed before the index record, it leaves a header behind the
// last one the index knows, numbered as the next record would be, and the
// counters may or may not count it. Looking for such headers costs the
// last index records and the headers behind the last indexed one; only
// when one is found is the whole index counted. A count above the index
// records (which no kill of ours leaves, but a damaged block may hold) is
// counted afresh too.
void JamMsgBase::MendKilledSave() {
  constexpr std::int64_t kLookBack = 64;  // index records
  constexpr int kTrailingHeaders = 64;
  const Status saved = status_;
  status_ = kOk;
  const std::int64_t records = IndexRecordCount();
  const std::int64_t base = info_.baseNumber;
  std::int64_t headerSize = 0;
  // Without the sizes nothing can be told: every header would look new.
  if (status_ != kOk || headerFile_.Size(&headerSize) != kOk) {
    status_ = saved;
    return;
  }
  // Where the header of the last message of the index ends.
  std::int64_t indexedEnd = -1;
  if (records == 0) indexedEnd = kInfoSize;
  for (std::int64_t r = records - 1;
       r >= 0 && r >= records - kLookBack && indexedEnd < 0; --r) {
    // Read directly, a few bytes each: this runs at every lock.
    std::uint8_t idx[kIndexRecordSize];
    if (indexFile_.ReadExactAt(r * static_cast<std::int64_t>(kIndexRecordSize),
                               idx, kIndexRecordSize) != kOk) {
      break;
    }
    const JamIndexRecord rec = DecodeIndexRecord(idx);
    if (!IsMessageRecord(rec)) continue;
    std::uint8_t fixed[kMsgHeaderSize];
    if (headerFile_.ReadExactAt(rec.headerOffset, fixed, kMsgHeaderSize) !=
            kOk ||
        !HasSignature(fixed)) {
      break;
    }
    indexedEnd = static_cast<std::int64_t>(rec.headerOffset) +
                 static_cast<std::int64_t>(kMsgHeaderSize) +
                 GetU32(fixed, kHdrSubfieldLength);
  }
  std::vector<std::int64_t> orphans;
  std::int64_t at = indexedEnd;
  for (int i = 0; at >= 0 && i < kTrailingHeaders &&
                  at + static_cast<std::int64_t>(kMsgHeaderSize) <= headerSize;
       ++i) {
    std::uint8_t fixed[kMsgHeaderSize];
    if (headerFile_.ReadExactAt(at, fixed, kMsgHeaderSize) != kOk ||
        !HasSignature(fixed)) {
      break;
    }
    // A header moved by a rewrite carries the number of its own record.
    if (GetU32(fixed, kHdrMsgNumber) >= base + records &&
        (GetU32(fixed, kHdrAttributes) & kAttrDeleted) == 0) {
      orphans.push_back(at);
    }
    at += static_cast<std::int64_t>(kMsgHeaderSize) +
          GetU32(fixed, kHdrSubfieldLength);
  }
  if (orphans.empty() && info_.activeCount <= records) {
    status_ = saved;
    return;
  }
  // A header that some record points at after all (one another program
  // moved and numbered wrongly) is no killed save's: it stays as it is.
  const std::uint32_t live = CountLiveMessages(&orphans);
  if (status_ != kOk) {
    status_ = saved;
    return;
  }
  info_.activeCount = live;
  ++info_.modCounter;
  // Marked deleted, they are found no more (nor taken for messages by the
  // programs that read the header file from end to end).
  for (std::int64_t offset : orphans) {
    std::uint8_t fixed[kMsgHeaderSize];
    if (headerFile_.ReadExactAt(offset, fixed, kMsgHeaderSize) != kOk) break;
    JamMsgHeader h = DecodeMsgHeader(fixed);
    h.attributes |= kAttrDeleted;
    EncodeMsgHeader(h, fixed);
    if (headerFile_.WriteAt(offset, fixed, kMsgHeaderSize) != kOk) break;
  }
  headerWindow_.Invalidate();
  WriteInfoBlock();
  status_ = saved;
}

bool JamMsgBase::LockArea() {
  if (lockCount_ > 0) {
    ++lockCount_;
    if (!(lockHeld_ && infoReadUnderLock_)) {
      status_ = lockStatus_ != kOk ? lockStatus_ : kAccessDenied;
      return false;
    }
    status_ = kOk;
    return true;
  }
  ++lockCount_;
  // A read-only area (another user's, a read-only mount) cannot be
  // changed: access denied, without trying the lock.
  lockStatus_ = headerFile_.readOnly()
                    ? kAccessDenied
                    : fileio::LockRangeRetry(headerFile_, 0, 1);
  if (lockStatus_ != kOk) {
    status_ = lockStatus_;
    return false;
  }
  lockHeld_ = true;
  // Others may have saved, deleted or renumbered since anything was cached.
  DropCaches();
  passFrom_ = passTo_ = 0;
  Status s = ReadInfoBlock();
  if (s != kOk) {
    lockStatus_ = s;
    status_ = s;
    return false;
  }
  infoReadUnderLock_ = true;
  RepairCounters();
  MendKilledSave();
  status_ = kOk;
  return true;
}

Status JamMsgBase::WriteInfoBlock() {
  std::array<std::uint8_t, kInfoSize> block{};
  EncodeHeaderInfo(info_, block.data());
  return headerFile_.WriteAt(0, block.data(), kInfoSize);
}

bool JamMsgBase::UnlockArea() {
  if (lockCount_ <= 0) {
    status_ = kInvalidFunction;
    return false;
  }
  --lockCount_;
  if (lockCount_ > 0) return true;
  if (!lockHeld_) return false;
  bool ok = true;
  status_ = kOk;
  // Only a block read under this lock is written back; a partial one would
  // destroy the counters another program keeps.
  if (infoReadUnderLock_) {
    const Status s = WriteInfoBlock();
    if (s != kOk) {
      status_ = s;
      ok = false;
    } else {
      NoteCounters();
    }
    headerWindow_.Invalidate();
  }
  const Status u = fileio::UnlockRange(headerFile_, 0, 1);
  if (u != kOk) {
    if (status_ == kOk) status_ = u;
    ok = false;
  }
  lockHeld_ = false;
  infoReadUnderLock_ = false;
  return ok;
}

// --- Building --------------------------------------------------------------

void JamMsgBase::BeginNewMessage() {
  status_ = kOk;
  draft_ = Fields{};
  draft_.header.msgIdCrc = kNoCrc;
  draft_.header.replyIdCrc = kNoCrc;
  draft_.header.passwordCrc = kNoCrc;
  draftHeader_ = msgbase::MsgHeader{};
  // Dated now unless the caller sets a date: "MM-DD-YY" and "HH:MM".
  const util::DateTimeRec now = fileio::CurrentDateTime();
  draftHeader_.dateText = util::DateTextOf(now);
  draftHeader_.timeText = util::TimeTextOf(now);
  drafting_ = true;

  buildLength_ = 0;
  spooled_ = 0;
  if (spoolFile_.isOpen()) spoolFile_.Close();
  buildStatus_ = kOk;
  lineWrapped = false;
}

void JamMsgBase::PutChar(char c) {
  if (c == '\r') {
    lineWrapped = false;
  } else if (c != '\n') {
    lineWrapped = true;
  }
  if (buildLength_ - spooled_ >= static_cast<std::int64_t>(kBuildRoom)) {
    // The spool is an unnamed file in $TMPDIR: nothing is left behind by
    // a crash, and the current directory need not be writable.
    if (buildStatus_ != kOk) return;  // the save will fail; keep nothing
    Status s = kOk;
    if (!spoolFile_.isOpen()) {
      // A spool closed with the area took the text's beginning with it.
      s = spooled_ == 0 ? spoolFile_.OpenAnonymous(1) : kInvalidHandle;
    }
    if (s == kOk)
      s = spoolFile_.WriteAt(spooled_, buildBuffer_.data(), kBuildRoom);
    if (s != kOk) {
      buildStatus_ = s;
      status_ = s;
      return;
    }
    spooled_ += static_cast<std::int64_t>(kBuildRoom);
  }
  buildBuffer_[static_cast<std::size_t>(buildLength_ - spooled_)] =
      static_cast<std::uint8_t>(c);
  ++buildLength_;
}

void JamMsgBase::PutText(const std::string& text) {
  for (char c : text) PutChar(c);
}

void JamMsgBase::PutLine(const std::string& text) {
  PutText(text);
  PutChar('\r');
}

Status JamMsgBase::AppendSubfieldChecked(std::uint16_t id,
                                         const std::string& data) {
  if (draft_.subfields.size() + data.size() + kSubfieldHeaderSize >
      kMaxSubfieldBytes) {
    // Dropping it would lose a control line or, worse, leave no room for the
    // names and subject: the save fails instead.
    if (buildStatus_ == kOk) buildStatus_ = kJamHeaderFull;
    return kJamHeaderFull;
  }
  AppendSubfield(draft_.subfields, id, data);
  return kOk;
}

void JamMsgBase::PutKludgeLine(const std::string& text) {
  std::string line = text;
  if (!line.empty() && line[0] == '\x01') line.erase(0, 1);
  if (StartsWith(line, "PID")) {
    AppendSubfieldChecked(kSfPid, CleanKludgeData(line, 3).substr(0, 40));
  } else if (StartsWith(line, "MSGID")) {
    const std::string data = CleanKludgeData(line, 5).substr(0, 100);
    if (AppendSubfieldChecked(kSfMsgId, data) == kOk) {
      draft_.header.msgIdCrc = JamCrc(data);
    }
  } else if (StartsWith(line, "INTL") || StartsWith(line, "TOPT") ||
             StartsWith(line, "FMPT")) {
    // The header's addresses stand for these.
  } else if (StartsWith(line, "REPLY")) {
    // Taken from behind the keyword like MSGID, so "REPLY:x" keeps its x.
    const std::string data = CleanKludgeData(line, 5).substr(0, 100);
    if (AppendSubfieldChecked(kSfReplyId, data) == kOk) {
      draft_.header.replyIdCrc = JamCrc(data);
    }
  } else if (StartsWith(line, "PATH")) {
    AppendSubfieldChecked(kSfPath, CleanKludgeData(line, 4).substr(0, 255));
  } else {
    AppendSubfieldChecked(kSfFtsKludge,
                          util::StripBoth(line, ' ').substr(0, 255));
  }
}

// --- Saving ----------------------------------------------------------------

Status JamMsgBase::WriteText() {
  const std::int64_t at = draft_.header.textOffset;
  const std::size_t held = static_cast<std::size_t>(buildLength_ - spooled_);
  if (spooled_ == 0) {
    return textFile_.WriteAt(at, buildBuffer_.data(), held);
  }
  // The spool closed with the area: what it held is gone.
  if (!spoolFile_.isOpen()) return kInvalidHandle;
  // The held bytes join the spool once, so that a save tried again after a
  // failure copies the whole text from it.
  if (held > 0) {
    const Status s = spoolFile_.WriteAt(spooled_, buildBuffer_.data(), held);
    if (s != kOk) return s;
    spooled_ = buildLength_;
  }
  std::unique_ptr<std::uint8_t[]> copy(new (std::nothrow)
                                           std::uint8_t[kTextWindowSize]);
  if (!copy) return kJamNoMemory;
  Status s = kOk;
  std::int64_t copied = 0;
  while (s == kOk && copied < buildLength_) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::int64_t>(kTextWindowSize, buildLength_ - copied));
    s = spoolFile_.ReadExactAt(copied, copy.get(), want);
    if (s == kOk) s = textFile_.WriteAt(at + copied, copy.get(), want);
    copied += static_cast<std::int64_t>(want);
  }
  return s;
}

Status JamMsgBase::SaveMessage() {
  if (!drafting_) {
    // Nothing begun (or already saved): storing it would make a copy.
    status_ = kJamNoDraft;
    return status_;
  }
  if (lineWrapped) {
    PutChar('\r');
    PutChar('\n');
  }
  // A text that lost characters on the way, or control lines that did not
  // fit, are not stored as if they were whole.
  // The draft ends here whatever the answer.
  drafting_ = false;
  if (buildStatus_ != kOk) {
    if (spoolFile_.isOpen()) spoolFile_.Close();
    return status_ = buildStatus_;
  }

  const msgbase::MsgHeader& d = draftHeader_;
  JamMsgHeader& h = draft_.header;
  EncodeFixed(d, h);
  h.signature = kSignature;
  h.revision = kHeaderRevision;
  h.attributes &= ~(kAttrTypeLocal | kAttrTypeEcho | kAttrTypeNet);
  switch (mailKind_) {
    case 0:
      h.attributes |= kAttrTypeLocal;
      break;
    case 1:
      h.attributes |= kAttrTypeEcho;
      break;
    case 2:
      h.attributes |= kAttrTypeNet;
      break;
    default:
      break;
  }
  h.dateProcessed = UnixOf(fileio::CurrentDateTime());
  h.dateWritten = UnixFromTexts(d.dateText, d.timeText);

  // The control lines stand first, then the fields of the header.
  std::vector<std::uint8_t> area = draft_.subfields;
  if (!d.toName.empty()) AppendSubfield(area, kSfReceiverName, d.toName);
  if (!d.fromName.empty()) AppendSubfield(area, kSfSenderName, d.fromName);
  if (!d.subject.empty()) {
    AppendSubfield(
        area, (h.attributes & kAttrFileRequest) ? kSfFileRequest : kSfSubject,
        d.subject);
  }
  if (d.destAddr != FidoAddr{}) {
    AppendSubfield(area, kSfDestAddr, AddrText(d.destAddr));
  }
  if (d.origAddr != FidoAddr{}) {
    AppendSubfield(area, kSfOrigAddr, AddrText(d.origAddr));
  }
  if (area.size() > kMaxSubfieldBytes) {
    if (spoolFile_.isOpen()) spoolFile_.Close();
    return status_ = kJamHeaderFull;
  }
  h.subfieldLength = static_cast<std::uint32_t>(area.size());

  if (!LockArea()) {
    const Status why = lockStatus_ == kOk || lockStatus_ == kLockViolation
                           ? kAccessDenied
                           : lockStatus_;
    UnlockArea();
    if (spoolFile_.isOpen()) spoolFile_.Close();
    return status_ = why;
  }

  std::int64_t textSize = 0;
  std::int64_t headerSize = 0;
  Status s = textFile_.Size(&textSize);
  if (s == kOk) s = headerFile_.Size(&headerSize);
  status_ = kOk;
  const std::int64_t records = IndexRecordCount();
  if (s == kOk) s = status_;
  if (s == kOk && (textSize + buildLength_ > kMaxTextOffset ||
                   headerSize > kMaxHeaderOffset)) {
    s = kJamAreaFull;
  }
  bool wrote = false;
  if (s == kOk) {
    wrote = true;
    h.textOffset = static_cast<std::uint32_t>(textSize);
    h.textLength = static_cast<std::uint32_t>(buildLength_);
    h.msgNumber = static_cast<std::uint32_t>(
        static_cast<std::int64_t>(info_.baseNumber) + records);
    // Text first, then the header, then the index record: a reader (or a
    // crash) never finds an index record pointing at something unwritten.
    s = WriteText();
  }
  if (s == kOk) {
    std::vector<std::uint8_t> bytes(kMsgHeaderSize + area.size());
    EncodeMsgHeader(h, bytes.data());
    std::copy(area.begin(), area.end(), bytes.begin() + kMsgHeaderSize);
    s = headerFile_.WriteAt(headerSize, bytes.data(), bytes.size());
  }
  bool counted = false;
  if (s == kOk) {
    // The counters reach the file before the index record: a save killed
    // in between leaves a header that the next lock finds (MendKilledSave)
    // and counts afresh, where a count written after the record would stay
    // short for good. A failed write of the block is no failed save; the
    // unlock writes it again.
    ++info_.activeCount;
    ++info_.modCounter;
    counted = true;
    WriteInfoBlock();
    std::uint8_t rec[kIndexRecordSize];
    EncodeIndexRecord(JamIndexRecord{JamCrc(d.toName),
                                     static_cast<std::uint32_t>(headerSize)},
                      rec);
    s = indexFile_.WriteAt(
        records * static_cast<std::int64_t>(kIndexRecordSize), rec,
        kIndexRecordSize);
  }
  if (s != kOk && counted) {
    --info_.activeCount;
    --info_.modCounter;
    WriteInfoBlock();
  }
  if (s != kOk && wrote) {
    // Nothing of a failed save stays behind: under the lock only this save
    // appended, so the three files are cut back to where they ended.
    textFile_.TruncateAt(textSize);
    headerFile_.TruncateAt(headerSize);
    indexFile_.TruncateAt(records *
                          static_cast<std::int64_t>(kIndexRecordSize));
    textFileSize_ = -1;
  }
  // With its index record written the message is stored: a failure to
  // update the info block now is no failed save (a retry would store it
  // twice). The counters are repaired under this object's next lock.
  UnlockArea();
  if (spoolFile_.isOpen()) spoolFile_.Close();
  status_ = s;
  return s;
}

// --- Rewriting and deleting -----------------------------------------------

namespace {

// The fixed header on disk with the fields that `mine` changed against
// `base` (the header as it was loaded) taken from `mine`: other fields keep
// what others wrote meanwhile. Attributes merge bit by bit.
JamMsgHeader MergeChanged(const JamMsgHeader& base, const JamMsgHeader& mine,
                          JamMsgHeader disk) {
  for (std::uint32_t JamMsgHeader::*field :
       {&JamMsgHeader::timesRead, &JamMsgHeader::msgIdCrc,
        &JamMsgHeader::replyIdCrc, &JamMsgHeader::replyTo,
        &JamMsgHeader::firstReply, &JamMsgHeader::nextReply,
        &JamMsgHeader::dateWritten, &JamMsgHeader::dateReceived,
        &JamMsgHeader::dateProcessed, &JamMsgHeader::passwordCrc,
        &JamMsgHeader::cost}) {
    if (base.*field != mine.*field) disk.*field = mine.*field;
  }
  for (std::uint32_t JamMsgHeader::*bits :
       {&JamMsgHeader::attributes, &JamMsgHeader::attributes2}) {
    const std::uint32_t changed = base.*bits ^ mine.*bits;
    disk.*bits = (disk.*bits & ~changed) | (mine.*bits & changed);
  }
  return disk;
}

}  // namespace

// Under the lock: the loaded header is still the one its index record
// points at, and it has not been deleted meanwhile. Gives its fixed part
// as it is on disk now.
bool JamMsgBase::LoadedHeaderStillLive(JamMsgHeader* onDisk) {
  JamIndexRecord rec;
  if (!IndexRecordOf(loadedNumber_, &rec) || !IsMessageRecord(rec) ||
      rec.headerOffset != loadedOffset_) {
    if (status_ == kOk) status_ = kJamBadHeaderOffset;
    return false;
  }
  std::uint8_t fixed[kMsgHeaderSize];
  const Status s =
      headerFile_.ReadExactAt(loadedOffset_, fixed, kMsgHeaderSize);
  if (s != kOk || !HasSignature(fixed)) {
    if (status_ == kOk)
      status_ = s != kOk && s != kShortRead ? s : kJamBadHeaderOffset;
    return false;
  }
  *onDisk = DecodeMsgHeader(fixed);
  if (onDisk->attributes & kAttrDeleted) {
    if (status_ == kOk) status_ = kJamBadHeaderOffset;
    return false;
  }
  return true;
}

// Writes the loaded header with changed subfields as a new header at the
// end of the header file, points its index record at it and marks the old
// one deleted (in that order: a crash leaves at worst an unreferenced
// header). Under the lock; `fixed` is the merged fixed part.
Status JamMsgBase::MoveHeader(const JamMsgHeader& fixed) {
  // The subfields as they are on disk now, with the changed kinds replaced.
  std::vector<std::uint8_t> old(
      fixed.subfieldLength > kMaxSubfieldBytes ? 0 : fixed.subfieldLength);
  Status s = headerFile_.ReadExactAt(
      loadedOffset_ + static_cast<std::int64_t>(kMsgHeaderSize), old.data(),
      old.size());
  if (s != kOk) return s == kShortRead ? kJamBadSubfields : s;
  const msgbase::MsgHeader& m = loadedHeader_;
  const bool from = FieldChanged(HeaderField::kFrom);
  const bool to = FieldChanged(HeaderField::kTo);
  const bool subject = FieldChanged(HeaderField::kSubject);
  const bool dest = FieldChanged(HeaderField::kDest);
  const bool orig = FieldChanged(HeaderField::kOrig);
  std::vector<std::uint8_t> area;
  std::size_t pos = 0;
  JamSubfield sf;
  while (NextSubfield(old.data(), old.size(), &pos, &sf)) {
    const bool replaced =
        (from && sf.id == kSfSenderName) || (to && sf.id == kSfReceiverName) ||
        (subject && (sf.id == kSfSubject || sf.id == kSfFileRequest)) ||
        (dest && sf.id == kSfDestAddr) || (orig && sf.id == kSfOrigAddr);
    if (replaced) continue;
    AppendSubfield(
        area, sf.id,
        std::string(reinterpret_cast<const char*>(sf.data), sf.dataLength));
  }
  if (to && !m.toName.empty()) AppendSubfield(area, kSfReceiverName, m.toName);
  if (from && !m.fromName.empty()) {
    AppendSubfield(area, kSfSenderName, m.fromName);
  }
  if (subject && !m.subject.empty()) {
    AppendSubfield(
        area,
        (fixed.attributes & kAttrFileRequest) ? kSfFileRequest : kSfSubject,
        m.subject);
  }
  if (dest && m.destAddr != FidoAddr{}) {
    AppendSubfield(area, kSfDestAddr, AddrText(m.destAddr));
  }
  if (orig && m.origAddr != FidoAddr{}) {
    AppendSubfield(area, kSfOrigAddr, AddrText(m.origAddr));
  }
  if (area.size() > kMaxSubfieldBytes) return kJamHeaderFull;

  std::int64_t headerSize = 0;
  s = headerFile_.Size(&headerSize);
  if (s != kOk) return s;
  if (headerSize > kMaxHeaderOffset) return kJamAreaFull;
  JamMsgHeader moved = fixed;
  moved.subfieldLength = static_cast<std::uint32_t>(area.size());
  std::vector<std::uint8_t> bytes(kMsgHeaderSize + area.size());
  EncodeMsgHeader(moved, bytes.data());
  std::copy(area.begin(), area.end(), bytes.begin() + kMsgHeaderSize);
  s = headerFile_.WriteAt(headerSize, bytes.data(), bytes.size());
  JamIndexRecord rec;
  if (s == kOk && !IndexRecordOf(loadedNumber_, &rec)) {
    s = status_ != kOk ? status_ : kJamBadHeaderOffset;
  }
  if (s == kOk) {
    // The index's recipient CRC follows the recipient only when it changed.
    std::uint8_t idx[kIndexRecordSize];
    EncodeIndexRecord(JamIndexRecord{to ? JamCrc(m.toName) : rec.toCrc,
                                     static_cast<std::uint32_t>(headerSize)},
                      idx);
    const std::int64_t r =
        loadedNumber_ - static_cast<std::int64_t>(info_.baseNumber);
    s = indexFile_.WriteAt(r * static_cast<std::int64_t>(kIndexRecordSize), idx,
                           kIndexRecordSize);
    indexWindow_.Invalidate();
  }
  if (s != kOk) {
    // Not stored: the new header goes again (only we append under the lock).
    headerFile_.TruncateAt(headerSize);
    return s;
  }
  // Stored. The old header, now unreferenced, is marked deleted for the
  // programs that read the header file from end to end; a failure to mark
  // it loses nothing.
  JamMsgHeader dead = fixed;
  dead.attributes |= kAttrDeleted;
  std::uint8_t fixedBytes[kMsgHeaderSize];
  EncodeMsgHeader(dead, fixedBytes);
  headerFile_.WriteAt(loadedOffset_, fixedBytes, kMsgHeaderSize);
  ++info_.modCounter;
  loaded_.header = moved;
  loaded_.subfields = area;
  loadedOffset_ = headerSize;
  return kOk;
}

// Stores the setters' changes of the loaded message (and the deleted
// attribute when asked) over the header as it is on disk now. Under the
// lock.
Status JamMsgBase::RewriteLoaded(bool markDeleted) {
  EnsureAddrs();
  JamMsgHeader onDisk;
  if (!LoadedHeaderStillLive(&onDisk)) return status_;
  JamMsgHeader mine = loaded_.header;
  EncodeFixed(loadedHeader_, mine);
  if (FieldChanged(HeaderField::kDate) || FieldChanged(HeaderField::kTime)) {
    mine.dateWritten =
        UnixFromTexts(loadedHeader_.dateText, loadedHeader_.timeText);
  }
  if (markDeleted) mine.attributes |= kAttrDeleted;
  const JamMsgHeader merged = MergeChanged(loadedBaseHeader_, mine, onDisk);
  constexpr std::uint16_t kSubfieldFields =
      FieldBit(HeaderField::kFrom) | FieldBit(HeaderField::kTo) |
      FieldBit(HeaderField::kSubject) | FieldBit(HeaderField::kDest) |
      FieldBit(HeaderField::kOrig);
  const bool subfieldsChanged = (changedFields_ & kSubfieldFields) != 0;
  Status s = kOk;
  std::uint8_t now[kMsgHeaderSize];
  std::uint8_t was[kMsgHeaderSize];
  EncodeMsgHeader(merged, now);
  EncodeMsgHeader(onDisk, was);
  if (subfieldsChanged && !markDeleted) {
    s = MoveHeader(merged);
  } else if (std::memcmp(now, was, kMsgHeaderSize) == 0) {
    loaded_.header = merged;  // nothing changed: nothing written
  } else {
    s = headerFile_.WriteAt(loadedOffset_, now, kMsgHeaderSize);
    if (s == kOk) loaded_.header = merged;
  }
  headerWindow_.Invalidate();
  if (s != kOk) return s;
  // What is stored now is the loaded message's new starting point.
  const std::string date = loadedHeader_.dateText;
  const std::string time = loadedHeader_.timeText;
  DecodeFields();
  loadedHeader_.dateText = date;
  loadedHeader_.timeText = time;
  loadedBaseHeader_ = loaded_.header;
  changedFields_ = 0;
  return kOk;
}

void JamMsgBase::RewriteHeader() {
  status_ = kOk;
  if (loadedOffset_ < 0) {
    status_ = kNoMessageLoaded;
    return;
  }
  if (LockArea()) status_ = RewriteLoaded(false);
  const Status s = status_;
  if (!UnlockArea() && s == kOk) return;  // status_ holds the unlock's
  status_ = s;
}

void JamMsgBase::DeleteMessage() {
  // The current message is the one deleted: when the header loaded last is
  // another one's (or none), the current one is loaded first, so that no
  // other message's header is written over it.
  if (loadedOffset_ < 0 || loadedNumber_ != curNumber_) LoadHeader();
  status_ = kOk;
  if ((loaded_.header.attributes & kAttrDeleted) != 0) return;
  if (loadedOffset_ < 0) {
    status_ = kNoMessageLoaded;
    return;
  }
  if (LockArea()) {
    Status s = RewriteLoaded(true);
    if (s == kOk) {
      // Only the one record changes; the rest of the index may have been
      // changed by others since it was read.
      std::uint8_t rec[kIndexRecordSize];
      EncodeIndexRecord(JamIndexRecord{kNoCrc, kNoCrc}, rec);
      const std::int64_t r =
          loadedNumber_ - static_cast<std::int64_t>(info_.baseNumber);
      s = indexFile_.WriteAt(r * static_cast<std::int64_t>(kIndexRecordSize),
                             rec, kIndexRecordSize);
      indexWindow_.Invalidate();
      // The header's attribute alone already hides the message.
      if (s == kOk) {
        if (info_.activeCount > 0) --info_.activeCount;
        ++info_.modCounter;
      }
    }
    status_ = s;
  }
  const Status s = status_;
  if (!UnlockArea() && s == kOk) return;
  status_ = s;
}

// --- Last-read records -----------------------------------------------------

namespace {

// Finds the record of `user`: in the first block of kLastReadBlock records
// that holds one, the last one of that block. -1 when there is none.
std::int64_t FindLastRead(DataFile& file, std::uint32_t user,
                          JamLastReadRecord* found, Status* status) {
  std::array<std::uint8_t, kLastReadBlock * kLastReadRecordSize> block{};
  std::int64_t blockStart = 0;
  *status = kOk;
  while (*status == kOk) {
    std::size_t got = 0;
    *status =
        file.ReadAt(blockStart * static_cast<std::int64_t>(kLastReadRecordSize),
                    block.data(), block.size(), &got);
    const std::uint32_t records =
        static_cast<std::uint32_t>(got / kLastReadRecordSize);
    if (*status != kOk || records == 0) break;
    std::int64_t at = -1;
    for (std::uint32_t i = 0; i < records; ++i) {
      const JamLastReadRecord rec =
          DecodeLastReadRecord(block.data() + i * kLastReadRecordSize);
      if (rec.userId == user) {
        *found = rec;
        at = blockStart + i;
      }
    }
    if (at >= 0) return at;
    blockStart += records;
    if (records < kLastReadBlock) break;
  }
  return -1;
}

}  // namespace

std::int32_t JamMsgBase::LastRead(std::int32_t userRecord) {
  DataFile file;
  file.ReportFailuresTo(&fileFailure_);
  file.Bind(FileName(kLastReadExt));
  if (!fileio::OpenExistingReadable(file, fileio::ReadWriteDenyNone, 1)) {
    status_ = file.failure().status;
    return 0;
  }
  JamLastReadRecord rec;
  Status s = kOk;
  const std::int64_t at =
      FindLastRead(file, static_cast<std::uint32_t>(userRecord), &rec, &s);
  status_ = s;
  file.Close();
  return at >= 0 ? static_cast<std::int32_t>(rec.highReadMsg) : 0;
}

void JamMsgBase::SetLastRead(std::int32_t userRecord, std::int32_t number) {
  DataFile file;
  file.ReportFailuresTo(&fileFailure_);
  file.Bind(FileName(kLastReadExt));
  if (!fileio::OpenExistingRetry(file, fileio::ReadWriteDenyNone, 1)) {
    status_ = file.failure().status;
    return;
  }
  const auto user = static_cast<std::uint32_t>(userRecord);
  JamLastReadRecord rec;
  Status s = kOk;
  std::int64_t at = FindLastRead(file, user, &rec, &s);
  const bool append = s == kOk && at < 0;
  if (append) {
    // A new record is appended under the area lock, and the file looked at
    // again under it: another program may have added this user meanwhile.
    if (!LockArea()) {
      s = status_ != kOk ? status_ : kAccessDenied;
    } else {
      at = FindLastRead(file, user, &rec, &s);
    }
    if (s == kOk && at < 0) {
      std::int64_t size = 0;
      s = file.Size(&size);
      at = size / static_cast<std::int64_t>(kLastReadRecordSize);
      rec = JamLastReadRecord{user, user, 0, 0};
    }
  }
  if (s == kOk) {
    rec.lastReadMsg = static_cast<std::uint32_t>(number);
    rec.highReadMsg = static_cast<std::uint32_t>(number);
    std::uint8_t bytes[kLastReadRecordSize];
    EncodeLastReadRecord(rec, bytes);
    s = file.WriteAt(at * static_cast<std::int64_t>(kLastReadRecordSize), bytes,
                     kLastReadRecordSize);
  }
  if (append) UnlockArea();  // matches the LockArea, taken or not
  file.Close();
  status_ = s;
}

}  // namespace kelmar::jam
