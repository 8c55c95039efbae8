// FidoMsgBase: a *.MSG area (type letter F) behind MsgBase.
//
// The area is one directory of numbered message files (fido_format.h).
// Reading: the walk steps through the numbers of the directory (kept between
// steps by MsgDirectory, searched again when the directory changes);
// LoadHeader opens the current message's file, which stays open until the
// next LoadHeader, BeginNewMessage, DeleteMessage or the destructor, and
// reads it through a window of kWindowSize bytes.
//
// Writing: BeginNewMessage builds the message in a temporary file of the
// area directory through a BufferedFile; SaveMessage gives it the next free
// number and renames it to "N.msg". Renames never replace, so a number that
// another program has just used is noticed and the next one is tried. Header
// setters on a loaded message change only their own bytes in the file.
//
// Nothing is locked: *.MSG areas have no lock, the unique temporary names
// and the renames are what keeps writers apart.
#ifndef KELMAR_FIDOMSG_FIDO_MSG_BASE_H_
#define KELMAR_FIDOMSG_FIDO_MSG_BASE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "fidomsg/fido_format.h"
#include "fidomsg/msg_directory.h"
#include "fileio/buffered_file.h"
#include "kelmar/fileio/status.h"
#include "kelmar/msgbase/msg_base.h"

namespace kelmar::fidomsg {

using util::FidoAddr;

// The state of a FidoMsgBase.
struct FidoState {
  // The open message file, or the temporary file of a message being built.
  std::unique_ptr<fileio::BufferedFile> msgFile;
  // Position of the next text character to read or write.
  std::int32_t textPos = static_cast<std::int32_t>(kTextStart);
  // Full path of the temporary file; "" when there is none.
  std::string tempName;
  // A temporary file was opened for a new message and not yet renamed or
  // deleted.
  bool tempInUse = false;
  // A message file is open in msgFile.
  bool msgOpen = false;
  // 0, or why the last LoadHeader or BeginNewMessage failed.
  Status status = kOk;
  // The area directory with its trailing '/', "" for the current directory.
  std::string areaPath;
  FidoAddr destAddr;
  FidoAddr origAddr;
  std::int32_t textStart = static_cast<std::int32_t>(kTextStart);
  // Position of the text's terminating zero byte; the file's size when it
  // has none.
  std::int32_t zeroPos = 0;
  // End of the loaded text.
  std::int32_t textEnd = 0;
  // Zone of messages without an INTL line.
  std::uint16_t defaultZone = 1;
  std::string dateText;  // "MM-DD-YY"
  std::string timeText;  // "HH:MM"
  bool atEnd = false;
  // The current message's number; 0 = none.
  std::int32_t msgNumber = 0;
  // Names of the addressed-to scan, upper-cased.
  std::string toName1;
  std::string toName2;

  // The directory entry of the loaded message ("5.MSG").
  std::string msgName;
  // The first write of a message being built that failed; SaveMessage then
  // stores nothing and returns it.
  Status buildStatus = kOk;
  // A message file refused write access once: later loads open read-only
  // straight away instead of retrying the refused mode.
  bool readOnlyArea = false;
  // Size of the loaded message file when it was opened.
  std::int32_t fileSize = 0;
  // Read window over the loaded message file.
  std::unique_ptr<std::uint8_t[]> window;
  std::int32_t windowStart = 0;
  std::int32_t windowLength = 0;
  MsgDirectory directory;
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

  // When memory for the state or its buffers cannot be had, the object is
  // not usable: Constructed() is false and the factory gives no object.
  FidoMsgBase();
  // Closes the message file and deletes a temporary file left behind.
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

  // The header of the message being built is written field by field into
  // its temporary file; on a loaded message the same setters change the
  // message file in place (only the bytes of the field).
  void SetDestAddr(const FidoAddr& addr) override;
  void SetOrigAddr(const FidoAddr& addr) override;
  void SetFromName(const std::string& name) override;
  void SetToName(const std::string& name) override;
  void SetSubject(const std::string& subject) override;
  void SetCost(std::uint16_t cost) override;
  void SetReplyTo(std::int32_t number) override;
  void SetSeeAlso(std::int32_t number) override;
  // "MM-DD-YY": bytes 144..154 as "DD Mon YY  ".
  void SetDateText(const std::string& date) override;
  // "HH:MM": bytes 155..163 as "HH:MM:00" and a zero. Only the first five
  // characters are stored, so a longer text never runs into the next field.
  void SetTimeText(const std::string& time) override;
  void SetLocalFlag(bool on) override { SetAttr(kAttrLocal, on); }
  void SetReceivedFlag(bool on) override { SetAttr(kAttrReceived, on); }
  void SetPrivateFlag(bool on) override { SetAttr(kAttrPrivate, on); }
  void SetCrashFlag(bool on) override { SetAttr(kAttrCrash, on); }
  void SetKillSentFlag(bool on) override { SetAttr(kAttrKillSent, on); }
  void SetSentFlag(bool on) override { SetAttr(kAttrSent, on); }
  void SetFileAttachFlag(bool on) override { SetAttr(kAttrFileAttach, on); }
  void SetReceiptReqFlag(bool on) override { SetAttr(kAttrReceiptReq, on); }
  void SetAuditReqFlag(bool on) override { SetAttr(kAttrAuditReq, on); }
  void SetIsReceiptFlag(bool on) override { SetAttr(kAttrIsReceipt, on); }
  void SetFileReqFlag(bool on) override { SetAttr(kAttrFileRequest, on); }
  void PutText(const std::string& text) override;
  void PutChar(char c) override;
  void PutLine(const std::string& text) override;
  // Ends the text with a zero byte, stamps both packed dates and renames
  // the temporary file to "N.msg", N the highest number + 1 (a number taken
  // meanwhile by another program moves it on to the next). 0 only when the
  // message is stored; otherwise the first failure: kFidoNoNewMessage,
  // kFidoNoTempName, kFidoTempOpenFailed, kShortWrite for a write-back that
  // failed while building, the close's status, kFidoNoFreeNumber, or the
  // rename's status. A message that is not stored leaves no temporary file.
  Status SaveMessage() override;

  char NextChar() override;
  bool AtTextEnd() override { return state_->atEnd; }
  // MsgBase::ReadLine, except that a call at the text's end sets
  // lineWrapped.
  void ReadLineInto(std::uint16_t maxWidth, std::string& line) override;

  std::string FromName() override;
  std::string ToName() override;
  std::string Subject() override;
  std::uint16_t Cost() override;
  std::string DateText() override { return state_->dateText; }
  std::string TimeText() override { return state_->timeText; }
  std::int32_t ReplyTo() override;
  std::int32_t SeeAlso() override;
  std::int32_t MsgNumber() override { return state_->msgNumber; }
  void OrigAddr(FidoAddr& addr) override { addr = state_->origAddr; }
  void DestAddr(FidoAddr& addr) override { addr = state_->destAddr; }
  bool IsLocal() override { return HasAttr(kAttrLocal); }
  bool IsCrash() override { return HasAttr(kAttrCrash); }
  bool IsKillSent() override { return HasAttr(kAttrKillSent); }
  bool IsSent() override { return HasAttr(kAttrSent); }
  bool IsFileAttach() override { return HasAttr(kAttrFileAttach); }
  bool IsReceiptReq() override { return HasAttr(kAttrReceiptReq); }
  bool IsAuditReq() override { return HasAttr(kAttrAuditReq); }
  bool IsReceipt() override { return HasAttr(kAttrIsReceipt); }
  bool IsFileReq() override { return HasAttr(kAttrFileRequest); }
  bool IsReceived() override { return HasAttr(kAttrReceived); }
  bool IsPrivate() override { return HasAttr(kAttrPrivate); }
  // No file of the current number exists (any case of its extension).
  bool IsDeleted() override;
  // N.msg (N digits) and LastRead in the area directory, in any case,
  // existing or not, also through links.
  bool IsAreaFile(const std::string& path) override;
  bool IsEchoed() override { return true; }
  std::int32_t MsgPosition() override { return MsgNumber(); }
  void SetMsgPosition(std::int32_t position) override;
  // Opens the current message's file (never creating it) and reads its
  // addresses, date and control lines. A file that is gone is status 200,
  // one that cannot be opened 1000; both leave empty fields, no text, and
  // the previous message's date and time texts. A message being built is
  // discarded.
  void LoadHeader() override;
  void LoadText() override;
  // Starts a new message in a fresh temporary file (status 1001 when no
  // name can be had, 1002 when it cannot be opened).
  void BeginNewMessage() override;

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

  // Nothing to do: setters write straight into the loaded message's file.
  void RewriteHeader() override {}
  // Deletes the current message's file; a file already gone is no error.
  void DeleteMessage() override;
  // The number of message numbers in the directory.
  std::int32_t MessageCount() override;
  // Record `userRecord` of "LastRead"; 0 when the file or record is
  // missing.
  std::int32_t LastRead(std::int32_t userRecord) override;
  // Stores the low 16 bits, extending "LastRead" with zero records first.
  void SetLastRead(std::int32_t userRecord, std::int32_t number) override;
  std::int32_t TextPosition() override { return state_->textPos; }
  void SetTextPosition(std::int32_t position) override {
    state_->textPos = position;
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
  // Header bytes of the loaded or built message; 0 where there is no byte.
  virtual std::uint16_t HeaderWordAt(std::uint16_t offset);
  virtual std::uint8_t HeaderByteAt(std::uint16_t offset);
  // The bytes from `offset` up to the first zero, at most `maxLength`.
  virtual std::string HeaderStringAt(std::uint16_t offset,
                                     std::uint16_t maxLength);

  // Why the last LoadHeader or BeginNewMessage failed (0, 200, 1000, 1001,
  // 1002).
  Status status() const { return state_->status; }
  // Directory searches made so far (the walk's cost, for tests).
  int DirectorySearches() const { return state_->directory.searches(); }

 private:
  void SetAttr(std::uint16_t bit, bool on);
  bool HasAttr(std::uint16_t bit) { return (HeaderWordAt(kAttrOffset) & bit) != 0; }

  // The byte at `position` of the loaded or built message; 0 when there is
  // none (nothing open, at or past the end of the file).
  std::uint8_t ReadByteAt(std::int32_t position);
  bool FillWindow(std::int32_t position);
  // Writes bytes at `position` of the message being built (through the
  // buffer) or of the loaded message (straight to the file). A failure while
  // building is remembered for SaveMessage.
  void WriteBytesAt(std::int32_t position, const std::uint8_t* bytes,
                    std::uint16_t count);
  void WriteByteAt(std::int32_t position, std::uint8_t value);
  void WriteWordAt(std::int32_t position, std::uint16_t value);
  void WriteLongAt(std::int32_t position, std::uint32_t value);
  void WriteStringAt(std::int32_t position, const std::string& text);
  void StartFreshLine();
  void PutIntlLine();

  void CloseMsgFile();
  void DeleteTempFile();
  // Opens the message file `path` without creating it; read-only when the
  // system refuses write access.
  bool OpenMessageFile(const std::string& path);
  // The next character of the text: NextChar without the virtual call.
  int NextTextChar();
  // What the read window holds of the text from the text position on.
  std::string_view TextRunAhead() override;
  void ScanControlLines();
  std::string LastReadPath() const;

  std::unique_ptr<FidoState> state_;
};

}  // namespace kelmar::fidomsg

#endif  // KELMAR_FIDOMSG_FIDO_MSG_BASE_H_
