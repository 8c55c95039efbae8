// A MsgBase that holds nothing but one text in memory and serves it by the
// reading model: NextChar delivers the characters, the call that finds none
// left returns 0 and sets AtTextEnd. Everything else is inert. It keeps the
// shared ReadLine (and ReadNonKludgeLine) of MsgBase, which is what the
// ReadLine target and benchmark exercise, and offers the reader runs of its
// text of at most a set length, as a backend does from its read buffer.
#ifndef KELMAR_FUZZ_TEXT_BASE_H_
#define KELMAR_FUZZ_TEXT_BASE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "kelmar/msgbase/msg_base.h"

namespace kelmar::fuzz {

// Reading rests on three pieces of state: position_, atEnd_ and the inherited lineWrapped.
// NextChar and SetTextPosition move the position, TextRunAhead only looks ahead from it, and
// LoadText resets all three for another pass over the same text.
class TextBase : public msgbase::MsgBase {
 public:
  explicit TextBase(std::string text = {}) : text_(std::move(text)) {}

  // Leaves the position, the end flag and the wrap state as they were, so call LoadText before
  // reading the new text from its start. Runs handed out earlier point into the old text and must
  // not be used afterwards.
  void SetText(std::string text) { text_ = std::move(text); }
  // The longest run TextRunAhead offers; 0 offers none, so the reader goes
  // character by character.
  void SetRunLimit(std::size_t limit) { runLimit_ = limit; }
  // Makes the wrap state readable from outside, so that a target can compare it with its model
  // after each call.
  bool Wrapped() const { return lineWrapped; }

  void SetArea(const std::string&) override {}
  Status OpenArea() override { return kOk; }
  Status CloseArea() override { return kOk; }
  Status CreateArea(std::uint16_t, std::uint16_t) override { return kOk; }
  bool AreaExists() override { return true; }
  void SetDestAddr(const util::FidoAddr&) override {}
  void SetOrigAddr(const util::FidoAddr&) override {}
  void SetFromName(const std::string&) override {}
  void SetToName(const std::string&) override {}
  void SetSubject(const std::string&) override {}
  void SetReplyTo(std::int32_t) override {}
  void SetSeeAlso(std::int32_t) override {}
  void SetDateText(const std::string&) override {}
  void SetTimeText(const std::string&) override {}
  void SetLocalFlag(bool) override {}
  void SetReceivedFlag(bool) override {}
  void SetPrivateFlag(bool) override {}
  void SetCrashFlag(bool) override {}
  void SetKillSentFlag(bool) override {}
  void SetSentFlag(bool) override {}
  void SetFileAttachFlag(bool) override {}
  void SetReceiptReqFlag(bool) override {}
  void SetAuditReqFlag(bool) override {}
  void SetIsReceiptFlag(bool) override {}
  void SetFileReqFlag(bool) override {}
  void PutText(const std::string&) override {}
  void PutChar(char) override {}
  void PutLine(const std::string&) override {}
  Status SaveMessage() override { return kOk; }

  // The end is told by the call that fails, not by the one that delivers the last character: for
  // "ab", two calls give 'a' and 'b' with AtTextEnd still false, and the third returns 0 and sets
  // it. A 0 byte in the text also returns 0, so only AtTextEnd tells the two apart.
  char NextChar() override {
    if (position_ >= text_.size()) {
      atEnd_ = true;
      return 0;
    }
    return text_[position_++];
  }
  bool AtTextEnd() override { return atEnd_; }

  std::string FromName() override { return {}; }
  std::string ToName() override { return {}; }
  std::string Subject() override { return {}; }
  std::string DateText() override { return {}; }
  std::string TimeText() override { return {}; }
  std::string_view TimeTextView() override { return {}; }
  std::int32_t ReplyTo() override { return 0; }
  std::int32_t SeeAlso() override { return 0; }
  std::int32_t MsgNumber() override { return 1; }
  void OrigAddr(util::FidoAddr& addr) override { addr = {}; }
  void DestAddr(util::FidoAddr& addr) override { addr = {}; }
  bool IsLocal() override { return false; }
  bool IsCrash() override { return false; }
  bool IsKillSent() override { return false; }
  bool IsSent() override { return false; }
  bool IsFileAttach() override { return false; }
  bool IsReceiptReq() override { return false; }
  bool IsAuditReq() override { return false; }
  bool IsReceipt() override { return false; }
  bool IsFileReq() override { return false; }
  bool IsReceived() override { return false; }
  bool IsPrivate() override { return false; }
  bool IsDeleted() override { return false; }
  bool IsEchoed() override { return false; }
  std::int32_t MsgPosition() override { return 1; }
  void SetMsgPosition(std::int32_t) override {}
  void LoadHeader() override {}
  // The wrap state is reset along with the position, since a wrap left over from an earlier pass
  // could make the first line lose a leading blank.
  void LoadText() override {
    position_ = 0;
    atEnd_ = false;
    lineWrapped = false;
  }
  void BeginNewMessage() override {}

  void GoFirst(std::int32_t) override {}
  void GoNext() override {}
  void GoPrior() override {}
  // With no message ever found, a loop that walks messages while IsFound holds ends at once; the
  // text is reached through LoadText alone.
  bool IsFound() override { return false; }
  void FirstAddressedTo(const std::string&, const std::string&) override {}
  void NextAddressedTo() override {}
  bool AddressedToFound() override { return false; }
  std::int32_t HighestNumber() override { return 0; }
  void SetMailKind(std::uint8_t) override {}
  std::uint16_t AreaNumber() override { return 0; }

  void RewriteHeader() override {}
  void DeleteMessage() override {}
  std::int32_t MessageCount() override { return 0; }
  std::int32_t LastRead(std::int32_t) override { return 0; }
  void SetLastRead(std::int32_t, std::int32_t) override {}
  std::int32_t TextPosition() override {
    return static_cast<std::int32_t>(position_);
  }
  // A negative position becomes 0. One past the end is kept as given, and NextChar and
  // TextRunAhead then find nothing left. The end flag is not touched here; LoadText clears it.
  void SetTextPosition(std::int32_t position) override {
    position_ = position < 0 ? 0 : static_cast<std::size_t>(position);
  }

 protected:
  // Gives a view into text_ without consuming it. The bounds check comes first because substr
  // throws when the start lies past the end. A run is cut short at the end of the text: "hello" at
  // position 3 with limit 3 gives "lo".
  std::string_view TextRunAhead() override {
    if (atEnd_ || position_ >= text_.size()) return {};
    return std::string_view(text_).substr(position_, runLimit_);
  }

 private:
  std::string text_;
  std::size_t position_ = 0;
  bool atEnd_ = false;
  // The largest size_t, so until SetRunLimit is called a run reaches to the end of the text.
  std::size_t runLimit_ = static_cast<std::size_t>(-1);
};

}  // namespace kelmar::fuzz

#endif  // KELMAR_FUZZ_TEXT_BASE_H_
