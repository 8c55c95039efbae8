// JamMsgBase: one JAM message area (type letter J) behind MsgBase.
//
// The area is the four files of jam_format.h that share a base path. A
// message's number is the info block's baseNumber plus its index record
// number. Control lines live in header subfields; loading a header turns
// them back into lines that begin with code 1, delivered ahead of the text,
// and PutKludgeLine turns them into subfields again.
//
// Sharing: the update lock is a byte-range lock on byte 0 of the header file,
// which other JAM programs on Linux honour. The info block is read when the
// lock is taken and written back when it is released; every save, rewrite
// and delete happens under it. Reading takes no lock: a reader sees a
// message once its index record exists, and a save writes the text, then the
// header, then the info block's counters, then the index record, so that
// record only ever points at a whole message, and a save killed before its
// record leaves a header that the next lock finds and counts afresh.
//
// Other programs change headers in place (a tosser setting Sent after
// exporting, an editor linking a reply). The read windows serve one walk:
// starting a walk (GoFirst, SetMsgPosition, the addressed-to scan), taking
// the lock and every write of ours drop them, and a load that no walk step
// led to reads its header afresh. A rewrite never trusts what was loaded: it
// reads the header again under the lock and writes only the fields the
// caller changed over those bytes.
//
// The message being built (BeginNewMessage .. SaveMessage) is kept apart
// from the loaded one: loading while building (quoting the original of a
// reply) changes nothing of the draft, and a save never writes into the
// loaded message. While a draft exists the setters change the draft; else
// they change the loaded message, and RewriteHeader stores the change. The
// getters describe the loaded message.
#ifndef KELMAR_JAM_JAM_MSG_BASE_H_
#define KELMAR_JAM_JAM_MSG_BASE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fileio/file_access.h"
#include "jam/jam_format.h"
#include "kelmar/fileio/status.h"
#include "kelmar/msgbase/msg_base.h"
#include "kelmar/util/dates.h"
#include "msgbase/line_reader.h"

namespace kelmar::jam {

using util::FidoAddr;

class JamMsgBase : public msgbase::MsgBase {
 public:
  JamMsgBase() : MsgBase(kHeaderTraits) {}
  // An object that goes away while it holds the lock (its caller forgot
  // the UnlockArea) writes back the counters pending under it and releases
  // the lock, as CloseArea does.
  ~JamMsgBase() override;

  // The factory's way: empty when there is no memory for the object.
  static std::unique_ptr<JamMsgBase> Create();

  // The area text is the base path of the four files, without extension
  // ("/var/fido/jam/general"). A '\' is read as a directory separator.
  void SetArea(const std::string& areaText) override;
  // Opens the header, text and index files and reads the info block.
  // 0, the system's status of the file that failed (kFileNotFound for a
  // missing one), or kJamShortRead when the header file is shorter than the
  // info block. Files opened before a failing one stay open.
  Status OpenArea() override;
  // Closes the three files; the first failing close's status, else 0. Under
  // the lock, the counters pending in the info block are written back and
  // the lock is released first (a failed write is the status).
  Status CloseArea() override;
  // Makes the directory and the four files. A header file that already holds
  // a signed info block is left as it is (its messages keep their numbers);
  // otherwise a fresh info block is written over its first 1024 bytes. Both
  // numbers are ignored. An existing area whose files the caller may only
  // read is 0 too (it exists); saves into it then answer kAccessDenied.
  Status CreateArea(std::uint16_t maxMessages, std::uint16_t keepDays) override;
  bool AreaExists() override;
  // Nested update lock. The outermost LockArea takes the lock (paced
  // retries) and reads the info block, dropping every cached window; true
  // only while the lock is really held, so a nested call after a failed
  // outer one is false too. Every LockArea is matched by an UnlockArea.
  bool LockArea() override;
  // The outermost UnlockArea writes the info block back (only when it was
  // read under this lock) and releases the lock. False when the lock was not
  // held or the write or release failed.
  bool UnlockArea() override;

  void PutText(const std::string& text) override;
  // Texts longer than what memory holds go to an anonymous temporary file
  // (nothing named on disk). A spool that cannot be created or written is
  // remembered, and SaveMessage then fails with its status.
  void PutChar(char c) override;
  void PutLine(const std::string& text) override;
  // Turns a control line into a subfield of the message being built; nothing
  // goes into the text. INTL, TOPT and FMPT lines are dropped (the header's
  // addresses stand for them).
  void PutKludgeLine(const std::string& text) override;
  // Stores the message being built as a new message: text, then header,
  // then index record, all under the area lock. 0 on success; kAccessDenied
  // when the lock could not be had, kJamHeaderFull when the subfields do not
  // fit into a header, a spool or file status otherwise. Nothing is written
  // without the lock. After a failed save the message can be saved again,
  // A failed save cuts the files back to where they ended: nothing of it
  // stays. Once the index record is written the message is stored and the
  // save is 0, even when the info block's update fails then (the counters
  // are repaired under a later lock). A read-only area is kAccessDenied;
  // no draft, kJamNoDraft. The draft ends with every save.
  Status SaveMessage() override;

  char NextChar() override;
  bool AtTextEnd() override { return cursor_.atEnd; }
  std::string_view ReadLineView(std::uint16_t maxWidth) override;
  std::size_t ReadLineViews(std::uint16_t maxWidth,
                            std::span<msgbase::TextLine> lines) override;
  util::YmdDate DateNumbers() override;
  bool LastLineWrapped() override { return lineWrapped; }
  // The names and subject as they stand in the loaded subfields until the
  // loaded value needs them as texts (any other getter, a setter); the
  // attributes and the time are decoded with the load.
  std::string_view FromNameView() override {
    return loadedPending_ ? fromPiece_ : loadedHeader_.fromName;
  }
  std::string_view ToNameView() override {
    return loadedPending_ ? toPiece_ : loadedHeader_.toName;
  }
  std::string_view SubjectView() override {
    return loadedPending_ ? subjectPiece_ : loadedHeader_.subject;
  }
  bool IsDeleted() override {
    return loadedHeader_.attrs.Has(msgbase::Attr::kDeleted);
  }
  std::string TimeText() override { return loadedHeader_.timeText; }
  std::string_view TimeTextView() override { return loadedHeader_.timeText; }

  // A walk step reads the header's attributes and passes a deleted one by
  // (as it passes an index record that points nowhere), and the load after
  // the step reads the same bytes: no step lands on a deleted message.
  bool WalkMeetsDeleted() override { return false; }
  // The place in the index counted from 1 (the message number when the
  // area's base number is 1), not the header's stored number: the two
  // differ in headers that other programs numbered wrongly, and a position
  // must bring SetMsgPosition back to the same message. Counted from the
  // base so that a base number beyond 2^31 still gives positions that fit.
  std::int32_t MsgPosition() override {
    return static_cast<std::int32_t>(
        curNumber_ - static_cast<std::int64_t>(info_.baseNumber) + 1);
  }
  void SetMsgPosition(std::int32_t position) override;
  // Reads the header of the current message. A damaged message (its index
  // record pointing beyond the header file, no signature, a short read)
  // loads as an empty message with no text and sets status().
  void LoadHeader() override;
  void LoadText() override;
  void BeginNewMessage() override;

  void GoFirst(std::int32_t number) override;
  // Moves to the next number whose index record is a message and whose
  // header does not carry the deleted attribute.
  void GoNext() override;
  void GoPrior() override;
  bool IsFound() override;
  void FirstAddressedTo(const std::string& name1,
                        const std::string& name2) override;
  void NextAddressedTo() override;
  // The last scan step found a message; a scan that ended stays ended,
  // whatever others save afterwards.
  bool AddressedToFound() override { return scanHit_; }
  std::int32_t HighestNumber() override;
  void SetMailKind(std::uint8_t kind) override { mailKind_ = kind; }
  std::uint16_t AreaNumber() override { return 0; }

  // Stores what the setters changed in the loaded message, under the lock:
  // the header is read again and only the changed fields are written over
  // it, so changes others made meanwhile stay. A changed name, subject or
  // address needs new subfields: the header is then written anew at the end
  // of the header file, its index record pointed at it, and the old one
  // marked deleted. Nothing is written when nothing changed, no header is
  // loaded (kNoMessageLoaded), the lock cannot be had, or the index record
  // no longer points at the header (deleted or replaced since).
  void RewriteHeader() override;
  // Marks the current message deleted (loading its header when the one
  // loaded last is not its own): the header's deleted attribute, then its
  // index record, under the lock. activeCount falls only when both were
  // written.
  void DeleteMessage() override;
  std::int32_t MessageCount() override;
  std::int32_t LastRead(std::int32_t userRecord) override;
  // Updates the user's record in place, or appends one under the area lock
  // (two programs appending at once would otherwise write the same record).
  void SetLastRead(std::int32_t userRecord, std::int32_t number) override;
  // Counted from the first byte of the control lines, not a file offset,
  // so texts far into a large text file still fit.
  std::int32_t TextPosition() override;
  void SetTextPosition(std::int32_t position) override;

  // Every operation that can fail sets it: 0, or why not.
  Status LastStatus() override { return status_; }
  Status status() const { return status_; }
  // Any spelling of base.jhr, .jdt, .jdx or .jlr in the base's directory,
  // existing or not, and any path that reaches one of them through links.
  bool IsAreaFile(const std::string& path) override;

 private:
  // The longest names and subjects kept, read or written.
  static constexpr std::size_t kNameWidth = 65;
  static constexpr std::size_t kSubjectWidth = 100;
  // Room for the text of the message being built before it spills to the
  // spool file.
  static constexpr std::size_t kBuildRoom = 4000;
  // Index records read at once, and how many of them lie before the wanted
  // one.
  static constexpr std::size_t kIndexWindowRecords = 500;
  static constexpr std::int64_t kIndexWindowBack = 30;
  // Bytes of the text file read at once, and how many of them before the
  // wanted position (ReadLine steps back to a word start).
  static constexpr std::size_t kTextWindowSize = 32768;
  static constexpr std::int64_t kTextWindowBack = 80;
  // Bytes of the header file read at once: consecutive headers come from
  // one read.
  static constexpr std::size_t kHeaderWindowSize = 32768;
  // A header claiming more subfield bytes than this is damaged; only this
  // much of it is read.
  static constexpr std::uint32_t kMaxReadSubfieldBytes = 1u << 20;

  // One message's header and the fields made of it: the loaded message, or
  // the one being built.
  // (The names, subject, addresses, dates, links, cost and attributes are
  // MsgBase's value; these are the header's bytes that stand for them.)
  struct Fields {
    JamMsgHeader header;
    std::vector<std::uint8_t> subfields;  // control lines only when built
  };

  static constexpr msgbase::HeaderTraits kHeaderTraits{
      .fromWidth = kNameWidth,
      .toWidth = kNameWidth,
      .subjectWidth = kSubjectWidth,
      .dateWidth = 8,  // "MM-DD-YY"
      .timeWidth = 5,  // "HH:MM"
      .storedAttrs = msgbase::StoredAttrs(kAttrTable),
  };
  // A setter on the loaded message when none is loaded: kNoMessageLoaded
  // (the change would be stored nowhere).
  bool BeginChange() override {
    if (drafting_) return true;
    status_ = loadedOffset_ >= 0 ? kOk : kNoMessageLoaded;
    EnsureAddrs();
    return true;
  }
  void CompleteLoadedAddrs() override { EnsureAddrs(); }
  // The fixed part's attributes, links, cost and number in the loaded
  // value.
  void DecodeFixed();
  // `header` with the value's attributes, links and cost written in.
  static void EncodeFixed(const msgbase::MsgHeader& value,
                          JamMsgHeader& header);
  std::string FileName(const char* ext) const;
  std::string NewFileName(const char* ext) const;
  void DropCaches();

  // The index record of message `number`; false when it lies outside the
  // index file or cannot be read (status_ set).
  bool IndexRecordOf(std::int64_t number, JamIndexRecord* rec);
  std::int64_t IndexRecordCount();
  // The index records known to exist, asking the file again only when
  // record `r` lies beyond them: a walk costs no file size query per step,
  // and messages that others add still become reachable.
  std::int64_t RecordCountCovering(std::int64_t r);
  bool IsLiveMessage(std::int64_t number);
  // Reads up to `length` bytes of the header file at `offset` into `out`
  // through the header window and gives how many were there (a failed read
  // sets status_).
  std::size_t ReadHeaderBytes(std::int64_t offset, std::size_t length,
                              std::uint8_t* out);
  // Loads the header at `offset` into loaded_; sets status_.
  bool ReadHeaderAt(std::int64_t offset);
  void ClearLoaded();
  // All of the loaded header's fields and control lines from its fixed part
  // and subfields; kJamBadSubfields when the subfields end inside one.
  void DecodeFields();
  // A load reads the subfields and decodes the names, subject and date
  // texts in the walk that checks them (its status); the control lines
  // wait until the text is loaded (a report skips the texts of the
  // messages it does not cover), the addresses until they are asked for (a
  // report asks for them seldom).
  void EnsureAddrs() {
    if (addrsPending_) DecodeAddrs();
  }
  // True when the subfields end with a whole one. The names and subject
  // are noted as pieces of the subfields, made texts by DecodePending; the
  // control subfields are noted for DecodeControlLines.
  bool DecodeNames();
  void DecodePending() override;
  void DecodeControlLines();
  void DecodeAddrs();
  bool FillTextWindow(std::int64_t fileOffset);
  // The control lines, then what the text window holds, from `position`
  // on (the window filled where it does not hold it).
  std::string_view RunFrom(std::size_t position);
  Status ReadInfoBlock();
  Status WriteInfoBlock();
  // CreateArea where the header file refuses write access.
  Status ExistingReadOnlyArea();
  // Under the lock, after the info block was read: counters left behind by
  // a save that stored its index record but never updated them.
  void RepairCounters();
  // Under the lock, after the info block was read: headers that a save
  // killed before its index record left behind the last indexed one. The
  // counters are then counted afresh from the index and those headers
  // marked deleted, so that the check finds them only once.
  void MendKilledSave();
  // The messages a walk visits, counted over the whole index; the header
  // offsets that an index record points at are taken out of
  // `unreferenced`.
  std::uint32_t CountLiveMessages(std::vector<std::int64_t>* unreferenced);
  // What this object last knew of the counters and the index under the
  // lock; -1 records when nothing is known.
  void NoteCounters();
  bool LoadedHeaderStillLive(JamMsgHeader* onDisk);
  Status RewriteLoaded(bool markDeleted);
  Status MoveHeader(const JamMsgHeader& fixed);
  Status WriteText();
  Status AppendSubfieldChecked(std::uint16_t id, const std::string& data);

  fileio::DataFile headerFile_;
  fileio::DataFile textFile_;
  fileio::DataFile indexFile_;
  std::string jamPath_;
  JamHeaderInfo info_;

  Fields loaded_;
  // The loaded header's fixed part as it was read.
  JamMsgHeader loadedBaseHeader_;
  Fields draft_;
  // Where the loaded header came from; -1 when none is loaded (nothing
  // loaded, or a damaged message).
  std::int64_t loadedOffset_ = -1;
  std::int64_t loadedNumber_ = 0;
  // A walk step moved to a message that no load has read since: its load
  // may be served by the header window of the walk.
  bool walkStepPending_ = false;
  // loaded_.subfields are read but not yet decoded into the control lines
  // and the addresses.
  bool linesPending_ = false;
  bool addrsPending_ = false;

  std::int64_t curNumber_ = 0;
  std::string scanName1_;
  std::string scanName2_;
  std::uint32_t scanCrc1_ = 0;
  std::uint32_t scanCrc2_ = 0;
  bool scanHit_ = false;

  // Reading the text: positions 0 .. prefixLength_ - 1 are the control
  // lines, the next textLength_ ones the text at textStart_ of the text
  // file. The lines' buffer only grows: a message's lines are written into
  // room already there.
  std::string prefixLines_;
  std::size_t prefixLength_ = 0;
  // The subfields that are control lines, in their order in
  // loaded_.subfields, as the walk that decodes the names met them: where
  // the data stands there, and the kind of line.
  struct ControlField {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::uint8_t kind = 0;  // the line's prefix (see jam_msg_base.cc)
  };
  std::vector<ControlField> controlFields_;
  // The date text of the day last decoded (a day's texts are all alike).
  static constexpr std::uint32_t kSecondsPerDay = 86400;
  std::uint32_t dateTextDay_ = 0;
  std::string dateTextOfDay_;
  util::YmdDate dateOfDay_;  // ParseDateText(dateTextOfDay_)
  // The loaded names and subject in loaded_.subfields, while loadedPending_.
  std::string_view fromPiece_;
  std::string_view toPiece_;
  std::string_view subjectPiece_;
  msgbase::TextCursor cursor_;
  std::int64_t textStart_ = 0;
  std::int64_t textLength_ = 0;
  std::int64_t textFileSize_ = -1;  // as last asked; -1 unknown

  fileio::ReadWindow textWindow_{kTextWindowSize};
  fileio::ReadWindow headerWindow_{kHeaderWindowSize};
  fileio::ReadWindow indexWindow_{kIndexWindowRecords * kIndexRecordSize};
  std::int64_t knownRecords_ = 0;
  // The last long run of index records that a walk step found to be no
  // messages (records that point nowhere, deleted headers), numbers
  // [passFrom_, passTo_): later steps, of this walk or the next, jump over
  // it instead of reading it again. The run outlives GoFirst while the
  // index keeps the size it had (passRecords_ records) when the run was
  // found: records are appended, a deleted message stays deleted, and a
  // program that packs the area writes an index of another size. Taking
  // the lock and opening the area drop it. Several walks of parts of a
  // sparse index (a report read by several threads, each walk's scan
  // running on to the end of the index) so cost one read of the index, not
  // one each.
  static constexpr std::int64_t kMinPassRun = 2 * kIndexWindowRecords;
  std::int64_t passFrom_ = 0;
  std::int64_t passTo_ = 0;
  std::int64_t passRecords_ = -1;

  // Building.
  std::array<std::uint8_t, kBuildRoom> buildBuffer_{};
  std::int64_t buildLength_ = 0;  // whole text so far
  std::int64_t spooled_ = 0;      // of it in spoolFile_
  fileio::DataFile spoolFile_;
  Status buildStatus_ = kOk;  // first failure while building
  std::uint8_t mailKind_ = 0;

  int lockCount_ = 0;
  bool lockHeld_ = false;
  bool infoReadUnderLock_ = false;
  Status lockStatus_ = kOk;
  // The counters and index size as this object left them at its last
  // unlock (or found them at open).
  std::uint32_t notedModCounter_ = 0;
  std::int64_t notedRecords_ = -1;

  Status status_ = kOk;
};

}  // namespace kelmar::jam

#endif  // KELMAR_JAM_JAM_MSG_BASE_H_
