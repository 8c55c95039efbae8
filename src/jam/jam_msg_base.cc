// JamMsgBase: opening, walking, loading headers and delivering texts.
#include "jam/jam_msg_base.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "jam/jam_crc.h"
#include "jam/jam_fields.h"
#include "util/strings.h"

namespace kelmar::jam {

using fileio::DataFile;

namespace {

constexpr std::size_t kAddrTextWidth = 128;

// The control line a subfield kind is delivered as: this prefix, then the
// data. nullptr for the kinds that are fields of the header or unknown.
const char* ControlLinePrefix(std::uint16_t id) {
  switch (id) {
    case kSfMsgId:
      return "\x01MSGID: ";
    case kSfReplyId:
      return "\x01REPLY: ";
    case kSfPid:
      return "\x01PID: ";
    case kSfTrace:
      return "\x01Via ";
    case kSfFtsKludge:
      return "\x01";
    case kSfSeenBy:
      return "\x01SEEN-BY: ";
    case kSfPath:
      return "\x01PATH: ";
    case kSfFlags:
      return "\x01"
             "FLAGS: ";
    default:
      return nullptr;
  }
}

std::string DataText(const JamSubfield& sf, std::size_t limit) {
  const std::size_t n = std::min<std::size_t>(sf.dataLength, limit);
  return std::string(reinterpret_cast<const char*>(sf.data), n);
}

}  // namespace

std::unique_ptr<JamMsgBase> JamMsgBase::Create() {
  return std::unique_ptr<JamMsgBase>(new (std::nothrow) JamMsgBase);
}

void JamMsgBase::SetArea(const std::string& areaText) {
  jamPath_ = fileio::NormalizeSeparators(areaText);
}

// The file of `ext` as it exists, in any case; the exact spelling when no
// such file exists.
std::string JamMsgBase::FileName(const char* ext) const {
  return fileio::ExistingAreaFileName(jamPath_, ext);
}

// The name a new file of `ext` gets: an existing spelling, else the case of
// the extensions the area's other files use, else lower case. The JAM
// programs of Linux (tossers, news gateways) create and open the lower-case
// names only, so an area made here with upper-case ones would be invisible
// to them.
std::string JamMsgBase::NewFileName(const char* ext) const {
  return fileio::NewAreaFileName(
      jamPath_, ext, {kHeaderExt, kTextExt, kIndexExt, kLastReadExt});
}

void JamMsgBase::DropCaches() {
  knownRecords_ = 0;
  indexBase_ = -kIndexWindowBack;
  indexCount_ = 0;
  windowStart_ = -1;
  windowCount_ = 0;
  headerWindowStart_ = -1;
  headerWindowCount_ = 0;
  textFileSize_ = -1;
}

Status JamMsgBase::OpenArea() {
  status_ = kOk;
  DropCaches();
  headerFile_.Bind(FileName(kHeaderExt));
  textFile_.Bind(FileName(kTextExt));
  indexFile_.Bind(FileName(kIndexExt));

  // Opening read/write only to read: a base another user owns still opens,
  // read-only (writing through it then fails with kAccessDenied).
  fileio::SetOpenMode(fileio::ReadWriteDenyNone);
  if (!fileio::OpenExistingReadable(headerFile_, 1)) {
    return fileio::LastFileError();
  }
  std::array<std::uint8_t, kInfoSize> block{};
  std::uint32_t got = 0;
  Status s = headerFile_.Seek(0);
  if (s == kOk) s = headerFile_.ReadRecords(block.data(), kInfoSize, &got);
  if (s != kOk) return s;
  if (got < kInfoSize) return kJamShortRead;
  info_ = DecodeHeaderInfo(block.data());

  fileio::SetOpenMode(fileio::ReadWriteDenyNone);
  if (!fileio::OpenExistingReadable(textFile_, 1)) {
    return fileio::LastFileError();
  }
  fileio::SetOpenMode(fileio::ReadWriteDenyNone);
  if (!fileio::OpenExistingReadable(indexFile_, 1)) {
    return fileio::LastFileError();
  }
  curNumber_ = static_cast<std::int64_t>(info_.baseNumber) - 1;
  return kOk;
}

Status JamMsgBase::CloseArea() {
  Status result = kOk;
  for (DataFile* f : {&headerFile_, &textFile_, &indexFile_}) {
    if (!f->isOpen()) continue;
    const Status s = f->Close();
    if (result == kOk) result = s;
  }
  if (spoolFile_.isOpen()) spoolFile_.Close();
  lockCount_ = 0;
  lockHeld_ = false;
  infoReadUnderLock_ = false;
  DropCaches();
  return result;
}

bool JamMsgBase::AreaExists() {
  return fileio::FileExists(FileName(kHeaderExt));
}

// --- The index -------------------------------------------------------------

std::int64_t JamMsgBase::IndexRecordCount() {
  std::int64_t bytes = 0;
  const Status s = indexFile_.Size(&bytes);
  if (s != kOk) {
    status_ = s;
    return 0;
  }
  knownRecords_ = bytes / static_cast<std::int64_t>(kIndexRecordSize);
  return knownRecords_;
}

std::int64_t JamMsgBase::RecordCountCovering(std::int64_t r) {
  return r < knownRecords_ ? knownRecords_ : IndexRecordCount();
}

std::int32_t JamMsgBase::HighestNumber() {
  return static_cast<std::int32_t>(static_cast<std::int64_t>(info_.baseNumber) +
                                   IndexRecordCount() - 1);
}

bool JamMsgBase::IndexRecordOf(std::int64_t number, JamIndexRecord* rec) {
  const std::int64_t r = number - static_cast<std::int64_t>(info_.baseNumber);
  if (r < 0) return false;
  if (r < indexBase_ ||
      r >= indexBase_ + static_cast<std::int64_t>(indexCount_)) {
    indexBase_ = std::max<std::int64_t>(0, r - kIndexWindowBack);
    indexCount_ = 0;
    Status s = indexFile_.Seek(indexBase_ *
                               static_cast<std::int64_t>(kIndexRecordSize));
    std::uint32_t got = 0;
    if (s == kOk) {
      s = indexFile_.ReadRecords(indexWindow_.data(),
                                 kIndexWindowRecords * kIndexRecordSize, &got);
    }
    status_ = s;
    if (s != kOk) return false;
    indexCount_ = got / kIndexRecordSize;
    if (r >= indexBase_ + static_cast<std::int64_t>(indexCount_)) return false;
  }
  *rec = DecodeIndexRecord(indexWindow_.data() +
                           static_cast<std::size_t>(r - indexBase_) *
                               kIndexRecordSize);
  return true;
}

// A message that the walk visits: its index record is a message and its
// header does not carry the deleted attribute. A header that cannot be read
// is visited all the same; LoadHeader then reports the damage.
bool JamMsgBase::IsLiveMessage(std::int64_t number) {
  JamIndexRecord rec;
  if (!IndexRecordOf(number, &rec) || !IsMessageRecord(rec)) return false;
  std::uint8_t fixed[kMsgHeaderSize];
  const Status saved = status_;
  if (ReadHeaderBytes(rec.headerOffset, kMsgHeaderSize, fixed) ==
          kMsgHeaderSize &&
      HasSignature(fixed) && (GetU32(fixed, kHdrAttributes) & kAttrDeleted)) {
    return false;
  }
  status_ = saved;
  return true;
}

// --- Walking ---------------------------------------------------------------

void JamMsgBase::GoFirst(std::int32_t number) {
  curNumber_ =
      std::max<std::int64_t>(static_cast<std::int64_t>(number) - 1,
                             static_cast<std::int64_t>(info_.baseNumber) - 1);
  GoNext();
}

void JamMsgBase::GoNext() {
  const std::int64_t base = info_.baseNumber;
  // A position set from outside may lie anywhere; the walk starts within
  // the index so it never counts through numbers that cannot exist.
  if (curNumber_ < base - 1) curNumber_ = base - 1;
  if (curNumber_ - base < RecordCountCovering(curNumber_ - base)) ++curNumber_;
  while (curNumber_ - base < RecordCountCovering(curNumber_ - base) &&
         !IsLiveMessage(curNumber_)) {
    ++curNumber_;
  }
}

void JamMsgBase::GoPrior() {
  const std::int64_t base = info_.baseNumber;
  const std::int64_t highest = base + IndexRecordCount() - 1;
  if (curNumber_ > highest + 1) curNumber_ = highest + 1;
  if (curNumber_ >= base) --curNumber_;
  while (curNumber_ >= base && !IsLiveMessage(curNumber_)) --curNumber_;
}

bool JamMsgBase::IsFound() {
  const std::int64_t r =
      curNumber_ - static_cast<std::int64_t>(info_.baseNumber);
  return r >= 0 && r < RecordCountCovering(r);
}

void JamMsgBase::SetMsgPosition(std::int32_t position) {
  curNumber_ = position;
}

std::int32_t JamMsgBase::MessageCount() {
  return static_cast<std::int32_t>(info_.activeCount);
}

// --- Headers ---------------------------------------------------------------

std::size_t JamMsgBase::ReadHeaderBytes(std::int64_t offset, std::size_t length,
                                        std::uint8_t* out) {
  if (headerWindowCount_ > 0 && offset >= headerWindowStart_ &&
      offset + static_cast<std::int64_t>(length) <=
          headerWindowStart_ + static_cast<std::int64_t>(headerWindowCount_)) {
    std::memcpy(out, headerWindow_.data() + (offset - headerWindowStart_),
                length);
    return length;
  }
  std::uint32_t got = 0;
  Status s = headerFile_.Seek(offset);
  if (length > kHeaderWindowSize) {
    // A header larger than the window is read on its own.
    if (s == kOk) {
      s = headerFile_.ReadRecords(out, static_cast<std::uint32_t>(length),
                                  &got);
    }
    if (s != kOk) status_ = s;
    return s == kOk ? got : 0;
  }
  headerWindowStart_ = offset;
  headerWindowCount_ = 0;
  if (s == kOk) {
    s = headerFile_.ReadRecords(headerWindow_.data(), kHeaderWindowSize, &got);
  }
  if (s != kOk) {
    status_ = s;
    return 0;
  }
  headerWindowCount_ = got;
  const std::size_t n = std::min<std::size_t>(length, got);
  std::memcpy(out, headerWindow_.data(), n);
  return n;
}

// An empty message: no names, no subject, no addresses, no text.
void JamMsgBase::ClearLoaded() {
  header_ = JamMsgHeader{};
  subfields_.clear();
  loadedOffset_ = -1;
  DecodeFields();
}

bool JamMsgBase::ReadHeaderAt(std::int64_t offset) {
  std::uint8_t fixed[kMsgHeaderSize];
  if (ReadHeaderBytes(offset, kMsgHeaderSize, fixed) < kMsgHeaderSize) {
    if (status_ == kOk) status_ = kJamBadHeaderOffset;
    ClearLoaded();
    return false;
  }
  if (!HasSignature(fixed)) {
    status_ = kJamBadSignature;
    ClearLoaded();
    return false;
  }
  header_ = DecodeMsgHeader(fixed);
  std::size_t want = std::min(header_.subfieldLength, kMaxReadSubfieldBytes);
  if (want > kHeaderWindowSize) {
    // A damaged length may claim far more than the file holds; the buffer
    // is only made as large as what is there to read.
    std::int64_t size = 0;
    if (headerFile_.Size(&size) == kOk) {
      const std::int64_t left =
          size - offset - static_cast<std::int64_t>(kMsgHeaderSize);
      want = left <= 0 ? 0
                       : std::min<std::size_t>(want,
                                               static_cast<std::size_t>(left));
    }
  }
  subfields_.resize(want);
  const std::size_t got =
      want == 0
          ? 0
          : ReadHeaderBytes(offset + static_cast<std::int64_t>(kMsgHeaderSize),
                            want, subfields_.data());
  subfields_.resize(got);
  if (got < header_.subfieldLength && status_ == kOk) {
    status_ = kJamBadSubfields;
  }
  loadedOffset_ = offset;
  loadedNumber_ = curNumber_;
  DecodeFields();
  return true;
}

void JamMsgBase::AddPrefixLine(const char* prefix, const JamSubfield& sf) {
  prefixLines_ += prefix;
  prefixLines_.append(reinterpret_cast<const char*>(sf.data), sf.dataLength);
  prefixLines_ += '\r';
}

// The header's fields and control lines from header_ and subfields_.
void JamMsgBase::DecodeFields() {
  fromName_.clear();
  toName_.clear();
  subject_.clear();
  origAddr_ = FidoAddr{};
  destAddr_ = FidoAddr{};
  prefixLines_.clear();
  dateText_ = UnixDateText(header_.dateWritten);
  timeText_ = UnixTimeText(header_.dateWritten);

  std::size_t pos = 0;
  JamSubfield sf;
  while (NextSubfield(subfields_.data(), subfields_.size(), &pos, &sf)) {
    // Control lines are delivered whole, however many and however long
    // they are: big echoes carry long PATH and SEEN-BY subfields.
    if (const char* prefix = ControlLinePrefix(sf.id)) {
      AddPrefixLine(prefix, sf);
      continue;
    }
    switch (sf.id) {
      case kSfOrigAddr:
        origAddr_ = ParseAddrText(DataText(sf, kAddrTextWidth));
        break;
      case kSfDestAddr:
        destAddr_ = ParseAddrText(DataText(sf, kAddrTextWidth));
        break;
      case kSfSenderName:
        fromName_ = DataText(sf, kNameWidth);
        break;
      case kSfReceiverName:
        toName_ = DataText(sf, kNameWidth);
        break;
      case kSfSubject:
        subject_ = DataText(sf, kSubjectWidth);
        break;
      case kSfEnclosedFile:
        if (IsFileAttach()) subject_ = DataText(sf, kSubjectWidth);
        break;
      case kSfFileRequest:
        if (IsFileReq()) subject_ = DataText(sf, kSubjectWidth);
        break;
      default:
        break;  // kinds this system does not interpret
    }
  }
  if (pos < subfields_.size() && status_ == kOk) status_ = kJamBadSubfields;
}

void JamMsgBase::LoadHeader() {
  status_ = kOk;
  lineWrapped = false;
  fromName_.clear();
  toName_.clear();
  subject_.clear();
  prefixLines_.clear();
  loadedOffset_ = -1;
  if (!IsFound()) return;
  JamIndexRecord rec;
  if (!IndexRecordOf(curNumber_, &rec)) {
    ClearLoaded();
    return;
  }
  if (!IsMessageRecord(rec)) {
    // Positioned on a deleted number from outside: an empty, deleted
    // message.
    ClearLoaded();
    header_.attributes = kAttrDeleted;
    return;
  }
  ReadHeaderAt(rec.headerOffset);
}

std::uint16_t JamMsgBase::Cost() {
  return static_cast<std::uint16_t>(header_.cost & 0xFFFF);
}
std::int32_t JamMsgBase::ReplyTo() {
  return static_cast<std::int32_t>(header_.replyTo);
}
std::int32_t JamMsgBase::SeeAlso() {
  return static_cast<std::int32_t>(header_.firstReply);
}
std::int32_t JamMsgBase::NextSeeAlso() {
  return static_cast<std::int32_t>(header_.nextReply);
}
std::int32_t JamMsgBase::MsgNumber() {
  return static_cast<std::int32_t>(header_.msgNumber);
}

// --- Text ------------------------------------------------------------------

void JamMsgBase::LoadText() {
  lineWrapped = false;
  textEnd_ = false;
  textPos_ = 0;
  textStart_ = 0;
  textLength_ = 0;
  if (loadedOffset_ < 0) return;  // no header (or a damaged one): no text
  // Offsets and lengths are unsigned 32-bit on disk; the text ends at the
  // end of the text file whatever its header claims.
  textStart_ = header_.textOffset;
  std::int64_t length = header_.textLength;
  if (textFileSize_ < textStart_ + length) {
    std::int64_t size = 0;
    const Status s = textFile_.Size(&size);
    if (s != kOk) {
      status_ = s;
      return;
    }
    textFileSize_ = size;
  }
  if (textStart_ + length > textFileSize_) {
    if (status_ == kOk) status_ = kJamBadText;
    length = std::max<std::int64_t>(0, textFileSize_ - textStart_);
  }
  textLength_ = length;
}

bool JamMsgBase::FillTextWindow(std::int64_t fileOffset) {
  windowStart_ = std::max(textStart_, fileOffset - kTextWindowBack);
  windowCount_ = 0;
  Status s = textFile_.Seek(windowStart_);
  std::uint32_t got = 0;
  if (s == kOk)
    s = textFile_.ReadRecords(textWindow_.data(), kTextWindowSize, &got);
  if (s != kOk) status_ = s;
  windowCount_ = got;
  return fileOffset < windowStart_ + static_cast<std::int64_t>(windowCount_);
}

inline char JamMsgBase::FetchChar() {
  const std::int64_t prefix = static_cast<std::int64_t>(prefixLines_.size());
  if (textPos_ < prefix)
    return prefixLines_[static_cast<std::size_t>(textPos_++)];
  const std::int64_t k = textPos_ - prefix;
  if (k >= textLength_) {
    textEnd_ = true;
    return 0;
  }
  const std::int64_t at = textStart_ + k;
  if (at < windowStart_ ||
      at >= windowStart_ + static_cast<std::int64_t>(windowCount_)) {
    if (!FillTextWindow(at)) {
      // What could be read has been delivered; the text ends here.
      textEnd_ = true;
      return 0;
    }
  }
  ++textPos_;
  return static_cast<char>(
      textWindow_[static_cast<std::size_t>(at - windowStart_)]);
}

char JamMsgBase::NextChar() { return FetchChar(); }

std::string_view JamMsgBase::TextRunAhead() {
  const std::int64_t prefix = static_cast<std::int64_t>(prefixLines_.size());
  if (textPos_ < prefix) {
    return std::string_view(prefixLines_).substr(
        static_cast<std::size_t>(textPos_));
  }
  const std::int64_t k = textPos_ - prefix;
  const std::int64_t at = textStart_ + k;
  const std::int64_t windowEnd =
      windowStart_ + static_cast<std::int64_t>(windowCount_);
  if (textEnd_ || k >= textLength_ || at < windowStart_ || at >= windowEnd) {
    return {};
  }
  const std::int64_t n = std::min<std::int64_t>(textLength_ - k, windowEnd - at);
  return {reinterpret_cast<const char*>(textWindow_.data()) +
              (at - windowStart_),
          static_cast<std::size_t>(n)};
}

std::int32_t JamMsgBase::TextPosition() {
  return static_cast<std::int32_t>(textPos_);
}

void JamMsgBase::SetTextPosition(std::int32_t position) {
  textPos_ = std::max<std::int32_t>(0, position);
}

}  // namespace kelmar::jam
