// EzyMsgBase: naming, opening and reading a board, the addressed-to scan.
#include "ezycom/ezycom_msg_base.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "kelmar/util/dates.h"
#include "util/strings.h"

namespace kelmar::ezycom {

using fileio::DataFile;
using fileio::ReadDenyNone;
using fileio::ReadWriteDenyNone;

bool TextBytes::Reserve(std::size_t n, std::size_t keep) {
  if (n <= capacity_) return true;
  // Grown in steps, so that a text built a character at a time is copied
  // only a few times.
  std::size_t room = std::max<std::size_t>(capacity_ / 2 * 3, 16384);
  room = std::max(room, n);
  std::unique_ptr<std::uint8_t[]> bigger(new (std::nothrow) std::uint8_t[room]);
  if (bigger == nullptr) {
    bigger.reset(new (std::nothrow) std::uint8_t[n]);
    if (bigger == nullptr) return false;
    room = n;
  }
  if (keep > 0) std::memcpy(bigger.get(), bytes_.get(), keep);
  bytes_ = std::move(bigger);
  capacity_ = room;
  return true;
}

void TextBytes::Trim(std::size_t n) {
  constexpr std::size_t kKeptRoom = 1 << 20;
  if (capacity_ > kKeptRoom && n < capacity_ / 4) {
    bytes_.reset();
    capacity_ = 0;
  }
}

std::unique_ptr<EzyMsgBase> EzyMsgBase::Create() {
  return std::unique_ptr<EzyMsgBase>(new (std::nothrow) EzyMsgBase);
}

void EzyMsgBase::SetArea(const std::string& areaText) {
  std::string text = areaText;
  std::replace(text.begin(), text.end(), '\\', '/');
  std::int32_t board = 0;
  // The board is the first four characters ("0005"); a board of 0, one that
  // is not a number or one no generation holds must never reach the board
  // arithmetic, which counts from 1.
  boardValid_ = util::TryTextToNumber(text.substr(0, 4), &board) &&
                board >= 1 && board <= kWideLayout.maxBoard;
  board_ = static_cast<std::uint16_t>(board);
  baseDir_ = text.size() > 4 ? text.substr(4) : std::string();
  // An empty base directory is the current one.
  if (baseDir_.empty()) baseDir_ = ".";
  util::AddDirSeparator(&baseDir_);
  resolved_ = false;
  headerPath_.clear();
  textPath_.clear();
  for (DataFile* f : {&headerFile_, &textFile_, &textWriter_}) {
    f->ReportFailuresTo(&fileFailure_);
  }
}

Status EzyMsgBase::CheckBoard() {
  if (!boardValid_) return kPathNotFound;
  // A mistyped base directory must not be created.
  if (!fileio::DirExists(baseDir_)) return kPathNotFound;
  // Names found while the board had no files are looked for again: another
  // program may have made them since, in a spelling of its own.
  if (resolved_ && !fileio::FileExists(headerPath_)) resolved_ = false;
  ResolveNames();
  if (board_ > LayoutOf(generation_).maxBoard) return kPathNotFound;
  return kOk;
}

void EzyMsgBase::ResolveNames() {
  if (resolved_ || !boardValid_) return;
  const std::string dir = AreaDirName(board_) + "/";
  resolved_ = true;
  // The board's files, in whichever generation they already exist.
  for (EzyGeneration g : {EzyGeneration::kClassic, EzyGeneration::kWide}) {
    if (board_ > LayoutOf(g).maxBoard) continue;
    const std::string header =
        fileio::ResolveNameNoCase(baseDir_, dir + HeaderFileName(g, board_));
    if (fileio::FileExists(header)) {
      generation_ = g;
      headerPath_ = header;
      textPath_ =
          fileio::ResolveNameNoCase(baseDir_, dir + TextFileName(g, board_));
      return;
    }
  }
  generation_ = BaseGeneration();
  headerPath_ = fileio::ResolveNameNoCase(
      baseDir_, dir + HeaderFileName(generation_, board_));
  textPath_ = fileio::ResolveNameNoCase(
      baseDir_, dir + TextFileName(generation_, board_));
}

EzyGeneration EzyMsgBase::BaseGeneration() const {
  std::vector<fileio::FoundFile> areas;
  fileio::FindFiles(baseDir_, "AREA*", 0x10, &areas);
  for (const fileio::FoundFile& area : areas) {
    if (!area.isDirectory) continue;
    std::vector<fileio::FoundFile> boards;
    fileio::FindFiles(baseDir_ + area.name, "MH?????.BBS", 0, &boards);
    if (!boards.empty()) return EzyGeneration::kWide;
  }
  // A base without boards yet: side files longer than the older generation
  // makes them were made by the later one.
  if (fileio::FileSizeByName(SidePath(kCountFileName)) >
          kClassicLayout.countFileSize ||
      fileio::FileSizeByName(SidePath(kExportFileName)) >
          kClassicLayout.exportFileSize) {
    return EzyGeneration::kWide;
  }
  return EzyGeneration::kClassic;
}

std::string EzyMsgBase::SidePath(const char* name) const {
  return fileio::ResolveNameNoCase(baseDir_, name);
}

EzyGeneration EzyMsgBase::Generation() {
  ResolveNames();
  return generation_;
}

const std::string& EzyMsgBase::HeaderPath() {
  ResolveNames();
  return headerPath_;
}

const std::string& EzyMsgBase::TextPath() {
  ResolveNames();
  return textPath_;
}

Status EzyMsgBase::OpenArea() {
  lastStatus_ = CheckBoard();
  if (lastStatus_ != kOk) return lastStatus_;
  if (!fileio::FileExists(headerPath_)) CreateArea(0, 0);
  knownRecords_ = 0;
  textFileSize_ = -1;
  textWindow_.Invalidate();
  windowRecords_ = 0;
  headerFile_.Bind(headerPath_);
  textFile_.Bind(textPath_);
  textWriter_.Bind(textPath_);
  lastStatus_ = headerFile_.OpenExisting(ReadWriteDenyNone, kHeaderSize, true);
  if (lastStatus_ == kOk) {
    lastStatus_ = textFile_.OpenExisting(ReadDenyNone, 1);
  }
  if (lastStatus_ != kOk) {
    textFile_.Close();
    headerFile_.Close();
  }
  return lastStatus_;
}

Status EzyMsgBase::CloseArea() {
  // The last message saved is looked at once more, under the base's
  // semaphore and the text file's hold, before the files go.
  if (!kept_.empty() && headerFile_.isOpen() && TakeSemaphore() == kOk) {
    textWriter_.Bind(textPath_);
    if (fileio::OpenExistingRetry(textWriter_, fileio::ReadWriteDenyWrite, 1)) {
      StoreAgainIfOverwritten();
      textWriter_.Close();
    }
    ReleaseSemaphore();
  }
  kept_.clear();
  checkNumber_ = 0;
  if (headerFile_.isOpen()) headerFile_.Close();
  if (textFile_.isOpen()) textFile_.Close();
  if (textWriter_.isOpen()) textWriter_.Close();
  lastStatus_ = kOk;
  return kOk;
}

bool EzyMsgBase::AreaExists() {
  if (!boardValid_) return false;
  if (resolved_ && !fileio::FileExists(headerPath_)) resolved_ = false;
  ResolveNames();
  return fileio::FileExists(headerPath_);
}

std::int64_t EzyMsgBase::RecordCount() {
  std::int64_t records = 0;
  if (headerFile_.Size(&records) != kOk) return -1;
  knownRecords_ = records;
  return records;
}

std::int64_t EzyMsgBase::RecordsCovering(std::int64_t number) {
  // Header files only grow (deleting marks a header): the count known is
  // asked again only when a number lies beyond it.
  if (number <= knownRecords_) return knownRecords_;
  return RecordCount();
}

std::int32_t EzyMsgBase::HighestNumber() {
  if (!boardValid_) return 0;
  ResolveNames();
  const std::int64_t bytes = fileio::FileSizeByName(headerPath_);
  if (bytes < 0) return 0;
  return static_cast<std::int32_t>(std::min<std::int64_t>(
      bytes / static_cast<std::int64_t>(kHeaderSize), INT32_MAX));
}

std::int32_t EzyMsgBase::MessageCount() {
  const std::int64_t records = RecordCount();
  return records < 0 ? 0
                     : static_cast<std::int32_t>(
                           std::min<std::int64_t>(records, INT32_MAX));
}

// --- Walking ---------------------------------------------------------------

void EzyMsgBase::GoFirst(std::int32_t number) {
  // Numbers start at 1: anything below lands on the first message.
  current_ = std::max(number, 1) - 1;
  EndReadAhead();
  GoNext();
}

void EzyMsgBase::GoNext() {
  // At the end of what is known the size is asked again, so messages saved
  // by others meanwhile are met.
  if (RecordsCovering(current_ + 1) > current_) {
    ++current_;
    found_ = true;
    walkStepPending_ = true;
  } else {
    found_ = false;
  }
}

void EzyMsgBase::GoPrior() {
  if (current_ > 0) --current_;
  found_ = current_ > 0;
  walkStepPending_ = found_;
}

// --- The loaded header -------------------------------------------------------

Status EzyMsgBase::ReadHeaderBytes(std::int32_t number, std::uint8_t* record) {
  std::size_t got = 0;
  const Status s = headerFile_.ReadAt(
      static_cast<std::int64_t>(number - 1) * kHeaderRecordSize, record,
      kHeaderSize, &got);
  if (s != kOk) return s;
  // The record is gone (the file was cut, by a program that packs boards):
  // the size known is out of date.
  if (got < kHeaderSize) {
    RecordCount();
    return kNoMessageLoaded;
  }
  return kOk;
}

Status EzyMsgBase::ReadHeaderRecord(std::int32_t number, EzyHeader* out) {
  std::uint8_t record[kHeaderSize] = {};
  const Status s = ReadHeaderBytes(number, record);
  if (s == kOk) DecodeHeader(record, out);
  return s;
}

void EzyMsgBase::EndReadAhead() {
  headerWindow_.Invalidate();
  walkStepPending_ = false;
  walkLoaded_ = false;
}

Status EzyMsgBase::ReadLoadHeader() {
  const bool walkStep = walkStepPending_;
  walkStepPending_ = false;
  const bool readAhead = walkStep && walkLoaded_;
  walkLoaded_ = walkStep;
  const std::int64_t offset =
      static_cast<std::int64_t>(current_ - 1) * kHeaderRecordSize;
  if (!readAhead) {
    headerWindow_.Invalidate();
  } else if (!headerWindow_.Covers(offset, kHeaderSize)) {
    // Records beyond those known may still be being written.
    const auto records = static_cast<std::size_t>(
        std::max<std::int64_t>(knownRecords_ - current_ + 1, 0));
    const Status s =
        headerWindow_.Fill(headerFile_, offset, records * kHeaderSize);
    if (s != kOk) return s;
  }
  if (readAhead && headerWindow_.Covers(offset, kHeaderSize)) {
    std::memcpy(loadedRecord_.data(), headerWindow_.Data(offset), kHeaderSize);
    return kOk;
  }
  std::uint8_t record[kHeaderSize] = {};
  const Status s = ReadHeaderBytes(current_, record);
  if (s == kOk) std::memcpy(loadedRecord_.data(), record, kHeaderSize);
  return s;
}

void EzyMsgBase::SetMsgPosition(std::int32_t position) {
  EndReadAhead();
  current_ = position;
  found_ = current_ >= 1 && current_ <= RecordsCovering(current_);
}

void EzyMsgBase::LoadHeader() {
  // A walk that ran off the end keeps its last number, but designates no
  // message any more.
  if (!found_ || current_ < 1 || current_ > RecordsCovering(current_)) {
    EndReadAhead();
    lastStatus_ = kNoMessageLoaded;
    return;
  }
  lineWrapped = false;
  cursor_.atEnd = false;
  lastStatus_ = ReadLoadHeader();
  if (lastStatus_ == kOk) {
    DecodeHeaderNumbers(loadedRecord_.data(), &loaded_);
    loadedNumber_ = current_;
    DecodeValue();
  }
}

void EzyMsgBase::DecodePending() {
  msgbase::MsgHeader& v = loadedHeader_;
  DecodeHeaderTexts(loadedRecord_.data(), v);
  util::PutPackedTexts(loaded_.timeWritten, v.dateText, v.timeText, 5);
}

void EzyMsgBase::SetLoaded(const EzyHeader& header) {
  loaded_ = header;
  EncodeHeader(header, loadedRecord_.data());
}

void EzyMsgBase::DecodeValue() {
  const EzyHeader& h = loaded_;
  msgbase::MsgHeader& v = loadedHeader_;
  loadedPending_ = true;
  v.origAddr = h.origAddr;
  v.destAddr = h.destAddr;
  v.attrs = msgbase::DecodeAttrs(kAttrTable, AttrWord(h.msgAttr, h.netAttr));
  v.replyTo = h.replyTo;
  v.seeAlso = h.seeAlso;
  v.cost = h.cost;
  changedFields_ = 0;
  exportChanged_ = 0;
}

void EzyMsgBase::EncodeValue(const msgbase::MsgHeader& value, EzyHeader& h) {
  h.fromName = value.fromName;
  h.toName = value.toName;
  h.subject = value.subject;
  h.origAddr = value.origAddr;
  h.destAddr = value.destAddr;
  const std::uint32_t word = msgbase::EncodeAttrs(
      kAttrTable, value.attrs, AttrWord(h.msgAttr, h.netAttr));
  h.msgAttr = static_cast<std::uint8_t>(word & 0xFF);
  h.netAttr = static_cast<std::uint8_t>(word >> 8);
  h.replyTo = static_cast<std::uint16_t>(value.replyTo);
  h.seeAlso = static_cast<std::uint16_t>(value.seeAlso);
  h.cost = value.cost;
}

std::uint8_t EzyMsgBase::ExportBit() const {
  if (mailKind_ == kMailKindEcho) return kMsgAttrEchoExport;
  if (mailKind_ == kMailKindNet) return kMsgAttrNetExport;
  return 0;
}

// --- The loaded text ---------------------------------------------------------

void EzyMsgBase::LoadText() {
  // Whatever happens below, no earlier text shows through: the text ends
  // at what this load read (a short read ends it where the file ended, as
  // the zeros of a cleared buffer would).
  cursor_.position = 0;
  cursor_.atEnd = false;
  textLength_ = 0;
  textStop_ = 0;
  lineWrapped = false;
  // Text files only grow: the size is asked again only for an offset
  // beyond the one known.
  if (loaded_.textOffset > textFileSize_) {
    lastStatus_ = textFile_.Size(&textFileSize_);
    if (lastStatus_ != kOk) {
      textFileSize_ = -1;
      return;
    }
  }
  if (loaded_.textOffset < 0 || textFileSize_ < loaded_.textOffset) {
    lastStatus_ = kEzyBadTextOffset;
    return;
  }
  // The whole text the header gives, but no further than the text file
  // reaches: a damaged length costs no more memory than the file holds.
  std::int64_t reach = textFileSize_ - loaded_.textOffset;
  if (loaded_.textLength > reach) {
    std::int64_t size = 0;
    if (textFile_.Size(&size) == kOk) {
      textFileSize_ = std::max(textFileSize_, size);
      reach = textFileSize_ - loaded_.textOffset;
    }
  }
  const std::int64_t want = std::max<std::int64_t>(
      0, std::min<std::int64_t>(loaded_.textLength, reach));
  text_.Trim(static_cast<std::size_t>(want));
  if (!text_.Reserve(static_cast<std::size_t>(want), 0)) {
    lastStatus_ = kNoBuffer;
    return;
  }
  lastStatus_ = kOk;
  std::size_t got = 0;
  if (want > 0) {
    // Texts are written once and never changed, and a header exists only
    // once its text is whole: the window serves the texts of the headers
    // that existed before it was filled (the report loads a text up to
    // three times, and texts lie one after another). A text longer than
    // the window is read straight into the buffer.
    if (loadedNumber_ > windowRecords_) {
      textWindow_.Invalidate();
      windowRecords_ = knownRecords_;
    }
    lastStatus_ = textWindow_.Read(textFile_, loaded_.textOffset, text_.data(),
                                   static_cast<std::size_t>(want), &got);
  }
  if (lastStatus_ != kOk) return;
  textLength_ = static_cast<std::int32_t>(got);
  // A 0 byte ends the text: found once here, not at every line.
  const void* zero = got == 0 ? nullptr : std::memchr(text_.data(), 0, got);
  textStop_ = zero == nullptr
                  ? textLength_
                  : static_cast<std::int32_t>(
                        static_cast<const std::uint8_t*>(zero) - text_.data());
}

char EzyMsgBase::NextChar() {
  const std::size_t at = cursor_.position;
  if (at >= static_cast<std::size_t>(textLength_) || text_.data()[at] == 0) {
    cursor_.atEnd = true;
    return 0;
  }
  ++cursor_.position;
  return static_cast<char>(text_.data()[at]);
}

std::string_view EzyMsgBase::RunFrom(std::size_t position) const {
  const auto end = static_cast<std::size_t>(std::max(textLength_, 0));
  if (position >= end) return {};
  const char* from = reinterpret_cast<const char*>(text_.data()) + position;
  if (position < static_cast<std::size_t>(textStop_)) {
    return std::string_view(from,
                            static_cast<std::size_t>(textStop_) - position);
  }
  // Set past the text's first 0: up to the next one.
  const std::size_t room = end - position;
  const void* zero = std::memchr(from, 0, room);
  const std::size_t n =
      zero == nullptr
          ? room
          : static_cast<std::size_t>(static_cast<const char*>(zero) - from);
  return std::string_view(from, n);
}

std::string_view EzyMsgBase::ReadLineView(std::uint16_t maxWidth) {
  msgbase::RunsOf text(
      [this](std::size_t position) { return RunFrom(position); });
  return msgbase::ReadTextLine(RunFrom(cursor_.position), text,
                               msgbase::kCommonLineRules, maxWidth, cursor_,
                               lineWrapped, lineBuffer_);
}

// The runs are pieces of the text held whole: none is dropped by another.
std::size_t EzyMsgBase::ReadLineViews(std::uint16_t maxWidth,
                                      std::span<msgbase::TextLine> lines) {
  msgbase::RunsOf text(
      [this](std::size_t position) { return RunFrom(position); },
      [](std::size_t /*position*/) { return true; });
  return msgbase::ReadTextLines(text, msgbase::kCommonLineRules, maxWidth,
                                cursor_, lineWrapped, lineBuffer_, lineArena_,
                                lines);
}

void EzyMsgBase::SetTextPosition(std::int32_t position) {
  cursor_.position = static_cast<std::size_t>(
      std::clamp(position, 0, std::max(textLength_, 0)));
}

// --- The addressed-to scan ---------------------------------------------------

void EzyMsgBase::FirstAddressedTo(const std::string& name1,
                                  const std::string& name2) {
  scanName1_ = util::UpperText(name1).substr(0, kNameWidth);
  scanName2_ = util::UpperText(name2).substr(0, kNameWidth);
  current_ = 0;
  NextAddressedTo();
}

void EzyMsgBase::NextAddressedTo() {
  GoFirst(current_ + 1);
  while (found_) {
    LoadHeader();
    if (lastStatus_ == kOk && (loaded_.msgAttr & kMsgAttrReceived) == 0) {
      const std::string to = util::UpperText(LoadedValue().toName);
      if (to == scanName1_ || to == scanName2_) return;
    }
    GoNext();
  }
}

}  // namespace kelmar::ezycom
