// kelmar-copy [options] SOURCE TARGET: copies every message of one message
// area into another, of the same format or any other, through the
// library's interface alone. Area strings as for kelmar.
//
// Exit codes: 0 copied, 1 usage, 2 the source cannot be read, 3 the target
// cannot be made, opened or written (a target that holds messages without
// --append among them; a failed save stops the copy), 4 messages refused
// (--strict), the others copied, 5 interrupted (the target holds whole
// messages only).
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "kelmar/msgbase/area_factory.h"
#include "kelmar/msgbase/area_format.h"

namespace {

using kelmar::kOk;
using kelmar::Status;
using kelmar::msgbase::AreaFormat;
using kelmar::msgbase::Attr;
using kelmar::msgbase::FidoAddr;
using kelmar::msgbase::MsgBase;
using kelmar::msgbase::MsgBaseHandle;

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitSource = 2;
constexpr int kExitTarget = 3;
constexpr int kExitRefused = 4;
constexpr int kExitInterrupted = 5;

volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

// What a format's header keeps, as far as a copy must know it beforehand.
struct Capacity {
  char letter;
  std::size_t nameWidth;
  std::size_t subjectWidth;
  // The attributes of the interface the format has a bit for.
  std::uint16_t attrs;
  bool storesCost;
  bool storesNextSeeAlso;
  std::int32_t maxLink;
  bool keepsSeconds;
  // The setters of the addresses write INTL, FMPT and TOPT lines.
  bool addrLines;
};

constexpr std::uint16_t AttrBit(Attr a) {
  return static_cast<std::uint16_t>(1u << static_cast<unsigned>(a));
}
// The attributes a copy carries: the message's own. Deleted messages are
// not copied, and the mark of a message still to be exported is not set on
// a copy (the target's mail processor would send years of mail again).
constexpr Attr kCopiedAttrs[] = {
    Attr::kLocal,    Attr::kReceived,  Attr::kPrivate,    Attr::kCrash,
    Attr::kKillSent, Attr::kSent,      Attr::kFileAttach, Attr::kReceiptReq,
    Attr::kAuditReq, Attr::kIsReceipt, Attr::kFileReq,
};
constexpr const char* kAttrNames[] = {
    "local",           "received",     "private",       "crash",
    "kill/sent",       "sent",         "file attached", "receipt requested",
    "audit requested", "is a receipt", "file request",  "echoed",
    "deleted",
};
constexpr std::uint16_t AllCopied() {
  std::uint16_t bits = 0;
  for (Attr a : kCopiedAttrs) bits |= AttrBit(a);
  return bits;
}
constexpr std::uint16_t Without(Attr a) {
  return static_cast<std::uint16_t>(AllCopied() & ~AttrBit(a));
}

constexpr Capacity kCapacities[] = {
    // Ezycom has no bit for an audit request, JAM none for a receipt.
    {'E', 35, 72, Without(Attr::kAuditReq), true, false, 0xFFFF, false, false},
    {'F', 35, 71, AllCopied(), true, false, 0xFFFF, false, true},
    {'H', 35, 72, AllCopied(), true, false, 0xFFFF, false, true},
    {'J', 65, 100, Without(Attr::kIsReceipt), true, true, INT32_MAX, false,
     false},
    {'S', 35, 71, AllCopied(), false, false, INT32_MAX, true, false},
};

const Capacity* CapacityOf(char letter) {
  for (const Capacity& c : kCapacities) {
    if (c.letter == letter) return &c;
  }
  return nullptr;
}

struct Options {
  bool append = false;
  bool strict = false;
  bool dryRun = false;
  bool quiet = false;
  std::int32_t from = 0;
  std::string source;
  std::string target;
};

void Usage(std::FILE* to) {
  std::fprintf(
      to,
      "Usage: kelmar-copy [--append] [--strict] [--dry-run] [--quiet]\n"
      "                   [--from N] SOURCE TARGET\n"
      "  Copies every message of the area SOURCE into the area TARGET,\n"
      "  of the same format or another. Areas as for kelmar:\n"
      "  H001dir (board 1 of a Hudson base), E0005dir (board 5 of an\n"
      "  Ezycom base), Sdir/name (Squish), Jdir/name (JAM), Fdir (*.MSG).\n"
      "  --append   copy also into a target that holds messages\n"
      "  --strict   do not copy a message the target cannot hold whole\n"
      "  --dry-run  read and check everything, write nothing\n"
      "  --quiet    no progress and no summary\n"
      "  --from N   start at the source's message N\n");
}

bool ParseNumber(const char* text, std::int32_t* out) {
  if (*text == '\0' || std::strlen(text) > 9) return false;
  std::int32_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
  }
  *out = value;
  return true;
}

// One message as the interface gives it.
struct Message {
  std::int32_t number = 0;
  std::string fromName, toName, subject, dateText, timeText;
  FidoAddr orig, dest;
  std::uint16_t attrs = 0;
  std::uint16_t cost = 0;
  std::int32_t replyTo = 0, seeAlso = 0, nextSeeAlso = 0;
  std::string text;
};

std::uint16_t AttrsOf(MsgBase& a) {
  std::uint16_t bits = 0;
  auto put = [&bits](Attr at, bool on) {
    if (on) bits |= AttrBit(at);
  };
  put(Attr::kLocal, a.IsLocal());
  put(Attr::kReceived, a.IsReceived());
  put(Attr::kPrivate, a.IsPrivate());
  put(Attr::kCrash, a.IsCrash());
  put(Attr::kKillSent, a.IsKillSent());
  put(Attr::kSent, a.IsSent());
  put(Attr::kFileAttach, a.IsFileAttach());
  put(Attr::kReceiptReq, a.IsReceiptReq());
  put(Attr::kAuditReq, a.IsAuditReq());
  put(Attr::kIsReceipt, a.IsReceipt());
  put(Attr::kFileReq, a.IsFileReq());
  return bits;
}

void LoadMessage(MsgBase& a, Message* m, bool withText) {
  a.LoadHeader();
  m->number = a.MsgNumber();
  m->fromName = a.FromName();
  m->toName = a.ToName();
  m->subject = a.Subject();
  m->dateText = a.DateText();
  m->timeText = a.TimeText();
  a.OrigAddr(m->orig);
  a.DestAddr(m->dest);
  m->attrs = AttrsOf(a);
  m->cost = a.Cost();
  m->replyTo = a.ReplyTo();
  m->seeAlso = a.SeeAlso();
  m->nextSeeAlso = a.NextSeeAlso();
  m->text.clear();
  if (!withText) return;
  a.LoadText();
  for (;;) {
    const char c = a.NextChar();
    if (a.AtTextEnd()) break;
    m->text.push_back(c);
  }
}

// The text has a control line of the kind `word` ("\x01FMPT 3").
bool HasControlLine(const std::string& text, const char* word) {
  const std::string line = std::string("\x01") + word + " ";
  if (text.compare(0, line.size(), line) == 0) return true;
  return text.find("\r" + line) != std::string::npos;
}

// The bytes of a JAM header's subfields (each 8 bytes and its data).
constexpr std::size_t kJamSubfieldRoom = 3999;
constexpr std::size_t kJamSubfieldHead = 8;

// INTL, FMPT and TOPT lines, which JAM drops.
bool IsAddrLine(const std::string& text, std::size_t at) {
  return text.compare(at, 5, "\x01INTL") == 0 ||
         text.compare(at, 5,
                      "\x01"
                      "FMPT") == 0 ||
         text.compare(at, 5, "\x01TOPT") == 0;
}

// The text into the draft (`a`; nullptr only counts), line by line as it
// stands. Control lines (code 1 first) ahead of the first other line go in
// as control lines, so that a format that keeps them apart from the text
// (Squish, JAM) does; later ones (a PATH line after the SEEN-BY lines)
// stay in the text where they stand, except in JAM, which keeps every
// control line apart as far as `room` bytes of subfields go: the rest stay
// in the text. Answers the number of control lines put into the text for
// want of room.
std::size_t PutMessageText(MsgBase* a, const std::string& text, bool allApart,
                           std::size_t room) {
  std::size_t start = 0;
  std::size_t used = 0;
  std::size_t overflow = 0;
  bool inText = false;
  while (start < text.size()) {
    std::size_t end = text.find('\r', start);
    const bool ended = end != std::string::npos;
    if (!ended) end = text.size();
    const std::size_t length = end - start;
    const bool control = text[start] == '\x01';
    bool apart = control && (!inText || allApart);
    if (apart && room != SIZE_MAX && !IsAddrLine(text, start)) {
      used += length - 1 + kJamSubfieldHead;
      if (used > room) {
        apart = false;
        ++overflow;
      }
    }
    if (!control) inText = true;
    if (a != nullptr && apart) {
      a->PutKludgeLine(text.substr(start, length));
    } else if (a != nullptr) {
      a->PutText(text.substr(start, length + (ended ? 1 : 0)));
    }
    start = end + 1;
  }
  return overflow;
}

// JAM keeps SEEN-BY and PATH lines in subfields and gives them ahead of the
// text as control lines ("\x01SEEN-BY: 200/100"); every other format has
// them at the text's end, behind the origin line, SEEN-BY without the code
// 1, where they go again.
std::string SeenByAndPathAtTheEnd(const std::string& text) {
  std::string head, moved;
  std::size_t start = 0;
  while (start < text.size() && text[start] == '\x01') {
    std::size_t end = text.find('\r', start);
    if (end == std::string::npos) end = text.size() - 1;
    const std::string line = text.substr(start, end - start + 1);
    if (line.compare(0, 8, "\x01SEEN-BY") == 0) {
      moved += line.substr(1);
    } else if (line.compare(0, 5, "\x01PATH") == 0) {
      moved += line;
    } else {
      head += line;
    }
    start = end + 1;
  }
  if (moved.empty()) return text;
  std::string out = head + text.substr(start);
  if (!out.empty() && out.back() != '\r') out += '\r';
  if (moved.back() != '\r') moved += '\r';
  return out + moved;
}

class Copier {
 public:
  explicit Copier(const Options& o) : opt_(o) {}
  int Run();

 private:
  bool OpenSource();
  int PrepareTarget();
  // The source message after the one the target's last messages copy, 0
  // when none is found.
  std::int32_t ResumePoint();
  // What `m` loses in the target; each loss named in `losses`.
  void Check(const Message& m, std::vector<std::string>* losses,
             std::string* text) const;
  Status Save(const Message& m, const std::string& text, std::int32_t* number);
  std::int32_t FindSaved(const Message& m);
  // The bytes of subfields left for control lines in a JAM target (beside
  // the names, the subject and the addresses); unlimited elsewhere.
  std::size_t ControlRoom(const Message& m) const;
  void FixLinks();
  void Progress(bool last);
  void Say(const char* fmt, const std::string& a, const std::string& b = "",
           const std::string& c = "");
  std::string GoOnHint(std::int32_t from) const;

  Options opt_;
  MsgBaseHandle src_, dst_;
  const Capacity* cap_ = nullptr;
  const Capacity* srcCap_ = nullptr;
  bool tty_ = false;
  std::unordered_map<std::int32_t, std::int32_t> map_;
  struct Pending {
    std::int32_t number;
    std::int32_t replyTo, seeAlso, nextSeeAlso;
  };
  std::vector<Pending> pending_;
  std::int32_t total_ = 0;
  std::int32_t done_ = 0;
  std::int32_t copied_ = 0;
  std::int32_t lossy_ = 0;
  std::int32_t refused_ = 0;
  std::int32_t links_ = 0;
  std::int32_t lastCopied_ = 0;  // source number
  std::int32_t lastTarget_ = 0;  // the target's number of the last save
};

void Copier::Say(const char* fmt, const std::string& a, const std::string& b,
                 const std::string& c) {
  if (tty_) std::fputs("\r\033[K", stderr);
  std::fprintf(stderr, fmt, a.c_str(), b.c_str(), c.c_str());
}

std::string Copier::GoOnHint(std::int32_t from) const {
  return "kelmar-copy --append --from " + std::to_string(from) + " " +
         opt_.source + " " + opt_.target;
}

bool Copier::OpenSource() {
  if (!kelmar::msgbase::CreateMsgBase(src_, opt_.source)) {
    Say("kelmar-copy: %s: unknown area type.\n", opt_.source);
    return false;
  }
  // Reading never makes a file: a missing area is not opened (opening a
  // Hudson or Ezycom base would create it).
  srcCap_ = CapacityOf(kelmar::msgbase::FormatOf(opt_.source)->letter);
  if (!src_->AreaExists()) {
    Say("kelmar-copy: %s: no %s there.\n", opt_.source,
        kelmar::msgbase::FormatOf(opt_.source)->missingWhat);
    return false;
  }
  if (src_->OpenArea() != kOk) {
    Say("kelmar-copy: %s: cannot open: %s.\n", opt_.source,
        src_->LastFailure().Text());
    return false;
  }
  return true;
}

int Copier::PrepareTarget() {
  if (!kelmar::msgbase::CreateMsgBase(dst_, opt_.target)) {
    Say("kelmar-copy: %s: unknown area type.\n", opt_.target);
    return kExitUsage;
  }
  const AreaFormat* format = kelmar::msgbase::FormatOf(opt_.target);
  cap_ = CapacityOf(format->letter);
  const kelmar::msgbase::BoardField board =
      kelmar::msgbase::BoardFieldOf(opt_.target);
  if (board.digits > 0) {
    const std::string text = kelmar::msgbase::AreaTextOf(opt_.target);
    std::int32_t n = -1;
    if (text.size() < board.digits ||
        !ParseNumber(text.substr(0, board.digits).c_str(), &n) ||
        n < board.first || n > board.last) {
      Say("kelmar-copy: %s: the board is not one of %s.\n", opt_.target,
          std::to_string(board.first) + ".." + std::to_string(board.last));
      return kExitTarget;
    }
  }
  const bool exists = dst_->AreaExists();
  if (!exists && opt_.dryRun) return kExitOk;
  if (!exists) {
    if (format->prepareCreate != nullptr && !format->prepareCreate(*dst_)) {
      Say("kelmar-copy: %s: cannot make its directories.\n", opt_.target);
      return kExitTarget;
    }
    if (dst_->CreateArea(0, 0) != kOk) {
      Say("kelmar-copy: %s: cannot create: %s.\n", opt_.target,
          dst_->LastFailure().Text());
      return kExitTarget;
    }
  }
  if (dst_->OpenArea() != kOk) {
    Say("kelmar-copy: %s: cannot open: %s.\n", opt_.target,
        dst_->LastFailure().Text());
    dst_.reset();
    return kExitTarget;
  }
  const std::int32_t held = dst_->MessageCount();
  if (held > 0 && !opt_.append) {
    Say("kelmar-copy: %s already holds %s messages; nothing copied.\n",
        opt_.target, std::to_string(held));
    const std::int32_t from = ResumePoint();
    if (from > 0) {
      Say("kelmar-copy: they copy %s before its message %s; to go on:\n",
          opt_.source, std::to_string(from));
      Say("  %s\n", GoOnHint(from));
    } else {
      Say("kelmar-copy: %s to copy into it all the same.\n", "--append");
    }
    return kExitTarget;
  }
  return kExitOk;
}

std::int32_t Copier::ResumePoint() {
  // The target's last two messages, matched with two messages in a row of
  // the source.
  std::vector<Message> tail;
  dst_->GoFirst(0);
  Message m;
  while (dst_->IsFound()) {
    LoadMessage(*dst_, &m, false);
    if (!dst_->IsDeleted()) {
      tail.push_back(m);
      if (tail.size() > 2) tail.erase(tail.begin());
    }
    dst_->GoNext();
  }
  if (tail.empty()) return 0;
  auto same = [this](const Message& s, const Message& t) {
    return s.fromName.substr(0, cap_->nameWidth) == t.fromName &&
           s.toName.substr(0, cap_->nameWidth) == t.toName &&
           s.subject.substr(0, cap_->subjectWidth) == t.subject &&
           s.dateText == t.dateText &&
           s.timeText.substr(0, 5) == t.timeText.substr(0, 5);
  };
  Message prev;
  bool havePrev = false;
  bool matched = false;
  src_->GoFirst(0);
  while (src_->IsFound()) {
    LoadMessage(*src_, &m, false);
    if (!src_->IsDeleted()) {
      if (matched) return m.number;
      if (same(m, tail.back()) &&
          (tail.size() < 2 || (havePrev && same(prev, tail.front())))) {
        matched = true;
      }
      prev = m;
      havePrev = true;
    }
    src_->GoNext();
  }
  return matched ? src_->HighestNumber() + 1 : 0;
}

void Copier::Check(const Message& m, std::vector<std::string>* losses,
                   std::string* text) const {
  auto width = [losses](const std::string& v, std::size_t w, const char* what) {
    if (v.size() > w) {
      losses->push_back(std::string(what) + " longer than " +
                        std::to_string(w) + " characters");
    }
  };
  width(m.fromName, cap_->nameWidth, "sender's name");
  width(m.toName, cap_->nameWidth, "recipient's name");
  width(m.subject, cap_->subjectWidth, "subject");
  for (std::size_t i = 0; i < sizeof kAttrNames / sizeof kAttrNames[0]; ++i) {
    const std::uint16_t bit = static_cast<std::uint16_t>(1u << i);
    if ((m.attrs & bit) != 0 && (cap_->attrs & bit) == 0) {
      losses->push_back(std::string("no attribute '") + kAttrNames[i] + "'");
    }
  }
  if (m.cost != 0 && !cap_->storesCost) losses->push_back("no cost");
  auto link = [this, losses](std::int32_t n, const char* what) {
    if (n == 0) return;
    auto it = map_.find(n);
    if (it != map_.end() && it->second > cap_->maxLink) {
      losses->push_back(std::string(what) + " beyond message " +
                        std::to_string(cap_->maxLink));
    }
  };
  link(m.replyTo, "reply link");
  link(m.seeAlso, "link to a reply");
  if (m.nextSeeAlso != 0 && !cap_->storesNextSeeAlso) {
    losses->push_back("no link to the next reply");
  }
  *text = srcCap_->letter == 'J' ? SeenByAndPathAtTheEnd(m.text) : m.text;
  const std::size_t overflow =
      PutMessageText(nullptr, *text, cap_->letter == 'J', ControlRoom(m));
  if (overflow > 0) {
    losses->push_back(std::to_string(overflow) +
                      " control lines beyond the room of a JAM header, kept "
                      "in the text");
  }
}

std::size_t Copier::ControlRoom(const Message& m) const {
  if (cap_->letter != 'J') return SIZE_MAX;
  constexpr std::size_t kAddrText = 23;  // "65535:65535/65535.65535"
  const std::size_t fixed =
      5 * kJamSubfieldHead + std::min(m.fromName.size(), cap_->nameWidth) +
      std::min(m.toName.size(), cap_->nameWidth) +
      std::min(m.subject.size(), cap_->subjectWidth) + 2 * kAddrText;
  return fixed >= kJamSubfieldRoom ? 0 : kJamSubfieldRoom - fixed;
}

Status Copier::Save(const Message& m, const std::string& text,
                    std::int32_t* number) {
  MsgBase& a = *dst_;
  a.BeginNewMessage();
  a.SetFromName(m.fromName);
  a.SetToName(m.toName);
  a.SetSubject(m.subject);
  // Hudson and *.MSG keep points (*.MSG zones too) in control lines of
  // the text, which their setters write from the addresses. A text that
  // has such lines already keeps them where they stand, and the setters
  // are given what the header itself holds, so that no line comes twice.
  FidoAddr orig = m.orig;
  FidoAddr dest = m.dest;
  // From Hudson or *.MSG the lines stand in the text already, as the
  // source has them (its zones and points read from them, or defaults).
  if (cap_->addrLines) {
    if (srcCap_->addrLines || HasControlLine(text, "FMPT")) orig.point = 0;
    if (srcCap_->addrLines || HasControlLine(text, "TOPT")) dest.point = 0;
    if (cap_->letter == 'F' &&
        (srcCap_->letter == 'F' || HasControlLine(text, "INTL"))) {
      orig.zone = dest.zone = 0;
    }
  }
  a.SetOrigAddr(orig);
  a.SetDestAddr(dest);
  a.SetDateText(m.dateText);
  a.SetTimeText(m.timeText);
  a.SetCost(m.cost);
  auto mapped = [this](std::int32_t n) {
    auto it = map_.find(n);
    return it == map_.end() ? 0 : it->second;
  };
  a.SetReplyTo(mapped(m.replyTo));
  a.SetSeeAlso(mapped(m.seeAlso));
  a.SetNextSeeAlso(mapped(m.nextSeeAlso));
  a.SetLocalFlag((m.attrs & AttrBit(Attr::kLocal)) != 0);
  a.SetReceivedFlag((m.attrs & AttrBit(Attr::kReceived)) != 0);
  a.SetPrivateFlag((m.attrs & AttrBit(Attr::kPrivate)) != 0);
  a.SetCrashFlag((m.attrs & AttrBit(Attr::kCrash)) != 0);
  a.SetKillSentFlag((m.attrs & AttrBit(Attr::kKillSent)) != 0);
  a.SetSentFlag((m.attrs & AttrBit(Attr::kSent)) != 0);
  a.SetFileAttachFlag((m.attrs & AttrBit(Attr::kFileAttach)) != 0);
  a.SetReceiptReqFlag((m.attrs & AttrBit(Attr::kReceiptReq)) != 0);
  a.SetAuditReqFlag((m.attrs & AttrBit(Attr::kAuditReq)) != 0);
  a.SetIsReceiptFlag((m.attrs & AttrBit(Attr::kIsReceipt)) != 0);
  a.SetFileReqFlag((m.attrs & AttrBit(Attr::kFileReq)) != 0);
  PutMessageText(&a, text, cap_->letter == 'J', ControlRoom(m));
  // SaveMessage takes the update lock itself and gives it back with the
  // format's counters written, so that a copy killed between two saves
  // leaves nothing pending; a tosser saving meanwhile waits for it.
  // For the tests: the Nth save fails as a refused lock would.
  static const char* failAt = std::getenv("KELMAR_COPY_TEST_FAIL_AT");
  if (failAt != nullptr && std::atoi(failAt) == copied_ + 1) {
    a.BeginNewMessage();
    return kelmar::kAccessDenied;
  }
  const Status saved = a.SaveMessage();
  if (saved != kOk) return saved;
  // For the tests: a signal right after the Nth save ("17" kills, "17t"
  // terminates).
  static const char* signalAt = std::getenv("KELMAR_COPY_TEST_SIGNAL_AT");
  if (signalAt != nullptr && std::atoi(signalAt) == copied_ + 1) {
    std::raise(std::strchr(signalAt, 't') != nullptr ? SIGTERM : SIGKILL);
  }
  *number = FindSaved(m);
  return kOk;
}

std::int32_t Copier::FindSaved(const Message& m) {
  // The first message after the previous save that has this message's
  // names and subject: the one just saved, whatever another program saved
  // beside it (a Hudson tosser into other boards of the base among them).
  MsgBase& a = *dst_;
  for (a.GoFirst(lastTarget_ + 1); a.IsFound(); a.GoNext()) {
    a.LoadHeader();
    if (a.MsgNumber() > lastTarget_ &&
        a.FromName() == m.fromName.substr(0, cap_->nameWidth) &&
        a.ToName() == m.toName.substr(0, cap_->nameWidth) &&
        a.Subject() == m.subject.substr(0, cap_->subjectWidth)) {
      lastTarget_ = a.MsgNumber();
      return lastTarget_;
    }
  }
  lastTarget_ = a.HighestNumber();
  return lastTarget_;
}

// Links to messages copied later than the message itself, once their
// numbers in the target are known.
void Copier::FixLinks() {
  auto mapped = [this](std::int32_t n) {
    auto it = map_.find(n);
    return it == map_.end() ? 0 : it->second;
  };
  MsgBase& a = *dst_;
  for (const Pending& p : pending_) {
    if (gStop) return;
    a.GoFirst(p.number);
    if (!a.IsFound()) continue;
    a.LoadHeader();
    if (a.MsgNumber() != p.number) continue;
    bool changed = false;
    auto set = [&](std::int32_t src, std::int32_t have, auto setter) {
      const std::int32_t n = mapped(src);
      if (src != 0 && n != 0 && n != have && n <= cap_->maxLink) {
        (a.*setter)(n);
        changed = true;
      }
    };
    set(p.replyTo, a.ReplyTo(), &MsgBase::SetReplyTo);
    set(p.seeAlso, a.SeeAlso(), &MsgBase::SetSeeAlso);
    if (cap_->storesNextSeeAlso) {
      set(p.nextSeeAlso, a.NextSeeAlso(), &MsgBase::SetNextSeeAlso);
    }
    if (changed) a.RewriteHeader();
  }
}

void Copier::Progress(bool last) {
  if (!tty_ || opt_.quiet) return;
  if (!last && done_ % 25 != 0) return;
  std::fprintf(stderr, "\r\033[KCopying %s: message %d of %d",
               opt_.source.c_str(), done_, total_);
  if (last) std::fputc('\n', stderr);
}

int Copier::Run() {
  tty_ = isatty(2) == 1;
  if (!OpenSource()) return kExitSource;
  const int prepared = PrepareTarget();
  if (prepared != kExitOk) return prepared;
  total_ = src_->MessageCount();
  if (dst_) lastTarget_ = dst_->HighestNumber();

  Message m;
  std::string text;
  std::vector<std::string> losses;
  int exitCode = kExitOk;
  src_->GoFirst(opt_.from);
  while (src_->IsFound() && !gStop) {
    LoadMessage(*src_, &m, true);
    const bool deleted = src_->IsDeleted();
    ++done_;
    Progress(false);
    if (deleted) {
      src_->GoNext();
      continue;
    }
    losses.clear();
    Check(m, &losses, &text);
    for (std::int32_t link : {m.replyTo, m.seeAlso, m.nextSeeAlso}) {
      if (link != 0 && link < m.number && map_.count(link) == 0) ++links_;
    }
    const std::string number = std::to_string(m.number);
    for (const std::string& loss : losses) {
      Say("kelmar-copy: message %s: %s%s.\n", number,
          opt_.strict ? "not copied: " : "", loss);
    }
    if (!losses.empty()) {
      ++lossy_;
      if (opt_.strict) {
        ++refused_;
        exitCode = kExitRefused;
        src_->GoNext();
        continue;
      }
    }
    if (!opt_.dryRun) {
      std::int32_t target = 0;
      const Status saved = Save(m, text, &target);
      if (saved != kOk) {
        // Going on would leave a gap: the copy stops here.
        kelmar::Failure failure = dst_->LastFailure();
        if (failure.status != saved) {
          failure = kelmar::Failure{saved, kelmar::FileOperation::kNone, {}, 0};
        }
        Say("kelmar-copy: message %s not saved: %s.\n", number, failure.Text());
        Say("kelmar-copy: %s messages copied; to go on:\n  %s\n",
            std::to_string(copied_), GoOnHint(m.number));
        exitCode = kExitTarget;
        break;
      }
      map_[m.number] = target;
      if (m.replyTo > m.number || m.seeAlso > m.number ||
          m.nextSeeAlso > m.number ||
          (m.replyTo != 0 && map_.count(m.replyTo) == 0)) {
        pending_.push_back({target, m.replyTo, m.seeAlso, m.nextSeeAlso});
      }
    }
    ++copied_;
    lastCopied_ = m.number;
    src_->GoNext();
  }
  Progress(true);
  if (!opt_.dryRun && !gStop && exitCode != kExitTarget) FixLinks();

  const char* verb = opt_.dryRun ? "would copy" : "copied";
  if (gStop) {
    std::int32_t next = lastCopied_ + 1;
    if (src_->IsFound()) {
      src_->LoadHeader();
      next = src_->MsgNumber();
    }
    Say("kelmar-copy: interrupted; %s holds whole messages only.\n",
        opt_.target);
    Say("kelmar-copy: %s messages copied; to go on:\n  %s\n",
        std::to_string(copied_), GoOnHint(lastCopied_ == 0 ? opt_.from : next));
    exitCode = kExitInterrupted;
  } else if (exitCode == kExitTarget) {
    // Said above.
  } else if (!opt_.quiet &&
             (tty_ || isatty(1) == 1 || lossy_ > 0 || refused_ > 0)) {
    std::printf(
        "%s -> %s: %s %d messages; %d not held whole by the target, %d "
        "refused",
        opt_.source.c_str(), opt_.target.c_str(), verb, copied_, lossy_,
        refused_);
    if (links_ > 0) std::printf(", %d links to messages not copied", links_);
    std::printf(".\n");
  }
  if (dst_ && !kelmar::msgbase::CloseMsgArea(dst_) && exitCode == kExitOk) {
    exitCode = kExitTarget;
  }
  kelmar::msgbase::CloseMsgArea(src_);
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  std::vector<std::string> areas;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--append") {
      opt.append = true;
    } else if (arg == "--strict") {
      opt.strict = true;
    } else if (arg == "--dry-run") {
      opt.dryRun = true;
    } else if (arg == "--quiet") {
      opt.quiet = true;
    } else if (arg == "--help") {
      Usage(stdout);
      return kExitOk;
    } else if (arg == "--from") {
      if (i + 1 >= argc || !ParseNumber(argv[i + 1], &opt.from)) {
        Usage(stderr);
        return kExitUsage;
      }
      ++i;
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "kelmar-copy: unknown option %s\n", arg.c_str());
      Usage(stderr);
      return kExitUsage;
    } else {
      areas.push_back(arg);
    }
  }
  if (areas.size() != 2) {
    Usage(stderr);
    return kExitUsage;
  }
  opt.source = areas[0];
  opt.target = areas[1];
  if (kelmar::msgbase::FormatOf(opt.source) == nullptr ||
      kelmar::msgbase::AreaTextOf(opt.source).empty()) {
    std::fprintf(stderr, "kelmar-copy: %s: unknown area type.\n",
                 opt.source.c_str());
    return kExitUsage;
  }
  if (kelmar::msgbase::FormatOf(opt.target) == nullptr ||
      kelmar::msgbase::AreaTextOf(opt.target).empty()) {
    std::fprintf(stderr, "kelmar-copy: %s: unknown area type.\n",
                 opt.target.c_str());
    return kExitUsage;
  }
  if (opt.source == opt.target) {
    std::fprintf(stderr,
                 "kelmar-copy: the source and the target are one "
                 "area.\n");
    return kExitUsage;
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  Copier copier(opt);
  return copier.Run();
}
