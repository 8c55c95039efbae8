// JamMsgBase: creating an area, the update lock, building and saving
// messages, rewriting and deleting, last-read records and the addressed-to
// scan.
#include <algorithm>
#include <cstring>

#include "jam/jam_crc.h"
#include "jam/jam_fields.h"
#include "jam/jam_msg_base.h"
#include "util/strings.h"

namespace kelmar::jam {

using fileio::DataFile;

namespace {

constexpr std::size_t kDateWidth = 8;
constexpr std::size_t kTimeWidth = 5;
constexpr std::size_t kScanNameWidth = 35;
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

bool IsDamageStatus(Status s) {
  return s == kJamBadHeaderOffset || s == kJamBadSignature ||
         s == kJamBadSubfields || s == kJamBadText;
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
  header.Bind(NewFileName(kHeaderExt));
  Status status = header.CreateOrOpen(1);
  if (status != kOk) return status;
  status = fileio::LockRangeRetry(header, 0, 1);
  if (status != kOk) {
    header.Close();
    return status;
  }
  std::array<std::uint8_t, kInfoSize> block{};
  std::uint32_t got = 0;
  status = header.Seek(0);
  if (status == kOk) status = header.ReadRecords(block.data(), kInfoSize, &got);
  if (status == kOk && !(got == kInfoSize && HasSignature(block.data()))) {
    // Anything behind the first 1024 bytes of an existing file stays.
    JamHeaderInfo fresh;
    fresh.dateCreated = UnixOf(fileio::CurrentDateTime());
    EncodeHeaderInfo(fresh, block.data());
    status = header.Seek(0);
    if (status == kOk) status = header.WriteRecords(block.data(), kInfoSize);
  }
  fileio::UnlockRange(header, 0, 1);
  const Status closed = header.Close();
  if (status == kOk) status = closed;
  for (const char* ext : {kLastReadExt, kTextExt, kIndexExt}) {
    if (status != kOk) break;
    status = fileio::WriteFileBlock(NewFileName(ext), nullptr, 0);
  }
  return status;
}

// --- The update lock -------------------------------------------------------

bool JamMsgBase::LockArea() {
  if (lockCount_ > 0) {
    ++lockCount_;
    return lockHeld_ && infoReadUnderLock_;
  }
  ++lockCount_;
  lockStatus_ = fileio::LockRangeRetry(headerFile_, 0, 1);
  if (lockStatus_ != kOk) {
    status_ = lockStatus_;
    return false;
  }
  lockHeld_ = true;
  // Others may have saved, deleted or renumbered since anything was cached.
  DropCaches();
  std::array<std::uint8_t, kInfoSize> block{};
  std::uint32_t got = 0;
  Status s = headerFile_.Seek(0);
  if (s == kOk) s = headerFile_.ReadRecords(block.data(), kInfoSize, &got);
  if (s == kOk && got < kInfoSize) s = kJamShortRead;
  if (s != kOk) {
    lockStatus_ = s;
    status_ = s;
    return false;
  }
  info_ = DecodeHeaderInfo(block.data());
  infoReadUnderLock_ = true;
  return true;
}

bool JamMsgBase::UnlockArea() {
  if (lockCount_ <= 0) return false;
  --lockCount_;
  if (lockCount_ > 0) return true;
  if (!lockHeld_) return false;
  bool ok = true;
  // Only a block read under this lock is written back; a partial one would
  // destroy the counters another program keeps.
  if (infoReadUnderLock_) {
    std::array<std::uint8_t, kInfoSize> block{};
    EncodeHeaderInfo(info_, block.data());
    Status s = headerFile_.Seek(0);
    if (s == kOk) s = headerFile_.WriteRecords(block.data(), kInfoSize);
    if (s != kOk) {
      status_ = s;
      ok = false;
    }
    headerWindowCount_ = 0;
  }
  const Status u = fileio::UnlockRange(headerFile_, 0, 1);
  if (u != kOk) {
    status_ = u;
    ok = false;
  }
  lockHeld_ = false;
  infoReadUnderLock_ = false;
  return ok;
}

// --- Building --------------------------------------------------------------

void JamMsgBase::BeginNewMessage() {
  // What was cached for reading is no longer the loaded message's.
  windowStart_ = -1;
  windowCount_ = 0;
  prefixLines_.clear();
  textPos_ = 0;
  textStart_ = 0;
  textLength_ = 0;
  textEnd_ = false;
  loadedOffset_ = -1;

  header_ = JamMsgHeader{};
  header_.msgIdCrc = kNoCrc;
  header_.replyIdCrc = kNoCrc;
  header_.passwordCrc = kNoCrc;
  subfields_.clear();
  fromName_.clear();
  toName_.clear();
  subject_.clear();
  origAddr_ = FidoAddr{};
  destAddr_ = FidoAddr{};
  // Dated now unless the caller sets a date: "MM-DD-YY" and "HH:MM".
  const util::DateTimeRec now = fileio::CurrentDateTime();
  dateText_ = util::PackedDateText(util::PackDosDateTime(now));
  timeText_ = util::TwoDigits(now.hour) + ":" + util::TwoDigits(now.minute);

  buildLength_ = 0;
  spooled_ = 0;
  if (spoolFile_.isOpen()) spoolFile_.Close();
  buildStatus_ = kOk;
  lineWrapped = false;
}

void JamMsgBase::SetFromName(const std::string& name) {
  fromName_ = name.substr(0, kNameWidth);
}
void JamMsgBase::SetToName(const std::string& name) {
  toName_ = name.substr(0, kNameWidth);
}
void JamMsgBase::SetSubject(const std::string& subject) {
  subject_ = subject.substr(0, kSubjectWidth);
}
void JamMsgBase::SetDateText(const std::string& date) {
  dateText_ = date.substr(0, kDateWidth);
}
void JamMsgBase::SetTimeText(const std::string& time) {
  timeText_ = time.substr(0, kTimeWidth);
}
void JamMsgBase::SetReplyTo(std::int32_t number) {
  header_.replyTo = static_cast<std::uint32_t>(number);
}
void JamMsgBase::SetSeeAlso(std::int32_t number) {
  header_.firstReply = static_cast<std::uint32_t>(number);
}
void JamMsgBase::SetNextSeeAlso(std::int32_t number) {
  header_.nextReply = static_cast<std::uint32_t>(number);
}
void JamMsgBase::SetAttr(std::uint32_t bit, bool on) {
  if (on) {
    header_.attributes |= bit;
  } else {
    header_.attributes &= ~bit;
  }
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
    if (s == kOk) s = spoolFile_.Seek(spooled_);
    if (s == kOk) s = spoolFile_.WriteRecords(buildBuffer_.data(), kBuildRoom);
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
  if (subfields_.size() + data.size() + kSubfieldHeaderSize >
      kMaxSubfieldBytes) {
    // Dropping it would lose a control line or, worse, leave no room for the
    // names and subject: the save fails instead.
    if (buildStatus_ == kOk) buildStatus_ = kJamHeaderFull;
    return kJamHeaderFull;
  }
  AppendSubfield(subfields_, id, data);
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
      header_.msgIdCrc = JamCrc(data);
    }
  } else if (StartsWith(line, "INTL") || StartsWith(line, "TOPT") ||
             StartsWith(line, "FMPT")) {
    // The header's addresses stand for these.
  } else if (StartsWith(line, "REPLY")) {
    // Taken from behind the keyword like MSGID, so "REPLY:x" keeps its x.
    const std::string data = CleanKludgeData(line, 5).substr(0, 100);
    if (AppendSubfieldChecked(kSfReplyId, data) == kOk) {
      header_.replyIdCrc = JamCrc(data);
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
  Status s = textFile_.Seek(header_.textOffset);
  if (s != kOk) return s;
  const std::size_t held = static_cast<std::size_t>(buildLength_ - spooled_);
  if (spooled_ == 0) {
    return held == 0 ? kOk
                     : textFile_.WriteRecords(buildBuffer_.data(),
                                              static_cast<std::uint32_t>(held));
  }
  // The spool closed with the area: what it held is gone.
  if (!spoolFile_.isOpen()) return kInvalidHandle;
  // The held bytes join the spool once, so that a save tried again after a
  // failure copies the whole text from it.
  if (held > 0) {
    s = spoolFile_.Seek(spooled_);
    if (s == kOk) {
      s = spoolFile_.WriteRecords(buildBuffer_.data(),
                                  static_cast<std::uint32_t>(held));
    }
    if (s != kOk) return s;
    spooled_ = buildLength_;
  }
  s = spoolFile_.Seek(0);
  // The copy goes through the text window, which then no longer holds
  // anything read.
  windowStart_ = -1;
  windowCount_ = 0;
  std::int64_t copied = 0;
  while (s == kOk && copied < buildLength_) {
    const std::uint32_t want = static_cast<std::uint32_t>(
        std::min<std::int64_t>(kTextWindowSize, buildLength_ - copied));
    std::uint32_t got = 0;
    s = spoolFile_.ReadRecords(textWindow_.data(), want, &got);
    if (s == kOk && got == 0) s = kJamShortRead;
    if (s == kOk) s = textFile_.WriteRecords(textWindow_.data(), got);
    copied += got;
  }
  return s;
}

Status JamMsgBase::SaveMessage() {
  if (lineWrapped) {
    PutChar('\r');
    PutChar('\n');
  }
  // A text that lost characters on the way, or control lines that did not
  // fit, are not stored as if they were whole.
  if (buildStatus_ != kOk) return buildStatus_;

  header_.signature = kSignature;
  header_.revision = kHeaderRevision;
  header_.attributes &= ~(kAttrTypeLocal | kAttrTypeEcho | kAttrTypeNet);
  switch (mailKind_) {
    case 0:
      header_.attributes |= kAttrTypeLocal;
      break;
    case 1:
      header_.attributes |= kAttrTypeEcho;
      break;
    case 2:
      header_.attributes |= kAttrTypeNet;
      break;
    default:
      break;
  }
  header_.dateProcessed = UnixOf(fileio::CurrentDateTime());
  header_.dateWritten = UnixFromTexts(dateText_, timeText_);

  // The control lines stand first, then the fields of the header. Built
  // apart from subfields_ so that a save retried after a failure does not
  // repeat them.
  std::vector<std::uint8_t> area = subfields_;
  if (!toName_.empty()) AppendSubfield(area, kSfReceiverName, toName_);
  if (!fromName_.empty()) AppendSubfield(area, kSfSenderName, fromName_);
  if (!subject_.empty()) {
    AppendSubfield(area, IsFileReq() ? kSfFileRequest : kSfSubject, subject_);
  }
  if (destAddr_ != FidoAddr{}) {
    AppendSubfield(area, kSfDestAddr, AddrText(destAddr_));
  }
  if (origAddr_ != FidoAddr{}) {
    AppendSubfield(area, kSfOrigAddr, AddrText(origAddr_));
  }
  if (area.size() > kMaxSubfieldBytes) return kJamHeaderFull;
  header_.subfieldLength = static_cast<std::uint32_t>(area.size());

  if (!LockArea()) {
    const Status why = lockStatus_ == kOk || lockStatus_ == kLockViolation
                           ? kAccessDenied
                           : lockStatus_;
    UnlockArea();
    return why;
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
  if (s == kOk) {
    header_.textOffset = static_cast<std::uint32_t>(textSize);
    header_.textLength = static_cast<std::uint32_t>(buildLength_);
    header_.msgNumber = static_cast<std::uint32_t>(
        static_cast<std::int64_t>(info_.baseNumber) + records);
    // Text first, then the header, then the index record: a reader (or a
    // crash) never finds an index record pointing at something unwritten.
    s = WriteText();
  }
  if (s == kOk) {
    std::vector<std::uint8_t> bytes(kMsgHeaderSize + area.size());
    EncodeMsgHeader(header_, bytes.data());
    std::copy(area.begin(), area.end(), bytes.begin() + kMsgHeaderSize);
    s = headerFile_.Seek(headerSize);
    if (s == kOk) {
      s = headerFile_.WriteRecords(bytes.data(),
                                   static_cast<std::uint32_t>(bytes.size()));
    }
  }
  if (s == kOk) {
    std::uint8_t rec[kIndexRecordSize];
    EncodeIndexRecord(
        JamIndexRecord{JamCrc(toName_), static_cast<std::uint32_t>(headerSize)},
        rec);
    s = indexFile_.Seek(records * static_cast<std::int64_t>(kIndexRecordSize));
    if (s == kOk) s = indexFile_.WriteRecords(rec, kIndexRecordSize);
  }
  if (s == kOk) {
    ++info_.activeCount;
    ++info_.modCounter;
  }
  const bool unlocked = UnlockArea();
  if (s == kOk && !unlocked) s = status_ != kOk ? status_ : kShortWrite;
  if (s != kOk) {
    status_ = s;
    return s;  // the spool stays for another try
  }
  if (spoolFile_.isOpen()) spoolFile_.Close();
  return s;
}

// --- Rewriting and deleting -----------------------------------------------

Status JamMsgBase::WriteFixedHeader(std::int64_t offset) {
  std::uint8_t fixed[kMsgHeaderSize];
  EncodeMsgHeader(header_, fixed);
  Status s = headerFile_.Seek(offset);
  if (s == kOk) s = headerFile_.WriteRecords(fixed, kMsgHeaderSize);
  headerWindowCount_ = 0;
  return s;
}

// Under the lock: the loaded header is still the one its index record
// points at, and it has not been deleted meanwhile.
bool JamMsgBase::LoadedHeaderStillLive() {
  JamIndexRecord rec;
  if (!IndexRecordOf(loadedNumber_, &rec) || !IsMessageRecord(rec) ||
      rec.headerOffset != loadedOffset_) {
    if (status_ == kOk) status_ = kJamBadHeaderOffset;
    return false;
  }
  std::uint8_t fixed[kMsgHeaderSize];
  if (ReadHeaderBytes(loadedOffset_, kMsgHeaderSize, fixed) < kMsgHeaderSize ||
      !HasSignature(fixed)) {
    if (status_ == kOk) status_ = kJamBadHeaderOffset;
    return false;
  }
  if (GetU32(fixed, kHdrAttributes) & kAttrDeleted) {
    if (status_ == kOk) status_ = kJamBadHeaderOffset;
    return false;
  }
  return true;
}

void JamMsgBase::RewriteHeader() {
  status_ = kOk;
  if (loadedOffset_ < 0) return;
  if (LockArea() && LoadedHeaderStillLive()) {
    status_ = WriteFixedHeader(loadedOffset_);
  }
  UnlockArea();
}

void JamMsgBase::DeleteMessage() {
  // The current message is the one deleted: when the header loaded last is
  // another one's (or none), the current one is loaded first, so that no
  // other message's header is written over it.
  if (loadedOffset_ < 0 || loadedNumber_ != curNumber_) LoadHeader();
  status_ = kOk;
  if (IsDeleted() || loadedOffset_ < 0) return;
  if (LockArea() && LoadedHeaderStillLive()) {
    header_.attributes |= kAttrDeleted;
    Status s = WriteFixedHeader(loadedOffset_);
    if (s == kOk) {
      // Only the one record changes; the rest of the index may have been
      // changed by others since it was read.
      std::uint8_t rec[kIndexRecordSize];
      EncodeIndexRecord(JamIndexRecord{kNoCrc, kNoCrc}, rec);
      const std::int64_t r =
          loadedNumber_ - static_cast<std::int64_t>(info_.baseNumber);
      s = indexFile_.Seek(r * static_cast<std::int64_t>(kIndexRecordSize));
      if (s == kOk) s = indexFile_.WriteRecords(rec, kIndexRecordSize);
      indexCount_ = 0;
      // The header's attribute alone already hides the message.
      if (s == kOk) {
        if (info_.activeCount > 0) --info_.activeCount;
        ++info_.modCounter;
      }
    } else {
      header_.attributes &= ~kAttrDeleted;
    }
    status_ = s;
  }
  UnlockArea();
}

// --- Last-read records -----------------------------------------------------

namespace {

// Finds the record of `user`: in the first block of kLastReadBlock records
// that holds one, the last one of that block. -1 when there is none.
std::int64_t FindLastRead(DataFile& file, std::uint32_t user,
                          JamLastReadRecord* found, Status* status) {
  std::array<std::uint8_t, kLastReadBlock * kLastReadRecordSize> block{};
  std::int64_t blockStart = 0;
  *status = file.Seek(0);
  while (*status == kOk) {
    std::uint32_t got = 0;
    *status = file.ReadRecords(block.data(),
                               static_cast<std::uint32_t>(block.size()), &got);
    const std::uint32_t records = got / kLastReadRecordSize;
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
  file.Bind(FileName(kLastReadExt));
  fileio::SetOpenMode(fileio::ReadWriteDenyNone);
  if (!fileio::OpenExistingReadable(file, 1)) {
    status_ = fileio::LastFileError();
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
  file.Bind(FileName(kLastReadExt));
  fileio::SetOpenMode(fileio::ReadWriteDenyNone);
  if (!fileio::OpenExistingRetry(file, 1)) {
    status_ = fileio::LastFileError();
    return;
  }
  const auto user = static_cast<std::uint32_t>(userRecord);
  JamLastReadRecord rec;
  Status s = kOk;
  std::int64_t at = FindLastRead(file, user, &rec, &s);
  if (s == kOk && at < 0) {
    std::int64_t size = 0;
    s = file.Size(&size);
    at = size / static_cast<std::int64_t>(kLastReadRecordSize);
    rec = JamLastReadRecord{user, user, 0, 0};
  }
  if (s == kOk) {
    rec.lastReadMsg = static_cast<std::uint32_t>(number);
    rec.highReadMsg = static_cast<std::uint32_t>(number);
    std::uint8_t bytes[kLastReadRecordSize];
    EncodeLastReadRecord(rec, bytes);
    s = file.Seek(at * static_cast<std::int64_t>(kLastReadRecordSize));
    if (s == kOk) s = file.WriteRecords(bytes, kLastReadRecordSize);
  }
  status_ = s;
  file.Close();
}

// --- The addressed-to scan -------------------------------------------------

void JamMsgBase::FirstAddressedTo(const std::string& name1,
                                  const std::string& name2) {
  scanName1_ = util::UpperText(name1.substr(0, kScanNameWidth));
  scanName2_ = util::UpperText(name2.substr(0, kScanNameWidth));
  scanCrc1_ = JamCrc(scanName1_);
  scanCrc2_ = JamCrc(scanName2_);
  curNumber_ = static_cast<std::int64_t>(info_.baseNumber) - 1;
  NextAddressedTo();
}

void JamMsgBase::NextAddressedTo() {
  status_ = kOk;
  const std::int64_t base = info_.baseNumber;
  const std::int64_t highest = base + IndexRecordCount() - 1;
  if (curNumber_ < base - 1) curNumber_ = base - 1;
  ++curNumber_;
  for (; curNumber_ <= highest; ++curNumber_) {
    JamIndexRecord rec;
    const bool have = IndexRecordOf(curNumber_, &rec);
    if (status_ != kOk) break;
    if (!have || !IsMessageRecord(rec)) continue;
    if (rec.toCrc != scanCrc1_ && rec.toCrc != scanCrc2_) continue;
    const bool loaded = ReadHeaderAt(rec.headerOffset);
    if (status_ != kOk && !IsDamageStatus(status_)) break;
    status_ = kOk;  // a damaged header is passed over, the scan goes on
    if (!loaded || IsReceived() || IsDeleted()) continue;
    std::size_t pos = 0;
    JamSubfield sf;
    while (NextSubfield(subfields_.data(), subfields_.size(), &pos, &sf)) {
      if (sf.id != kSfReceiverName) continue;
      const std::string name(reinterpret_cast<const char*>(sf.data),
                             std::min<std::size_t>(sf.dataLength, kNameWidth));
      const std::string upper = util::UpperText(name);
      if (upper == scanName1_ || upper == scanName2_) {
        toName_ = name;
        return;
      }
    }
  }
  // A read error ends the scan without a hit.
  if (status_ != kOk) curNumber_ = highest + 1;
}

bool JamMsgBase::AddressedToFound() { return IsFound(); }

}  // namespace kelmar::jam
