// Several areas read as one: the messages of the first, then those of the
// second, and so on, through the one MsgBase interface, so that the passes
// and the message scan need not know that a report covers several areas.
#ifndef KELMAR_REPORT_AREA_CHAIN_H_
#define KELMAR_REPORT_AREA_CHAIN_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelmar/msgbase/area_factory.h"
#include "kelmar/msgbase/msg_base.h"
#include "report/run_state.h"

namespace kelmar::report {

class AreaChain : public msgbase::MsgBase {
 public:
  struct Member {
    std::string areaString;       // as given
    msgbase::MsgBaseHandle area;  // empty when no object could be made
    bool open = false;
  };
  // Called for each member that does not open: its area string as given,
  // whether its object could be made, whether its area exists (AreaExists;
  // false without an object), and what failed in its OpenArea (status
  // kFileNotFound alone where it was not called).
  using OpenFailure = std::function<void(const std::string&, bool created,
                                         bool exists, const Failure&)>;

  // The members in their reading order; their objects are made (after
  // SetArea) but not opened.
  explicit AreaChain(std::vector<Member> members);

  // Opens every member, tells `onFailure` about each that does not open
  // and leaves it out of the walk. A member whose area does not exist
  // (AreaExists) is not opened: opening may create files, and a report only
  // reads. 0 when at least one opened; otherwise the status of the first
  // member (kFileNotFound when it had no object or no area).
  Status OpenMembers(const OpenFailure& onFailure);
  // The area string (as given) of the first member that has `path` among
  // its files (IsAreaFile); nullptr when none has.
  const std::string* OwnerOf(const std::string& path);
  // The area string (as given) of the member the walk stands on.
  const std::string& CurrentAreaString() const;

  // The walk: GoFirst(n) starts in the first open member at n, and where a
  // member has no further message the walk goes on at the first message of
  // the next open member. GoPrior stays within the current member. Every
  // other operation is the current member's (the first open member's before
  // a walk). SetMsgPosition designates a message of the current member.
  void SetArea(const std::string& areaText) override;
  Status OpenArea() override { return OpenMembers(nullptr); }
  Status CloseArea() override;
  Status CreateArea(std::uint16_t maxMessages, std::uint16_t keepDays) override;
  bool AreaExists() override;
  bool LockArea() override { return Cur().LockArea(); }
  bool UnlockArea() override { return Cur().UnlockArea(); }
  void SetDestAddr(const util::FidoAddr& addr) override {
    Cur().SetDestAddr(addr);
  }
  void SetOrigAddr(const util::FidoAddr& addr) override {
    Cur().SetOrigAddr(addr);
  }
  void SetFromName(const std::string& name) override {
    Cur().SetFromName(name);
  }
  void SetToName(const std::string& name) override { Cur().SetToName(name); }
  void SetSubject(const std::string& subject) override {
    Cur().SetSubject(subject);
  }
  void SetCost(std::uint16_t cost) override { Cur().SetCost(cost); }
  void SetReplyTo(std::int32_t number) override { Cur().SetReplyTo(number); }
  void SetSeeAlso(std::int32_t number) override { Cur().SetSeeAlso(number); }
  void SetDateText(const std::string& date) override {
    Cur().SetDateText(date);
  }
  void SetTimeText(const std::string& time) override {
    Cur().SetTimeText(time);
  }
  void SetLocalFlag(bool on) override { Cur().SetLocalFlag(on); }
  void SetReceivedFlag(bool on) override { Cur().SetReceivedFlag(on); }
  void SetPrivateFlag(bool on) override { Cur().SetPrivateFlag(on); }
  void SetCrashFlag(bool on) override { Cur().SetCrashFlag(on); }
  void SetKillSentFlag(bool on) override { Cur().SetKillSentFlag(on); }
  void SetSentFlag(bool on) override { Cur().SetSentFlag(on); }
  void SetFileAttachFlag(bool on) override { Cur().SetFileAttachFlag(on); }
  void SetReceiptReqFlag(bool on) override { Cur().SetReceiptReqFlag(on); }
  void SetAuditReqFlag(bool on) override { Cur().SetAuditReqFlag(on); }
  void SetIsReceiptFlag(bool on) override { Cur().SetIsReceiptFlag(on); }
  void SetFileReqFlag(bool on) override { Cur().SetFileReqFlag(on); }
  void PutText(const std::string& text) override { Cur().PutText(text); }
  void PutChar(char c) override { Cur().PutChar(c); }
  void PutLine(const std::string& text) override { Cur().PutLine(text); }
  void PutKludgeLine(const std::string& text) override {
    Cur().PutKludgeLine(text);
  }
  Status SaveMessage() override { return Cur().SaveMessage(); }

  char NextChar() override { return Cur().NextChar(); }
  bool AtTextEnd() override { return Cur().AtTextEnd(); }
  std::string_view ReadLineView(std::uint16_t maxWidth) override {
    return Cur().ReadLineView(maxWidth);
  }
  std::size_t ReadLineViews(std::uint16_t maxWidth,
                            std::span<msgbase::TextLine> lines) override {
    return Cur().ReadLineViews(maxWidth, lines);
  }
  std::string ReadLine(std::uint16_t maxWidth) override {
    return Cur().ReadLine(maxWidth);
  }
  void ReadLineInto(std::uint16_t maxWidth, std::string& line) override {
    Cur().ReadLineInto(maxWidth, line);
  }
  std::string ReadNonKludgeLine(std::uint16_t maxWidth) override {
    return Cur().ReadNonKludgeLine(maxWidth);
  }
  bool LastLineWrapped() override { return Cur().LastLineWrapped(); }

  std::string FromName() override { return Cur().FromName(); }
  std::string ToName() override { return Cur().ToName(); }
  std::string Subject() override { return Cur().Subject(); }
  std::string_view FromNameView() override { return Cur().FromNameView(); }
  std::string_view ToNameView() override { return Cur().ToNameView(); }
  std::string_view SubjectView() override { return Cur().SubjectView(); }
  std::uint16_t Cost() override { return Cur().Cost(); }
  std::string DateText() override { return Cur().DateText(); }
  util::YmdDate DateNumbers() override { return Cur().DateNumbers(); }
  std::string TimeText() override { return Cur().TimeText(); }
  std::string_view TimeTextView() override { return Cur().TimeTextView(); }
  std::int32_t ReplyTo() override { return Cur().ReplyTo(); }
  std::int32_t SeeAlso() override { return Cur().SeeAlso(); }
  std::int32_t NextSeeAlso() override { return Cur().NextSeeAlso(); }
  void SetNextSeeAlso(std::int32_t number) override {
    Cur().SetNextSeeAlso(number);
  }
  std::int32_t MsgNumber() override { return Cur().MsgNumber(); }
  void OrigAddr(util::FidoAddr& addr) override { Cur().OrigAddr(addr); }
  void DestAddr(util::FidoAddr& addr) override { Cur().DestAddr(addr); }
  bool IsLocal() override { return Cur().IsLocal(); }
  bool IsCrash() override { return Cur().IsCrash(); }
  bool IsKillSent() override { return Cur().IsKillSent(); }
  bool IsSent() override { return Cur().IsSent(); }
  bool IsFileAttach() override { return Cur().IsFileAttach(); }
  bool IsReceiptReq() override { return Cur().IsReceiptReq(); }
  bool IsAuditReq() override { return Cur().IsAuditReq(); }
  bool IsReceipt() override { return Cur().IsReceipt(); }
  bool IsFileReq() override { return Cur().IsFileReq(); }
  bool IsReceived() override { return Cur().IsReceived(); }
  bool IsPrivate() override { return Cur().IsPrivate(); }
  bool IsDeleted() override { return Cur().IsDeleted(); }
  bool IsEchoed() override { return Cur().IsEchoed(); }
  std::int32_t MsgPosition() override { return Cur().MsgPosition(); }
  void SetMsgPosition(std::int32_t position) override {
    Cur().SetMsgPosition(position);
  }
  void LoadHeader() override { Cur().LoadHeader(); }
  void LoadText() override { Cur().LoadText(); }
  void BeginNewMessage() override { Cur().BeginNewMessage(); }

  void GoFirst(std::int32_t number) override;
  void GoNext() override;
  void GoPrior() override { Cur().GoPrior(); }
  bool IsFound() override { return Cur().IsFound(); }
  void FirstAddressedTo(const std::string& name1,
                        const std::string& name2) override {
    Cur().FirstAddressedTo(name1, name2);
  }
  void NextAddressedTo() override { Cur().NextAddressedTo(); }
  bool AddressedToFound() override { return Cur().AddressedToFound(); }
  std::int32_t HighestNumber() override { return Cur().HighestNumber(); }
  void SetMailKind(std::uint8_t kind) override { Cur().SetMailKind(kind); }
  std::uint16_t AreaNumber() override { return Cur().AreaNumber(); }

  void RewriteHeader() override { Cur().RewriteHeader(); }
  void DeleteMessage() override { Cur().DeleteMessage(); }
  void SetEchoedFlag(bool on) override { Cur().SetEchoedFlag(on); }
  // The messages of every open member.
  std::int32_t MessageCount() override;
  // True when the walk of any open member may land on a deleted message.
  bool WalkMeetsDeleted() override;
  std::int32_t LastRead(std::int32_t userRecord) override {
    return Cur().LastRead(userRecord);
  }
  void SetLastRead(std::int32_t userRecord, std::int32_t number) override {
    Cur().SetLastRead(userRecord, number);
  }
  std::int32_t DisplayNumber() override { return Cur().DisplayNumber(); }
  std::int32_t TextPosition() override { return Cur().TextPosition(); }
  void SetTextPosition(std::int32_t position) override {
    Cur().SetTextPosition(position);
  }
  Status LastStatus() override;
  Failure LastFailure() override;
  // True when `path` is a file of any member.
  bool IsAreaFile(const std::string& path) override;

 private:
  // The current member's area; before any member opened, the first member
  // with an object. REQUIRES: at least one member has an object.
  MsgBase& Cur() { return *members_[current_].area; }
  // From member `from` on, the first open member whose walk finds a
  // message at GoFirst(number) (the later ones at their first message);
  // stays on the last open member when none does.
  void Settle(std::size_t from, std::int32_t number);

  std::vector<Member> members_;
  std::size_t current_ = 0;
};

// /A: makes the objects of run.areaPath and each of run.moreAreas (in this
// order) with `createArea` and puts their chain into run.Area and
// run.chain. An area string without an object stays in the chain as a
// member that will not open.
void MakeAreaChain(RunState& run,
                   const std::function<bool(msgbase::MsgBaseHandle&,
                                            const std::string&)>& createArea);

}  // namespace kelmar::report

#endif  // KELMAR_REPORT_AREA_CHAIN_H_
