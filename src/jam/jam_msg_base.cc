// JamMsgBase: opening, walking, loading headers and delivering texts, the
// addressed-to scan.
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

// The control lines a subfield kind is delivered as: a prefix, then the
// data. Each prefix is padded to 16 bytes, so that it is copied whole.
struct ControlPrefix {
  std::array<char, 16> text;
  std::uint8_t size;
};

constexpr ControlPrefix MakePrefix(std::string_view text) {
  ControlPrefix prefix{};
  for (std::size_t i = 0; i < text.size(); ++i) prefix.text[i] = text[i];
  prefix.size = static_cast<std::uint8_t>(text.size());
  return prefix;
}

// By kind: MSGID, REPLY, PID, Via, an FTS kludge, SEEN-BY, PATH, FLAGS.
enum ControlKind : std::uint8_t {
  kLineMsgId,
  kLineReply,
  kLinePid,
  kLineVia,
  kLineKludge,
  kLineSeenBy,
  kLinePath,
  kLineFlags,
};

constexpr std::array<ControlPrefix, 8> kControlPrefixes{
    MakePrefix("\x01MSGID: "),
    MakePrefix("\x01REPLY: "),
    MakePrefix("\x01PID: "),
    MakePrefix("\x01Via "),
    MakePrefix("\x01"),
    MakePrefix("\x01SEEN-BY: "),
    MakePrefix("\x01PATH: "),
    MakePrefix("\x01"
               "FLAGS: ")};

// A control line (prefix, data, CR) takes at most twice the bytes of its
// subfield (8-byte head and data): the lines of a message fit in twice the
// size of its subfields, and the 16 bytes of a padded prefix past them.
constexpr bool LinesFitTwiceTheSubfields() {
  for (const ControlPrefix& prefix : kControlPrefixes) {
    if (std::size_t{prefix.size} + 1 > 2 * kSubfieldHeaderSize) return false;
  }
  return true;
}
static_assert(LinesFitTwiceTheSubfields());

std::string DataText(const JamSubfield& sf, std::size_t limit) {
  const std::size_t n = std::min<std::size_t>(sf.dataLength, limit);
  return std::string(reinterpret_cast<const char*>(sf.data), n);
}

// The data of `sf`, cut to `limit`, into `out` (whose buffer is reused).
// The data of `sf`, at most `limit` bytes, where it stands.
std::string_view DataPiece(const JamSubfield& sf, std::size_t limit) {
  return {reinterpret_cast<const char*>(sf.data),
          std::min<std::size_t>(sf.dataLength, limit)};
}

// `text` into `out`, in place when the two are as long.
void CopyText(const std::string& text, std::string& out) {
  if (out.size() == text.size()) {
    std::copy(text.begin(), text.end(), out.begin());
  } else {
    out = text;
  }
}

}  // namespace

std::unique_ptr<JamMsgBase> JamMsgBase::Create() {
  return std::unique_ptr<JamMsgBase>(new (std::nothrow) JamMsgBase);
}

JamMsgBase::~JamMsgBase() {
  if (lockHeld_) {
    lockCount_ = 1;
    UnlockArea();
  }
}

void JamMsgBase::SetArea(const std::string& areaText) {
  jamPath_ = fileio::NormalizeSeparators(areaText);
  for (DataFile* f : {&headerFile_, &textFile_, &indexFile_, &spoolFile_}) {
    f->ReportFailuresTo(&fileFailure_);
  }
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
  indexWindow_.Invalidate();
  textWindow_.Invalidate();
  headerWindow_.Invalidate();
  textFileSize_ = -1;
}

Status JamMsgBase::ReadInfoBlock() {
  std::array<std::uint8_t, kInfoSize> block{};
  const Status s = headerFile_.ReadExactAt(0, block.data(), kInfoSize);
  if (s == kOk) info_ = DecodeHeaderInfo(block.data());
  return s;
}

Status JamMsgBase::OpenArea() {
  status_ = kOk;
  DropCaches();
  passFrom_ = passTo_ = 0;
  headerFile_.Bind(FileName(kHeaderExt));
  textFile_.Bind(FileName(kTextExt));
  indexFile_.Bind(FileName(kIndexExt));

  // Opening read/write only to read: a base another user owns still opens,
  // read-only (writing through it then fails with kAccessDenied).
  if (!fileio::OpenExistingReadable(headerFile_, fileio::ReadWriteDenyNone,
                                    1)) {
    status_ = headerFile_.failure().status;
    return status_;
  }
  status_ = ReadInfoBlock();
  if (status_ != kOk) return status_;

  if (!fileio::OpenExistingReadable(textFile_, fileio::ReadWriteDenyNone, 1)) {
    status_ = textFile_.failure().status;
    return status_;
  }
  if (!fileio::OpenExistingReadable(indexFile_, fileio::ReadWriteDenyNone, 1)) {
    status_ = indexFile_.failure().status;
    return status_;
  }
  curNumber_ = static_cast<std::int64_t>(info_.baseNumber) - 1;
  NoteCounters();
  return kOk;
}

Status JamMsgBase::CloseArea() {
  Status result = kOk;
  if (lockHeld_) {
    // Counters of saves and deletes made under a lock still held are
    // written back, and the lock goes with the files.
    lockCount_ = 1;
    if (!UnlockArea()) result = status_;
  }
  for (DataFile* f : {&headerFile_, &textFile_, &indexFile_}) {
    if (!f->isOpen()) continue;
    const Status s = f->Close();
    if (result == kOk) result = s;
  }
  if (spoolFile_.isOpen()) spoolFile_.Close();
  lockCount_ = 0;
  lockHeld_ = false;
  infoReadUnderLock_ = false;
  loadedOffset_ = -1;
  DropCaches();
  status_ = result;
  return result;
}

bool JamMsgBase::AreaExists() {
  status_ = kOk;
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
  status_ = kOk;
  return static_cast<std::int32_t>(static_cast<std::int64_t>(info_.baseNumber) +
                                   IndexRecordCount() - 1);
}

bool JamMsgBase::IndexRecordOf(std::int64_t number, JamIndexRecord* rec) {
  const std::int64_t r = number - static_cast<std::int64_t>(info_.baseNumber);
  if (r < 0) return false;
  constexpr auto kRecord = static_cast<std::int64_t>(kIndexRecordSize);
  if (!indexWindow_.Covers(r * kRecord, kIndexRecordSize)) {
    const Status s = indexWindow_.Fill(
        indexFile_, std::max<std::int64_t>(0, r - kIndexWindowBack) * kRecord);
    status_ = s;
    if (s != kOk) return false;
    if (!indexWindow_.Covers(r * kRecord, kIndexRecordSize)) return false;
  }
  *rec = DecodeIndexRecord(indexWindow_.Data(r * kRecord));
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
  // A walk begins with what the files hold now.
  DropCaches();
  curNumber_ =
      std::max<std::int64_t>(static_cast<std::int64_t>(number) - 1,
                             static_cast<std::int64_t>(info_.baseNumber) - 1);
  GoNext();
}

void JamMsgBase::GoNext() {
  status_ = kOk;
  const std::int64_t base = info_.baseNumber;
  // A position set from outside may lie anywhere; the walk starts within
  // the index so it never counts through numbers that cannot exist.
  if (curNumber_ < base - 1) curNumber_ = base - 1;
  if (curNumber_ - base < RecordCountCovering(curNumber_ - base)) ++curNumber_;
  std::int64_t passed = -1;  // the first number of the run passed here
  while (curNumber_ - base < RecordCountCovering(curNumber_ - base)) {
    if (curNumber_ >= passFrom_ && curNumber_ < passTo_ &&
        knownRecords_ == passRecords_) {
      if (passed < 0) passed = curNumber_;
      curNumber_ = passTo_;
      continue;
    }
    if (IsLiveMessage(curNumber_)) break;
    if (passed < 0) passed = curNumber_;
    ++curNumber_;
  }
  // A run that a failed read cut short is not known to hold no message.
  if (passed >= 0 && status_ == kOk && curNumber_ - passed >= kMinPassRun) {
    passFrom_ = passed;
    passTo_ = curNumber_;
    passRecords_ = knownRecords_;
  }
  walkStepPending_ = true;
}

void JamMsgBase::GoPrior() {
  status_ = kOk;
  const std::int64_t base = info_.baseNumber;
  const std::int64_t highest = base + IndexRecordCount() - 1;
  if (curNumber_ > highest + 1) curNumber_ = highest + 1;
  if (curNumber_ >= base) --curNumber_;
  while (curNumber_ >= base && !IsLiveMessage(curNumber_)) --curNumber_;
  walkStepPending_ = true;
}

bool JamMsgBase::IsFound() {
  const std::int64_t r =
      curNumber_ - static_cast<std::int64_t>(info_.baseNumber);
  return r >= 0 && r < RecordCountCovering(r);
}

void JamMsgBase::SetMsgPosition(std::int32_t position) {
  DropCaches();
  curNumber_ = static_cast<std::int64_t>(info_.baseNumber) + position - 1;
  walkStepPending_ = false;
}

std::int32_t JamMsgBase::MessageCount() {
  return static_cast<std::int32_t>(info_.activeCount);
}

// --- Headers ---------------------------------------------------------------

std::size_t JamMsgBase::ReadHeaderBytes(std::int64_t offset, std::size_t length,
                                        std::uint8_t* out) {
  std::size_t got = 0;
  const Status s = headerWindow_.Read(headerFile_, offset, out, length, &got);
  if (s != kOk) {
    status_ = s;
    return 0;
  }
  return got;
}

// An empty message: no names, no subject, no addresses, no text.
void JamMsgBase::ClearLoaded() {
  loaded_.header = JamMsgHeader{};
  loaded_.subfields.clear();
  loadedOffset_ = -1;
  DecodeFields();
  loadedBaseHeader_ = loaded_.header;
  changedFields_ = 0;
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
  loaded_.header = DecodeMsgHeader(fixed);
  std::size_t want =
      std::min(loaded_.header.subfieldLength, kMaxReadSubfieldBytes);
  if (want > kHeaderWindowSize) {
    // A damaged length may claim far more than the file holds; the buffer
    // is only made as large as what is there to read.
    std::int64_t size = 0;
    if (headerFile_.Size(&size) == kOk) {
      const std::int64_t left =
          size - offset - static_cast<std::int64_t>(kMsgHeaderSize);
      want = left <= 0
                 ? 0
                 : std::min<std::size_t>(want, static_cast<std::size_t>(left));
    }
  }
  loaded_.subfields.resize(want);
  const std::size_t got =
      want == 0
          ? 0
          : ReadHeaderBytes(offset + static_cast<std::int64_t>(kMsgHeaderSize),
                            want, loaded_.subfields.data());
  loaded_.subfields.resize(got);
  if (got < loaded_.header.subfieldLength && status_ == kOk) {
    status_ = kJamBadSubfields;
  }
  loadedOffset_ = offset;
  loadedNumber_ = curNumber_;
  // Names, subject and dates in the same walk that checks the subfields.
  if (!DecodeNames() && status_ == kOk) status_ = kJamBadSubfields;
  linesPending_ = true;
  addrsPending_ = true;
  loadedBaseHeader_ = loaded_.header;
  changedFields_ = 0;
  return true;
}

void JamMsgBase::DecodeFields() {
  linesPending_ = true;
  addrsPending_ = true;
  const bool whole = DecodeNames();
  DecodeControlLines();
  DecodeAddrs();
  if (!whole && status_ == kOk) status_ = kJamBadSubfields;
}

void JamMsgBase::DecodeFixed() {
  const JamMsgHeader& h = loaded_.header;
  msgbase::MsgHeader& v = loadedHeader_;
  v.attrs = msgbase::DecodeAttrs(kAttrTable, h.attributes);
  // JAM keeps no echoed bit: every message answers echoed.
  v.attrs.Add(msgbase::Attr::kEchoed);
  v.replyTo = static_cast<std::int32_t>(h.replyTo);
  v.seeAlso = static_cast<std::int32_t>(h.firstReply);
  v.nextSeeAlso = static_cast<std::int32_t>(h.nextReply);
  v.cost = static_cast<std::uint16_t>(h.cost & 0xFFFF);
  v.number = static_cast<std::int32_t>(h.msgNumber);
}

void JamMsgBase::EncodeFixed(const msgbase::MsgHeader& value,
                             JamMsgHeader& header) {
  header.attributes =
      msgbase::EncodeAttrs(kAttrTable, value.attrs, header.attributes);
  header.replyTo = static_cast<std::uint32_t>(value.replyTo);
  header.firstReply = static_cast<std::uint32_t>(value.seeAlso);
  header.nextReply = static_cast<std::uint32_t>(value.nextSeeAlso);
  // The cost field is 32 bits wide; the interface's 16 replace it only
  // when they differ.
  if ((header.cost & 0xFFFF) != value.cost) header.cost = value.cost;
}

bool JamMsgBase::DecodeNames() {
  DecodeFixed();
  const Fields& m = loaded_;
  msgbase::MsgHeader& v = loadedHeader_;
  fromPiece_ = {};
  toPiece_ = {};
  subjectPiece_ = {};
  loadedPending_ = true;
  // Messages come in date order mostly: many of them share a day.
  const std::uint32_t day = m.header.dateWritten / kSecondsPerDay;
  if (day != dateTextDay_ || dateTextOfDay_.empty()) {
    dateTextOfDay_ = UnixDateText(m.header.dateWritten);
    dateOfDay_ = util::ParseDateText(dateTextOfDay_);
    dateTextDay_ = day;
  }
  CopyText(dateTextOfDay_, v.dateText);
  PutUnixTimeText(m.header.dateWritten, v.timeText);
  const bool fileAttach = (m.header.attributes & kAttrFileAttach) != 0;
  const bool fileRequest = (m.header.attributes & kAttrFileRequest) != 0;

  controlFields_.clear();
  const auto control = [this, &m](const JamSubfield& field, ControlKind kind) {
    controlFields_.push_back(
        {static_cast<std::uint32_t>(field.data - m.subfields.data()),
         field.dataLength, kind});
  };
  std::size_t pos = 0;
  JamSubfield sf;
  while (NextSubfield(m.subfields.data(), m.subfields.size(), &pos, &sf)) {
    switch (sf.id) {
      case kSfMsgId:
        control(sf, kLineMsgId);
        break;
      case kSfReplyId:
        control(sf, kLineReply);
        break;
      case kSfPid:
        control(sf, kLinePid);
        break;
      case kSfTrace:
        control(sf, kLineVia);
        break;
      case kSfFtsKludge:
        control(sf, kLineKludge);
        break;
      case kSfSeenBy:
        control(sf, kLineSeenBy);
        break;
      case kSfPath:
        control(sf, kLinePath);
        break;
      case kSfFlags:
        control(sf, kLineFlags);
        break;
      case kSfSenderName:
        fromPiece_ = DataPiece(sf, kNameWidth);
        break;
      case kSfReceiverName:
        toPiece_ = DataPiece(sf, kNameWidth);
        break;
      case kSfSubject:
        subjectPiece_ = DataPiece(sf, kSubjectWidth);
        break;
      case kSfEnclosedFile:
        if (fileAttach) subjectPiece_ = DataPiece(sf, kSubjectWidth);
        break;
      case kSfFileRequest:
        if (fileRequest) subjectPiece_ = DataPiece(sf, kSubjectWidth);
        break;
      default:
        break;  // addresses, and kinds not interpreted
    }
  }
  return pos >= m.subfields.size();
}

void JamMsgBase::DecodePending() {
  msgbase::MsgHeader& v = loadedHeader_;
  v.fromName.assign(fromPiece_);
  v.toName.assign(toPiece_);
  v.subject.assign(subjectPiece_);
}

// The numbers of the day's date text are kept with it; a date set since the
// load is read from its text.
util::YmdDate JamMsgBase::DateNumbers() {
  const std::string& text = loadedHeader_.dateText;
  return text == dateTextOfDay_ ? dateOfDay_ : util::ParseDateText(text);
}

void JamMsgBase::DecodeControlLines() {
  linesPending_ = false;
  prefixLength_ = 0;
  const Fields& m = loaded_;
  // Twice the subfields' size holds every line (LinesFitTwiceTheSubfields),
  // and 16 more the padding of the last prefix.
  const std::size_t room = 2 * m.subfields.size() + 16;
  if (prefixLines_.size() < room) prefixLines_.resize(room);
  char* const lines = prefixLines_.data();
  std::size_t length = 0;
  // Control lines are delivered whole, however many and however long they
  // are: big echoes carry long PATH and SEEN-BY subfields.
  for (const ControlField& field : controlFields_) {
    const ControlPrefix& prefix = kControlPrefixes[field.kind];
    std::memcpy(lines + length, prefix.text.data(), prefix.text.size());
    length += prefix.size;
    if (field.length > 0) {
      std::memcpy(lines + length, m.subfields.data() + field.offset,
                  field.length);
      length += field.length;
    }
    lines[length++] = '\r';
  }
  prefixLength_ = length;
}

void JamMsgBase::DecodeAddrs() {
  addrsPending_ = false;
  const Fields& m = loaded_;
  msgbase::MsgHeader& v = loadedHeader_;
  v.origAddr = FidoAddr{};
  v.destAddr = FidoAddr{};
  std::size_t pos = 0;
  JamSubfield sf;
  while (NextSubfield(m.subfields.data(), m.subfields.size(), &pos, &sf)) {
    if (sf.id == kSfOrigAddr) {
      v.origAddr = ParseAddrText(DataText(sf, kAddrTextWidth));
    } else if (sf.id == kSfDestAddr) {
      v.destAddr = ParseAddrText(DataText(sf, kAddrTextWidth));
    }
  }
}

void JamMsgBase::LoadHeader() {
  status_ = kOk;
  lineWrapped = false;
  // Only the walk step that led here may have read this header already;
  // any other load reads what the file holds now.
  if (!walkStepPending_) headerWindow_.Invalidate();
  walkStepPending_ = false;
  loadedOffset_ = -1;
  if (!IsFound()) {
    // The date texts and addresses of the message loaded before stay.
    EnsureAddrs();
    loadedPending_ = false;
    loadedHeader_.fromName.clear();
    loadedHeader_.toName.clear();
    loadedHeader_.subject.clear();
    prefixLength_ = 0;
    linesPending_ = false;
    status_ = kNoMessageLoaded;
    return;
  }
  JamIndexRecord rec;
  if (!IndexRecordOf(curNumber_, &rec)) {
    ClearLoaded();
    return;
  }
  if (!IsMessageRecord(rec)) {
    // Positioned on a deleted number from outside: an empty, deleted
    // message.
    ClearLoaded();
    loaded_.header.attributes = kAttrDeleted;
    DecodeFixed();
    loadedBaseHeader_ = loaded_.header;
    changedFields_ = 0;
    return;
  }
  ReadHeaderAt(rec.headerOffset);
}

// --- Text ------------------------------------------------------------------

void JamMsgBase::LoadText() {
  // The control lines come first; only a text that is read needs them.
  if (linesPending_) DecodeControlLines();
  lineWrapped = false;
  cursor_ = {};
  textStart_ = 0;
  textLength_ = 0;
  if (loadedOffset_ < 0) {
    // No header (or a damaged one, whose status stays): no text.
    if (status_ == kOk) status_ = kNoMessageLoaded;
    return;
  }
  // Offsets and lengths are unsigned 32-bit on disk; the text ends at the
  // end of the text file whatever its header claims.
  textStart_ = loaded_.header.textOffset;
  std::int64_t length = loaded_.header.textLength;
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
  const Status s = textWindow_.Fill(
      textFile_, std::max(textStart_, fileOffset - kTextWindowBack));
  if (s != kOk) status_ = s;
  return textWindow_.Holds(fileOffset);
}

char JamMsgBase::NextChar() {
  const std::size_t prefix = prefixLength_;
  if (cursor_.position < prefix) return prefixLines_[cursor_.position++];
  const auto k = static_cast<std::int64_t>(cursor_.position - prefix);
  if (k >= textLength_) {
    cursor_.atEnd = true;
    return 0;
  }
  const std::int64_t at = textStart_ + k;
  if (!textWindow_.Holds(at) && !FillTextWindow(at)) {
    // What could be read has been delivered; the text ends here.
    cursor_.atEnd = true;
    return 0;
  }
  ++cursor_.position;
  return static_cast<char>(*textWindow_.Data(at));
}

inline std::string_view JamMsgBase::RunFrom(std::size_t position) {
  const std::size_t prefix = prefixLength_;
  if (position < prefix) {
    return std::string_view(prefixLines_.data() + position, prefix - position);
  }
  const auto k = static_cast<std::int64_t>(position - prefix);
  if (k >= textLength_) return {};
  const std::int64_t at = textStart_ + k;
  // What could be read has been delivered where the window cannot be
  // filled: the text ends there.
  if (!textWindow_.Holds(at) && !FillTextWindow(at)) return {};
  const std::span<const std::uint8_t> run = textWindow_.RunFrom(at);
  const auto n = static_cast<std::size_t>(std::min<std::int64_t>(
      textLength_ - k, static_cast<std::int64_t>(run.size())));
  return {reinterpret_cast<const char*>(run.data()), n};
}

// The control lines come first, each ended by a carriage return, then the
// text as the text window holds it.
std::string_view JamMsgBase::ReadLineView(std::uint16_t maxWidth) {
  msgbase::RunsOf text(
      [this](std::size_t position) { return RunFrom(position); });
  return msgbase::ReadTextLine(RunFrom(cursor_.position), text,
                               msgbase::kCommonLineRules, maxWidth, cursor_,
                               lineWrapped, lineBuffer_);
}

// The control lines stand apart from the window, so only a window filled
// anew drops the runs given before.
std::size_t JamMsgBase::ReadLineViews(std::uint16_t maxWidth,
                                      std::span<msgbase::TextLine> lines) {
  msgbase::RunsOf text(
      [this](std::size_t position) { return RunFrom(position); },
      [this](std::size_t position) {
        if (position < prefixLength_) return true;
        const auto k = static_cast<std::int64_t>(position - prefixLength_);
        return k >= textLength_ || textWindow_.Holds(textStart_ + k);
      });
  return msgbase::ReadTextLines(text, msgbase::kCommonLineRules, maxWidth,
                                cursor_, lineWrapped, lineBuffer_, lineArena_,
                                lines);
}

std::int32_t JamMsgBase::TextPosition() {
  return static_cast<std::int32_t>(cursor_.position);
}

void JamMsgBase::SetTextPosition(std::int32_t position) {
  cursor_.position =
      static_cast<std::size_t>(std::max<std::int32_t>(0, position));
}

// --- The addressed-to scan -------------------------------------------------

namespace {

constexpr std::size_t kScanNameWidth = 35;

bool IsDamageStatus(Status s) {
  return s == kJamBadHeaderOffset || s == kJamBadSignature ||
         s == kJamBadSubfields || s == kJamBadText;
}

}  // namespace

void JamMsgBase::FirstAddressedTo(const std::string& name1,
                                  const std::string& name2) {
  // A scan begins with what the files hold now.
  DropCaches();
  scanName1_ = util::UpperText(name1.substr(0, kScanNameWidth));
  scanName2_ = util::UpperText(name2.substr(0, kScanNameWidth));
  scanCrc1_ = JamCrc(scanName1_);
  scanCrc2_ = JamCrc(scanName2_);
  curNumber_ = static_cast<std::int64_t>(info_.baseNumber) - 1;
  NextAddressedTo();
}

void JamMsgBase::NextAddressedTo() {
  status_ = kOk;
  scanHit_ = false;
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
    if (!loaded) continue;
    const std::uint32_t attributes = loaded_.header.attributes;
    if ((attributes & (kAttrReceived | kAttrDeleted)) != 0) continue;
    std::size_t pos = 0;
    JamSubfield sf;
    while (NextSubfield(loaded_.subfields.data(), loaded_.subfields.size(),
                        &pos, &sf)) {
      if (sf.id != kSfReceiverName) continue;
      const std::string_view name = DataPiece(sf, kNameWidth);
      const std::string upper = util::UpperText(std::string(name));
      if (upper == scanName1_ || upper == scanName2_) {
        // The recipient of the load is the one that matched.
        if (loadedPending_) {
          toPiece_ = name;
        } else {
          loadedHeader_.toName = name;
        }
        scanHit_ = true;
        walkStepPending_ = true;
        return;
      }
    }
  }
  // A read error ends the scan without a hit.
  if (status_ != kOk) curNumber_ = highest + 1;
}

}  // namespace kelmar::jam
