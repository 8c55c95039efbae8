// FidoMsgBase: construction, the area, the walk and reading. Writing and
// upkeep are in fido_msg_base_write.cc.
#include "fidomsg/fido_msg_base.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "fileio/byte_scan.h"
#include "fileio/file_access.h"
#include "util/strings.h"

namespace kelmar::fidomsg {

namespace {

constexpr std::int32_t kTextStartPos = static_cast<std::int32_t>(kTextStart);
constexpr std::int32_t kHeaderSizeInt = static_cast<std::int32_t>(kHeaderSize);
// A window that has to move starts this far before the wanted byte, so that
// ReadLine stepping back over a word stays inside it.
constexpr std::int32_t kWindowBack = 256;

// The zone of an address word of an INTL line: the part before its ':'.
std::uint16_t ZoneOfWord(const std::string& word) {
  const std::string::size_type colon = word.find(':');
  if (colon == std::string::npos) return 0;
  return static_cast<std::uint16_t>(util::TextToNumber(word.substr(0, colon)));
}

std::string Keyword(const std::string& line) {
  return util::UpperText(util::SubText(line, 1, 4));
}

// Whether a text line of `length` bytes (no CR or zero among them) may be
// an INTL, TOPT or FMPT line, the only ones the control-line scan takes
// anything from: its first four characters after a leading code 1, line
// feeds and soft returns left out and letters upper-cased as the scan
// compares them.
bool MayBeAddressLine(const std::uint8_t* text, std::size_t length) {
  const auto dropped = [](std::uint8_t c) {
    return c == static_cast<std::uint8_t>(kLineFeed) || c == kSoftReturn;
  };
  const auto upper = [](std::uint8_t c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A'))
                                : static_cast<char>(c);
  };
  std::size_t i = 0;
  while (i < length && dropped(text[i])) ++i;
  if (i < length && text[i] == static_cast<std::uint8_t>(kKludgeChar)) ++i;
  while (i < length && dropped(text[i])) ++i;
  // Most lines are told apart by their first character: none of the three
  // keywords begins with it.
  if (i == length) return false;
  const char lead = upper(text[i]);
  if (lead != 'I' && lead != 'T' && lead != 'F') return false;
  char key[4];
  std::size_t have = 0;
  for (; i < length && have < 4; ++i) {
    if (!dropped(text[i])) key[have++] = upper(text[i]);
  }
  if (have < 4) return false;
  const std::string_view word(key, 4);
  return word == "INTL" || word == "TOPT" || word == "FMPT";
}

// Whether a line beginning with `c` may be an INTL, TOPT or FMPT line
// (MayBeAddressLine tells): a line feed, soft return or code 1 first, or
// the first letter of one of the keywords in either case.
constexpr std::array<bool, 256> kAddressLead = [] {
  std::array<bool, 256> lead{};
  for (const unsigned char c :
       {static_cast<unsigned char>(kLineFeed), kSoftReturn,
        static_cast<unsigned char>(kKludgeChar)}) {
    lead[c] = true;
  }
  for (const char c : {'I', 'T', 'F'}) {
    lead[static_cast<unsigned char>(c)] = true;
    lead[static_cast<unsigned char>(c - 'A' + 'a')] = true;
  }
  return lead;
}();

// Bit k set for each of the sixty-four bytes at `text` that is a CR: two
// compares of thirty-two bytes where the processor has AVX2 (asked once,
// when the program starts), four of sixteen elsewhere.
std::uint64_t CarriageReturnsOf64Portable(const std::uint8_t* text) {
  constexpr auto kCr = static_cast<unsigned char>(kCarriageReturn);
  std::uint64_t bits = 0;
  for (unsigned k = 0; k < 64; k += 16) {
    // A CR is the only byte that is at most zero or a CR and not a zero;
    // no zero stands among the bytes scanned.
    bits |= static_cast<std::uint64_t>(fileio::BytesAtMostOrEqual(
                reinterpret_cast<const char*>(text + k), 0, kCr))
            << k;
  }
  return bits;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("avx2"))) std::uint64_t CarriageReturnsOf64Avx2(
    const std::uint8_t* text) {
  const __m256i cr = _mm256_set1_epi8(static_cast<char>(kCarriageReturn));
  const __m256i low =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
  const __m256i high =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 32));
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(
             _mm256_movemask_epi8(_mm256_cmpeq_epi8(low, cr)))) |
         (static_cast<std::uint64_t>(static_cast<std::uint32_t>(
              _mm256_movemask_epi8(_mm256_cmpeq_epi8(high, cr))))
          << 32);
}

const bool kHasAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// The CRs of the block of bytes from `base` up to 64 bytes or `stop`,
// whichever comes first (bit k for the byte at base + k).
std::uint64_t CarriageReturnsFrom(const std::uint8_t* w, std::int32_t base,
                                  std::int32_t stop) {
  const std::uint8_t* text = w + base;
  std::uint8_t padded[64];
  if (stop - base < 64) {
    // The last bytes before `stop`, the rest of the block zeros (no CRs).
    const auto count = static_cast<std::size_t>(stop - base);
    std::memcpy(padded, text, count);
    std::memset(padded + count, 0, sizeof padded - count);
    text = padded;
  }
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (kHasAvx2) return CarriageReturnsOf64Avx2(text);
#endif
  return CarriageReturnsOf64Portable(text);
}

// From the line starting at `p`, every line whose CR stands before `stop`
// (no zero stands before it) is passed over, sixty-four bytes a block of
// CRs; `onLine` is given those that may be address lines (their bytes up
// to the CR). Returns the start of the first line whose CR does not stand
// before `stop`, or `stop` itself when the last line passed over ends
// there.
template <class OnLine>
std::int32_t PastWholeLines(const std::uint8_t* w, std::int32_t p,
                            std::int32_t stop, OnLine&& onLine) {
  if (p >= stop) return p;
  std::int32_t base = p;
  std::uint64_t crs = CarriageReturnsFrom(w, base, stop);
  for (;;) {
    // Here base <= p < base + 64 and p < stop.
    std::uint64_t ahead = crs & (~std::uint64_t{0} << (p - base));
    while (ahead == 0) {
      base += 64;
      if (base >= stop) return p;
      ahead = crs = CarriageReturnsFrom(w, base, stop);
    }
    const std::int32_t cr = base + std::countr_zero(ahead);
    if (kAddressLead[w[p]]) {
      const auto length = static_cast<std::size_t>(cr - p);
      if (MayBeAddressLine(w + p, length)) onLine(w + p, length);
    }
    p = cr + 1;
    if (p >= stop) return p;
    if (p - base == 64) {
      base = p;
      crs = CarriageReturnsFrom(w, base, stop);
    }
  }
}

// The window, filled from the file's start, holds the zero byte that ends
// the message's text (after the header).
bool HoldsTextEnd(const fileio::ReadWindow& window) {
  if (window.size() <= kTextStart) return false;
  const std::uint8_t* text = window.Data(kTextStartPos);
  return std::memchr(text, 0, window.size() - kTextStart) != nullptr;
}

}  // namespace

FidoMsgBase::FidoMsgBase() : MsgBase(kHeaderTraits) {
  state_.reset(new (std::nothrow) FidoState(kWindowSize));
  if (!state_) return;
  state_->draft.file = fileio::BufferedFile::Create(kMsgFileBuffer);
}

FidoMsgBase::~FidoMsgBase() {
  if (!Constructed()) return;
  CloseLoaded();
  if (state_->draft.inUse) DiscardDraft();
}

bool FidoMsgBase::Constructed() const { return state_ && state_->draft.file; }

std::unique_ptr<FidoMsgBase> FidoMsgBase::Create() {
  std::unique_ptr<FidoMsgBase> base(new (std::nothrow) FidoMsgBase);
  if (base && !base->Constructed()) base.reset();
  return base;
}

// --- The area ---------------------------------------------------------------

void FidoMsgBase::SetArea(const std::string& areaText) {
  // Paths are used whole: a cut path would name another directory.
  state_->areaPath =
      util::WithDirSeparator(fileio::NormalizeSeparators(areaText));
  state_->directory.SetDir(state_->areaPath);
  state_->walkAdopted = false;
  state_->loaded.file.ReportFailuresTo(&fileFailure_);
}

Status FidoMsgBase::OpenArea() {
  // A directory that is not there is a mistyped path, not an empty area.
  lastStatus_ = fileio::DirExists(state_->areaPath) ? kOk : kPathNotFound;
  return lastStatus_;
}

void FidoMsgBase::AdoptWalkState(const msgbase::MsgBase& other) {
  const auto* source = dynamic_cast<const FidoMsgBase*>(&other);
  if (source == nullptr || source == this || !source->Constructed() ||
      source->state_->areaPath != state_->areaPath) {
    return;
  }
  state_->walkAdopted =
      state_->directory.ShareListingOf(source->state_->directory);
}

Status FidoMsgBase::CloseArea() {
  lastStatus_ = kOk;
  return kOk;
}

bool FidoMsgBase::AreaExists() { return fileio::DirExists(state_->areaPath); }

void FidoMsgBase::SetDefaultZone(std::uint16_t zone) {
  state_->defaultZone = zone;
}

// --- The walk ---------------------------------------------------------------

std::int32_t FidoMsgBase::NextFrom(std::int64_t from) {
  MsgDirectory& directory = state_->directory;
  if (from < 1) from = 1;
  if (from > INT32_MAX) return 0;
  const auto n = static_cast<std::int32_t>(from);
  std::int32_t next =
      MsgDirectory::NextAtOrAfter(directory.Listed(), n, &state_->listedAt);
  // Past the end of the listing: messages saved since have higher numbers.
  if (next == 0) {
    next = MsgDirectory::NextAtOrAfter(directory.Fresh(), n, &state_->listedAt);
  }
  lastStatus_ = directory.searchStatus();
  return next;
}

void FidoMsgBase::GoFirst(std::int32_t number) {
  // A walk starts from what the directory holds now: a listing older than
  // the directory's last change is made again (once per walk, not per
  // step). A walk over a listing taken over goes on as the walk it came
  // from.
  if (!state_->walkAdopted) state_->directory.Fresh();
  state_->msgNumber = NextFrom(number);
}

void FidoMsgBase::GoNext() {
  state_->msgNumber =
      NextFrom(static_cast<std::int64_t>(state_->msgNumber) + 1);
}

void FidoMsgBase::GoPrior() {
  FidoState& s = *state_;
  const std::int64_t from = static_cast<std::int64_t>(s.msgNumber) - 1;
  if (from < 1) {
    s.msgNumber = 0;
    return;
  }
  const auto n = static_cast<std::int32_t>(from);
  std::int32_t prior = MsgDirectory::PriorAtOrBefore(s.directory.Listed(), n);
  if (prior == 0) prior = MsgDirectory::PriorAtOrBefore(s.directory.Fresh(), n);
  lastStatus_ = s.directory.searchStatus();
  s.msgNumber = prior;
}

void FidoMsgBase::SetMsgPosition(std::int32_t position) {
  state_->msgNumber = position;
}

std::int32_t FidoMsgBase::HighestNumber() {
  // Right after a walk ran past the end of the listing (which listed the
  // directory again), the listing stands while the directory's stamp does.
  const auto& entries = state_->directory.FreshOrJustListed();
  lastStatus_ = state_->directory.searchStatus();
  return entries.empty() ? 1 : std::max<std::int32_t>(1, entries.back().number);
}

std::int32_t FidoMsgBase::MessageCount() {
  const std::int32_t count =
      MsgDirectory::CountNumbers(state_->directory.Fresh());
  lastStatus_ = state_->directory.searchStatus();
  return count;
}

const MsgDirectory::Entry* FidoMsgBase::FindCurrent() {
  FidoState& s = *state_;
  const std::vector<MsgDirectory::Entry>& listed = s.directory.Listed();
  const MsgDirectory::Entry* entry =
      MsgDirectory::Find(listed, s.msgNumber, &s.listedAt);
  // A number above the listing's end may have been saved by another
  // program since; one within it that the listing lacks is gone.
  if (entry == nullptr && s.msgNumber > 0 &&
      (listed.empty() || s.msgNumber > listed.back().number)) {
    entry = MsgDirectory::Find(s.directory.Fresh(), s.msgNumber, &s.listedAt);
  }
  return entry;
}

bool FidoMsgBase::IsDeleted() {
  FidoState& s = *state_;
  // Its file was there when it was opened; asking the directory for every
  // loaded message would cost a walk one call per message.
  if (s.loaded.open && s.loaded.number == s.msgNumber) return false;
  const MsgDirectory::Entry* entry = FindCurrent();
  if (entry == nullptr) return true;
  const std::string name = s.directory.NameOf(*entry);
  if (fileio::FileExists(s.areaPath + name)) return false;
  s.directory.Drop(s.msgNumber, name);
  // Another spelling of the same number may still be there.
  return MsgDirectory::Find(s.directory.Listed(), s.msgNumber) == nullptr;
}

// --- Reading bytes ----------------------------------------------------------

bool FidoMsgBase::FillWindow(std::int32_t position) {
  FidoLoaded& l = state_->loaded;
  const std::int32_t start =
      position < kWindowSize ? 0 : position - kWindowBack;
  // Never more than the file holds (its size is known from the load): the
  // whole of a message file, header and text, comes in one read.
  const std::int32_t limit = std::max<std::int32_t>(0, l.fileSize - start);
  return l.window.Fill(l.file, start, static_cast<std::size_t>(limit)) == kOk;
}

std::uint8_t FidoMsgBase::ReadByteAt(std::int32_t position) {
  FidoLoaded& l = state_->loaded;
  if (position < 0 || !l.open || position >= l.fileSize) return 0;
  if (!l.window.Covers(position, 1)) {
    // A file that another program has cut reads as ending there.
    if (!FillWindow(position) || !l.window.Covers(position, 1)) return 0;
  }
  return *l.window.Data(position);
}

std::uint8_t FidoMsgBase::HeaderByteAt(std::uint16_t offset) {
  const FidoLoaded& l = state_->loaded;
  // What setters changed is what the loaded message holds.
  if (offset < kHeaderSize && l.changedMask.test(offset)) {
    return l.changed[offset];
  }
  const std::uint8_t byte = ReadByteAt(offset);
  if (offset == kAttrOffset || offset == kAttrOffset + 1) {
    const int shift = offset == kAttrOffset ? 0 : 8;
    const auto set = static_cast<std::uint8_t>(l.attrSet >> shift);
    const auto clear = static_cast<std::uint8_t>(l.attrClear >> shift);
    return static_cast<std::uint8_t>((byte | set) & ~clear);
  }
  return byte;
}

std::uint16_t FidoMsgBase::HeaderWordAt(std::uint16_t offset) {
  const FidoLoaded& l = state_->loaded;
  // Nothing changed by setters, no attribute byte, both bytes in the
  // window as read: the word at once.
  const std::size_t at = offset;
  const bool touchesAttrs = at + 1 >= kAttrOffset && at <= kAttrOffset + 1;
  if (!touchesAttrs && l.open && l.changedMask.none() &&
      offset + 2 <= l.fileSize && l.window.Covers(offset, 2)) {
    const std::uint8_t* word = l.window.Data(offset);
    return static_cast<std::uint16_t>(word[1] * 256 + word[0]);
  }
  return static_cast<std::uint16_t>(
      HeaderByteAt(static_cast<std::uint16_t>(offset + 1)) * 256 +
      HeaderByteAt(offset));
}

FidoMsgBase::HeaderWords::HeaderWords(FidoMsgBase& base) : base_(base) {
  const FidoLoaded& l = base.state_->loaded;
  if (l.open && l.changedMask.none() && l.attrSet == 0 && l.attrClear == 0 &&
      l.fileSize >= kHeaderSizeInt && l.window.Covers(0, kHeaderSize)) {
    header_ = l.window.Data(0);
  }
}

std::uint16_t FidoMsgBase::HeaderWords::At(std::uint16_t offset) const {
  if (header_ == nullptr) return base_.HeaderWordAt(offset);
  return static_cast<std::uint16_t>(header_[offset + 1] * 256 +
                                    header_[offset]);
}

std::string FidoMsgBase::HeaderStringAt(std::uint16_t offset,
                                        std::uint16_t maxLength) {
  std::string text(maxLength, '\0');
  text.resize(CopyHeaderString(offset, maxLength, text.data()));
  return text;
}

std::size_t FidoMsgBase::CopyHeaderString(std::uint16_t offset,
                                          std::uint16_t maxLength, char* out) {
  const FidoLoaded& l = state_->loaded;
  // Nothing changed by setters and the field in the window as read: the
  // text up to its zero at once.
  if (l.open && l.changedMask.none() && offset + maxLength <= l.fileSize &&
      l.window.Covers(offset, maxLength)) {
    const auto* field = reinterpret_cast<const char*>(l.window.Data(offset));
    const void* zero = std::memchr(field, 0, maxLength);
    const std::size_t n =
        zero == nullptr
            ? maxLength
            : static_cast<std::size_t>(static_cast<const char*>(zero) - field);
    std::memcpy(out, field, n);
    return n;
  }
  std::size_t n = 0;
  for (; n < maxLength; ++n) {
    const std::uint8_t byte =
        HeaderByteAt(static_cast<std::uint16_t>(offset + n));
    if (byte == 0) break;
    out[n] = static_cast<char>(byte);
  }
  return n;
}

void FidoMsgBase::DecodePending() {
  const FidoLoaded& l = state_->loaded;
  msgbase::MsgHeader& v = loadedHeader_;
  // Through a buffer on the stack into the value's own strings: no new
  // string per field.
  char field[kMaxSubjectLength];
  static_assert(kMaxNameLength <= kMaxSubjectLength);
  v.fromName.assign(field,
                    CopyHeaderString(kFromOffset, kMaxNameLength, field));
  v.toName.assign(field, CopyHeaderString(kToOffset, kMaxNameLength, field));
  v.subject.assign(field,
                   CopyHeaderString(kSubjectOffset, kMaxSubjectLength, field));
  v.dateText = l.dateText;
  v.timeText = l.timeText;
  const HeaderWords words(*this);
  v.cost = words.At(kCostOffset);
  v.replyTo = words.At(kReplyToOffset);
  v.seeAlso = words.At(kNextReplyOffset);
  v.attrs = msgbase::DecodeAttrs(kAttrTable, words.At(kAttrOffset));
  // *.MSG keeps no echoed bit: every message answers echoed.
  v.attrs.Add(msgbase::Attr::kEchoed);
}

void FidoMsgBase::DecodeValue() {
  const FidoState& s = *state_;
  const FidoLoaded& l = s.loaded;
  msgbase::MsgHeader& v = loadedHeader_;
  loadedPending_ = true;
  v.destAddr = l.destAddr;
  v.origAddr = l.origAddr;
  changedFields_ = 0;
}

// --- Loading
// ------------------------------------------------------------------

void FidoMsgBase::CloseLoaded() {
  FidoLoaded& l = state_->loaded;
  // Read-only use: nothing to write back, and a descriptor that will not
  // close is released by the system all the same.
  if (l.file.isOpen()) l.file.Close();
  l.open = false;
  l.name.clear();
  l.number = 0;
  l.fileSize = 0;
  l.window.Invalidate();
  l.changedMask.reset();
  l.unstoredMask.reset();
  l.attrSet = 0;
  l.attrClear = 0;
  l.attrUnstored = false;
}

void FidoMsgBase::LoadHeader() {
  FidoState& s = *state_;
  FidoLoaded& l = s.loaded;
  CloseLoaded();
  lineWrapped = false;
  s.status = kOk;
  const MsgDirectory::Entry* entry = FindCurrent();
  if (entry == nullptr) {
    s.status = kFidoMsgNotFound;
  } else {
    // The name is made in the text kept from load to load, as the path.
    std::string& name = l.name;
    s.directory.AssignNameOf(*entry, &name);
    // Never created: a message that another program deleted after the
    // directory search must not come back as an empty file. The load only
    // reads: the file is opened read-only, relative to the directory as it
    // was listed, and for writing only when a setter changes it. Nothing
    // is locked or denied to others either way.
    // The path is made in a text kept from load to load: no new text a
    // message.
    l.path.assign(s.areaPath).append(name);
    if (fileio::AssignFileName(l.file, l.path) &&
        fileio::OpenListedReadOnly(l.file, s.directory.Handle(), name, 1)) {
      l.open = true;
      l.number = s.msgNumber;
      // One read takes the whole of a usual message, and its size with it:
      // a read that comes back short of the window has met the file's end,
      // as a local file system answers. A read may also come back short
      // before the end (a signal, a network file system): where what came
      // holds no end of a message's text (its terminating zero after the
      // header), the file is read on up to its end or a full window. Only a
      // message that fills the window is asked its size.
      std::int64_t size = 0;
      if (l.window.FillFromStartOnce(l.file) == kOk &&
          l.window.size() < l.window.capacity()) {
        std::size_t more = 0;
        while (!HoldsTextEnd(l.window) &&
               l.window.size() < l.window.capacity() &&
               l.window.ExtendOnce(l.file, &more) == kOk && more > 0) {
        }
        size = static_cast<std::int64_t>(l.window.size());
        if (l.window.size() == l.window.capacity() &&
            l.file.Size(&size) != kOk) {
          size = 0;
        }
      } else if (l.file.Size(&size) != kOk) {
        size = 0;
      }
      l.fileSize =
          static_cast<std::int32_t>(std::min<std::int64_t>(size, INT32_MAX));
    } else {
      const Status why = l.file.failure().status;
      if (why == kFileNotFound || why == kPathNotFound) {
        // Deleted since the listing: the walk skips it from now on.
        s.status = kFidoMsgNotFound;
        s.directory.Drop(s.msgNumber, name);
      } else {
        s.status = kFidoMsgOpenFailed;
      }
      name.clear();
    }
  }
  lastStatus_ = s.msgNumber > 0 ? s.status : kNoMessageLoaded;
  l.cursor.atEnd = false;
  l.textEnd = s.status == kOk ? l.fileSize : 0;
  l.zeroPos = 0;
  l.textStart = kTextStartPos;
  const HeaderWords words(*this);
  l.destAddr = util::FidoAddr{s.defaultZone, words.At(kDestNetOffset),
                              words.At(kDestNodeOffset), 0};
  l.origAddr = util::FidoAddr{s.defaultZone, words.At(kOrigNetOffset),
                              words.At(kOrigNodeOffset), 0};
  l.cursor.position = static_cast<std::size_t>(l.textStart);
  if (s.status != kOk) {
    DecodeValue();
    return;
  }
  if (!ParseHeaderDate()) {
    l.dateText = kUnknownDateText;
    l.timeText = kUnknownTimeText;
  }
  ScanControlLines();
  l.textEnd = l.zeroPos;
  l.textStart = kTextStartPos;
  l.cursor = {kTextStart, false};
  lineWrapped = false;
  DecodeValue();
}

void FidoMsgBase::ScanControlLines() {
  // Every line up to the text's terminating zero byte is examined; LF and
  // soft returns are dropped as ReadLine drops them, and only the first
  // kKludgeScanWidth characters of a line matter.
  FidoLoaded& l = state_->loaded;
  std::string line;
  bool zeroFound = false;
  bool lineStart = true;
  std::int32_t p = kTextStartPos;
  while (p < l.fileSize && !zeroFound) {
    if (!l.window.Covers(p, 1)) {
      if (!FillWindow(p) || !l.window.Covers(p, 1)) break;
    }
    const std::span<const std::uint8_t> run = l.window.RunFrom(p);
    const std::int32_t end = static_cast<std::int32_t>(std::min<std::int64_t>(
        p + static_cast<std::int64_t>(run.size()), l.fileSize));
    const std::uint8_t* w = run.data() - p;
    // The zero that ends the text, when it stands in this part.
    const void* zero = std::memchr(w + p, 0, static_cast<std::size_t>(end - p));
    const std::int32_t stop =
        zero == nullptr ? end
                        : static_cast<std::int32_t>(
                              static_cast<const std::uint8_t*>(zero) - w);
    for (;;) {
      if (lineStart) {
        // The lines that stand whole in this part are passed over at once,
        // those that may give an address parsed as they are met.
        p = PastWholeLines(
            w, p, stop, [this](const std::uint8_t* from, std::size_t length) {
              std::string whole;
              for (std::size_t i = 0;
                   i < length && whole.size() < kKludgeScanWidth; ++i) {
                const std::uint8_t c = from[i];
                if (c != static_cast<std::uint8_t>(kLineFeed) &&
                    c != kSoftReturn) {
                  whole.push_back(static_cast<char>(c));
                }
              }
              if (!whole.empty()) ParseKludgeLine(whole);
            });
        if (p >= stop) break;
        lineStart = false;
      }
      // A line whose CR does not stand in this part (or that began in the
      // part before), byte by byte up to its CR or the part's end.
      for (; p < stop; ++p) {
        const std::uint8_t c = w[p];
        if (c == static_cast<std::uint8_t>(kCarriageReturn)) break;
        if (c != static_cast<std::uint8_t>(kLineFeed) && c != kSoftReturn &&
            line.size() < kKludgeScanWidth) {
          line.push_back(static_cast<char>(c));
        }
      }
      if (p >= stop) break;
      if (!line.empty()) ParseKludgeLine(line);
      line.clear();
      lineStart = true;
      ++p;
    }
    if (zero != nullptr) zeroFound = true;
  }
  if (!line.empty()) ParseKludgeLine(line);
  // A file cut by another program meanwhile ends where the reading stopped.
  l.zeroPos = zeroFound ? p : std::min(p, l.fileSize);
}

bool FidoMsgBase::ParseHeaderDate() {
  char field[kDateRoom];
  const std::size_t n = CopyHeaderString(kDateOffset, kDateRoom, field);
  return ParseDateField(std::string_view(field, n), &state_->loaded.dateText,
                        &state_->loaded.timeText);
}

void FidoMsgBase::ParseKludgeLine(const std::string& line) {
  std::string rest = line;
  if (!rest.empty() && rest[0] == kLineFeed) rest.erase(0, 1);
  if (!rest.empty() && rest[0] == kKludgeChar) rest.erase(0, 1);
  ParseIntlLine(rest);
  ParsePointLines(rest);
}

void FidoMsgBase::ParseIntlLine(const std::string& line) {
  if (Keyword(line) != "INTL") return;
  FidoLoaded& l = state_->loaded;
  l.destAddr.zone = ZoneOfWord(util::StripBoth(util::NthWord(line, 2), ' '));
  l.origAddr.zone = ZoneOfWord(util::StripBoth(util::NthWord(line, 3), ' '));
}

void FidoMsgBase::ParsePointLines(const std::string& line) {
  const std::string keyword = Keyword(line);
  FidoLoaded& l = state_->loaded;
  std::int32_t point = 0;
  if (keyword == "TOPT" &&
      util::TryTextToNumber(util::StripBoth(util::NthWord(line, 2), ' '),
                            &point)) {
    l.destAddr.point = static_cast<std::uint16_t>(point);
  }
  if (keyword == "FMPT" &&
      util::TryTextToNumber(util::StripBoth(util::NthWord(line, 2), ' '),
                            &point)) {
    l.origAddr.point = static_cast<std::uint16_t>(point);
  }
}

// --- The text
// -----------------------------------------------------------------

void FidoMsgBase::LoadText() {
  FidoLoaded& l = state_->loaded;
  l.textStart = kTextStartPos;
  l.cursor = {kTextStart, false};
  lineWrapped = false;
  lastStatus_ = l.open ? kOk : kNoMessageLoaded;
}

int FidoMsgBase::NextTextChar() {
  msgbase::TextCursor& cursor = state_->loaded.cursor;
  const auto at = static_cast<std::int32_t>(cursor.position);
  std::uint8_t c = 0;
  if (at >= state_->loaded.textEnd || (c = ReadByteAt(at)) == 0) {
    cursor.atEnd = true;
    return 0;
  }
  ++cursor.position;
  return c;
}

char FidoMsgBase::NextChar() { return static_cast<char>(NextTextChar()); }

void FidoMsgBase::SkipKludgeLead() {
  msgbase::TextCursor& cursor = state_->loaded.cursor;
  if (ReadByteAt(static_cast<std::int32_t>(cursor.position)) ==
      static_cast<std::uint8_t>(kLineFeed)) {
    ++cursor.position;
  }
  if (ReadByteAt(static_cast<std::int32_t>(cursor.position)) ==
      static_cast<std::uint8_t>(kKludgeChar)) {
    ++cursor.position;
  }
}

namespace {

// A read once the end is told marks its empty line as wrapped.
constexpr msgbase::LineRules kFidoLineRules{.wrappedAtEnd = true};

}  // namespace

std::string_view FidoMsgBase::ReadLineView(std::uint16_t maxWidth) {
  msgbase::RunsOf text(
      [this](std::size_t position) { return RunFrom(position); });
  return msgbase::ReadTextLine(RunFrom(state_->loaded.cursor.position), text,
                               kFidoLineRules, maxWidth, state_->loaded.cursor,
                               lineWrapped, lineBuffer_);
}

// Only a window filled anew drops the runs given before.
std::size_t FidoMsgBase::ReadLineViews(std::uint16_t maxWidth,
                                       std::span<msgbase::TextLine> lines) {
  msgbase::RunsOf text(
      [this](std::size_t position) { return RunFrom(position); },
      [this](std::size_t position) {
        const FidoLoaded& l = state_->loaded;
        const std::int32_t end = std::min(l.textEnd, l.fileSize);
        return !l.open ||
               position >= static_cast<std::size_t>(std::max(end, 0)) ||
               l.window.Covers(static_cast<std::int32_t>(position), 1);
      });
  return msgbase::ReadTextLines(text, kFidoLineRules, maxWidth,
                                state_->loaded.cursor, lineWrapped, lineBuffer_,
                                lineArena_, lines);
}

std::string_view FidoMsgBase::RunFrom(std::size_t position) {
  FidoLoaded& l = state_->loaded;
  const std::int32_t end = std::min(l.textEnd, l.fileSize);
  if (!l.open || position >= static_cast<std::size_t>(std::max(end, 0))) {
    return {};
  }
  const auto at = static_cast<std::int32_t>(position);
  // A file that another program has cut reads as ending there.
  if (!l.window.Covers(at, 1) && (!FillWindow(at) || !l.window.Covers(at, 1))) {
    return {};
  }
  const std::span<const std::uint8_t> run = l.window.RunFrom(at);
  const std::size_t n =
      std::min(run.size(), static_cast<std::size_t>(end - at));
  return {reinterpret_cast<const char*>(run.data()), n};
}

// --- Addressed-to scan -------------------------------------------------------

void FidoMsgBase::FirstAddressedTo(const std::string& name1,
                                   const std::string& name2) {
  FidoState& s = *state_;
  s.toName1 = util::UpperText(name1.substr(0, kMaxNameLength));
  s.toName2 = util::UpperText(name2.substr(0, kMaxNameLength));
  s.msgNumber = 0;
  // The scan starts from what the directory holds now, as a walk does.
  if (!s.walkAdopted) s.directory.Fresh();
  NextAddressedTo();
}

void FidoMsgBase::NextAddressedTo() {
  FidoState& s = *state_;
  bool found = false;
  // Steps through the listing as GoNext does: one scan costs no search per
  // message however busy the directory.
  s.msgNumber = NextFrom(static_cast<std::int64_t>(s.msgNumber) + 1);
  while (!found && s.msgNumber != 0) {
    LoadHeader();
    const std::string to = util::UpperText(ToName());
    found = to == s.toName2 || to == s.toName1;
    if (IsReceived()) found = false;
    if (!found) GoNext();
    if (!IsFound()) break;
  }
}

}  // namespace kelmar::fidomsg
