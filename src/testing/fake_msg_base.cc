/*
 * Keeps the messages in one vector sorted by number, with current_ as an index into it and
 * kNowhere for no position. LoadHeader and LoadText copy from the current message, so after a move
 * the getters and NextChar still serve the old copies until the next load. A new message is
 * collected in pending_ and joins the vector in SaveMessage. Because an index goes stale when the
 * vector changes, adding and removing find the current message again by its number.
 */
#include "testing/fake_msg_base.h"

#include <algorithm>
#include <utility>

#include "util/strings.h"

namespace kelmar::testing {

FakeMsgBase::FakeMsgBase(std::vector<FakeMessage> messages) {
  for (auto& message : messages) AddMessage(std::move(message));
}

// The counters are set back after the setup calls, so a test counts only its own loads and a
// GoFirst hook still sees 1 on its first call.
std::unique_ptr<FakeMsgBase> FakeMsgBase::TextOnly(std::string text) {
  auto base = std::make_unique<FakeMsgBase>();
  FakeMessage message;
  message.number = 1;
  message.text = std::move(text);
  base->AddMessage(std::move(message));
  base->GoFirst(1);
  base->goFirstCalls_ = 0;
  base->LoadHeader();
  base->LoadText();
  base->loadHeaderCalls_ = 0;
  base->loadTextCalls_ = 0;
  return base;
}

void FakeMsgBase::AddMessage(FakeMessage message) {
  if (message.number == 0) message.number = HighestNumber() + 1;
  // Keep the current message current when the new one sorts before it.
  const std::int32_t currentNumber =
      Valid(current_) ? messages_[current_].number : 0;
  // upper_bound places a message after any that already have its number. With 1, 3, 5 and 3
  // current at index 1, adding 2 moves 3 to index 2, and the loop below follows it.
  auto at = std::upper_bound(
      messages_.begin(), messages_.end(), message.number,
      [](std::int32_t n, const FakeMessage& m) { return n < m.number; });
  messages_.insert(at, std::move(message));
  if (currentNumber != 0) {
    for (std::size_t i = 0; i < messages_.size(); ++i) {
      if (messages_[i].number == currentNumber) {
        current_ = i;
        break;
      }
    }
  }
}

void FakeMsgBase::RemoveMessage(std::int32_t number) {
  const std::int32_t currentNumber =
      Valid(current_) ? messages_[current_].number : 0;
  std::erase_if(messages_,
                [number](const FakeMessage& m) { return m.number == number; });
  // Cleared first, so the position stays empty if the current message was the one removed;
  // otherwise the loop finds its new index.
  current_ = kNowhere;
  if (currentNumber == 0 || currentNumber == number) return;
  for (std::size_t i = 0; i < messages_.size(); ++i) {
    if (messages_[i].number == currentNumber) current_ = i;
  }
}

void FakeMsgBase::ReplaceText(std::string text) {
  // Copied here before the move below empties the argument. Without a current message only the
  // loaded text changes.
  if (Valid(current_)) messages_[current_].text = text;
  text_ = std::move(text);
  textPosition_ = 0;
  atTextEnd_ = false;
  lineWrapped = false;
}

void FakeMsgBase::SetArea(const std::string& areaText) { areaText_ = areaText; }

Status FakeMsgBase::OpenArea() { return openStatus_; }

Status FakeMsgBase::CloseArea() {
  ++closeCalls_;
  return closeStatus_;
}

Status FakeMsgBase::CreateArea(std::uint16_t, std::uint16_t) {
  messages_.clear();
  current_ = kNowhere;
  return kOk;
}

void FakeMsgBase::PutLine(const std::string& text) {
  pending_.text += text;
  pending_.text.push_back('\r');
}

Status FakeMsgBase::SaveMessage() {
  // A copy, so pending_ keeps its fields until BeginNewMessage; saving twice stores the message
  // twice. Number 0 makes AddMessage append it.
  FakeMessage message = pending_;
  message.number = 0;
  AddMessage(std::move(message));
  return kOk;
}

char FakeMsgBase::NextChar() {
  // The end is noticed only by the call that finds nothing left: for "ab" that is the third. A
  // zero byte in the text also returns 0, but leaves atTextEnd_ false.
  if (textPosition_ >= text_.size()) {
    atTextEnd_ = true;
    return 0;
  }
  return text_[textPosition_++];
}

std::int32_t FakeMsgBase::MsgNumber() {
  return Valid(current_) ? messages_[current_].number : 0;
}

std::int32_t FakeMsgBase::MsgPosition() {
  return Valid(current_) ? static_cast<std::int32_t>(current_) : -1;
}

// An index past the end is stored as it is, and Valid then treats it as no position.
void FakeMsgBase::SetMsgPosition(std::int32_t position) {
  current_ = position < 0 ? kNowhere : static_cast<std::size_t>(position);
}

void FakeMsgBase::LoadHeader() {
  ++loadHeaderCalls_;
  header_ = Valid(current_) ? messages_[current_] : FakeMessage{};
  // The body is served only through LoadText, so the header copy carries none.
  header_.text.clear();
}

void FakeMsgBase::LoadText() {
  ++loadTextCalls_;
  text_ = Valid(current_) ? messages_[current_].text : std::string();
  textPosition_ = 0;
  atTextEnd_ = false;
  lineWrapped = false;
}

void FakeMsgBase::GoFirst(std::int32_t number) {
  ++goFirstCalls_;
  // Runs before the search, so messages the hook adds or removes count in this very call. With 2,
  // 5, 9 in the area, GoFirst(3) then stops at 5 and GoFirst(10) finds nothing.
  if (goFirstHook_) goFirstHook_(*this, goFirstCalls_);
  searchActive_ = false;
  current_ = kNowhere;
  for (std::size_t i = 0; i < messages_.size(); ++i) {
    if (messages_[i].number >= number) {
      current_ = i;
      break;
    }
  }
}

void FakeMsgBase::GoNext() {
  if (Valid(current_)) ++current_;
  if (!Valid(current_)) current_ = kNowhere;
}

void FakeMsgBase::GoPrior() {
  current_ = (Valid(current_) && current_ > 0) ? current_ - 1 : kNowhere;
}

bool FakeMsgBase::IsFound() { return Valid(current_); }

void FakeMsgBase::SeekAddressed(std::size_t from) {
  const std::string name1 = util::UpperText(searchName1_);
  const std::string name2 = util::UpperText(searchName2_);
  for (std::size_t i = from; i < messages_.size(); ++i) {
    const FakeMessage& m = messages_[i];
    const std::string to = util::UpperText(m.to);
    if (!m.received && (to == name1 || to == name2)) {
      current_ = i;
      return;
    }
  }
  current_ = kNowhere;
}

void FakeMsgBase::FirstAddressedTo(const std::string& name1,
                                   const std::string& name2) {
  searchName1_ = name1.substr(0, 35);
  searchName2_ = name2.substr(0, 35);
  searchActive_ = true;
  SeekAddressed(0);
}

void FakeMsgBase::NextAddressedTo() {
  // Without the Valid test, kNowhere + 1 would wrap to 0 and start the search over from the first
  // message.
  if (searchActive_ && Valid(current_)) SeekAddressed(current_ + 1);
}

bool FakeMsgBase::AddressedToFound() {
  return searchActive_ && Valid(current_);
}

std::int32_t FakeMsgBase::HighestNumber() {
  return messages_.empty() ? 0 : messages_.back().number;
}

// header_ must have been loaded from the current message, since its number and names are written
// back too. The body is carried across because header_ has an empty text.
void FakeMsgBase::RewriteHeader() {
  if (!Valid(current_)) return;
  std::string text = std::move(messages_[current_].text);
  messages_[current_] = header_;
  messages_[current_].text = std::move(text);
}

// Only marks the message: it stays in the vector and in the walk, and IsDeleted shows the flag
// after the next LoadHeader.
void FakeMsgBase::DeleteMessage() {
  if (Valid(current_)) messages_[current_].deleted = true;
}

std::int32_t FakeMsgBase::MessageCount() {
  return static_cast<std::int32_t>(messages_.size());
}

std::int32_t FakeMsgBase::LastRead(std::int32_t userRecord) {
  auto it = lastRead_.find(userRecord);
  return it == lastRead_.end() ? 0 : it->second;
}

void FakeMsgBase::SetLastRead(std::int32_t userRecord, std::int32_t number) {
  lastRead_[userRecord] = number;
}

std::int32_t FakeMsgBase::TextPosition() {
  return static_cast<std::int32_t>(textPosition_);
}

void FakeMsgBase::SetTextPosition(std::int32_t position) {
  textPosition_ = position < 0 ? 0 : static_cast<std::size_t>(position);
}

}  // namespace kelmar::testing
