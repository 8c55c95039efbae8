// EzyMsgBase: creating boards, building and saving messages, rewriting and
// deleting headers and the combined last-read file.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "ezycom/ezycom_msg_base.h"
#include "fileio/file_identity.h"
#include "kelmar/util/dates.h"
#include "util/byte_order.h"
#include "util/crc32.h"
#include "util/strings.h"

namespace kelmar::ezycom {

using fileio::DataFile;
using fileio::ReadDenyNone;
using fileio::ReadWriteDenyNone;
using fileio::ReadWriteDenyWrite;

// --- Creating
// ------------------------------------------------------------------

Status EzyMsgBase::CreateArea(std::uint16_t /*maxMessages*/,
                              std::uint16_t /*keepDays*/) {
  lastStatus_ = CheckBoard();
  if (lastStatus_ != kOk) return lastStatus_;
  // The board's AREA directory is made with the board, as the programs that
  // set up boards make it.
  const std::string areaDir = fileio::DirectoryOf(headerPath_);
  if (!fileio::DirExists(areaDir) && !fileio::MakeDirPath(areaDir)) {
    const Status refused =
        fileio::DirExists(baseDir_) ? kAccessDenied : kPathNotFound;
    lastStatus_ = FailedWith(
        refused, Failure{refused, FileOperation::kCreate, areaDir, 0});
    return lastStatus_;
  }
  // Create when missing, never empty: another program may have made the
  // board and saved on it since we looked. A file that exists is left
  // alone, so a board the caller may only read is there as asked.
  for (const std::string* path : {&headerPath_, &textPath_}) {
    if (fileio::FileExists(*path)) continue;
    DataFile file;
    file.ReportFailuresTo(&fileFailure_);
    file.Bind(*path);
    Status s = file.CreateOrOpen(1);
    if (s == kOk) {
      file.Close();
    } else if (fileio::FileExists(*path)) {
      s = kOk;  // made by another program in between
    }
    if (lastStatus_ == kOk) lastStatus_ = s;
  }
  // The side files of the base directory are made by the first save that
  // writes them: a board that is only read adds nothing to its base.
  return lastStatus_;
}

void EzyMsgBase::CreateSideFile(const char* name, std::uint32_t zeros) const {
  const std::string path = SidePath(name);
  if (fileio::FileExists(path)) return;
  DataFile file;
  file.Bind(path);
  if (file.CreateOrOpen(1) != kOk) return;
  std::int64_t size = 0;
  // Only a file this call made is filled; one that another program made in
  // between stays as that program left it.
  const bool fresh = file.Size(&size) == kOk && size == 0;
  file.Close();
  if (fresh && zeros > 0) fileio::ExtendFile(path, zeros);
}

// --- Building --------------------------------------------------------------

void EzyMsgBase::BeginNewMessage() {
  // A message saved without a date of its own must not take the previous
  // message's.
  draftHeader_ = msgbase::MsgHeader{};
  draftExport_ = 0;
  draftText_.Trim(0);
  draftLength_ = 0;
  draftTooLong_ = false;
  lastWasCr_ = false;
  drafting_ = true;
}

void EzyMsgBase::AfterChange(HeaderField field) {
  if (drafting_) return;
  if (field != HeaderField::kDate && field != HeaderField::kTime) return;
  loaded_.timeWritten = util::PackDosDateTime(
      util::DateTimeFromTexts(loadedHeader_.dateText, loadedHeader_.timeText));
  loadedHeader_.dateText = util::PackedDateText(loaded_.timeWritten);
  loadedHeader_.timeText =
      util::PackedTimeText(loaded_.timeWritten).substr(0, 5);
}

void EzyMsgBase::SetEchoedFlag(bool on) {
  const std::uint8_t bit = ExportBit();
  if (bit == 0 || !BeginChange()) return;
  std::uint8_t& bits = drafting_ ? draftExport_ : loaded_.msgAttr;
  bits = static_cast<std::uint8_t>(on ? bits | bit : bits & ~bit);
  if (!drafting_) exportChanged_ |= bit;
}

void EzyMsgBase::PutChar(char c) {
  // Room is kept behind the text for its closing carriage return and 0.
  if (draftTooLong_) return;
  const auto length = static_cast<std::size_t>(draftLength_);
  if (draftLength_ >= kMaxStoredTextChars ||
      !draftText_.Reserve(length + 3, length)) {
    draftTooLong_ = true;
    return;
  }
  if (c == '\r') {
    lastWasCr_ = true;
  } else if (c != '\n') {
    lastWasCr_ = false;
  }
  draftText_.data()[length] = static_cast<std::uint8_t>(c);
  ++draftLength_;
}

void EzyMsgBase::PutText(const std::string& text) {
  for (char c : text) PutChar(c);
}

void EzyMsgBase::PutLine(const std::string& text) {
  PutText(text);
  PutChar('\r');
}

// --- Saving ------------------------------------------------------------------

Status EzyMsgBase::SaveMessage() {
  EndReadAhead();
  if (!headerFile_.isOpen()) {
    lastStatus_ = kInvalidHandle;
    return lastStatus_;
  }
  draft_ = EzyHeader();
  EncodeValue(draftHeader_, draft_);
  draft_.msgAttr |= draftExport_;
  // A message built without a date or time of its own is dated now.
  const util::DateTimeRec now = fileio::CurrentDateTime();
  util::DateTimeRec written = util::DateTimeFromTextsOrNow(
      draftHeader_.dateText, draftHeader_.timeText, now);
  draft_.timeWritten = util::PackDosDateTime(written);
  draft_.timeArrived = draft_.timeWritten;

  if (draftTooLong_) {
    drafting_ = false;
    lastStatus_ = kEzyTextTooLong;
    return lastStatus_;
  }

  // EZYMSG.NOW tells the other programs of the base that a board is being
  // written; the deny-write open of the text file keeps out the writers of
  // this board that honour sharing. Both are held until the side files are
  // updated too.
  lastStatus_ = TakeSemaphore();
  if (lastStatus_ != kOk) {
    drafting_ = false;
    return lastStatus_;
  }
  textWriter_.Bind(textPath_);
  if (!fileio::OpenExistingRetry(textWriter_, ReadWriteDenyWrite, 1)) {
    ReleaseSemaphore();
    drafting_ = false;
    lastStatus_ = kAccessDenied;
    return lastStatus_;
  }
  StoreAgainIfOverwritten();
  std::int32_t number = 0;
  std::int32_t length = 0;
  lastStatus_ = CloseDraftText(&length);
  if (lastStatus_ == kOk) {
    lastStatus_ = AppendRecord(&draft_, draftText_.data(), length, &number);
  }
  if (lastStatus_ == kOk) UpdateSideFiles(draft_, number);
  // A program that takes EZYMSG.NOW without making sure it was free may
  // have written at the same moment, at the same number or text offset: a
  // message of ours that it overwrote is stored again behind it.
  for (int again = 0; lastStatus_ == kOk && again < kStoreAgainTries &&
                      Overwritten(draft_, draftText_.data(), number);
       ++again) {
    lastStatus_ = AppendRecord(&draft_, draftText_.data(), length, &number);
    if (lastStatus_ == kOk) UpdateSideFiles(draft_, number);
  }
  // Such a program may also have taken its number before it waited for
  // EZYMSG.NOW and write it only now: the next save, or CloseArea, looks
  // again.
  if (lastStatus_ == kOk) KeepForCheck(number, length);
  // Closing releases the other writers whatever it answers. By now the
  // message stands whole in both files: a failure here is no failed save,
  // which a caller would repeat and so store the message twice.
  textWriter_.Close();
  ReleaseSemaphore();
  // The draft ends here whatever the answer; a retry builds it again.
  drafting_ = false;
  if (lastStatus_ == kOk) {
    current_ = number;
    found_ = true;
  }
  return lastStatus_;
}

Status EzyMsgBase::CloseDraftText(std::int32_t* length) {
  // The closing carriage return (unless the text ends with one, perhaps
  // followed by line feeds) and 0 byte go behind the text in the buffer,
  // where PutChar keeps room for them.
  if (!draftText_.Reserve(static_cast<std::size_t>(draftLength_) + 2,
                          static_cast<std::size_t>(draftLength_))) {
    return kEzyTextTooLong;
  }
  *length = draftLength_;
  if (!lastWasCr_)
    draftText_.data()[static_cast<std::size_t>((*length)++)] = '\r';
  draftText_.data()[static_cast<std::size_t>((*length)++)] = 0;
  return kOk;
}

Status EzyMsgBase::AppendRecord(EzyHeader* header, const std::uint8_t* text,
                                std::int32_t length, std::int32_t* number) {
  std::int64_t textEnd = 0;
  Status s = textWriter_.Size(&textEnd);
  if (s != kOk) return s;
  if (textEnd > INT32_MAX - length) return kEzyTextFileFull;
  std::int64_t records = 0;
  s = headerFile_.Size(&records);
  if (s != kOk) return s;
  if (records >= INT32_MAX) return kEzyTextFileFull;

  // Without a text the header points to the text it already names.
  if (text != nullptr) {
    s = textWriter_.WriteAt(textEnd, text, static_cast<std::size_t>(length));
  }
  if (s == kOk) {
    if (text != nullptr) {
      header->textOffset = static_cast<std::int32_t>(textEnd);
      header->textLength = length;
    }
    // A remainder behind the last whole record is not a message: the new
    // header goes over it, so that records stay aligned.
    s = WriteHeaderRecord(static_cast<std::int32_t>(records + 1), *header);
  }
  if (s != kOk) {
    // Nothing of a failed save stays behind: no header without its text,
    // no text without its header.
    headerFile_.TruncateAt(records * kHeaderRecordSize);
    textWriter_.TruncateAt(textEnd);
    return s;
  }
  *number = static_cast<std::int32_t>(records + 1);
  knownRecords_ = records + 1;
  return kOk;
}

namespace {

// The same message: a header has no number of its own, but its text's
// place, names, subject and date are its own. Flags and links may have
// been changed since by whoever read it.
bool SameMessage(const EzyHeader& a, const EzyHeader& b) {
  return a.textOffset == b.textOffset && a.textLength == b.textLength &&
         a.fromName == b.fromName && a.toName == b.toName &&
         a.subject == b.subject && a.timeWritten == b.timeWritten;
}

}  // namespace

void EzyMsgBase::KeepForCheck(std::int32_t number, std::int32_t length) {
  KeptSave kept;
  kept.number = number;
  kept.header = draft_;
  kept.textCrc = util::Crc32(
      std::string_view(reinterpret_cast<const char*>(draftText_.data()),
                       static_cast<std::size_t>(length)));
  if (kept_.size() >= kKeptSaves) kept_.erase(kept_.begin());
  kept_.push_back(std::move(kept));
  // The whole text of the last one, for a text that was written over too.
  checkNumber_ = 0;
  if (!checkText_.Reserve(static_cast<std::size_t>(length), 0)) return;
  std::memcpy(checkText_.data(), draftText_.data(),
              static_cast<std::size_t>(length));
  checkNumber_ = number;
}

std::uint32_t EzyMsgBase::StoredTextCrc(const EzyHeader& header,
                                        bool* readable) {
  std::uint32_t crc = util::kCrc32Start;
  std::uint8_t chunk[4096];
  *readable = true;
  for (std::int32_t done = 0; done < header.textLength;) {
    const auto n = static_cast<std::size_t>(
        std::min<std::int32_t>(header.textLength - done, sizeof chunk));
    if (textWriter_.ReadExactAt(header.textOffset + done, chunk, n) != kOk) {
      *readable = false;
      return crc;
    }
    for (std::size_t i = 0; i < n; ++i) crc = util::Crc32Byte(crc, chunk[i]);
    done += static_cast<std::int32_t>(n);
  }
  return crc;
}

void EzyMsgBase::StoreAgainIfOverwritten() {
  if (kept_.empty()) return;
  std::int32_t lowest = INT32_MAX;
  std::int32_t highest = 0;
  for (const KeptSave& kept : kept_) {
    lowest = std::min(lowest, kept.number);
    highest = std::max(highest, kept.number);
  }
  const std::int64_t records = RecordCount();
  // Cut or packed by another program since: numbers mean other messages
  // now, and nothing is judged.
  const std::int64_t from = std::max<std::int64_t>(
      1, std::int64_t{lowest} - static_cast<std::int64_t>(kKeptSaves));
  if (records < highest || records - from + 1 > kMaxLookedAt) {
    kept_.clear();
    checkNumber_ = 0;
    return;
  }
  // The headers from a little before the first kept one to the end, read
  // at once: a message of ours is there as long as it is anywhere among
  // them.
  const auto count = static_cast<std::size_t>(records - from + 1);
  std::vector<std::uint8_t> bytes(count * kHeaderSize);
  if (headerFile_.ReadExactAt((from - 1) * kHeaderRecordSize, bytes.data(),
                              bytes.size()) != kOk) {
    return;  // nothing judged on what could not be read
  }
  std::vector<EzyHeader> present(count);
  for (std::size_t i = 0; i < count; ++i) {
    DecodeHeader(bytes.data() + i * kHeaderSize, &present[i]);
  }
  std::vector<KeptSave> kept = std::move(kept_);
  kept_.clear();
  for (KeptSave& save : kept) {
    const bool there = std::any_of(
        present.begin(), present.end(),
        [&](const EzyHeader& h) { return SameMessage(h, save.header); });
    if (!there) {
      // Its header was written over by another program's. Where its text
      // is still whole a header pointing to it is enough; else the last
      // message is stored whole again from its copy.
      bool readable = false;
      const bool textWhole =
          StoredTextCrc(save.header, &readable) == save.textCrc && readable;
      std::int32_t again = 0;
      Status s = kInvalidFunction;
      if (textWhole) {
        s = AppendRecord(&save.header, nullptr, save.header.textLength, &again);
      } else if (save.number == checkNumber_) {
        s = AppendRecord(&save.header, checkText_.data(),
                         save.header.textLength, &again);
      }
      if (s != kOk) continue;  // beyond mending
      UpdateSideFiles(save.header, again);
      save.number = again;
    }
    kept_.push_back(std::move(save));
  }
}

bool EzyMsgBase::Overwritten(const EzyHeader& header, const std::uint8_t* text,
                             std::int32_t number) {
  // Only bytes read back and found changed count: a read that fails tells
  // nothing, and storing the message twice would be a fault of its own.
  EzyHeader found;
  if (ReadHeaderRecord(number, &found) != kOk) return false;
  // Another message in the record: the other program's is there.
  if (!SameMessage(found, header)) return true;
  std::uint8_t chunk[4096];
  for (std::int32_t done = 0; done < header.textLength;) {
    const auto n = static_cast<std::size_t>(
        std::min<std::int32_t>(header.textLength - done, sizeof chunk));
    if (textWriter_.ReadExactAt(header.textOffset + done, chunk, n) != kOk) {
      return false;
    }
    if (std::memcmp(chunk, text + done, n) != 0) {
      // Our header over another program's text: marked deleted, so that no
      // damaged copy of the message shows.
      found.msgAttr |= kMsgAttrDeleted;
      WriteHeaderRecord(number, found);
      return true;
    }
    done += static_cast<std::int32_t>(n);
  }
  return false;
}

// --- Rewriting and deleting -------------------------------------------

Status EzyMsgBase::WriteHeaderRecord(std::int32_t number,
                                     const EzyHeader& header) {
  EndReadAhead();
  std::uint8_t record[kHeaderSize];
  EncodeHeader(header, record);
  return headerFile_.WriteAt(
      static_cast<std::int64_t>(number - 1) * kHeaderRecordSize, record,
      kHeaderSize);
}

Status EzyMsgBase::RewriteLoaded(bool markDeleted) {
  // The header is read afresh and only what the setters changed goes into
  // it: what another program changed since our load stays.
  EzyHeader fresh;
  Status s = ReadHeaderRecord(loadedNumber_, &fresh);
  if (s != kOk) return s;
  // A header has no number of its own, but its text's place is the
  // message's alone (texts are appended, never moved): a record whose text
  // lies elsewhere holds another message now, after another program packed
  // or rewrote the board, and must not get this one's changes.
  if (fresh.textOffset != loaded_.textOffset ||
      fresh.textLength != loaded_.textLength) {
    return kEzyMessageMoved;
  }
  EzyHeader mine = loaded_;
  EncodeValue(LoadedValue(), mine);
  if (FieldChanged(HeaderField::kDest)) fresh.destAddr = mine.destAddr;
  if (FieldChanged(HeaderField::kOrig)) fresh.origAddr = mine.origAddr;
  if (FieldChanged(HeaderField::kFrom)) fresh.fromName = mine.fromName;
  if (FieldChanged(HeaderField::kTo)) fresh.toName = mine.toName;
  if (FieldChanged(HeaderField::kSubject)) fresh.subject = mine.subject;
  if (FieldChanged(HeaderField::kCost)) fresh.cost = mine.cost;
  if (FieldChanged(HeaderField::kReplyTo)) fresh.replyTo = mine.replyTo;
  if (FieldChanged(HeaderField::kSeeAlso)) fresh.seeAlso = mine.seeAlso;
  if (FieldChanged(HeaderField::kDate) || FieldChanged(HeaderField::kTime)) {
    fresh.timeWritten = mine.timeWritten;
  }
  // The attribute bits one by one: those the setters changed since the
  // load (the table's, and the export bits).
  const std::uint32_t was = AttrWord(loaded_.msgAttr, loaded_.netAttr);
  std::uint32_t changed = AttrWord(mine.msgAttr, mine.netAttr) ^ was;
  changed |= exportChanged_;
  if (markDeleted) {
    mine.msgAttr |= kMsgAttrDeleted;
    changed |= kMsgAttrDeleted;
  }
  const auto msgChanged = static_cast<std::uint8_t>(changed & 0xFF);
  const auto netChanged = static_cast<std::uint8_t>(changed >> 8);
  fresh.msgAttr = static_cast<std::uint8_t>((fresh.msgAttr & ~msgChanged) |
                                            (mine.msgAttr & msgChanged));
  fresh.netAttr = static_cast<std::uint8_t>((fresh.netAttr & ~netChanged) |
                                            (mine.netAttr & netChanged));
  s = WriteHeaderRecord(loadedNumber_, fresh);
  if (s != kOk) return s;
  // Changed by us: what a later look compares.
  for (KeptSave& kept : kept_) {
    if (kept.number == loadedNumber_) kept.header = fresh;
  }
  SetLoaded(fresh);
  DecodeValue();
  return kOk;
}

void EzyMsgBase::RewriteHeader() {
  // Back where it was loaded from: the current number may have moved on
  // since, and another message's header must never be overwritten.
  if (loadedNumber_ < 1) {
    lastStatus_ = kNoMessageLoaded;
    return;
  }
  if (loadedNumber_ > RecordCount()) {
    lastStatus_ = kEzyNoMessage;
    return;
  }
  lastStatus_ = RewriteLoaded(false);
}

void EzyMsgBase::DeleteMessage() {
  if (!found_ || current_ < 1 || current_ > RecordCount()) {
    lastStatus_ = kNoMessageLoaded;
    return;
  }
  if (loadedNumber_ == current_) {
    // The loaded header goes back with the bit, and with what the setters
    // changed in it.
    lastStatus_ = RewriteLoaded(true);
    return;
  }
  EzyHeader header;
  lastStatus_ = ReadHeaderRecord(current_, &header);
  if (lastStatus_ != kOk) return;
  header.msgAttr |= kMsgAttrDeleted;
  lastStatus_ = WriteHeaderRecord(current_, header);
}

// --- Last-read words
// -----------------------------------------------------------

void EzyMsgBase::SetEzyLastCombDir(const std::string& dir) {
  lastCombDir_ = dir;
  std::replace(lastCombDir_.begin(), lastCombDir_.end(), '\\', '/');
  util::AddDirSeparator(&lastCombDir_);
}

std::string EzyMsgBase::EzyLastCombDir() const {
  return lastCombDir_.empty() ? baseDir_ : lastCombDir_;
}

std::uint16_t EzyMsgBase::EzyLastCombRecordSize() {
  if (lastCombSize_ != 0) return lastCombSize_;
  ResolveNames();
  return LayoutOf(generation_).lastCombRecordSize;
}

std::int32_t EzyMsgBase::LastRead(std::int32_t userRecord) {
  if (!boardValid_ || userRecord < 0) {
    lastStatus_ = boardValid_ ? kNumberOutOfRange : kPathNotFound;
    return 0;
  }
  DataFile file;
  file.ReportFailuresTo(&fileFailure_);
  file.Bind(fileio::ResolveNameNoCase(EzyLastCombDir(), kLastCombFileName));
  lastStatus_ = file.OpenExisting(ReadDenyNone, 1);
  if (lastStatus_ != kOk) return 0;
  std::uint8_t word[kLastCombWordSize] = {};
  std::size_t got = 0;
  lastStatus_ =
      file.ReadAt(LastCombOffset(userRecord, board_, EzyLastCombRecordSize()),
                  word, kLastCombWordSize, &got);
  file.Close();
  // A record beyond the end of the file, or a failed read, is "nothing
  // read", as a stored 0 is.
  if (lastStatus_ != kOk || got < kLastCombWordSize) return 0;
  return DecodeLastRead(util::GetU16(word, 0));
}

void EzyMsgBase::SetLastRead(std::int32_t userRecord, std::int32_t number) {
  if (!boardValid_ || userRecord < 0) {
    lastStatus_ = boardValid_ ? kNumberOutOfRange : kPathNotFound;
    return;
  }
  // The word holds the number plus one: -1 (stored 0, nothing read) to
  // 65534 fit, anything else would be read back as another number.
  if (number < -1 || number >= UINT16_MAX) {
    lastStatus_ = kNumberOutOfRange;
    return;
  }
  DataFile file;
  file.ReportFailuresTo(&fileFailure_);
  file.Bind(fileio::ResolveNameNoCase(EzyLastCombDir(), kLastCombFileName));
  lastStatus_ = file.OpenExisting(ReadWriteDenyNone, 1);
  // Made when first needed; the words of the users and boards not written
  // read as 0, nothing read.
  if (lastStatus_ == kFileNotFound) lastStatus_ = file.CreateOrOpen(1);
  if (lastStatus_ != kOk) return;
  std::uint8_t word[kLastCombWordSize];
  util::PutU16(word, 0, EncodeLastRead(number));
  lastStatus_ =
      file.WriteAt(LastCombOffset(userRecord, board_, EzyLastCombRecordSize()),
                   word, kLastCombWordSize);
  const Status closed = file.Close();
  if (lastStatus_ == kOk) lastStatus_ = closed;
}

}  // namespace kelmar::ezycom
