// The one interface through which the report, the tools and the tests reach
// a message area, whatever its storage format. Operations stand in their
// fixed order. Failures are statuses or Booleans; nothing is thrown.
//
// Life of an object: made by the factory (area_factory.h), given its area by
// SetArea, opened by OpenArea, used, closed by CloseArea, destroyed. Between
// OpenArea and CloseArea it has
//   - a current message, set by GoFirst, GoNext, GoPrior, SetMsgPosition and
//     the addressed-to scan;
//   - a loaded message: the header read by LoadHeader, and its text, read by
//     LoadText, with a text position;
//   - at times a draft: the message being built, from BeginNewMessage until
//     SaveMessage.
//
// The draft and the loaded message are kept apart. A LoadHeader or LoadText
// between BeginNewMessage and SaveMessage (a caller quoting the original of
// a reply) never changes the draft, and SaveMessage never writes into the
// loaded message. While a draft is open the setters build the draft;
// otherwise they change the loaded message, and RewriteHeader stores the
// change. The getters always describe the loaded message. Both are one
// MsgHeader value each (msg_header.h), held here for every format: the
// getters and setters are written once over them, and a backend fills the
// loaded value when it loads and encodes the draft when it saves.
//
// Reading model: after LoadText, NextChar delivers the text's characters up
// to its end; the NextChar that finds nothing left returns 0 and makes
// AtTextEnd true. ReadLine (shared) builds display lines on top of that.
//
// Statuses: LastStatus() tells the outcome of the last operation that can
// fail (the ones that touch files or the lock, and the setters on a loaded
// message): 0 when it succeeded. The getters of the loaded message leave it
// as it was. Operations that also return a Status return the same number.
//
// Locks: a changing operation (SaveMessage, RewriteHeader, DeleteMessage,
// SetLastRead) runs under the area's update lock. When the caller does not
// hold it, the operation takes it itself and gives it back before it
// returns; when the caller holds it, the operation joins it and the format's
// counters are written back by the caller's outermost UnlockArea. A changing
// operation that cannot get the lock writes nothing and fails with
// kAccessDenied. Reading takes no lock: a reader sees a message once it is
// stored whole. Two formats have no update lock (LockArea answers false
// with kNoUpdateLock): *.MSG, whose writers are kept apart by unique
// temporary names and renames that never replace, and Ezycom, whose saves
// hold the base's semaphore file EZYMSG.NOW while they write (and wait
// while another program holds it) and lock the board's word of
// MSGCOUNT.BBS while they count, as the Ezycom programs on Linux do. An
// object destroyed
// while it holds the lock writes back what the lock holds pending and
// releases it, as CloseArea does.
//
// Statuses mean one thing in the whole library: a format's own codes lie
// in a range of its own (kelmar/fileio/status.h), and StatusText turns any
// status into a short text. LastFailure adds what failed: the file
// operation, the file and the system's error number, kept in the object
// (so that objects in different threads each tell their own).
//
// Threads: one object is used by one thread at a time. Objects in different
// threads share nothing, so two areas (or the same one) can be read in two
// threads at once. Objects on the same area, in different threads of one
// process or in different processes, exclude each other through the format's
// locks only (byte-range locks of the open file, which two objects of one
// process hold apart as two processes do).
//
// Where formats differ: reply links and last-read records are 16-bit in
// *.MSG, Hudson and Ezycom; Ezycom walks stop on deleted messages (IsDeleted
// tells them), the others never visit one; MsgNumber of JAM and Hudson comes
// from the loaded header. What each format keeps is described by its
// conformance traits (src/testing/msg_base_conformance.h).
#ifndef KELMAR_MSGBASE_MSG_BASE_H_
#define KELMAR_MSGBASE_MSG_BASE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kelmar/fileio/failure.h"
#include "kelmar/fileio/status.h"
#include "kelmar/msgbase/msg_header.h"
#include "kelmar/util/dates.h"
#include "kelmar/util/fido_addr.h"

namespace kelmar::msgbase {

using util::FidoAddr;

// The widest line ReadLine builds; wider requests work as this width.
inline constexpr std::uint16_t kMaxLineWidth = 255;

// One line of several read at once (ReadLineViews): its characters, and
// whether it did not end at a carriage return (what LastLineWrapped tells
// after its read). Nothing is set by default, so that an array of them to
// be filled costs nothing.
struct TextLine {
  const char* chars;
  std::size_t length;
  bool wrapped;
  std::string_view text() const { return {chars, length}; }
};

class MsgBase {
 public:
  MsgBase() = default;
  MsgBase(const MsgBase&) = delete;
  MsgBase& operator=(const MsgBase&) = delete;
  // Releases everything the backend holds (what Destroy does in the
  // format's tradition); an open area is not closed implicitly beyond
  // releasing its files.
  virtual ~MsgBase() = default;

  // Stores the board number and/or path of the area text (the area string
  // after its type letter). Opens nothing.
  virtual void SetArea(const std::string& areaText) = 0;
  // REQUIRES: SetArea. Opens the area; 0, or why not (LastStatus the same).
  // A missing area is not created, except a Hudson or Ezycom base, which is
  // created empty. Files that refuse write access are opened for reading:
  // walks and loads work, changes fail with a status.
  virtual Status OpenArea() = 0;
  // Closes the area's files. Called while locked, it first writes back what
  // the lock holds pending (as the outermost UnlockArea would) and releases
  // the lock, whatever the lock count. 0, or the first failure.
  virtual Status CloseArea() = 0;
  // REQUIRES: SetArea. Makes an empty area, or leaves an existing one as it
  // is (its messages keep their numbers); 0 when the area exists afterwards,
  // also an existing one that the caller may only read.
  virtual Status CreateArea(std::uint16_t maxMessages,
                            std::uint16_t keepDays) = 0;
  virtual bool AreaExists() = 0;
  // The update lock, nested by a count. Each LockArea raises the count and
  // is matched by exactly one UnlockArea, whatever it returned. The
  // outermost LockArea (count 0 to 1) takes the lock, with paced retries
  // while another object or program holds it, and reads the format's
  // counters afresh. True while the lock is really held; false when it could
  // not be had (LastStatus: why, kLockViolation when another holds it), and
  // a nested LockArea after a failed outer one is false too.
  // A format without an update lock answers false with LastStatus()
  // kNoUpdateLock: nothing failed, there is nothing to take.
  virtual bool LockArea() {
    lastStatus_ = kNoUpdateLock;
    return false;
  }
  // Lowers the count. An inner UnlockArea only counts and answers true. The
  // outermost one writes the pending counters back and releases the lock;
  // true when both succeeded. False when no lock was held (count already 0,
  // or the outer LockArea failed) or the write-back or release failed
  // (LastStatus: which). Without an update lock: false, kNoUpdateLock.
  virtual bool UnlockArea() {
    lastStatus_ = kNoUpdateLock;
    return false;
  }

  // Setters. While a draft is open (BeginNewMessage until SaveMessage) they
  // build the draft; otherwise they change the loaded message, which
  // RewriteHeader then stores (*.MSG writes each change into the message
  // file at once; LastStatus after the setter or the RewriteHeader tells a
  // failed write). Names and subjects are cut to the format's field widths.
  // A flag the format does not store is ignored; its getter answers false.
  virtual void SetDestAddr(const FidoAddr& addr);
  virtual void SetOrigAddr(const FidoAddr& addr);
  virtual void SetFromName(const std::string& name);
  virtual void SetToName(const std::string& name);
  virtual void SetSubject(const std::string& subject);
  virtual void SetCost(std::uint16_t cost);
  // Links to other messages by number; 0 = none. A number the format
  // cannot store (above 65535 in a 16-bit field) is stored as 0.
  virtual void SetReplyTo(std::int32_t number);
  virtual void SetSeeAlso(std::int32_t number);
  // A draft without these is dated by SaveMessage with the current time.
  virtual void SetDateText(const std::string& date);  // "MM-DD-YY"
  virtual void SetTimeText(const std::string& time);  // "HH:MM"
  virtual void SetLocalFlag(bool on) { SetAttr(Attr::kLocal, on); }
  virtual void SetReceivedFlag(bool on) { SetAttr(Attr::kReceived, on); }
  virtual void SetPrivateFlag(bool on) { SetAttr(Attr::kPrivate, on); }
  virtual void SetCrashFlag(bool on) { SetAttr(Attr::kCrash, on); }
  virtual void SetKillSentFlag(bool on) { SetAttr(Attr::kKillSent, on); }
  virtual void SetSentFlag(bool on) { SetAttr(Attr::kSent, on); }
  virtual void SetFileAttachFlag(bool on) { SetAttr(Attr::kFileAttach, on); }
  virtual void SetReceiptReqFlag(bool on) { SetAttr(Attr::kReceiptReq, on); }
  virtual void SetAuditReqFlag(bool on) { SetAttr(Attr::kAuditReq, on); }
  virtual void SetIsReceiptFlag(bool on) { SetAttr(Attr::kIsReceipt, on); }
  virtual void SetFileReqFlag(bool on) { SetAttr(Attr::kFileReq, on); }
  // The draft's text. REQUIRES: an open draft.
  virtual void PutText(const std::string& text) = 0;
  virtual void PutChar(char c) = 0;
  // Appends the text and a carriage return.
  virtual void PutLine(const std::string& text) = 0;
  // Appends a control line (the caller includes its leading code 1).
  // Formats that keep control lines apart from the text store it there and
  // deliver it again, with its code 1, ahead of the text after LoadText.
  virtual void PutKludgeLine(const std::string& text) { PutLine(text); }
  // Stores the draft as a new message numbered above every message of the
  // area, taking the lock itself unless the caller holds it. 0 only when
  // the message is stored whole (a walk of any object then finds it). A
  // status when it is not, and then nothing of it is stored: the area's
  // messages are as before, never a stored message behind a failure status
  // (a caller that retries would store it twice). kAccessDenied, in every
  // format, when the lock cannot be had or the area refuses writing; a
  // format's own code where the format has one for the step that failed
  // (a text longer than the format can hold among them). The draft ends here
  // whatever the answer; a retry starts again with BeginNewMessage.
  virtual Status SaveMessage() = 0;

  // The loaded text.
  virtual char NextChar() = 0;
  virtual bool AtTextEnd() = 0;
  // The next line of the loaded text, word-wrapped to `maxWidth` (1..255),
  // as a view valid until the next read of the text or any other operation
  // on the loaded message: a caller that keeps a line copies it. Every
  // backend reads its lines with the one line reader of the library; its
  // format's differences are rules given to that reader. The shared
  // default reads through the reading model (TextRunAhead, NextChar), whose
  // positions must then count characters.
  virtual std::string_view ReadLineView(std::uint16_t maxWidth);
  // The next lines of the loaded text at once, as ReadLineView reads them
  // one after the other, into `lines`: as many as it holds, fewer where a
  // read finds the text's end, and maybe fewer where the backend's storage
  // of the text parts (then AtTextEnd is still false and the caller reads
  // on). The read that finds the end (AtTextEnd true after it) gives no
  // line, as a caller that stops when AtTextEnd turns true never looks at
  // the line of that read. Afterwards the text position, AtTextEnd and
  // LastLineWrapped are as those reads one by one leave them. The lines stay
  // valid together until the next read of the text or any other operation
  // on the loaded message. Returns the number of lines; 0 with AtTextEnd
  // false only for an empty `lines`. The shared default reads through
  // ReadLineView and copies each line.
  virtual std::size_t ReadLineViews(std::uint16_t maxWidth,
                                    std::span<TextLine> lines);
  // The same line, copied.
  virtual std::string ReadLine(std::uint16_t maxWidth);
  // ReadLine into `line` (replacing what it held), so that a caller reading
  // a whole text reuses one buffer.
  virtual void ReadLineInto(std::uint16_t maxWidth, std::string& line);
  // The next line that does not begin with code 1, or "" at the text's end.
  virtual std::string ReadNonKludgeLine(std::uint16_t maxWidth);
  virtual bool LastLineWrapped() { return lineWrapped; }

  // The loaded header (after LoadHeader). Getters never touch files and
  // leave LastStatus as it was.
  virtual std::string FromName() { return LoadedValue().fromName; }
  virtual std::string ToName() { return LoadedValue().toName; }
  virtual std::string Subject() { return LoadedValue().subject; }
  // The same without a copy: valid until the next LoadHeader, walk step or
  // setter, or until the object goes away.
  virtual std::string_view FromNameView() { return LoadedValue().fromName; }
  virtual std::string_view ToNameView() { return LoadedValue().toName; }
  virtual std::string_view SubjectView() { return LoadedValue().subject; }
  virtual std::uint16_t Cost() { return LoadedValue().cost; }
  virtual std::string DateText() {  // "MM-DD-YY"
    return LoadedValue().dateText;
  }
  // The same date as numbers, as util::ParseDateText reads DateText() (a
  // two-digit year by its pivot), without the copy of the text; a format
  // may keep them ready.
  virtual util::YmdDate DateNumbers() {
    return util::ParseDateText(DateText());
  }
  virtual std::string TimeText() {  // "HH:MM", some formats ":SS" more
    return LoadedValue().timeText;
  }
  // The same without a copy, valid as the name views are.
  virtual std::string_view TimeTextView() { return LoadedValue().timeText; }
  virtual std::int32_t ReplyTo() { return LoadedValue().replyTo; }
  virtual std::int32_t SeeAlso() { return LoadedValue().seeAlso; }
  virtual std::int32_t NextSeeAlso() { return LoadedValue().nextSeeAlso; }
  virtual void SetNextSeeAlso(std::int32_t number);
  // The number of the current message. JAM and Hudson answer from the
  // loaded header, so a portable caller asks after LoadHeader.
  virtual std::int32_t MsgNumber() { return loadedHeader_.number; }
  virtual void OrigAddr(FidoAddr& addr) {
    CompleteLoadedAddrs();
    addr = loadedHeader_.origAddr;
  }
  virtual void DestAddr(FidoAddr& addr) {
    CompleteLoadedAddrs();
    addr = loadedHeader_.destAddr;
  }
  virtual bool IsLocal() { return HasAttr(Attr::kLocal); }
  virtual bool IsCrash() { return HasAttr(Attr::kCrash); }
  virtual bool IsKillSent() { return HasAttr(Attr::kKillSent); }
  virtual bool IsSent() { return HasAttr(Attr::kSent); }
  virtual bool IsFileAttach() { return HasAttr(Attr::kFileAttach); }
  virtual bool IsReceiptReq() { return HasAttr(Attr::kReceiptReq); }
  virtual bool IsAuditReq() { return HasAttr(Attr::kAuditReq); }
  virtual bool IsReceipt() { return HasAttr(Attr::kIsReceipt); }
  virtual bool IsFileReq() { return HasAttr(Attr::kFileReq); }
  virtual bool IsReceived() { return HasAttr(Attr::kReceived); }
  virtual bool IsPrivate() { return HasAttr(Attr::kPrivate); }
  // The loaded message is marked deleted: only a format whose walks visit
  // deleted messages (Ezycom) loads one.
  virtual bool IsDeleted() { return HasAttr(Attr::kDeleted); }
  // False when no walk step can land on a message that IsDeleted would
  // tell (the format takes deleted messages out of its walk), so a caller
  // that only counts need not load each header to ask. True where deleted
  // messages stay in place or other programs may mark a deletion in the
  // header alone.
  virtual bool WalkMeetsDeleted() { return true; }
  // Between SetArea and OpenArea: the object may take over read-only state
  // of `other`, an open object on the same area, that its OpenArea would
  // otherwise read for itself (Squish shares the index in memory), so that
  // several objects walking one area in several threads hold it once. The
  // walk meets the same messages either way. `other` stays open until
  // OpenArea returns. Does nothing by default.
  virtual void AdoptWalkState(const MsgBase& /*other*/) {}
  virtual bool IsEchoed() { return HasAttr(Attr::kEchoed); }
  // A token for the current message: SetMsgPosition(MsgPosition()) on the
  // same object designates the same message again (IsFound true while it
  // exists, also after other objects deleted earlier messages), and the
  // walk goes on from there. Several formats use the message number, Squish
  // its unique id, so no arithmetic on it.
  virtual std::int32_t MsgPosition() = 0;
  virtual void SetMsgPosition(std::int32_t position) = 0;
  // Reads the current message's header afresh from the files (another
  // program may have changed it since any earlier load); the getters then
  // describe it. Without a current message: LastStatus kNoMessageLoaded and
  // the getters describe nothing useful. A damaged message loads as an
  // empty one with a status. Never changes an open draft.
  virtual void LoadHeader() = 0;
  // REQUIRES: LoadHeader. Prepares the loaded message's text: position at
  // its start, AtTextEnd false, lineWrapped false. Never changes an open
  // draft.
  virtual void LoadText() = 0;
  // Opens a fresh draft: every header field empty or zero, no flags, no
  // text, date and time unset. An earlier draft not saved is dropped.
  virtual void BeginNewMessage() = 0;

  // Walking. After each step IsFound tells whether the current message is
  // a message of the area.
  // Moves to the first message numbered `number` or more (any number below
  // the first message's, 0 included, gives the first); IsFound false when
  // there is none.
  virtual void GoFirst(std::int32_t number) = 0;
  // The next and the previous message in number order, skipping deleted
  // ones (Ezycom stops on them, IsDeleted tells). Running off either end
  // makes IsFound false; from there only GoFirst and SetMsgPosition give a
  // defined position again.
  virtual void GoNext() = 0;
  virtual void GoPrior() = 0;
  virtual bool IsFound() = 0;
  // The addressed-to scan: messages whose recipient equals `name1` or
  // `name2` without regard to case (names cut to 35 characters; each format
  // compares its own stored field) and that are not marked received, in
  // number order from the area's start. Each hit becomes the current
  // message (LoadHeader to read it). AddressedToFound is true while the
  // scan stands on a hit; once false it stays false until the next
  // FirstAddressedTo, whatever other programs save meanwhile.
  virtual void FirstAddressedTo(const std::string& name1,
                                const std::string& name2) = 0;
  virtual void NextAddressedTo() = 0;
  virtual bool AddressedToFound() = 0;
  // The highest message number in use. Hudson (whole base) and Squish
  // answer from the counters read at OpenArea and the last LockArea, the
  // others from the files as they stand. On an empty area: the number just
  // below the first one a save gives (0 for a new area of most formats; JAM
  // answers its base number - 1; *.MSG answers 1, its first message being
  // 2.msg).
  virtual std::int32_t HighestNumber() = 0;
  virtual void SetMailKind(std::uint8_t kind) = 0;
  virtual std::uint16_t AreaNumber() = 0;

  // Upkeep.
  // REQUIRES: a loaded message (else LastStatus kNoMessageLoaded). Stores
  // what the setters changed in the loaded message since LoadHeader, under
  // the lock (taken unless the caller holds it), over the header as the
  // files hold it then: fields nobody changed here keep what other programs
  // wrote. Nothing is written when the lock cannot be had (kAccessDenied) or
  // the message is gone; LastStatus says so.
  virtual void RewriteHeader() = 0;
  // REQUIRES: a current message (else LastStatus kNoMessageLoaded). Marks it
  // deleted, under the lock as RewriteHeader. Walks then pass it by (Ezycom
  // stops on it with IsDeleted true) and MessageCount falls by one (Ezycom,
  // which counts header records, excepted).
  virtual void DeleteMessage() = 0;
  virtual void SetEchoedFlag(bool on) { SetAttr(Attr::kEchoed, on); }
  // The number of messages in the area, read afresh or from the counters
  // read at OpenArea and the last LockArea, as the format keeps them. 0 on
  // an empty area. What each format counts: JAM the info block's count of
  // messages not deleted; Squish the base header's count; Hudson the
  // board's count in MSGINFO.BBS (not the whole base's); Ezycom the board's
  // header records, deleted ones included; *.MSG the message files.
  virtual std::int32_t MessageCount() = 0;
  // The last-read number stored for a user; 0 for a user without one.
  virtual std::int32_t LastRead(std::int32_t userRecord) = 0;
  // Stores a user's last-read number, adding the user's record when there
  // is none, under the lock where the format has one (taken unless the
  // caller holds it). A number the format cannot store: LastStatus
  // kNumberOutOfRange and nothing stored.
  virtual void SetLastRead(std::int32_t userRecord, std::int32_t number) = 0;
  virtual std::int32_t DisplayNumber() { return MsgNumber(); }
  virtual std::int32_t TextPosition() = 0;
  virtual void SetTextPosition(std::int32_t position) = 0;

  // The status of the last operation that can fail: 0 when it succeeded,
  // else why not. The operations that return nothing (RewriteHeader,
  // DeleteMessage, SetLastRead, the setters on a loaded message) report
  // only here; operations that return a Status or a Boolean set it too.
  virtual Status LastStatus() { return lastStatus_; }
  // What failed in the last operation that can fail: its status is
  // LastStatus() (0 when it succeeded). Where a file operation of this
  // object failed behind that status (with it, or with another that the
  // object answers as a status of its own: a Hudson base that could not be
  // checked under its lock is damaged), also the operation, the file's path
  // and the system's error number; where the format found a file wanting
  // (another program's semaphore that stays, a file missing from an area
  // the caller may only read), the file alone; else the status alone (a
  // format's own finding: a damaged header, say). Text() words it.
  virtual Failure LastFailure();

  // True when `path` names one of the files of this area (after SetArea),
  // existing or not, whatever its case where the format matches names
  // without regard to case: a program that writes a file of its own (the
  // report) refuses such a path instead of destroying the area.
  virtual bool IsAreaFile(const std::string& /*path*/) { return false; }

 protected:
  // A backend gives what its format's header keeps.
  explicit MsgBase(const HeaderTraits& traits) : headerTraits_(traits) {}

  // The header fields a setter changes, as bits of changedFields_.
  enum class HeaderField : std::uint8_t {
    kFrom,
    kTo,
    kSubject,
    kDest,
    kOrig,
    kDate,
    kTime,
    kCost,
    kReplyTo,
    kSeeAlso,
    kNextSeeAlso,
    kAttrs,
  };
  static constexpr std::uint16_t FieldBit(HeaderField f) {
    return static_cast<std::uint16_t>(1u << static_cast<unsigned>(f));
  }
  bool FieldChanged(HeaderField f) const {
    return (changedFields_ & FieldBit(f)) != 0;
  }

  // Hooks of the setters. BeginChange, before a setter changes the draft
  // or the loaded message: a backend sets its status (kNoMessageLoaded when
  // nothing is loaded) and completes what it decodes only when asked; false
  // when the setter is to change nothing. AfterChange, after a setter
  // changed the draft or the loaded message (also when the value stayed the
  // same): a format that stores each change at once (*.MSG writes it into
  // the message file), or keeps a field in another form, does so.
  virtual bool BeginChange() { return true; }
  virtual void AfterChange(HeaderField /*field*/) {}
  // Before a getter hands out the loaded addresses: a backend that decodes
  // them only when asked does it here.
  virtual void CompleteLoadedAddrs() {}
  // The loaded value, with what a backend decodes only when asked: it sets
  // loadedPending_ when it loads, and DecodePending fills in the rest (the
  // names, subject, date and time; with *.MSG the numbers and attributes
  // too) before the first getter or setter that needs it. A walk that only
  // counts, or asks IsDeleted, so never pays for them.
  virtual void DecodePending() {}
  const MsgHeader& LoadedValue() {
    if (loadedPending_) {
      loadedPending_ = false;
      DecodePending();
    }
    return loadedHeader_;
  }
  // A setter stored something else than it was given (a link number the
  // format cannot hold): the status it answers.
  virtual void RefuseSetter(Status why) { lastStatus_ = why; }

  bool HasAttr(Attr a) { return LoadedValue().attrs.Has(a); }
  // Sets or clears an attribute the format stores; others are ignored.
  void SetAttr(Attr a, bool on);
  template <typename T>
  void ChangeField(T MsgHeader::*field, T value, HeaderField which);
  void SetLink(std::int32_t MsgHeader::*field, std::int32_t number,
               HeaderField which);

  // The loaded message and the draft; drafting_ while a draft is open
  // (the backend's BeginNewMessage and SaveMessage set it). changedFields_
  // tells what the setters changed in the loaded message since it was
  // loaded (the backend clears it when it loads or stores the header).
  const HeaderTraits headerTraits_{};
  MsgHeader loadedHeader_;
  MsgHeader draftHeader_;
  bool drafting_ = false;
  bool loadedPending_ = false;
  std::uint16_t changedFields_ = 0;

  // The characters that NextChar would deliver next, one text position
  // each, none of them past the text's end: a run that the shared
  // ReadLineView takes in at once and steps over with SetTextPosition. A
  // backend that holds its text in a buffer gives what stands there from
  // TextPosition on; the default gives nothing and the reader goes
  // character by character. REQUIRES of an override: NextChar would
  // deliver exactly these bytes and TextPosition would grow by one for
  // each.
  virtual std::string_view TextRunAhead() { return {}; }

  // The line the last ReadLineView built where it did not stand in one
  // piece in the text.
  std::string lineBuffer_;
  // Where the lines of one ReadLineViews stand that do not stand in the
  // text: reserved for the whole call, never reallocated in it.
  std::string lineArena_;
  // True when the last ReadLine did not end at a carriage return.
  bool lineWrapped = false;
  // What LastStatus() answers unless a backend overrides it.
  Status lastStatus_ = kOk;
  // The last failure of a file of this object: a backend's files report
  // their failures here.
  Failure fileFailure_;
  // Keeps `failure` (a file's, or a whole-file call's) as what failed
  // behind `status`, the status this object answers for it, which may be a
  // format's own; returns `status`.
  Status FailedWith(Status status, const Failure& failure) {
    fileFailure_ = failure;
    fileFailure_.status = status;
    return status;
  }
};

}  // namespace kelmar::msgbase

#endif  // KELMAR_MSGBASE_MSG_BASE_H_
