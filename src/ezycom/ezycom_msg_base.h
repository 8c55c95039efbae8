// EzyMsgBase: one board of an Ezycom message base (type letter E) behind
// MsgBase.
//
// The area text is four characters of board number followed by the base
// directory: "0005/var/fido/ezy" is board 5 of /var/fido/ezy, whose files are
// AREA1/MSGH005.BBS and AREA1/MSGT005.BBS there (ezycom_format.h). A board
// keeps the file-name generation its files already use; a new board takes
// the one its base already uses, and a new base the MSGHbbb names.
//
// Messages are numbered by their record in the header file; walks visit
// every record, deleted ones included (IsDeleted tells them).
//
// The message being built (BeginNewMessage ... SaveMessage) is kept apart
// from the loaded message: loading a header or a text never changes it, and
// a save never changes what is loaded. While a message is being built (from
// BeginNewMessage until SaveMessage, whatever its answer) the header setters
// change it; otherwise they change the loaded header, and RewriteHeader
// writes what they changed into the header as the file holds it then.
//
// Sharing: readers take no lock and change no file. A save does what the
// other programs of the base do on Linux, where sharing modes keep nobody
// out: it waits while another program's semaphore file EZYMSG.NOW is in the
// base directory (one older than five minutes was left by a program that
// died and is removed), makes its own for the time of the save, and locks
// its board's word of MSGCOUNT.BBS (a POSIX-compatible record lock of its
// two bytes) while it counts. It also opens the board's text file denying
// other writers, for the programs that honour sharing, and holds it until
// the text, the header and the board's entries in the side files are
// written. A program that makes EZYMSG.NOW without making sure it was free,
// or takes its number before it waits, may still write over a message of
// ours: the save, each later save and CloseArea look for the last 64
// messages saved and store again one that is gone. There is no update
// lock: LockArea and UnlockArea are false.
#ifndef KELMAR_EZYCOM_EZYCOM_MSG_BASE_H_
#define KELMAR_EZYCOM_EZYCOM_MSG_BASE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ezycom/ezycom_format.h"
#include "fileio/file_access.h"
#include "kelmar/fileio/status.h"
#include "kelmar/msgbase/msg_base.h"
#include "msgbase/line_reader.h"

namespace kelmar::ezycom {

// The bytes of one message's text, grown as the text needs and never by
// throwing: a text of any length the format holds costs what it needs, and
// no more than the longest text of a run.
class TextBytes {
 public:
  // Room for at least `n` bytes, the first `keep` kept; false (nothing
  // changed) when there is no memory for them.
  bool Reserve(std::size_t n, std::size_t keep);
  // Gives the room back when it is far more than a text of `n` bytes
  // needs, so that one long text does not hold its memory for good.
  void Trim(std::size_t n);
  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t capacity() const { return capacity_; }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t capacity_ = 0;
};

class EzyMsgBase : public msgbase::MsgBase {
 public:
  // An object, or an empty handle when there is no memory for one.
  static std::unique_ptr<EzyMsgBase> Create();
  ~EzyMsgBase() override = default;

  // Board from the first four characters (blanks around them allowed), base
  // directory from the rest (a '\' is read as a separator). A board that is
  // not a number from 1 to 1536 is kept as invalid: OpenArea and CreateArea
  // then refuse it. Touches no file.
  void SetArea(const std::string& areaText) override;
  // Opens the board's header file (read/write, read-only when the system
  // refuses writing) and text file (read-only), each once, no retries.
  // A missing header file is first created with the board's text file and
  // AREA directory (CreateArea); an existing board is opened without
  // creating or changing any file. kPathNotFound, with no
  // file touched, for an invalid board, a board above what the base's file
  // names hold, or a base directory that does not exist; else the status of
  // the open that failed, both files then closed.
  Status OpenArea() override;
  // Looks once more for the messages saved (see Sharing), then closes the
  // three files; always 0.
  Status CloseArea() override;
  // Creates the board's AREA directory and header and text file when
  // missing; an existing file is never opened for writing nor emptied, so
  // a board the caller may only read answers 0. The side files of the base
  // directory are made by the first save that writes them. The first
  // failing creation's status, else 0; kPathNotFound, nothing created, as
  // OpenArea refuses. Both numbers are ignored.
  Status CreateArea(std::uint16_t maxMessages, std::uint16_t keepDays) override;
  bool AreaExists() override;

  // The header setters change the message being built, or the loaded header
  // when none is being built (see above). Names are cut to 35 characters,
  // the subject to 72. A reply or see-also number outside 0..65535 is
  // stored as 0, none (kNumberOutOfRange).
  // (Dates and times are kept, cut to 8 and 5 characters, for the
  // SaveMessage of the message being built; on a loaded message they set
  // its time of writing at once.)
  // Text of the message being built, of any length up to
  // kMaxStoredTextChars; a longer one (or one there is no memory for) makes
  // its SaveMessage answer kEzyTextTooLong.
  void PutText(const std::string& text) override;
  void PutChar(char c) override;
  void PutLine(const std::string& text) override;
  // Appends the message being built to the board: its text (ended by a
  // carriage return, unless it ends with one and line feeds, and a 0 byte),
  // then its header; then its entries in MSGFAST.BBS (unless received),
  // MSGEXPRT.BBS (when it is to be exported) and, last, MSGCOUNT.BBS, all
  // while EZYMSG.NOW and the text file are held (see Sharing). A count that
  // saves cut short before it (a killed process) left behind is mended
  // first, with the fast entries and export mark those saves left out. On
  // success 0, and the current number is the new message's. A side file
  // that is missing is made, one that is refused (or a count word locked
  // elsewhere past the wait) skipped without failing the save.
  // kEzyBaseBusy when another program's EZYMSG.NOW stays; kAccessDenied
  // when the text file stays held by another writer or the base may not be
  // written; kEzyTextTooLong for a text longer than a header can describe;
  // a file status, or kEzyTextFileFull, when writing the text or header
  // fails: the board is then cut back to what it was, the side files are
  // untouched and the text file is released at once. Nothing is written
  // when the answer is not 0. The draft ends here whatever the answer.
  Status SaveMessage() override;

  char NextChar() override;
  bool AtTextEnd() override { return cursor_.atEnd; }
  std::string_view ReadLineView(std::uint16_t maxWidth) override;
  std::size_t ReadLineViews(std::uint16_t maxWidth,
                            std::span<msgbase::TextLine> lines) override;

  std::int32_t MsgNumber() override { return current_; }
  // The export bit of the mail kind (echo: bit 5, net: bit 1); false for
  // other kinds.
  bool IsEchoed() override { return (loaded_.msgAttr & ExportBit()) != 0; }
  std::int32_t MsgPosition() override { return current_; }
  // The position designates a message (IsFound) when it lies within the
  // header file.
  void SetMsgPosition(std::int32_t position) override;
  // Reads the header of the current message afresh. Without one (IsFound
  // false, or its record gone) nothing changes but LastStatus
  // (kNoMessageLoaded).
  void LoadHeader() override;
  // Reads the loaded header's text whole, as long as its header gives (no
  // further than the text file reaches). An offset
  // beyond the text file or negative gives an empty text and
  // kEzyBadTextOffset; a failed read an empty text and its status.
  void LoadText() override;
  // Starts a new message: its header, text, date and time texts cleared.
  // The board and the mail kind stay.
  void BeginNewMessage() override;

  void GoFirst(std::int32_t number) override;
  void GoNext() override;
  void GoPrior() override;
  bool IsFound() override { return found_; }
  // Unreceived messages of this board addressed to either name (compared
  // upper-cased, cut to 35 characters, blanks kept); deleted messages are
  // not passed over. Loads each header it looks at.
  void FirstAddressedTo(const std::string& name1,
                        const std::string& name2) override;
  void NextAddressedTo() override;
  bool AddressedToFound() override { return found_; }
  std::int32_t HighestNumber() override;
  void SetMailKind(std::uint8_t kind) override { mailKind_ = kind; }
  std::uint16_t AreaNumber() override { return board_; }

  // Writes what the setters changed in the loaded header into the record it
  // was loaded from, read afresh, so that what other programs changed in it
  // meanwhile stays. kNoMessageLoaded when none is loaded, kEzyNoMessage
  // when that record no longer exists, kEzyMessageMoved (nothing written)
  // when it holds another message now: its text lies elsewhere.
  void RewriteHeader() override;
  // Sets the deleted bit of the current message's header (with the setters'
  // changes when it is the loaded one) and writes it back; the message keeps
  // its number and stays in walks. Side files are not changed.
  // kNoMessageLoaded without a current message.
  void DeleteMessage() override;
  // Sets the export bit of the mail kind; nothing for other kinds.
  void SetEchoedFlag(bool on) override;
  std::int32_t MessageCount() override;
  // The user's last-read number of this board in LASTCOMB.BBS; 0 for a
  // stored 0 ("nothing read") and when the word cannot be read.
  std::int32_t LastRead(std::int32_t userRecord) override;
  // Stores number + 1; kNumberOutOfRange, nothing stored, for a number
  // below -1 or above 65534 and a negative user. LASTCOMB.BBS is made when
  // missing (its directory must exist); the outcome is in LastStatus.
  void SetLastRead(std::int32_t userRecord, std::int32_t number) override;
  std::int32_t TextPosition() override {
    return static_cast<std::int32_t>(cursor_.position);
  }
  // Clamped to 0 .. the length of the loaded text.
  void SetTextPosition(std::int32_t position) override;

  // Any file of the base, whatever the board: every board's header and text
  // file (either generation's names, in every AREA directory) and the side
  // files MSGFAST.BBS, MSGEXPRT.BBS, MSGCOUNT.BBS and LASTCOMB.BBS, in any
  // case, existing or not, or a link to one of them.
  bool IsAreaFile(const std::string& path) override;

  // Where LASTCOMB.BBS lies (default: the base directory) and the length
  // of one user's record (default: that of the base's generation, 2,176 or
  // 3,264 bytes), for bases set up otherwise. An empty directory restores
  // the default, as does a record size of 0.
  void SetEzyLastCombDir(const std::string& dir);
  std::string EzyLastCombDir() const;
  void SetEzyLastCombRecordSize(std::uint16_t size) { lastCombSize_ = size; }
  std::uint16_t EzyLastCombRecordSize();

  // The file-name generation of the board (known after OpenArea,
  // CreateArea, AreaExists or HighestNumber), and the files' paths.
  EzyGeneration Generation();
  const std::string& HeaderPath();
  const std::string& TextPath();

 protected:
  // What the loaded text holds from `position` up to its next 0 byte or
  // its end.
  std::string_view RunFrom(std::size_t position) const;

 private:
  static constexpr msgbase::HeaderTraits kHeaderTraits{
      .fromWidth = kNameWidth,
      .toWidth = kNameWidth,
      .subjectWidth = kSubjectWidth,
      .dateWidth = 8,  // "MM-DD-YY"
      .timeWidth = 5,  // "HH:MM"
      .storedAttrs = msgbase::StoredAttrs(kAttrTable),
      .storesNextSeeAlso = false,
      .maxLink = 0xFFFF,
  };
  EzyMsgBase() : MsgBase(kHeaderTraits) {}

  // The setters change the message being built, else the loaded one; with
  // neither, nothing (LastStatus kNoMessageLoaded).
  bool BeginChange() override {
    lastStatus_ = drafting_ || loadedNumber_ >= 1 ? kOk : kNoMessageLoaded;
    return lastStatus_ == kOk;
  }
  // A date or time set on the loaded message is its time of writing at
  // once, keeping the other half.
  void AfterChange(HeaderField field) override;
  // The loaded value from loaded_ (its texts when asked), and `h` with the
  // fields of `value`.
  void DecodeValue();
  void DecodePending() override;
  static void EncodeValue(const msgbase::MsgHeader& value, EzyHeader& h);
  // Writes the loaded header's changes into its record as it is now, with
  // the deleted bit when asked.
  Status RewriteLoaded(bool markDeleted);
  std::uint8_t ExportBit() const;

  // Finds the board's files and their generation (once per SetArea).
  void ResolveNames();
  // The generation of a base in which this board has no files yet.
  EzyGeneration BaseGeneration() const;
  // kOk when the board and base directory can be used; else kPathNotFound.
  Status CheckBoard();
  std::string SidePath(const char* name) const;
  void CreateSideFile(const char* name, std::uint32_t zeros) const;

  // Header records of the open header file, asked afresh; -1 when its size
  // cannot be had.
  std::int64_t RecordCount();
  // The records known, asking afresh only when `number` lies beyond them.
  std::int64_t RecordsCovering(std::int64_t number);
  // Reads header record `number` (from 1) into `out`.
  Status ReadHeaderRecord(std::int32_t number, EzyHeader* out);
  // Drops the header window; the walk reads ahead again from its second
  // load.
  void EndReadAhead();
  // The header record for LoadHeader, into loadedRecord_ (left as it was
  // on failure): from the header window when the walk step that led here
  // may use it, else read afresh.
  Status ReadLoadHeader();
  // The bytes of header record `number` into `record` (kHeaderSize bytes);
  // kNoMessageLoaded when the record is not all there.
  Status ReadHeaderBytes(std::int32_t number, std::uint8_t* record);
  // Makes `header` the loaded one (after it was written).
  void SetLoaded(const EzyHeader& header);
  Status WriteHeaderRecord(std::int32_t number, const EzyHeader& header);

  // The steps of SaveMessage behind the deny-write open.
  // Ends the draft's text with its carriage return and 0 byte; its length
  // with them.
  Status CloseDraftText(std::int32_t* length);
  // Appends `text` and `header` (given the text's place) to the board:
  // the new message's number. Without a text (nullptr), only the header,
  // pointing to the text it names. A failure leaves the board as it was.
  Status AppendRecord(EzyHeader* header, const std::uint8_t* text,
                      std::int32_t length, std::int32_t* number);
  // The message just stored at `number` was written over by another
  // program (its header or text bytes changed).
  bool Overwritten(const EzyHeader& header, const std::uint8_t* text,
                   std::int32_t number);
  static constexpr int kStoreAgainTries = 3;
  // The last messages this object stored, which each later save and
  // CloseArea look for: one whose header another program wrote over after
  // all (having taken its number before it waited for EZYMSG.NOW) is
  // stored again, by a new header where its text is whole, else (the last
  // one only) from the copy of its text.
  struct KeptSave {
    std::int32_t number = 0;
    EzyHeader header;
    std::uint32_t textCrc = 0;
  };
  void KeepForCheck(std::int32_t number, std::int32_t length);
  void StoreAgainIfOverwritten();
  std::uint32_t StoredTextCrc(const EzyHeader& header, bool* readable);
  static constexpr std::size_t kKeptSaves = 64;
  static constexpr std::int64_t kMaxLookedAt = 4096;
  std::vector<KeptSave> kept_;
  TextBytes checkText_;
  std::int32_t checkNumber_ = 0;  // the last save's, 0 : none
  void UpdateSideFiles(const EzyHeader& header, std::int32_t number);
  void AppendFastEntry(const std::string& toName, std::int32_t number);
  void MarkExport();
  // Adds one to the board's count under the lock of its word, first
  // mending what saves cut short before their count left out.
  void UpdateCount(std::int32_t number);
  // The fast entries and export mark of messages `first` to `last`, where
  // they are missing.
  void MendSideFiles(std::int32_t first, std::int32_t last);

  // EZYMSG.NOW: made for the time of a save, after waiting while another
  // program's is there (kEzyBaseBusy when it stays); one older than
  // kStaleSemaphoreNs is left by a program that died and is removed.
  Status TakeSemaphore();
  void ReleaseSemaphore();
  static constexpr int kSemaphoreTries = 1500;
  static constexpr unsigned kSemaphorePauseMs = 10;
  static constexpr std::int64_t kStaleSemaphoreNs = 300'000'000'000;
  // The most messages before a save whose side-file entries it mends.
  static constexpr std::int32_t kMaxMendedMessages = 64;

  fileio::DataFile headerFile_;
  fileio::DataFile textFile_;
  fileio::DataFile textWriter_;     // open only during SaveMessage
  std::string semaphorePath_;       // EZYMSG.NOW while a save holds it
  std::int64_t knownRecords_ = 0;   // header records as last asked
  std::int64_t textFileSize_ = -1;  // text file bytes as last asked
  // Text bytes read at once, and the header records that existed before
  // the window's bytes were read: only their texts come from it.
  static constexpr std::size_t kTextWindowSize = 65536;
  fileio::ReadWindow textWindow_{kTextWindowSize};
  std::int64_t windowRecords_ = 0;
  // Header records read ahead for a walk, no further than the records
  // known when it was filled. Only the walk step that led to a load may use
  // it (walkStepPending_), from the walk's second load on (walkLoaded_: the
  // last load was a walk step's), so a single load reads only its own
  // record; a new walk, a position set from outside, any other load and
  // every write of ours drop it.
  static constexpr std::size_t kHeaderWindowRecords = 250;
  fileio::ReadWindow headerWindow_{kHeaderWindowRecords * kHeaderSize};
  bool walkStepPending_ = false;
  bool walkLoaded_ = false;

  std::string baseDir_;  // ends with '/'
  std::uint16_t board_ = 0;
  bool boardValid_ = false;
  bool resolved_ = false;
  EzyGeneration generation_ = EzyGeneration::kClassic;
  std::string headerPath_;
  std::string textPath_;
  std::string lastCombDir_;         // "" : the base directory
  std::uint16_t lastCombSize_ = 0;  // 0 : the generation's

  // The loaded message as it was read (what the setters changed is in
  // MsgBase's value, but its time of writing and export bits here): its
  // record, and its fields but the texts, which are decoded from the record
  // straight into the value when asked (loaded_'s texts are not kept).
  std::array<std::uint8_t, kHeaderSize> loadedRecord_{};
  EzyHeader loaded_;
  std::int32_t loadedNumber_ = 0;   // 0 : none loaded
  std::uint8_t exportChanged_ = 0;  // export bits set or cleared
  TextBytes text_;
  std::int32_t textLength_ = 0;  // bytes of the text read by LoadText
  std::int32_t textStop_ = 0;    // its first 0 byte, else textLength_
  msgbase::TextCursor cursor_;

  // The message being built: its header made from MsgBase's draft value
  // and the export bits at SaveMessage.
  EzyHeader draft_;
  std::uint8_t draftExport_ = 0;
  TextBytes draftText_;
  std::int32_t draftLength_ = 0;
  bool draftTooLong_ = false;  // a character could not be kept
  bool lastWasCr_ = false;

  std::int32_t current_ = 0;
  bool found_ = false;
  std::string scanName1_;
  std::string scanName2_;
  std::uint8_t mailKind_ = 0;
};

}  // namespace kelmar::ezycom

#endif  // KELMAR_EZYCOM_EZYCOM_MSG_BASE_H_
