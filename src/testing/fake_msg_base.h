// A MsgBase test double that serves messages held in memory through the
// whole interface, for the report logic and for the shared ReadLine. Never a
// stand-in for a backend: backends are tested on real files.
//
// It follows the reading model exactly: after LoadText, NextChar delivers the
// text's bytes; the call that finds none left returns 0 and makes AtTextEnd
// true. The shared ReadLine and ReadNonKludgeLine of MsgBase are kept.
//
// Walking visits every message in ascending number order (a deleted flag is
// only reported by IsDeleted). Header getters describe the header copied by
// the last LoadHeader, as a backend's do; before the first LoadHeader they
// give empty texts and zeros. The write operations build a message that
// SaveMessage appends with the number after the highest.
#ifndef KELMAR_TESTING_FAKE_MSG_BASE_H_
#define KELMAR_TESTING_FAKE_MSG_BASE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelmar/fileio/status.h"
#include "kelmar/msgbase/msg_base.h"
#include "kelmar/util/fido_addr.h"

namespace kelmar::testing {

struct FakeMessage {
  std::int32_t number = 0;  // 0: the next after the highest when added
  std::string from;
  std::string to;
  std::string subject;
  std::string dateText;  // "MM-DD-YY"
  std::string timeText;  // "HH:MM"
  std::string text;      // the body bytes as stored (CR line ends, kludges)
  util::FidoAddr orig;
  util::FidoAddr dest;
  std::int32_t replyTo = 0;
  std::int32_t seeAlso = 0;
  std::uint16_t cost = 0;
  bool local = false;
  bool received = false;
  bool isPrivate = false;
  bool crash = false;
  bool killSent = false;
  bool sent = false;
  bool fileAttach = false;
  bool receiptReq = false;
  bool auditReq = false;
  bool isReceipt = false;
  bool fileReq = false;
  bool deleted = false;
  bool echoed = false;
};

// A message with the fields most report tests set.
inline FakeMessage FakeMsg(std::string from, std::string to,
                           std::string subject, std::string date,
                           std::string time, std::string text) {
  FakeMessage m;
  m.from = std::move(from);
  m.to = std::move(to);
  m.subject = std::move(subject);
  m.dateText = std::move(date);
  m.timeText = std::move(time);
  m.text = std::move(text);
  return m;
}

class FakeMsgBase : public msgbase::MsgBase {
 public:
  FakeMsgBase() = default;
  // Messages with number 0 are numbered after the highest so far; the rest
  // keep theirs. They are served in ascending number order.
  explicit FakeMsgBase(std::vector<FakeMessage> messages);

  // One message holding `text`, current, with its text already loaded: the
  // first ReadLine or NextChar starts at the text's first byte.
  static std::unique_ptr<FakeMsgBase> TextOnly(std::string text);

  // Adds a message (see the constructor for numbering). May be called at
  // any time, also from the GoFirst hook while a run is walking the area.
  void AddMessage(FakeMessage message);
  // Takes the message with that number out of the area (as another program
  // purging it would); the current message stays current when it is not
  // the one removed, and a removed current message leaves no position.
  void RemoveMessage(std::int32_t number);
  // Replaces the loaded text (and the text of the current message) and
  // loads it again, as LoadText does.
  void ReplaceText(std::string text);

  const std::vector<FakeMessage>& messages() const { return messages_; }
  bool Wrapped() const { return lineWrapped; }

  // Runs before every GoFirst with the number of GoFirst calls so far
  // (1 for the first). A run's counting pass is call 1 and its working pass
  // call 2, so a test can make the area grow between them.
  void SetGoFirstHook(std::function<void(FakeMsgBase&, int)> hook) {
    goFirstHook_ = std::move(hook);
  }
  // Statuses that OpenArea and CloseArea answer (kOk by default).
  void SetOpenStatus(Status status) { openStatus_ = status; }
  void SetCloseStatus(Status status) { closeStatus_ = status; }
  // What WalkMeetsDeleted answers (true by default, as a format that keeps
  // deleted messages in its walk).
  void SetWalkMeetsDeleted(bool meets) { walkMeetsDeleted_ = meets; }

  // Call counts, for tests of the callers.
  int loadHeaderCalls() const { return loadHeaderCalls_; }
  int loadTextCalls() const { return loadTextCalls_; }
  int closeCalls() const { return closeCalls_; }
  const std::string& areaText() const { return areaText_; }

  void SetArea(const std::string& areaText) override;
  Status OpenArea() override;
  Status CloseArea() override;
  Status CreateArea(std::uint16_t maxMessages, std::uint16_t keepDays) override;
  bool AreaExists() override { return true; }

  void SetDestAddr(const util::FidoAddr& addr) override {
    pending_.dest = addr;
  }
  void SetOrigAddr(const util::FidoAddr& addr) override {
    pending_.orig = addr;
  }
  void SetFromName(const std::string& name) override { pending_.from = name; }
  void SetToName(const std::string& name) override { pending_.to = name; }
  void SetSubject(const std::string& subject) override {
    pending_.subject = subject;
  }
  void SetCost(std::uint16_t cost) override { pending_.cost = cost; }
  void SetReplyTo(std::int32_t number) override { pending_.replyTo = number; }
  void SetSeeAlso(std::int32_t number) override { pending_.seeAlso = number; }
  void SetDateText(const std::string& date) override {
    pending_.dateText = date;
  }
  void SetTimeText(const std::string& time) override {
    pending_.timeText = time;
  }
  void SetLocalFlag(bool on) override { pending_.local = on; }
  void SetReceivedFlag(bool on) override { pending_.received = on; }
  void SetPrivateFlag(bool on) override { pending_.isPrivate = on; }
  void SetCrashFlag(bool on) override { pending_.crash = on; }
  void SetKillSentFlag(bool on) override { pending_.killSent = on; }
  void SetSentFlag(bool on) override { pending_.sent = on; }
  void SetFileAttachFlag(bool on) override { pending_.fileAttach = on; }
  void SetReceiptReqFlag(bool on) override { pending_.receiptReq = on; }
  void SetAuditReqFlag(bool on) override { pending_.auditReq = on; }
  void SetIsReceiptFlag(bool on) override { pending_.isReceipt = on; }
  void SetFileReqFlag(bool on) override { pending_.fileReq = on; }
  void PutText(const std::string& text) override { pending_.text += text; }
  void PutChar(char c) override { pending_.text.push_back(c); }
  void PutLine(const std::string& text) override;
  Status SaveMessage() override;

  char NextChar() override;
  bool AtTextEnd() override { return atTextEnd_; }

  std::string FromName() override { return header_.from; }
  std::string ToName() override { return header_.to; }
  std::string Subject() override { return header_.subject; }
  std::string_view FromNameView() override { return header_.from; }
  std::string_view ToNameView() override { return header_.to; }
  std::string_view SubjectView() override { return header_.subject; }
  std::uint16_t Cost() override { return header_.cost; }
  std::string DateText() override { return header_.dateText; }
  std::string TimeText() override { return header_.timeText; }
  std::string_view TimeTextView() override { return header_.timeText; }
  std::int32_t ReplyTo() override { return header_.replyTo; }
  std::int32_t SeeAlso() override { return header_.seeAlso; }
  std::int32_t MsgNumber() override;
  void OrigAddr(util::FidoAddr& addr) override { addr = header_.orig; }
  void DestAddr(util::FidoAddr& addr) override { addr = header_.dest; }
  bool IsLocal() override { return header_.local; }
  bool IsCrash() override { return header_.crash; }
  bool IsKillSent() override { return header_.killSent; }
  bool IsSent() override { return header_.sent; }
  bool IsFileAttach() override { return header_.fileAttach; }
  bool IsReceiptReq() override { return header_.receiptReq; }
  bool IsAuditReq() override { return header_.auditReq; }
  bool IsReceipt() override { return header_.isReceipt; }
  bool IsFileReq() override { return header_.fileReq; }
  bool IsReceived() override { return header_.received; }
  bool IsPrivate() override { return header_.isPrivate; }
  bool IsDeleted() override { return header_.deleted; }
  bool IsEchoed() override { return header_.echoed; }
  // The position is the index in number order.
  std::int32_t MsgPosition() override;
  void SetMsgPosition(std::int32_t position) override;
  void LoadHeader() override;
  bool WalkMeetsDeleted() override { return walkMeetsDeleted_; }
  void LoadText() override;
  void BeginNewMessage() override { pending_ = FakeMessage{}; }

  void GoFirst(std::int32_t number) override;
  void GoNext() override;
  void GoPrior() override;
  bool IsFound() override;
  // Names compared without regard to ASCII case; received messages are
  // passed over.
  void FirstAddressedTo(const std::string& name1,
                        const std::string& name2) override;
  void NextAddressedTo() override;
  bool AddressedToFound() override;
  std::int32_t HighestNumber() override;
  void SetMailKind(std::uint8_t kind) override { mailKind_ = kind; }
  std::uint16_t AreaNumber() override { return 0; }

  // Writes the loaded header's flags back to the current message.
  void RewriteHeader() override;
  void DeleteMessage() override;
  void SetEchoedFlag(bool on) override { header_.echoed = on; }
  std::int32_t MessageCount() override;
  std::int32_t LastRead(std::int32_t userRecord) override;
  void SetLastRead(std::int32_t userRecord, std::int32_t number) override;
  std::int32_t TextPosition() override;
  void SetTextPosition(std::int32_t position) override;

  std::uint8_t mailKind() const { return mailKind_; }

 private:
  static constexpr std::size_t kNowhere = static_cast<std::size_t>(-1);

  bool Valid(std::size_t index) const { return index < messages_.size(); }
  void SeekAddressed(std::size_t from);

  std::vector<FakeMessage> messages_;  // ascending numbers
  std::size_t current_ = kNowhere;
  FakeMessage header_;  // copied by LoadHeader
  bool walkMeetsDeleted_ = true;
  std::string text_;  // copied by LoadText
  std::size_t textPosition_ = 0;
  bool atTextEnd_ = false;
  FakeMessage pending_;  // the message being built

  std::string searchName1_;
  std::string searchName2_;
  bool searchActive_ = false;

  std::function<void(FakeMsgBase&, int)> goFirstHook_;
  int goFirstCalls_ = 0;
  Status openStatus_ = kOk;
  Status closeStatus_ = kOk;
  int loadHeaderCalls_ = 0;
  int loadTextCalls_ = 0;
  int closeCalls_ = 0;
  std::string areaText_;
  std::uint8_t mailKind_ = 0;
  std::map<std::int32_t, std::int32_t> lastRead_;
};

}  // namespace kelmar::testing

#endif  // KELMAR_TESTING_FAKE_MSG_BASE_H_
