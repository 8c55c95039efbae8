// SquishMsgBase: one Squish message area (type letter S) behind MsgBase.
//
// The area is the three files of squish_format.h that share a base path. A
// message's number is its unique id (uniqueId of its index record), its
// position its 1-based place in the index. The index is held in memory whole
// and walked by position; only its first msgCount records count.
//
// Control lines: PutKludgeLine collects them into the frame's control area
// (each with its code 1, no carriage return) where other Squish readers look
// for MSGID, REPLY and PID; SEEN-BY, PATH and Via lines stay in the body,
// as tossers store them. LoadText delivers the control area's lines first,
// each with its code 1 and a carriage return, then the text.
//
// The message being built (BeginNewMessage .. SaveMessage) is kept apart
// from the loaded one: loading never changes the draft and saving never
// changes the loaded message. While a draft is open the setters build it;
// otherwise they change the loaded message, which RewriteHeader stores.
//
// Sharing: the update lock is a write lock on byte 0 of the data file,
// which other Linux Squish programs take too. The base header and index are
// read afresh when the lock is taken and written back when it is released;
// frames are written at once. Every save, delete and rewrite runs under the
// lock; LockArea nests, so a caller holding it across several changes gets
// one write-back. Reading takes no lock: a save writes the whole frame
// before the index record that points at it, and the index before the base
// header, so msgCount never counts a record the index does not hold yet.
//
// Killed writers: the links of both chains are written only after the
// index and base header that count them. A writer killed before leaves
// the chains as they were; one killed after leaves them out of step with
// the index at an end, which the next lock finds with a few reads and
// mends from the index (and an index that a killed deletion left torn is
// made again from the still whole chain).
#ifndef KELMAR_SQUISH_SQUISH_MSG_BASE_H_
#define KELMAR_SQUISH_SQUISH_MSG_BASE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fileio/file_access.h"
#include "kelmar/fileio/status.h"
#include "kelmar/msgbase/msg_base.h"
#include "msgbase/line_reader.h"
#include "squish/squish_format.h"

namespace kelmar::squish {

using util::FidoAddr;

class SquishMsgBase : public msgbase::MsgBase {
 public:
  SquishMsgBase() : MsgBase(kHeaderTraits) {}
  ~SquishMsgBase() override;

  // The factory's way: empty when there is no memory for the object.
  static std::unique_ptr<SquishMsgBase> Create();

  // The area text is the base path of the three files ('\' read as '/').
  // It is made absolute against the current directory with "." and ".."
  // steps resolved on the text alone; a Squish extension (.sqd, .sqi, .sql
  // in any case) on its last component is removed, any other dot stays.
  void SetArea(const std::string& areaText) override;
  // Opens the index file, then the data file, reads the base header and
  // the index. Never creates a file. The system's status of the file that
  // cannot be opened (kFileNotFound for a missing one; the data file is not
  // touched when the index file fails); kSquishBadBaseHeader for a header
  // length word other than 0 or 256..356 or a frame header size below 28;
  // kSquishShortRead when the data file is shorter than its base header.
  // An index holding fewer records than msgCount is not an error: the
  // positions past its records are not found.
  Status OpenArea() override;
  // Writes back what a held lock kept pending, then closes both files.
  Status CloseArea() override;
  // Creates the three files of a new area (lower-case names, base header
  // with msgCount 0, nextUniqueId 1, the given limit and days). A data file
  // that exists already is left as it is, so its messages stay; the index
  // and last-read files are created when missing. kSquishAreaOpen when the
  // area is open.
  Status CreateArea(std::uint16_t maxMessages, std::uint16_t keepDays) override;
  bool AreaExists() override;
  // Nested update lock, counted: every LockArea is matched by one
  // UnlockArea, whatever it answered. The outermost LockArea takes the lock
  // (paced retries) and reads the base header and index afresh; false, with
  // the lock given back, when it cannot be had (kLockViolation), the files
  // are read-only (kAccessDenied) or those reads fail. A nested call answers
  // whether the outer one got the lock.
  bool LockArea() override;
  // The outermost UnlockArea writes back the base header and the index
  // when they changed, then releases the lock; false when a write failed or
  // no lock was held.
  bool UnlockArea() override;

  void PutText(const std::string& text) override;
  void PutChar(char c) override;
  void PutLine(const std::string& text) override;
  // A control line (code 1 added when missing, a carriage return dropped)
  // goes into the control area; PATH and Via lines (with code 1) and
  // SEEN-BY lines (without) go into the body with PutLine.
  void PutKludgeLine(const std::string& text) override;
  // Stores the message being built as the area's newest message, in the
  // best-fitting free frame longer than it needs or in a new frame at the
  // end, then trims the area to its message limit. 0 on success;
  // kAccessDenied without the lock, kSquishAreaFull when the frame would
  // lie beyond the reach of the format's offsets, kNoMessageLoaded without
  // an open draft, a file status otherwise. A failed save leaves the area's
  // files as they were. The draft ends here.
  Status SaveMessage() override;

  char NextChar() override;
  bool AtTextEnd() override { return cursor_.atEnd; }
  std::string_view ReadLineView(std::uint16_t maxWidth) override;
  std::size_t ReadLineViews(std::uint16_t maxWidth,
                            std::span<msgbase::TextLine> lines) override;

  // The loaded header's fields (MsgBase's value) are empty when none is
  // loaded; the time text is "HH:MM:SS".
  // The unique id at the current position, -1 when it designates none.
  std::int32_t MsgNumber() override;
  // Deleted messages leave the index, so none is ever found (IsDeleted is
  // false); deleting unlinks the frame from the message chain and the
  // index. IsEchoed is true while the scanned bit is clear.
  bool WalkMeetsDeleted() override { return false; }
  // The unique id of the current message, so that the position finds the
  // same message again after other messages were deleted (their records
  // leave the index and the places behind them move). 0 before the first
  // message (0 is never given as an id). After a deletion, the id of the
  // deleted message. Where a damaged index repeats an id, each record with
  // that id, and a record with id 0, gets a token of its own that no record
  // uses as its id.
  std::int32_t MsgPosition() override;
  // Reads the index again (unless locked) and goes to the message of that
  // token. When it is gone, the position stands just before the message
  // that followed it: that one is current, and GoNext goes to it.
  void SetMsgPosition(std::int32_t position) override;
  // Reads the frame header and message header at the current position.
  // Outside 1..msgCount nothing is loaded; a frame that cannot be read
  // whole (an offset inside the base header or beyond the data file, a
  // short read) loads as an empty message with LastStatus() set, and
  // neither RewriteHeader nor DeleteMessage then touches it.
  void LoadHeader() override;
  // The text behind the control area of the message last loaded: up to
  // messageLength (never beyond the frame or the file) or the first code 0.
  void LoadText() override;
  void BeginNewMessage() override;

  // Unique ids are unsigned 32-bit: GoFirst(n) goes to the first message
  // whose id is n or more taken as unsigned, so ids with the top bit set
  // are walked like any other. Re-reads the base header and index first
  // (not while the lock is held: then the copies in memory are the ones
  // being changed).
  void GoFirst(std::int32_t number) override;
  void GoNext() override;
  void GoPrior() override;
  // 1 <= position <= the records in use, on a record that holds a message.
  // Records whose frame offset is 0 (reserved by another program that has
  // not yet written its message) are passed by every walk step.
  bool IsFound() override;
  // Messages to either name (compared upper-cased, cut to 35 characters)
  // not marked received. The index hash is compared first.
  void FirstAddressedTo(const std::string& name1,
                        const std::string& name2) override;
  void NextAddressedTo() override;
  bool AddressedToFound() override { return IsFound(); }
  // nextUniqueId - 1.
  std::int32_t HighestNumber() override;
  void SetMailKind(std::uint8_t /*kind*/) override {}
  std::uint16_t AreaNumber() override { return 0; }

  // Writes the loaded message header back in place under the lock (the
  // frame header is not written: its links may have changed since it was
  // read) and sets its index hash from the recipient and the received flag.
  // kNoMessageLoaded when no message is loaded; nothing happens when its
  // index record no longer points at its frame.
  void RewriteHeader() override;
  // Deletes the current message: its frame leaves the message chain and
  // joins the end of the free chain, its index record goes. The position
  // then stands just before the message that followed it: that one is
  // current (IsFound, MsgNumber, LoadHeader), GoNext goes to it and GoPrior
  // to the one before the deleted message, so a walk that deletes as it
  // goes meets every message. kNoMessageLoaded without a current message.
  void DeleteMessage() override;
  // msgCount as the data file holds it now; 0 when it cannot be read.
  std::int32_t MessageCount() override;
  // The number of user `userRecord` (from 0); 0 past the end of the file.
  std::int32_t LastRead(std::int32_t userRecord) override;
  // Extends the file with zeros as needed. kNumberOutOfRange for a
  // negative user number.
  void SetLastRead(std::int32_t userRecord, std::int32_t number) override;
  std::int32_t DisplayNumber() override { return curPos_; }
  // The data, index or last-read file of this area, the file name's case
  // aside, existing or not, or reached through links or another hard link
  // (a relative path is taken against the current directory).
  bool IsAreaFile(const std::string& path) override;
  // Before OpenArea: when `other` is an open Squish object on the same
  // area, not locked, OpenArea shares its index records instead of reading
  // its own copy, as long as the base header and the index file's size are
  // as `other` last read them (otherwise it reads the index itself). The
  // records are read again afresh, by each object alone, whenever a walk
  // finds the area changed. `other` must stay open until OpenArea returns.
  void AdoptWalkState(const msgbase::MsgBase& other) override;
  std::int32_t TextPosition() override;
  void SetTextPosition(std::int32_t position) override;

 private:
  // Bytes of the data file read at once while loading messages.
  static constexpr std::size_t kWindowSize = 65536;
  // The known free frames: offset and frameLength.
  struct FreeFrame {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
  };

  // Tossers store up to 35 characters and a NUL in the 36-byte name
  // fields, 71 and a NUL in the subject; other programs may fill all 72.
  static constexpr msgbase::HeaderTraits kHeaderTraits{
      .fromWidth = kNameWidth,
      .toWidth = kNameWidth,
      .subjectWidth = kMsgSubjectSize - 1,
      .dateWidth = 8,  // "MM-DD-YY"
      .timeWidth = 8,  // "HH:MM:SS"
      .storedAttrs = msgbase::StoredAttrs(kAttrTable),
      .storesCost = false,
      .storesNextSeeAlso = false,
  };

  // A setter on the loaded message after a LoadHeader that found none:
  // kNoMessageLoaded, and nothing changes.
  bool BeginChange() override {
    lastStatus_ = drafting_ || loadedValid_ ? kOk : kNoMessageLoaded;
    return lastStatus_ == kOk;
  }
  // The loaded value from loaded_ (its texts when asked).
  void DecodeValue();
  void DecodePending() override;
  // `h` with what the setters changed in the loaded value written in.
  void EncodeChanged(SquishMsgHeader& h);
  void LoadFrame();
  std::string FileName(const char* ext) const;
  std::string NewFileName(const char* ext) const;

  // The index records in use, read-only: objects on the same area may share
  // one copy (AdoptWalkState).
  const std::vector<SquishIndexRecord>& Index() const { return *index_; }
  // The index records for changing: a copy of this object's own first when
  // the records are shared.
  std::vector<SquishIndexRecord>& EditIndex();
  // The records in use: msgCount, or fewer when the index holds fewer.
  std::int32_t Count() const {
    return static_cast<std::int32_t>(Index().size());
  }
  // Exactly n bytes of the data file at `offset` (kShortRead when it ends
  // before).
  Status ReadAt(std::int64_t offset, std::uint8_t* buf, std::uint32_t n);
  // n bytes into the data file; journalled while a save is under way.
  Status WriteAt(std::int64_t offset, const std::uint8_t* buf, std::uint32_t n);
  // While journaling: keeps the bytes of the data file (or the index file)
  // that a write of n bytes at `offset` is about to replace.
  Status JournalOldBytes(bool index, std::int64_t offset, std::size_t n);
  // Puts back what the journal kept and cuts both files to their lengths
  // before the save; with `rereadCopies` the base header and index are read
  // again (else the caller puts back its own copies).
  void Rollback(bool rereadCopies);
  // LockArea for a changing operation; when the lock cannot be had, the
  // count is lowered again and LastStatus says why (kAccessDenied while
  // another holds it).
  bool TakeLock();
  // Writes back the base header and the index when they changed.
  Status WriteBack();
  Status ReadBaseHeader();
  Status WriteBaseHeader();
  Status ReadIndex();
  // OpenArea's way to the index of the object AdoptWalkState named: shares
  // its records when the base header just read and the index file's size
  // are as it read them; false (nothing taken) otherwise.
  bool ShareAdoptedIndex();
  // Reads index records [from, to) into index_ (which holds at least `to`).
  Status ReadIndexRecords(std::size_t from, std::size_t to);
  Status WriteIndex();
  // Cuts the index file behind the records in use.
  Status CutIndex();
  // Before reading: the base header and index again, unless locked. A walk
  // (not `hashesToo`) keeps the index it has while the base header and the
  // index file's size are as they were: every save, deletion or frame moved
  // changes the base header, but marking a message received changes only its
  // record's hash, which the addressed-to scan reads. True when the index
  // was read again.
  bool Refresh(bool hashesToo);
  // The place (1-based) of the first index record whose id is `wanted` or
  // more, Count() + 1 when there is none.
  std::int32_t FirstPlaceFrom(std::uint32_t wanted) const;
  // Sets indexSorted_ and the repeated ids from index_ as it stands.
  void NoteIndexOrder();
  // The record at `place` (1-based, within the records in use) was reserved
  // by another program and holds no message yet.
  bool Reserved(std::int32_t place) const {
    return Index()[static_cast<std::size_t>(place - 1)].frameOffset == 0;
  }
  // Moves curPos_ forward (backward) over reserved records.
  void PassReservedForward();
  void PassReservedBackward();
  // The place of the message whose token (TokenOf) is `token`, 0 when there
  // is none.
  std::int32_t PlaceOfToken(std::uint32_t token) const;
  // The token of the record at `place`: its id, or, where the id repeats or
  // is 0, a value no record uses as its id nor another record as its token.
  std::uint32_t TokenOf(std::int32_t place) const;
  void ClearLoaded();
  void ClearLoadedState();
  // Frame headers written under the lock are kept (and read back) here
  // until the base header is written: see pendingFrames_.
  Status ReadFrameHeader(std::uint32_t offset, SquishFrameHeader* frame);
  Status WriteFrameHeader(std::uint32_t offset, const SquishFrameHeader& frame);
  // Writes the kept frame headers, in the order they were first changed.
  Status FlushFrames();
  // Under the lock, after the base header and index were read afresh: a
  // writer killed part way (this program or another) leaves the chains out
  // of step with the index. ChainsLookWhole tells with a few reads (the
  // ends of both chains); RelinkFromIndex then mends the chains from the
  // index and the base header, which a save writes before any link.
  bool ChainsLookWhole();
  void RelinkFromIndex();
  // Makes the index again from a whole message chain when a killed
  // deletion left it torn; true when it did.
  bool RebuildIndexFromChain();
  // Forgets the frame headers kept and the free frames known.
  void DropPending();
  // A frame offset that can hold a frame header of this base.
  bool PlausibleFrame(std::uint32_t offset) const;

  // Writing (squish_msg_base_write.cc).
  Status LoadFreeFrames();
  bool FindFreeFrame(std::uint32_t need, std::uint32_t* offset,
                     SquishFrameHeader* frame);
  Status UnlinkFrame(std::uint32_t self, const SquishFrameHeader& frame);
  // Deletes the message of that id under the lock; *deleted tells whether
  // one was found and deleted.
  Status DeleteByUniqueId(std::uint32_t uniqueId, bool* deleted);
  // Deletes the message of index record i (0-based) under the lock.
  Status DeleteAt(std::size_t i, bool* deleted);
  // Under the lock: the records that no change is pending for, as the
  // index file holds them now.
  Status EnsureIndexFresh();
  Status SaveLocked(const SquishMsgHeader& header, const std::string& control);
  // The index position of the record of `uniqueId` (and, when not 0, of
  // frame `frame`), -1 when there is none.
  std::int64_t FindRecord(std::uint32_t uniqueId, std::uint32_t frame) const;
  void MarkIndexChanged(std::size_t from);
  // The base header as it would be written.
  std::vector<std::uint8_t> BaseHeaderBytes() const;
  void RememberWrittenState();
  // Nobody has written the base header or the index file since this object
  // last did.
  bool UnchangedSinceLastWrite();

  std::string basePath_;
  fileio::DataFile dataFile_;
  fileio::DataFile indexFile_;

  // The base header: its first 256 bytes decoded, the rest kept as read.
  SquishBaseHeader base_;
  std::vector<std::uint8_t> baseExtra_;
  // The base header as last read, all its bytes.
  std::vector<std::uint8_t> headerBytes_;
  // The last ReadIndex dropped copies of the last record from the records
  // in use (a deletion was cut short before its base header).
  bool indexTailCut_ = false;
  // The index file's size when ReadIndex last read it (-1: never).
  std::int64_t indexSizeRead_ = -1;
  // Whether index_ is in the order of the ids, as other programs keep it
  // (a damaged index need not be): GoFirst then searches it by halves.
  bool indexSorted_ = true;
  // The sizes of this base: its header length and the offset of the message
  // header in a frame.
  std::uint16_t headerLength_ = kBaseHeaderSize;
  std::uint16_t frameHeaderSize_ = kFrameHeaderSize;

  // Records 1..msgCount of the index file (fewer when the file holds fewer);
  // never null. Shared with other objects on the area after AdoptWalkState
  // until one of them changes or reads its records again.
  std::shared_ptr<std::vector<SquishIndexRecord>> index_ =
      std::make_shared<std::vector<SquishIndexRecord>>();
  // The object whose index OpenArea takes instead of reading its own, when
  // the files are as that object read them (AdoptWalkState).
  const SquishMsgBase* adoptFrom_ = nullptr;
  std::int32_t curPos_ = 0;
  // The position stands just before the message at curPos_: the message it
  // stood on (id gapId_) was deleted or is gone.
  bool gap_ = false;
  std::uint32_t gapId_ = 0;
  // Ids that more than one record in use carries (a damaged index); empty
  // for a sound index.
  std::unordered_set<std::uint32_t> repeatedIds_;
  // A damaged index only: the tokens of the messages whose id is repeated
  // or 0 (by index_ place, 0-based), and the other way round. See TokenOf.
  std::unordered_map<std::size_t, std::uint32_t> tokenOfRecord_;
  std::unordered_map<std::uint32_t, std::size_t> recordOfToken_;

  // The loaded message.
  bool loadedValid_ = false;
  std::uint32_t loadedFrame_ = 0;
  std::uint32_t loadedUniqueId_ = 0;
  SquishFrameHeader loadedFrameHeader_;
  SquishMsgHeader loaded_;
  // Reads of frames; emptied by every write, lock and walk from the start.
  fileio::ReadWindow window_{kWindowSize};
  std::uint32_t lastFrameRead_ = 0;
  // The loaded frame's bytes: its headers, and its body once LoadText has
  // run.
  std::vector<std::uint8_t> frameBytes_;
  // The text as delivered: the control lines, then the text cut at its
  // first code 0; built by the first LoadText after a LoadHeader.
  std::vector<std::uint8_t> text_;
  bool textBuilt_ = false;
  Status textStatus_ = kOk;
  msgbase::TextCursor cursor_;
  // The text and control lines of the message being built (its header is
  // MsgBase's draft value).
  std::string draftText_;
  std::string draftControl_;

  // The journal of a save: the bytes its writes replaced, and the files'
  // lengths before it.
  struct JournalEntry {
    bool index = false;
    std::int64_t offset = 0;
    std::vector<std::uint8_t> bytes;
  };
  bool journaling_ = false;
  std::vector<JournalEntry> journal_;
  std::int64_t journalDataSize_ = 0;
  std::int64_t journalIndexSize_ = 0;

  // The addressed-to scan.
  std::string scanName1_;
  std::string scanName2_;
  std::uint32_t scanHash1_ = 0;
  std::uint32_t scanHash2_ = 0;

  // The update lock.
  // LockArea calls not yet matched by an UnlockArea, and whether the lock
  // is really held (the outermost LockArea got it).
  int lockCount_ = 0;
  bool lockHeld_ = false;
  Status lockFailure_ = kOk;
  bool headerChanged_ = false;
  // Index records from this one on differ from the file.
  std::size_t indexChangedFrom_ = SIZE_MAX;
  // The index read under this lock (not kept from an earlier one).
  bool indexReadUnderLock_ = false;
  std::vector<FreeFrame> freeFrames_;
  bool freeListLoaded_ = false;
  // Frame headers changed under the lock and not yet written: the links of
  // both chains change only after the index and base header that count
  // them are written, so a writer killed before leaves the chains as they
  // were, and one killed after leaves chains that the index mends (see
  // MendChains). Frames freed under the lock are reused only after that.
  std::vector<std::pair<std::uint32_t, SquishFrameHeader>> pendingFrames_;
  std::unordered_map<std::uint32_t, std::size_t> pendingAt_;
  std::vector<FreeFrame> freedUnderLock_;
  // What the files held after this object last wrote them, so that the next
  // lock can keep its copies when nobody else has written since.
  std::vector<std::uint8_t> writtenHeader_;
  std::int64_t writtenIndexSize_ = -1;
  std::int64_t writtenIndexTime_ = -1;
};

}  // namespace kelmar::squish

#endif  // KELMAR_SQUISH_SQUISH_MSG_BASE_H_
