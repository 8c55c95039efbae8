// HudsonMsgBase: one board of a Hudson message base (type letter H) behind
// MsgBase. The area text is three characters of board number (1..200) and
// then the base directory: "042/var/fido/hudson".
//
// All boards share the five files of hudson_format.h. A walk reads only the
// index file and stops on the entries of its board whose numbers grow; the
// position of a message is its record number in the parallel header, index
// and to-index files.
//
// Sharing: the update lock is a byte-range lock on bytes 406 and 407 of the
// info file. Under it the info record is read afresh, appends go to the
// files' current ends, and the info record is written back before the lock
// is released. Readers take no lock: a save writes the text, the header and
// the to-index entry before the index entry, so a walk only ever stops on a
// whole message.
//
// The message being built (BeginNewMessage .. SaveMessage) is kept apart
// from the loaded one: loading never changes the draft, and saving never
// changes what is loaded. The header setters change the draft while one is
// being built (from BeginNewMessage until SaveMessage, whatever its answer),
// and the loaded header otherwise, for RewriteHeader.
#ifndef KELMAR_HUDSON_HUDSON_MSG_BASE_H_
#define KELMAR_HUDSON_HUDSON_MSG_BASE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fileio/file_access.h"
#include "hudson/hudson_format.h"
#include "kelmar/fileio/status.h"
#include "kelmar/msgbase/msg_base.h"
#include "msgbase/line_reader.h"

namespace kelmar::hudson {

using util::FidoAddr;

// The lines Hudson programs show, read straight out of a text's blocks,
// part from the common rules in two ways: a 0 byte inside a text is a
// character of its line (zeros at the very end of a text are no text: they
// are stripped when the text is loaded), and the last line of a text that
// does not end in a carriage return comes back with the end not yet told;
// the next read returns the empty line and tells it (and, as every read at
// the end, marks it wrapped).
inline constexpr msgbase::LineRules kHudsonLineRules{
    .zeroInLine = true, .endAfterLastLine = true, .wrappedAtEnd = true};

// Settings of the backend; the defaults are what every base uses, and
// nothing in the program changes them (tests turn the commits off).
struct HudsonSettings {
  // HudsonLastReadDir: directory of lastread.bbs; empty: the base
  // directory.
  std::string lastReadDir;
  // HudsonExportDir: directory of echomail.bbs and netmail.bbs; empty: the
  // base directory.
  std::string exportDir;
  // HudsonCommitAfterSave: after each successful save, force every file of
  // the base to disk, so that other programs see the new records at once.
  bool commitAfterSave = true;
};

// Mail kinds of SetMailKind.
inline constexpr std::uint8_t kMailLocal = 0;
inline constexpr std::uint8_t kMailEcho = 1;
inline constexpr std::uint8_t kMailNet = 2;

// The results of CheckAreaFiles.
inline constexpr std::uint16_t kBaseUsable = 0;
inline constexpr std::uint16_t kBaseMissing = 1;
inline constexpr std::uint16_t kBaseDamaged = 2;

class HudsonMsgBase : public msgbase::MsgBase {
 public:
  // Empty when there is no memory for the object (its buffers are part of
  // it).
  static std::unique_ptr<HudsonMsgBase> Create();
  HudsonMsgBase();
  // CloseArea: a lock still held is released, its counters written.
  ~HudsonMsgBase() override;

  void SetSettings(const HudsonSettings& settings) { settings_ = settings; }

  // Board from the first three characters (0 when not a number), the
  // directory from the rest, used whole. Opens nothing.
  void SetArea(const std::string& areaText) override;
  // kPathNotFound for a board outside 1..200 or a directory that does not
  // exist, before any file is touched. In an existing directory without a
  // base, creates the empty base. kHudsonDamaged when some files are
  // missing or their sizes disagree, also under the update lock (another
  // program's save leaves them apart for a moment); nothing is created then.
  // Otherwise the
  // status of the file that failed to open (the last one), or
  // kHudsonInfoUnreadable when the info record cannot be read. 0: open.
  Status OpenArea() override;
  // Releases a lock still held (writing the info record back), closes the
  // five files; a second CloseArea closes nothing. The first failing
  // close's status, else 0.
  Status CloseArea() override;
  // Makes the directory, creates the missing ones of the five files empty
  // (in lower case) and writes a fresh info record into an empty info file.
  // Files that exist are left as they are. Both numbers are ignored.
  Status CreateArea(std::uint16_t maxMessages, std::uint16_t keepDays) override;
  bool AreaExists() override;
  // Nested update lock. The outermost LockArea takes the lock (paced
  // retries) and reads the info record afresh; true while it is held. On a
  // base the caller may only read: false, LastStatus kAccessDenied.
  // Every successful LockArea is matched by an UnlockArea.
  bool LockArea() override;
  // The outermost UnlockArea writes the info record back and releases the
  // lock; false when that write or the release failed, or when no lock is
  // held.
  bool UnlockArea() override;

  // A point goes into the draft's text as a control line (TOPT, FMPT):
  // the header has no field for it. The getters take zone, net and node
  // from the header and the point from the text's first FMPT (TOPT)
  // control line, 0 without one; the text is loaded for it when it is not
  // yet (which sets the text back to its start).
  void SetDestAddr(const FidoAddr& addr) override;
  void SetOrigAddr(const FidoAddr& addr) override;
  // "1-2-93" is kept as "00--2-93": padded with "0" on the left to 8
  // characters (or cut to 8), then "-" forced at the third and sixth.
  void SetDateText(const std::string& date) override;
  // Likewise to 5 characters with ":" at the third.
  void SetTimeText(const std::string& time) override;
  // The text holds at most kMaxStoredChars characters (65535 blocks of
  // 255); characters beyond are dropped and the save refused
  // (kHudsonTextTooLong).
  void PutText(const std::string& text) override;
  void PutChar(char c) override;
  void PutLine(const std::string& text) override;
  // Appends the draft as a new message of the board (a carriage return is
  // added when its text does not end in one). 0: stored whole. A save that
  // fails leaves the base as it was (files cut back, counters untouched) and
  // releases a lock it took: kHudsonTextTooLong (before any file is
  // touched), kAccessDenied when the lock could not be had,
  // kHudsonTextFull, kNumberOutOfRange, kHudsonDamaged (the parallel
  // files disagree), or the file status of the failed step. The draft ends
  // here whatever the answer. A draft given no date or time is dated now.
  Status SaveMessage() override;

  char NextChar() override;
  bool AtTextEnd() override { return cursor_.atEnd; }
  // Hudson's lines (kHudsonLineRules).
  std::string_view ReadLineView(std::uint16_t maxWidth) override;
  std::size_t ReadLineViews(std::uint16_t maxWidth,
                            std::span<msgbase::TextLine> lines) override;
  bool LastLineWrapped() override { return lineWrapped; }

  bool IsEchoed() override;
  std::int32_t MsgPosition() override {
    return static_cast<std::int32_t>(position_);
  }
  void SetMsgPosition(std::int32_t position) override;
  // Reads the header at the position. A failed or short read loads an
  // empty message (empty fields, no text) and sets status().
  void LoadHeader() override;
  // Reads the loaded header's text blocks, all of them; a short read gives
  // the blocks that were there and sets status(). Zeros at the end of the
  // text are padding and dropped.
  void LoadText() override;
  void BeginNewMessage() override;

  void GoFirst(std::int32_t number) override;
  void GoNext() override;
  void GoPrior() override;
  bool IsFound() override { return !notFound_; }
  // Scans the to-index for unreceived mail of the board to either name: the
  // names upper-cased, blanks around them removed, cut to 35, compared with
  // the upper-cased entries exactly. A hit is the current message, loaded,
  // and the walk goes on from it.
  void FirstAddressedTo(const std::string& name1,
                        const std::string& name2) override;
  void NextAddressedTo() override;
  bool AddressedToFound() override { return scanFound_; }
  // Of the whole base, as the info record last read says.
  std::int32_t HighestNumber() override { return info_.highNumber; }
  void SetMailKind(std::uint8_t kind) override { mailKind_ = kind; }
  std::uint16_t AreaNumber() override { return loaded_.board; }

  // Writes what the caller changed in the loaded header over that header as
  // it stands now (another program may have changed other fields), with its
  // index and to-index entries (the to-index names the recipient, or says
  // received or deleted), under the lock. No counter changes. When the
  // record no longer holds the loaded message (its number or board differ:
  // another program packed the base) nothing is written and LastStatus is
  // kHudsonMessageMoved.
  void RewriteHeader() override;
  // Marks the message at the position deleted: its index entry, to-index
  // entry and header, under the lock; the counters fall when it was not
  // deleted before. A lock the caller holds is kept.
  void DeleteMessage() override;
  // The draft's flag: its save sets the export bit of the mail kind and
  // appends to the export list.
  // Messages of the board, read afresh from its count in the info file; 0
  // when it cannot be read.
  std::int32_t MessageCount() override;
  std::int32_t LastRead(std::int32_t userRecord) override;
  // Writes the board's word of the user's record, and nothing else of it,
  // under the update lock (lastread.bbs is made or grown with zeros when it
  // does not hold the record yet). Without the lock nothing is written and
  // LastStatus says why (kAccessDenied on a base the caller may only read).
  void SetLastRead(std::int32_t userRecord, std::int32_t number) override;
  // Text block (from 1) * 65536 + index in it (from 1).
  std::int32_t TextPosition() override;
  void SetTextPosition(std::int32_t position) override;

  // --- The backend's own operations ---

  // Seeks the index, to-index, text and header files to their ends.
  Status SeekFilesToEnd();
  // Seeks the index, to-index and header files to record `record`.
  Status SeekHeaderRecord(std::int64_t record);
  // kBaseUsable, kBaseMissing (none of the five files) or kBaseDamaged.
  std::uint16_t CheckAreaFiles();
  // Appends `record` as one word to the export list `name` (created when
  // missing) in the export directory; *bytesBefore (when given) is the
  // list's length before, once it is open.
  Status AppendExportEntry(const std::string& name, std::uint16_t record,
                           std::int64_t* bytesBefore = nullptr);
  // Entries of the open index file; 0 when closed.
  std::int64_t IndexRecordCount();
  std::uint16_t InfoTotalCount() const { return info_.totalCount; }
  std::int32_t InfoLowNumber() const { return info_.lowNumber; }
  // User `userRecord`'s last-read record; all zero when the file does not
  // hold it.
  void ReadLastReadRecord(std::int32_t userRecord,
                          std::array<std::uint8_t, kLastReadSize>& record);
  // The highest live message number of each board (board b at b - 1).
  void HighestPerBoard(std::array<std::uint16_t, kMaxBoards>& table);

  // The status of the last operation that can fail.
  Status LastStatus() override { return status_; }
  // Any file of the base, whatever the board: the five main files,
  // lastread.bbs and the export lists, in any case, existing or not, or
  // reached through a link or another hard link.
  bool IsAreaFile(const std::string& path) override;
  Status status() const { return status_; }
  std::int32_t board() const { return board_; }

 private:
  static constexpr std::size_t kIndexWindow = 250;
  static constexpr std::size_t kScanWindow = 100;
  static constexpr std::size_t kTextWindowBlocks = 256;
  static constexpr std::size_t kTextRunBlocks = 64;

  // The files of the base; `name` in its existing spelling, or lower case.
  std::string FilePath(const char* name) const;
  std::string LastReadPath() const;
  std::string ExportPath(const std::string& name) const;
  bool BoardInRange() const { return board_ >= 1 && board_ <= kMaxBoards; }
  void CloseFiles();
  // CheckAreaFiles again under the update lock. kBaseDamaged also when the
  // info file will not open or lock; what failed then goes to *why.
  std::uint16_t CheckUnderLock(Failure* why);

  // Where the setters go: the draft while one is built, else the loaded
  // header.
  static constexpr msgbase::HeaderTraits kHeaderTraits{
      .fromWidth = kNameWidth,
      .toWidth = kNameWidth,
      .subjectWidth = kSubjectWidth,
      .storedAttrs =
          msgbase::StoredAttrs(kAttrTable).Add(msgbase::Attr::kEchoed),
      .storesNextSeeAlso = false,
      .maxLink = 0xFFFF,
  };
  bool BeginChange() override {
    status_ = kOk;
    return true;
  }
  void RefuseSetter(Status why) override { status_ = why; }
  // The points from the text's control lines, once a load.
  void CompleteLoadedAddrs() override;
  // The loaded value from loaded_ (its texts when asked).
  void DecodeValue();
  void DecodePending() override;
  // `h` with the fields of `value` written in.
  static void EncodeValue(const msgbase::MsgHeader& value, HudsonHeader& h);
  void ClearLoaded();
  // Reads the points of the loaded message from its FMPT and TOPT lines,
  // once per load.
  void FindPoints();
  // The header at `record` of the header file; kShortRead when it is not
  // all there.
  Status ReadHeaderAt(std::int64_t record, HudsonHeader* out);
  // The fields in which `now` differs from `was` go into `into`; attribute
  // bits one by one.
  static void MergeChanges(const HudsonHeader& was, const HudsonHeader& now,
                           HudsonHeader& into);

  void FillIndexWindow(std::size_t count);
  // The position and the walk go to `position`: GoNext and GoPrior go on
  // from there. Found when the index entry there is a live one of the
  // board.
  void MoveWalkTo(std::int64_t position);
  // Forgets the header and text bytes read ahead; the next load reads the
  // files.
  void DropWindows();
  // DropWindows, and the walk reads ahead again only from its second load.
  void EndReadAhead();
  // The header record at the position for a load, into loadedRecord_: from
  // the header window when the walk step that led here may use it, else
  // read afresh.
  Status ReadLoadHeader();
  // Makes `header` the loaded one (after it was written).
  void SetLoaded(const HudsonHeader& header);
  // The loaded text is built from runs of blocks: StartText for a text of
  // up to `blocks` blocks, AppendBlocks for each run, EndText at the end.
  void StartText(std::size_t blocks);
  void AppendBlocks(const std::uint8_t* blocks, std::size_t count);
  void EndText();

  // The update lock itself, and the info record under it.
  Status TakeUpdateLock();
  Status ReleaseUpdateLock();
  Status ReadInfoRecord();
  Status WriteInfoRecord();
  // `count` records at record `record` (positioned, the file's position
  // left alone); a short write is kShortWrite.
  static Status WriteRecordAt(fileio::DataFile& file, std::int64_t record,
                              const void* data, std::uint32_t count);
  // Up to `count` whole records at record `record`; *got fewer only at the
  // end of the file.
  static Status ReadRecordsAt(fileio::DataFile& file, std::int64_t record,
                              void* data, std::size_t count, std::size_t* got);
  Status WriteEntries(std::int64_t record, const HudsonHeader& header,
                      const std::string& toName, HudsonIndexEntry entry);
  // What a save appends to, so that a failed one can be taken back.
  struct SaveMarks {
    std::int64_t headers = 0;  // records of the parallel files before
    std::int64_t blocks = 0;   // text blocks before
    HudsonInfo info;           // the counters before
    std::string exportPath;
    std::int64_t exportBefore = -1;  // bytes of the export list, -1 none
  };
  // Appends the message under the lock; on failure takes it back.
  Status AppendMessage(HudsonHeader& header, SaveMarks* marks);
  void UndoAppend(const SaveMarks& marks);

  HudsonSettings settings_;
  std::string path_;  // the base directory, as given
  std::int32_t board_ = 0;

  fileio::DataFile infoFile_;
  fileio::DataFile textFile_;
  fileio::DataFile headerFile_;
  fileio::DataFile toIndexFile_;
  fileio::DataFile indexFile_;
  bool open_ = false;
  int lockCount_ = 0;
  Status status_ = kOk;
  HudsonInfo info_;

  // The loaded message; loadedAt_ is where it came from, -1 when nothing is
  // loaded (or the read failed).
  // The loaded header as it was read (what the setters changed is in
  // MsgBase's value): its record, and its fields but the texts, which are
  // decoded from the record straight into the value when asked (loaded_'s
  // texts are not kept).
  std::array<std::uint8_t, kHeaderSize> loadedRecord_{};
  HudsonHeader loaded_;
  HudsonHeader readHeader_;  // what the addressed-to scan reads into
  std::int64_t loadedAt_ = -1;
  std::int64_t position_ = 0;
  // The load whose text is in textChars_ and whose points were read (a
  // count of loads, so that a reload of one position counts anew).
  std::uint64_t loadSerial_ = 0;
  std::uint64_t textSerial_ = 0;
  std::uint64_t pointsSerial_ = 0;
  std::uint16_t origPoint_ = 0;
  std::uint16_t destPoint_ = 0;

  // The walk over the index.
  std::array<std::uint8_t, kIndexWindow * kIndexEntrySize> indexBuf_{};
  std::size_t bufCount_ = 0;
  std::int64_t bufCursor_ = 0;  // from 1
  std::int64_t bufStart_ = 0;   // index record of the first entry
  bool notFound_ = true;
  std::uint16_t lastNumber_ = 0;
  // Headers and text blocks read ahead for the walk. Both are dropped with
  // every refill of the index window, so they only ever serve entries of
  // the window read before them: a save writes the text and the header
  // before the index entry, so what they hold for those entries is whole.
  // Only the walk step that led to a load may use them (walkStepPending_);
  // any other load, and every lock of ours, drops them. A walk reads ahead
  // from its second load on (readAhead_), so a single load reads only its
  // own header and text; walkLoaded_: the last load was a walk step's.
  fileio::ReadWindow headerWindow_{kIndexWindow * kHeaderSize};
  fileio::ReadWindow textWindow_{kTextWindowBlocks * kTextBlockSize};
  bool walkStepPending_ = false;
  bool walkLoaded_ = false;
  bool readAhead_ = false;

  // Text blocks on their way between the text file and the texts: a long
  // text is read and written through it a run of blocks at a time.
  std::array<std::uint8_t, kTextRunBlocks * kTextBlockSize> blockBuf_{};
  // The loaded text: the used characters of its blocks one after another,
  // trailing zeros dropped; blockEnd_[k] is the offset behind block k. Both
  // hold what the loaded message needs (and are given back after a long
  // one).
  std::vector<char> textChars_;
  std::size_t textLength_ = 0;
  std::vector<std::size_t> blockEnd_;
  std::size_t textBlocks_ = 0;
  msgbase::TextCursor cursor_;

  // The message being built; its text at most kMaxStoredChars characters,
  // draftTooLong_ when more were put.
  std::vector<char> draftChars_;
  std::size_t draftLength_ = 0;
  bool draftTooLong_ = false;
  bool lastWasCr_ = true;
  std::uint8_t mailKind_ = kMailLocal;

  // The addressed-to scan.
  std::array<std::uint8_t, kScanWindow * kToIndexEntrySize> scanBuf_{};
  std::size_t scanCount_ = 0;
  std::int64_t scanStart_ = 0;
  std::int64_t scanCursor_ = 0;
  bool scanFound_ = false;
  bool scanDone_ = false;
  std::string scanName1_;
  std::string scanName2_;
};

}  // namespace kelmar::hudson

#endif  // KELMAR_HUDSON_HUDSON_MSG_BASE_H_
