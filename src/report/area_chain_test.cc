// The walk of several areas as one.
#include "report/area_chain.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing/fake_msg_base.h"

namespace kelmar::report {
namespace {

using testing::FakeMessage;
using testing::FakeMsgBase;

// Makes one message per name, with only the sender set; the sender is what identifies a message in
// the walks below.
std::vector<FakeMessage> From(std::vector<std::string> names) {
  std::vector<FakeMessage> messages;
  for (std::string& name : names) {
    FakeMessage m;
    m.from = std::move(name);
    messages.push_back(std::move(m));
  }
  return messages;
}

// `open` is the status the fake's OpenArea is to report. It is set while the pointer still has the
// fake's type, before the member's handle takes it over.
AreaChain::Member Member(const std::string& area,
                         std::vector<FakeMessage> messages, Status open = kOk) {
  AreaChain::Member m;
  m.areaString = area;
  auto base = std::make_unique<FakeMsgBase>(std::move(messages));
  base->SetOpenStatus(open);
  m.area = std::move(base);
  return m;
}

// Empty members, members that do not open and members without an object
// are passed over; the walk crosses from each member to the next.
TEST(AreaChainTest, WalksEveryOpenMemberInOrder) {
  // The order covers the edges of the walk: an empty member in front, two that drop out side by
  // side in the middle, and an empty one at the end.
  std::vector<AreaChain::Member> members;
  members.push_back(Member("Jempty", {}));
  members.push_back(Member("Jone", From({"a1", "a2"})));
  members.push_back(Member("Jshut", From({"x"}), kFileNotFound));
  AreaChain::Member none;
  none.areaString = "Qnone";
  members.push_back(std::move(none));
  members.push_back(Member("Sthree", From({"b1"})));
  members.push_back(Member("Jlast", {}));
  AreaChain chain(std::move(members));

  std::vector<std::string> failed;
  EXPECT_EQ(chain.OpenMembers([&failed](const std::string& area, bool made,
                                        bool, const Failure& failure) {
    failed.push_back(area + (made ? " made " : " none ") +
                     std::to_string(failure.status));
  }),
            kOk);
  // Both report 2, kFileNotFound, for different reasons: Jshut's OpenArea returned it, while Qnone
  // had no object to open. The empty members open normally and are not listed.
  EXPECT_EQ(failed, (std::vector<std::string>{"Jshut made 2", "Qnone none 2"}));
  EXPECT_EQ(chain.MessageCount(), 3);

  // The first pass leaves the chain on Jlast, so the second shows that GoFirst returns to the
  // first open member and does not start from the current one.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<std::string> seen;
    for (chain.GoFirst(1); chain.IsFound(); chain.GoNext()) {
      chain.LoadHeader();
      seen.push_back(chain.FromName() + "@" + chain.CurrentAreaString());
    }
    EXPECT_EQ(seen,
              (std::vector<std::string>{"a1@Jone", "a2@Jone", "b1@Sthree"}));
    // Jlast is open but empty, so the walk comes to rest there with nothing found.
    EXPECT_FALSE(chain.IsFound());
  }
  EXPECT_EQ(chain.CloseArea(), kOk);
}

TEST(AreaChainTest, NoMemberOpensGivesTheFirstStatus) {
  std::vector<AreaChain::Member> members;
  members.push_back(Member("Jone", {}, kAccessDenied));
  members.push_back(Member("Jtwo", {}, kFileNotFound));
  AreaChain chain(std::move(members));
  int failures = 0;
  // Both members fail with different statuses; the result must be that of Jone, the first in
  // order, and not the last one seen.
  EXPECT_EQ(chain.OpenMembers([&failures](const std::string&, bool, bool,
                                          const Failure&) { ++failures; }),
            kAccessDenied);
  EXPECT_EQ(failures, 2);
}

// An area that is not there is never opened (opening may make its files)
// and is told apart from one that fails to open; the owner of a file is
// the member whose file it is.
TEST(AreaChainTest, MissingMemberIsNotOpenedAndFilesHaveTheirOwner) {
  class Absent : public FakeMsgBase {
   public:
    explicit Absent(int* opens)
        : FakeMsgBase(std::vector<FakeMessage>{}), opens_(opens) {}
    bool AreaExists() override { return false; }
    Status OpenArea() override {
      ++*opens_;
      return FakeMsgBase::OpenArea();
    }
    bool IsAreaFile(const std::string& path) override { return path == "a"; }

   private:
    // The count is kept outside the object because OpenMembers destroys the object of a member
    // that does not open, and the test reads the count afterwards.
    int* opens_;
  };
  int opens = 0;
  std::vector<AreaChain::Member> members;
  AreaChain::Member absent;
  absent.areaString = "Habsent";
  absent.area = std::make_unique<Absent>(&opens);
  members.push_back(std::move(absent));
  members.push_back(Member("Jone", From({"a1"})));
  AreaChain chain(std::move(members));
  // Asked before OpenMembers, while Habsent still has its object; afterwards it could no longer
  // own a file.
  EXPECT_EQ(*chain.OwnerOf("a"), "Habsent");
  EXPECT_EQ(chain.OwnerOf("b"), nullptr);

  std::vector<std::string> failed;
  EXPECT_EQ(chain.OpenMembers([&failed](const std::string& area, bool made,
                                        bool exists, const Failure& failure) {
    failed.push_back(area + (made ? " made" : " none") +
                     (exists ? " there " : " absent ") +
                     std::to_string(failure.status));
  }),
            kOk);
  EXPECT_EQ(opens, 0);
  // "made absent" is the point here: the status 2 alone would look the same as for an area whose
  // OpenArea failed.
  EXPECT_EQ(failed, std::vector<std::string>{"Habsent made absent 2"});
  EXPECT_EQ(chain.MessageCount(), 1);
}

}  // namespace
}  // namespace kelmar::report
