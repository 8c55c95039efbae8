// The header setters of MsgBase, written once over the loaded value and the
// draft value for every format.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "kelmar/msgbase/msg_base.h"

namespace kelmar::msgbase {

namespace {

std::string Cut(const std::string& text, std::size_t width) {
  return text.size() <= width ? text : text.substr(0, width);
}

}  // namespace

// Changes one field of the draft, or of the loaded message between the
// backend's two hooks.
template <typename T>
void MsgBase::ChangeField(T MsgHeader::*field, T value, HeaderField which) {
  if (!drafting_) LoadedValue();
  if (!BeginChange()) return;
  if (drafting_) {
    draftHeader_.*field = std::move(value);
  } else if (!(loadedHeader_.*field == value)) {
    loadedHeader_.*field = std::move(value);
    changedFields_ |= FieldBit(which);
  }
  AfterChange(which);
}

void MsgBase::SetDestAddr(const FidoAddr& addr) {
  ChangeField(&MsgHeader::destAddr, addr, HeaderField::kDest);
}
void MsgBase::SetOrigAddr(const FidoAddr& addr) {
  ChangeField(&MsgHeader::origAddr, addr, HeaderField::kOrig);
}
void MsgBase::SetFromName(const std::string& name) {
  ChangeField(&MsgHeader::fromName, Cut(name, headerTraits_.fromWidth),
              HeaderField::kFrom);
}
void MsgBase::SetToName(const std::string& name) {
  ChangeField(&MsgHeader::toName, Cut(name, headerTraits_.toWidth),
              HeaderField::kTo);
}
void MsgBase::SetSubject(const std::string& subject) {
  ChangeField(&MsgHeader::subject, Cut(subject, headerTraits_.subjectWidth),
              HeaderField::kSubject);
}
void MsgBase::SetDateText(const std::string& date) {
  ChangeField(&MsgHeader::dateText, Cut(date, headerTraits_.dateWidth),
              HeaderField::kDate);
}
void MsgBase::SetTimeText(const std::string& time) {
  ChangeField(&MsgHeader::timeText, Cut(time, headerTraits_.timeWidth),
              HeaderField::kTime);
}
void MsgBase::SetCost(std::uint16_t cost) {
  if (!headerTraits_.storesCost) return;
  ChangeField(&MsgHeader::cost, cost, HeaderField::kCost);
}
// A 16-bit link field cannot hold every number: one that does not fit
// would link to another message, so it is stored as none and the setter
// answers kNumberOutOfRange. 32-bit fields take any number as it is.
void MsgBase::SetLink(std::int32_t MsgHeader::*field, std::int32_t number,
                      HeaderField which) {
  const bool fits = headerTraits_.maxLink == INT32_MAX ||
                    (number >= 0 && number <= headerTraits_.maxLink);
  if (!BeginChange()) return;
  ChangeField(field, fits ? number : 0, which);
  if (!fits) RefuseSetter(kNumberOutOfRange);
}

void MsgBase::SetReplyTo(std::int32_t number) {
  SetLink(&MsgHeader::replyTo, number, HeaderField::kReplyTo);
}
void MsgBase::SetSeeAlso(std::int32_t number) {
  SetLink(&MsgHeader::seeAlso, number, HeaderField::kSeeAlso);
}
void MsgBase::SetNextSeeAlso(std::int32_t number) {
  if (!headerTraits_.storesNextSeeAlso) return;
  SetLink(&MsgHeader::nextSeeAlso, number, HeaderField::kNextSeeAlso);
}

void MsgBase::SetAttr(Attr a, bool on) {
  if (!headerTraits_.storedAttrs.Has(a)) return;
  AttrSet attrs = drafting_ ? draftHeader_.attrs : LoadedValue().attrs;
  attrs.Set(a, on);
  ChangeField(&MsgHeader::attrs, attrs, HeaderField::kAttrs);
}

}  // namespace kelmar::msgbase
