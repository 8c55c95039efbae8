// The one interface through which the report, the tools and the tests reach
// a message area, whatever its storage format. Operations stand in their
// fixed order. Failures are statuses or Booleans; nothing is thrown.
//
// Reading model: after LoadText, NextChar delivers the text's characters up
// to its end; the NextChar that finds nothing left returns 0 and makes
// AtTextEnd true. ReadLine (shared) builds display lines on top of that.
#ifndef KELMAR_MSGBASE_MSG_BASE_H_
#define KELMAR_MSGBASE_MSG_BASE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "kelmar/fileio/status.h"
#include "kelmar/util/fido_addr.h"

namespace kelmar::msgbase {

using util::FidoAddr;

// The widest line ReadLine builds; wider requests work as this width.
inline constexpr std::uint16_t kMaxLineWidth = 255;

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
  virtual Status OpenArea() = 0;
  virtual Status CloseArea() = 0;
  virtual Status CreateArea(std::uint16_t maxMessages,
                            std::uint16_t keepDays) = 0;
  virtual bool AreaExists() = 0;
  // A format without an update lock answers false with LastStatus()
  // kNoUpdateLock: nothing failed, there is nothing to take.
  virtual bool LockArea() {
    lastStatus_ = kNoUpdateLock;
    return false;
  }
  virtual bool UnlockArea() {
    lastStatus_ = kNoUpdateLock;
    return false;
  }

  // The message being built (after BeginNewMessage).
  virtual void SetDestAddr(const FidoAddr& addr) = 0;
  virtual void SetOrigAddr(const FidoAddr& addr) = 0;
  virtual void SetFromName(const std::string& name) = 0;
  virtual void SetToName(const std::string& name) = 0;
  virtual void SetSubject(const std::string& subject) = 0;
  virtual void SetCost(std::uint16_t /*cost*/) {}
  virtual void SetReplyTo(std::int32_t number) = 0;
  virtual void SetSeeAlso(std::int32_t number) = 0;
  virtual void SetDateText(const std::string& date) = 0;  // "MM-DD-YY"
  virtual void SetTimeText(const std::string& time) = 0;  // "HH:MM"
  virtual void SetLocalFlag(bool on) = 0;
  virtual void SetReceivedFlag(bool on) = 0;
  virtual void SetPrivateFlag(bool on) = 0;
  virtual void SetCrashFlag(bool on) = 0;
  virtual void SetKillSentFlag(bool on) = 0;
  virtual void SetSentFlag(bool on) = 0;
  virtual void SetFileAttachFlag(bool on) = 0;
  virtual void SetReceiptReqFlag(bool on) = 0;
  virtual void SetAuditReqFlag(bool on) = 0;
  virtual void SetIsReceiptFlag(bool on) = 0;
  virtual void SetFileReqFlag(bool on) = 0;
  virtual void PutText(const std::string& text) = 0;
  virtual void PutChar(char c) = 0;
  // Appends the text and a carriage return.
  virtual void PutLine(const std::string& text) = 0;
  // Appends a control line (the caller includes its leading code 1).
  virtual void PutKludgeLine(const std::string& text) { PutLine(text); }
  virtual Status SaveMessage() = 0;

  // The loaded text.
  virtual char NextChar() = 0;
  virtual bool AtTextEnd() = 0;
  // The next line of the loaded text, word-wrapped to `maxWidth` (1..255).
  virtual std::string ReadLine(std::uint16_t maxWidth);
  // ReadLine into `line` (replacing what it held), so that a caller reading
  // a whole text reuses one buffer. ReadLine calls it: a backend with its
  // own rules overrides this one.
  virtual void ReadLineInto(std::uint16_t maxWidth, std::string& line);
  // The next line that does not begin with code 1, or "" at the text's end.
  virtual std::string ReadNonKludgeLine(std::uint16_t maxWidth);
  virtual bool LastLineWrapped() { return lineWrapped; }

  // The loaded header (after LoadHeader).
  virtual std::string FromName() = 0;
  virtual std::string ToName() = 0;
  virtual std::string Subject() = 0;
  virtual std::uint16_t Cost() { return 0; }
  virtual std::string DateText() = 0;  // "MM-DD-YY"
  virtual std::string TimeText() = 0;  // "HH:MM", some formats ":SS" more
  virtual std::int32_t ReplyTo() = 0;
  virtual std::int32_t SeeAlso() = 0;
  virtual std::int32_t NextSeeAlso() { return 0; }
  virtual void SetNextSeeAlso(std::int32_t /*number*/) {}
  virtual std::int32_t MsgNumber() = 0;
  virtual void OrigAddr(FidoAddr& addr) = 0;
  virtual void DestAddr(FidoAddr& addr) = 0;
  virtual bool IsLocal() = 0;
  virtual bool IsCrash() = 0;
  virtual bool IsKillSent() = 0;
  virtual bool IsSent() = 0;
  virtual bool IsFileAttach() = 0;
  virtual bool IsReceiptReq() = 0;
  virtual bool IsAuditReq() = 0;
  virtual bool IsReceipt() = 0;
  virtual bool IsFileReq() = 0;
  virtual bool IsReceived() = 0;
  virtual bool IsPrivate() = 0;
  virtual bool IsDeleted() = 0;
  virtual bool IsEchoed() = 0;
  virtual std::int32_t MsgPosition() = 0;
  virtual void SetMsgPosition(std::int32_t position) = 0;
  virtual void LoadHeader() = 0;
  // Prepares the text: position at its start, AtTextEnd false,
  // lineWrapped false.
  virtual void LoadText() = 0;
  virtual void BeginNewMessage() = 0;

  // Walking.
  virtual void GoFirst(std::int32_t number) = 0;
  virtual void GoNext() = 0;
  virtual void GoPrior() = 0;
  virtual bool IsFound() = 0;
  virtual void FirstAddressedTo(const std::string& name1,
                                const std::string& name2) = 0;
  virtual void NextAddressedTo() = 0;
  virtual bool AddressedToFound() = 0;
  virtual std::int32_t HighestNumber() = 0;
  virtual void SetMailKind(std::uint8_t kind) = 0;
  virtual std::uint16_t AreaNumber() = 0;

  // Upkeep.
  virtual void RewriteHeader() = 0;
  virtual void DeleteMessage() = 0;
  virtual void SetEchoedFlag(bool /*on*/) {}
  virtual std::int32_t MessageCount() = 0;
  virtual std::int32_t LastRead(std::int32_t userRecord) = 0;
  virtual void SetLastRead(std::int32_t userRecord, std::int32_t number) = 0;
  virtual std::int32_t DisplayNumber() { return MsgNumber(); }
  virtual std::int32_t TextPosition() = 0;
  virtual void SetTextPosition(std::int32_t position) = 0;

  // The status of the last operation that can fail: 0 when it succeeded,
  // else why not. The operations that return nothing (RewriteHeader,
  // DeleteMessage, SetLastRead, the setters on a loaded message) report
  // only here; operations that return a Status or a Boolean set it too.
  virtual Status LastStatus() { return lastStatus_; }

  // True when `path` names one of the files of this area (after SetArea),
  // existing or not, whatever its case where the format matches names
  // without regard to case: a program that writes a file of its own (the
  // report) refuses such a path instead of destroying the area.
  virtual bool IsAreaFile(const std::string& /*path*/) { return false; }

 protected:
  // The characters that NextChar would deliver next, one text position
  // each, none of them past the text's end: a run that the shared ReadLine
  // takes in at once and steps over with SetTextPosition. A backend that
  // holds its text in a buffer gives what stands there from TextPosition on;
  // the default gives nothing and ReadLine goes character by character.
  // REQUIRES of an override: NextChar would deliver exactly these bytes and
  // TextPosition would grow by one for each.
  virtual std::string_view TextRunAhead() { return {}; }

  // True when the last ReadLine did not end at a carriage return.
  bool lineWrapped = false;
  // What LastStatus() answers unless a backend overrides it.
  Status lastStatus_ = kOk;
};

}  // namespace kelmar::msgbase

#endif  // KELMAR_MSGBASE_MSG_BASE_H_
