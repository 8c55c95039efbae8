// FidoMsgBase: a *.MSG area (type letter F) behind MsgBase.
//
// The area is one directory of numbered message files (fido_format.h).
//
// Reading: the walk steps through the numbers of one directory listing
// (MsgDirectory). Other programs add messages above the highest number, so a
// walk lists the directory again only when it runs past the end of the
// listing it has (and GoFirst, which starts a walk, when the directory
// changed); a message deleted meanwhile is skipped when its file fails to
// open. Each step therefore costs no system call, however busy the
// directory. LoadHeader opens the current message's file, which stays open
// until the next LoadHeader, DeleteMessage or the destructor, and reads it
// through a window of kWindowSize bytes.
//
// The loaded message and the message being built are kept apart: a
// LoadHeader or LoadText between BeginNewMessage and SaveMessage (quoting
// the original of a reply) changes nothing of the message being built, and
// a save never writes into the loaded message's file.
//
// Writing: BeginNewMessage builds the message in a file of the area
// directory that has no name yet (an unnamed temporary file) through a
// BufferedFile; SaveMessage gives it the name "N.msg", N the next free
// number, with a link that never replaces an existing file, so a number
// that another program has just used is noticed and the next one is tried.
// A save killed halfway leaves nothing behind. On a file system without
// unnamed files the message is built under a temporary name ("km" and six
// characters) and renamed; saves then remove such files of ours that are
// older than an hour, left by saves that were killed.
//
// Header setters on a loaded message change the loaded message and write
// the field's bytes, and only those, into its file at once (the load opens
// it read-only; the first change opens the same file for writing);
// RewriteHeader stores what a failed write left over.
//
// Nothing is locked: *.MSG areas have no lock, the unnamed files and the
// links that never replace are what keeps writers apart.
#ifndef KELMAR_FIDOMSG_FIDO_MSG_BASE_H_
#define KELMAR_FIDOMSG_FIDO_MSG_BASE_H_

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "fidomsg/fido_format.h"
#include "fidomsg/msg_directory.h"
#include "fileio/buffered_file.h"
#include "fileio/file_access.h"
#include "kelmar/fileio/status.h"
#include "kelmar/msgbase/msg_base.h"
#include "msgbase/line_reader.h"

namespace kelmar::fidomsg {

using util::FidoAddr;

// The loaded message: its open file, the header changes not yet stored, and
// the reading position in its text.
struct FidoLoaded {
  explicit FidoLoaded(std::size_t windowSize) : window(windowSize) {}

  fileio::DataFile file;
  // A message file is open in `file`.
  bool open = false;
  // The directory entry of the loaded message ("5.MSG") and its number.
  std::string name;
  std::int32_t number = 0;
  // The path of the file (the area's and the name).
  std::string path;
  // Size of the file when it was opened.
  std::int32_t fileSize = 0;
  fileio::ReadWindow window;
  // Header bytes set by setters since the load: what the getters show.
  // Each change is written into the file at once; `unstored` marks the
  // bytes whose write failed, which RewriteHeader tries again.
  std::array<std::uint8_t, kHeaderSize> changed{};
  std::bitset<kHeaderSize> changedMask;
  std::bitset<kHeaderSize> unstoredMask;
  // Attribute bits set and cleared since the load. They are stored into
  // the attribute word as the file holds it at that moment, so that bits
  // another program changed meanwhile stay as it left them.
  std::uint16_t attrSet = 0;
  std::uint16_t attrClear = 0;
  bool attrUnstored = false;
  // Position (in the file) of the next text character to read, and
  // whether a read ran into the text's end.
  msgbase::TextCursor cursor{kTextStart, false};
  std::int32_t textStart = static_cast<std::int32_t>(kTextStart);
  // Position of the text's terminating zero byte; the file's size when it
  // has none.
  std::int32_t zeroPos = 0;
  // End of the loaded text.
  std::int32_t textEnd = 0;
  FidoAddr destAddr;
  FidoAddr origAddr;
  std::string dateText;  // "MM-DD-YY"
  std::string timeText;  // "HH:MM"
};

// The message being built: its header in memory, its text in a file of the
// area directory.
struct FidoDraft {
  // The file of the text (the header's room at its start); unnamed, or
  // named `tempName`.
  std::unique_ptr<fileio::BufferedFile> file;
  // BeginNewMessage was called and no save or discard has ended it yet:
  // setters fill in this message, not the loaded one.
  bool building = false;
  // The message's file is open (BeginNewMessage got it).
  bool inUse = false;
  // Full path of the named temporary file; "" for an unnamed one.
  std::string tempName;
  std::array<std::uint8_t, kHeaderSize> header{};
  // Position of the next text byte; the last byte put (0 for none).
  std::int32_t textPos = static_cast<std::int32_t>(kTextStart);
  std::uint8_t lastByte = 0;
  // The first write that failed; SaveMessage then stores nothing and
  // returns it.
  Status buildStatus = kOk;
  // What failed behind buildStatus, or behind the status of an open of the
  // message's file that failed.
  Failure failure;
};

// The state of a FidoMsgBase.
struct FidoState {
  explicit FidoState(std::size_t windowSize) : loaded(windowSize) {}

  FidoLoaded loaded;
  FidoDraft draft;
  // 0, or why the last LoadHeader or BeginNewMessage failed.
  Status status = kOk;
  // The area directory with its trailing '/', "" for the current directory.
  std::string areaPath;
  // Zone of messages without an INTL line.
  std::uint16_t defaultZone = 1;
  // The current message's number; 0 = none.
  std::int32_t msgNumber = 0;
  // Where the walk last stood in the directory's listing (a hint only:
  // the lookups check it).
  std::size_t listedAt = 0;
  // Names of the addressed-to scan, upper-cased.
  std::string toName1;
  std::string toName2;
  MsgDirectory directory;
  // The listing was taken over from another object's walk
  // (AdoptWalkState): a GoFirst steps into it as that walk goes on.
  bool walkAdopted = false;
  // The file system of the area refused an unnamed file: messages are
  // built under temporary names.
  bool namedTemps = false;
  // When saves last removed temporary files left behind (nanoseconds of
  // MsgDirectory's clock; 0 = never).
  std::int64_t lastSweepNs = 0;
};

class FidoMsgBase : public msgbase::MsgBase {
 public:
  // Bytes of the message file read at once; most messages fit whole.
  static constexpr std::int32_t kWindowSize = 32768;
  // Buffer of the BufferedFile through which messages are built.
  static constexpr std::uint16_t kMsgFileBuffer = 4000;
  // Numbers a save tries when the next free one turns out to be taken.
  static constexpr int kSaveTries = 100;
  // Longest line the control-line scan of LoadHeader examines.
  static constexpr std::size_t kKludgeScanWidth = 128;
  // Temporary files of ours older than this were left by a save that was
  // killed; saves remove them (only where messages are built under
  // temporary names).
  static constexpr std::int64_t kStaleTempNs = 3600LL * 1'000'000'000;
  // The largest number the 16-bit links and last-read records hold.
  static constexpr std::int32_t kMaxStoredNumber = 0xFFFF;

  // When memory for the state or its buffers cannot be had, the object is
  // not usable: Constructed() is false and the factory gives no object.
  FidoMsgBase();
  // Closes the message file and discards a message being built.
  ~FidoMsgBase() override;

  bool Constructed() const;
  // The factory's way: empty when there is no memory for the object or its
  // buffers.
  static std::unique_ptr<FidoMsgBase> Create();

  // The area text is the directory ('\' is read as '/'); "" is the current
  // directory. Paths are used whole.
  void SetArea(const std::string& areaText) override;
  // 0 when the directory exists, kPathNotFound otherwise: a mistyped path
  // is no empty area. Nothing is opened.
  Status OpenArea() override;
  // Returns 0; a message file left open stays open until the next load.
  Status CloseArea() override;
  // Makes the directory and its missing parents; 0 when it exists
  // afterwards, kFidoAreaNotCreated otherwise. Both numbers are ignored.
  Status CreateArea(std::uint16_t maxMessages, std::uint16_t keepDays) override;
  bool AreaExists() override;

  // While a message is being built (after BeginNewMessage) the setters fill
  // in its header; otherwise they change the loaded message and write the
  // field into its file at once, the first change opening the loaded file
  // for writing (LastStatus() the write's status; write access the system
  // refuses gives kAccessDenied). With neither, they do nothing
  // and LastStatus() is kNoMessageLoaded. The control lines of the
  // addresses are written only into a message being built; on a loaded
  // message only net and node change.
  // Links are 16-bit: a number outside 0..65535 is stored as 0 (no link)
  // and LastStatus() is kNumberOutOfRange. A date "MM-DD-YY" goes into
  // bytes 144..154 as "DD Mon YY  ", a time "HH:MM" into bytes 155..163 as
  // "HH:MM:00" and a zero (only the first five characters are stored, so a
  // longer text never runs into the next field).
  void SetDestAddr(const FidoAddr& addr) override;
  void SetOrigAddr(const FidoAddr& addr) override;
  // Text of the message being built, appended at its end. Without one,
  // nothing happens and LastStatus() is kFidoNoNewMessage.
  void PutText(const std::string& text) override;
  void PutChar(char c) override;
  void PutLine(const std::string& text) override;
  // Ends the text with a zero byte, writes the header with both packed
  // dates (a message without SetDateText/SetTimeText is dated now) and
  // names the file "N.msg", N the highest number + 1 (a number taken
  // meanwhile by another program moves it on to the next). 0 only when the
  // message is stored; otherwise the first failure: kFidoNoNewMessage,
  // kFidoNoTempName, kFidoTempOpenFailed, kShortWrite for a write-back that
  // failed while building, the write-back's status, kFidoNoFreeNumber, or
  // the link's (rename's) status. A message that is not stored leaves no
  // file. The loaded message, if any, stays loaded and unchanged.
  Status SaveMessage() override;

  char NextChar() override;
  bool AtTextEnd() override { return state_->loaded.cursor.atEnd; }
  // The common line rules, except that a read at the text's end marks the
  // line as wrapped, as this backend always has.
  std::string_view ReadLineView(std::uint16_t maxWidth) override;
  std::size_t ReadLineViews(std::uint16_t maxWidth,
                            std::span<msgbase::TextLine> lines) override;

  std::int32_t MsgNumber() override { return state_->msgNumber; }
  // No file of the current number exists (any case of its extension). The
  // current message loaded and open is not deleted.
  bool IsDeleted() override;
  // A deleted message's file is gone; one that vanishes during a walk is
  // passed by on its failed open.
  bool WalkMeetsDeleted() override { return false; }
  // Before OpenArea: when `other` is a *.MSG object on the same directory
  // that has listed it, this object takes over that listing (held once for
  // both) instead of listing the directory itself, and its walks go on as
  // a walk of `other` over that listing would: GoFirst steps into it
  // without asking whether the directory changed, so that objects reading
  // parts of one walk in several threads list a busy directory no more
  // often than one walk does. A walk that runs past the end of the listing
  // lists the directory again, as every walk does; a message deleted
  // meanwhile fails to load and is passed by. Until SetArea.
  void AdoptWalkState(const msgbase::MsgBase& other) override;
  // N.msg (N digits) and LastRead in the area directory, in any case,
  // existing or not, also through links.
  bool IsAreaFile(const std::string& path) override;
  std::int32_t MsgPosition() override { return MsgNumber(); }
  void SetMsgPosition(std::int32_t position) override;
  // Opens the current message's file (never creating it) and reads its
  // addresses, date and control lines. A file that is gone is status 200,
  // one that cannot be opened 1000; both leave empty fields, no text, and
  // the previous message's date and time texts (LastStatus
  // kNoMessageLoaded when there is no current message). A message being
  // built is not touched.
  // The file is opened read-only, relative to the directory as it was
  // listed (held open since the listing); a header setter opens it for
  // writing at its first change.
  void LoadHeader() override;
  // LastStatus() kNoMessageLoaded when no message is loaded.
  void LoadText() override;
  // Starts a new message (status 1001 when no temporary name can be had,
  // 1002 when its file cannot be opened), discarding one being built. Date
  // and time start empty. The loaded message stays loaded.
  void BeginNewMessage() override;

  // GoFirst starts a walk: it lists the directory again when the directory
  // changed. GoNext and GoPrior step through the listing and list again
  // only when they run past its end. After AdoptWalkState, GoFirst too
  // steps into the listing taken over, without a look at the directory.
  void GoFirst(std::int32_t number) override;
  void GoNext() override;
  void GoPrior() override;
  bool IsFound() override { return state_->msgNumber != 0; }
  void FirstAddressedTo(const std::string& name1,
                        const std::string& name2) override;
  void NextAddressedTo() override;
  bool AddressedToFound() override { return IsFound(); }
  // The highest number in use, at least 1.
  std::int32_t HighestNumber() override;
  void SetMailKind(std::uint8_t /*kind*/) override {}
  std::uint16_t AreaNumber() override { return 0; }

  // Setters have written their fields already: stores what a failed write
  // left over, each field over the file as it is now (what others changed
  // in other fields stays). LastStatus() is 0 when every change is stored,
  // else the write's status; kNoMessageLoaded when no message is loaded.
  void RewriteHeader() override;
  // Deletes the current message's file; a file already gone is no error.
  void DeleteMessage() override;
  // The number of message numbers in the directory.
  std::int32_t MessageCount() override;
  // Record `userRecord` of "LastRead"; 0 when the file or record is
  // missing.
  std::int32_t LastRead(std::int32_t userRecord) override;
  // Stores the number in the user's 16-bit record, extending "LastRead"
  // with zero records first. A number outside 0..65535 (or a negative
  // record) stores nothing: LastStatus() kNumberOutOfRange.
  void SetLastRead(std::int32_t userRecord, std::int32_t number) override;
  // The reading position in the loaded text.
  std::int32_t TextPosition() override {
    return static_cast<std::int32_t>(state_->loaded.cursor.position);
  }
  void SetTextPosition(std::int32_t position) override {
    state_->loaded.cursor.position = static_cast<std::size_t>(position);
  }

  // The operations of this format, after those of MsgBase.
  virtual void SetDefaultZone(std::uint16_t zone);
  // Steps textPos over one LF and then one code 1.
  virtual void SkipKludgeLead();
  // Takes zones and points from an INTL, TOPT or FMPT line (with or without
  // its LF and code 1, in any case); other lines change nothing.
  virtual void ParseKludgeLine(const std::string& line);
  virtual void ParseIntlLine(const std::string& line);
  virtual void ParsePointLines(const std::string& line);
  // Reads the header's date field into the date and time texts; false when
  // it fits no layout.
  virtual bool ParseHeaderDate();
  // Header bytes of the loaded message; 0 where there is no byte.
  virtual std::uint16_t HeaderWordAt(std::uint16_t offset);
  virtual std::uint8_t HeaderByteAt(std::uint16_t offset);
  // HeaderWordAt, at once while the header stands in the window as read
  // (nothing changed by setters, no attribute set or cleared).
  class HeaderWords {
   public:
    explicit HeaderWords(FidoMsgBase& base);
    std::uint16_t At(std::uint16_t offset) const;

   private:
    FidoMsgBase& base_;
    const std::uint8_t* header_ = nullptr;  // null: through HeaderWordAt
  };
  // The bytes from `offset` up to the first zero, at most `maxLength`.
  virtual std::string HeaderStringAt(std::uint16_t offset,
                                     std::uint16_t maxLength);
  // The same into `out` (room for `maxLength`); their number.
  std::size_t CopyHeaderString(std::uint16_t offset, std::uint16_t maxLength,
                               char* out);

  // Why the last LoadHeader or BeginNewMessage failed (0, 200, 1000, 1001,
  // 1002).
  Status status() const { return state_->status; }
  // Directory searches made so far (the walk's cost, for tests).
  int DirectorySearches() const { return state_->directory.searches(); }

 private:
  static constexpr msgbase::HeaderTraits kHeaderTraits{
      .fromWidth = kMaxNameLength,
      .toWidth = kMaxNameLength,
      .subjectWidth = kMaxSubjectLength,
      .dateWidth = 8,  // "MM-DD-YY"
      .timeWidth = 5,  // "HH:MM"
      .storedAttrs = msgbase::StoredAttrs(kAttrTable),
      .storesNextSeeAlso = false,
      .maxLink = kMaxStoredNumber,
  };
  // With neither a message being built nor a loaded one, the setters do
  // nothing (kNoMessageLoaded).
  bool BeginChange() override;
  // Writes the changed field into the header being built, or into the
  // loaded message's file at once.
  void AfterChange(HeaderField field) override;
  // The loaded value from the header bytes and what the load parsed (its
  // texts when asked).
  void DecodeValue();
  void DecodePending() override;

  // The byte at `position` of the loaded message; 0 when there is none
  // (nothing open, at or past the end of the file).
  std::uint8_t ReadByteAt(std::int32_t position);
  bool FillWindow(std::int32_t position);
  // Header bytes: of the message being built when there is one, else
  // changes of the loaded message. False (LastStatus kNoMessageLoaded) when
  // there is neither.
  bool SetHeaderBytes(std::size_t offset, const std::uint8_t* bytes,
                      std::size_t count);
  bool SetHeaderWord(std::size_t offset, std::uint16_t value);
  // `text` cut to `maxLength`, zero-filled to `room`.
  bool SetHeaderString(std::size_t offset, const std::string& text,
                       std::size_t maxLength, std::size_t room);
  // Appends text bytes to the message being built. A failure is remembered
  // for SaveMessage.
  void AppendDraft(const std::uint8_t* bytes, std::size_t count);
  // Writes the loaded message's header bytes not yet stored.
  Status StoreChanges();
  void StartFreshLine();
  void PutIntlLine();
  void PutDraftLine(const std::string& text);

  void CloseLoaded();
  void DiscardDraft();
  // Opens the file of a new message: unnamed, or named where the file
  // system has no unnamed files. Sets status on failure.
  bool OpenDraftFile();
  // Gives the built file the name `target`; never replaces.
  Status NameDraft(const std::string& target);
  // `status`, answered for the message being built: what failed is the
  // draft's failure where that stands behind it.
  Status DraftAnswer(Status status);
  // Removes temporary files of ours older than kStaleTempNs, at most once
  // per kStaleTempNs.
  void SweepStaleTemps();
  // The next character of the text: NextChar without the virtual call.
  int NextTextChar();
  // What the read window holds of the text from `position` on (the window
  // filled where it does not hold it).
  std::string_view RunFrom(std::size_t position);
  void ScanControlLines();
  std::string LastReadPath() const;
  // The listing's entry of the current number; the directory is listed
  // again only for a number above the listing's end. Null when none.
  const MsgDirectory::Entry* FindCurrent();
  // The step of GoNext from `from` on; lists again only past the end.
  std::int32_t NextFrom(std::int64_t from);

  std::unique_ptr<FidoState> state_;
};

}  // namespace kelmar::fidomsg

#endif  // KELMAR_FIDOMSG_FIDO_MSG_BASE_H_
