/*
 * Presents several message areas as one MsgBase by keeping in current_ the index of the member
 * that answers the forwarded calls. OpenMembers settles which members take part and puts current_
 * on the first that opened; GoFirst and GoNext then move it, with Settle passing over members that
 * yield no message. Because OpenMembers releases the object of each member that fails, SetArea,
 * AreaExists and OwnerOf reach such members only before that call.
 */
#include "report/area_chain.h"

#include <memory>
#include <utility>

namespace kelmar::report {

AreaChain::AreaChain(std::vector<Member> members)
    : members_(std::move(members)) {
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (members_[i].area) {
      current_ = i;
      break;
    }
  }
}

Status AreaChain::OpenMembers(const OpenFailure& onFailure) {
  Status first = kOk;
  bool any = false;
  bool firstSeen = false;
  for (Member& member : members_) {
    const bool exists = member.area && member.area->AreaExists();
    const Status status = exists ? member.area->OpenArea() : kFileNotFound;
    member.open = exists && status == kOk;
    if (member.open) {
      // The distance from the start of the vector is the member's index. Only the first success
      // sets it, so calls made before a walk go to the first open member.
      if (!any) current_ = static_cast<std::size_t>(&member - members_.data());
      any = true;
      continue;
    }
    if (!firstSeen) {
      first = status;
      firstSeen = true;
    }
    if (onFailure) {
      Failure failure = exists ? member.area->LastFailure() : Failure{};
      // The member's own failure record counts only if it tells of the status just returned;
      // otherwise a bare status replaces it, so that no stale path or system error is reported.
      if (failure.status != status)
        failure = Failure{status, FileOperation::kNone, {}, 0};
      onFailure(member.areaString, member.area != nullptr, exists, failure);
    }
    // A member that did not open keeps nothing open.
    member.area.reset();
  }
  // One open member is enough for kOk; the others are known through onFailure alone. The status is
  // stored because, when none opened, no object is left for LastStatus to ask.
  lastStatus_ = any ? kOk : first;
  return lastStatus_;
}

const std::string& AreaChain::CurrentAreaString() const {
  return members_[current_].areaString;
}

void AreaChain::SetArea(const std::string& areaText) {
  for (Member& member : members_) {
    if (member.area) member.area->SetArea(areaText);
  }
}

Status AreaChain::CloseArea() {
  Status first = kOk;
  for (Member& member : members_) {
    if (!member.open) continue;
    const Status status = member.area->CloseArea();
    // A failing close does not stop the loop: the remaining members are still closed, and the
    // first error is returned.
    if (first == kOk) first = status;
    member.open = false;
  }
  return first;
}

Status AreaChain::CreateArea(std::uint16_t maxMessages,
                             std::uint16_t keepDays) {
  return Cur().CreateArea(maxMessages, keepDays);
}

bool AreaChain::AreaExists() {
  for (Member& member : members_) {
    if (member.area && member.area->AreaExists()) return true;
  }
  return false;
}

// `number` counts for member `from` alone. If members 0 and 1 find nothing, at 5 and at 1, and
// member 2 has messages, Settle(0, 5) ends with current_ at 2 on its first message.
void AreaChain::Settle(std::size_t from, std::int32_t number) {
  for (std::size_t i = from; i < members_.size(); ++i) {
    if (!members_[i].open) continue;
    current_ = i;
    members_[i].area->GoFirst(i == from ? number : 1);
    if (members_[i].area->IsFound()) return;
  }
}

void AreaChain::GoFirst(std::int32_t number) {
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (members_[i].open) {
      Settle(i, number);
      return;
    }
  }
}

void AreaChain::GoNext() {
  MsgBase& area = Cur();
  area.GoNext();
  if (area.IsFound()) return;
  // Off the end of this member: the next one with a message, if any.
  for (std::size_t i = current_ + 1; i < members_.size(); ++i) {
    if (members_[i].open) {
      Settle(i, 1);
      return;
    }
  }
}

std::int32_t AreaChain::MessageCount() {
  std::int32_t count = 0;
  for (Member& member : members_) {
    if (member.open) count += member.area->MessageCount();
  }
  return count;
}

bool AreaChain::WalkMeetsDeleted() {
  for (Member& member : members_) {
    if (member.open && member.area->WalkMeetsDeleted()) return true;
  }
  return false;
}

Status AreaChain::LastStatus() {
  if (!members_[current_].area) return lastStatus_;
  return Cur().LastStatus();
}

Failure AreaChain::LastFailure() {
  if (!members_[current_].area) return MsgBase::LastFailure();
  return Cur().LastFailure();
}

bool AreaChain::IsAreaFile(const std::string& path) {
  return OwnerOf(path) != nullptr;
}

const std::string* AreaChain::OwnerOf(const std::string& path) {
  for (Member& member : members_) {
    if (member.area && member.area->IsAreaFile(path)) {
      return &member.areaString;
    }
  }
  return nullptr;
}

void MakeAreaChain(RunState& run,
                   const std::function<bool(msgbase::MsgBaseHandle&,
                                            const std::string&)>& createArea) {
  std::vector<AreaChain::Member> members;
  std::vector<std::string> strings{run.areaPath};
  strings.insert(strings.end(), run.moreAreas.begin(), run.moreAreas.end());
  for (const std::string& text : strings) {
    AreaChain::Member member;
    member.areaString = text;
    // An empty handle is the mark of a member without an object, so whatever a failed createArea
    // left there is dropped.
    if (!createArea(member.area, text)) member.area.reset();
    members.push_back(std::move(member));
  }
  auto chain = std::make_unique<AreaChain>(std::move(members));
  // The plain pointer must be taken before the move empties `chain`. run.Area owns the object, and
  // run.chain is valid only as long as it does.
  run.chain = chain.get();
  run.Area = std::move(chain);
}

}  // namespace kelmar::report
