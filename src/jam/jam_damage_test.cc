// Damaged JAM areas: every read stays inside its buffers and ends; a cut
// file keeps every message its remaining bytes hold, each read as a prefix
// of what was written; damage to one message leaves the others as they
// were; each kind of damage gives its status while the walk goes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fileio/file_access.h"
#include "jam/jam_format.h"
#include "jam/jam_msg_base.h"
#include "jam/jam_test_fixture.h"
#include "testing/test_support.h"

namespace kelmar::jam {
namespace {

using kelmar::testing::AreaDamage;
using kelmar::testing::Bytes;
using kelmar::testing::CutSweep;
using kelmar::testing::kMsgFileAttach;
using kelmar::testing::MessageFields;
using kelmar::testing::PatchFile;
using kelmar::testing::ReadFileBytes;
using kelmar::testing::U32At;
using test::AllChars;
using test::AreaBytes;
using test::FixtureMsg;
using test::OpenJam;

class JamDamageTest : public test::JamAreaTest {
 protected:
  // Three messages with subfields of every kind and texts.
  static AreaBytes Sample() {
    AreaBytes area;
    for (int i = 0; i < 3; ++i) {
      FixtureMsg m;
      const std::string n = std::to_string(i);
      m.subs = {{0, "2:280/" + n},    {1, "1:2/3." + n},   {2, "Sender " + n},
                {3, "Receiver " + n}, {4, "2:280/1 " + n}, {6, "Subject " + n},
                {2001, "280/1 2 3"},  {2002, "280/1"},     {9, "file" + n},
                {2000, "TZUTC: 0100"}};
      m.text = "Line one of " + n + "\rSecond line, a little longer\r";
      m.dateWritten = 951815100 + i;
      m.attributes = i == 1 ? 0x2000 : 0;
      area.Add(m, 0x12345678);
    }
    return area;
  }

  // The sample written as the area "area" of its own directory, and its
  // damaged copies.
  std::unique_ptr<AreaDamage> SampleDamage() {
    const std::string dir = dir_.Join("intact");
    EXPECT_TRUE(std::filesystem::create_directory(dir));
    EXPECT_TRUE(Sample().Write(dir + "/area"));
    // A file attach shows its enclosed-file subfield as its subject; with
    // that subfield cut away, its subject subfield.
    const auto allow = [](const MessageFields& got, const MessageFields& truth,
                          std::string_view field) {
      return field == "subject" && (truth.flags & kMsgFileAttach) != 0 &&
             got.subject.rfind("Subject ", 0) == 0;
    };
    auto damage = std::make_unique<AreaDamage>(
        dir, [](const std::string& d) { return "J" + d + "/area"; },
        kelmar::testing::WalkOptions(), allow);
    EXPECT_EQ(damage->setupFailure(), "");
    EXPECT_EQ(damage->truth().count(), 3u);
    return damage;
  }
};

// A cut file keeps what its remaining bytes hold: a header file cut past
// its info block keeps every message (each read as far as its header
// goes), an index file its whole records, a text file every message with
// its text cut.
TEST_F(JamDamageTest, CutFilesKeepWhatTheirBytesHold) {
  auto damage = SampleDamage();
  const CutSweep sweep = damage->CutEveryFile(
      {{"area.JHR", [](std::size_t n) { return n < 1024 ? -1 : 3; }},
       {"area.JDX", [](std::size_t n) { return static_cast<int>(n / 8); }},
       {"area.JDT", [](std::size_t) { return 3; }}});
  EXPECT_EQ(sweep.failures, std::vector<std::string>());
}

// Random changes confined to the bytes of one message (its header, its text
// or its index record) leave the other two messages as they were; anywhere
// else (the info block) they may change anything, but every walk ends.
TEST_F(JamDamageTest, RandomChangesHarmOnlyTheMessageTheyHit) {
  auto damage = SampleDamage();
  const Bytes& jdx = damage->files().at("area.JDX");
  const Bytes& jhr = damage->files().at("area.JHR");
  std::vector<AreaDamage::Region> regions = {{"area.JHR", 0, 1024, -1}};
  for (int k = 0; k < 3; ++k) {
    const std::size_t k8 = static_cast<std::size_t>(k) * 8;
    const std::size_t header = U32At(jdx, k8 + 4);
    const std::size_t end = k < 2 ? U32At(jdx, k8 + 12) : jhr.size();
    const std::size_t text = U32At(jhr, header + 60);
    regions.push_back({"area.JHR", header, end, k});
    regions.push_back({"area.JDT", text, text + U32At(jhr, header + 64), k});
    regions.push_back({"area.JDX", k8, k8 + 8, k});
  }
  EXPECT_EQ(damage->ChangeAtRandom(regions, 60, 20240102),
            std::vector<std::string>());
}

TEST_F(JamDamageTest, EachDamageGivesItsStatusAndTheWalkGoesOn) {
  enum class Names { kEmpty, kKept, kAny };
  const std::string prefix2 =
      "\x01MSGID: 2:280/1 1\r\x01SEEN-BY: 280/1 2 3\r\x01PATH: 280/1\r"
      "\x01TZUTC: 0100\r";
  const std::string text2 = "Line one of 1\rSecond line, a little longer\r";
  const std::string text3 = "Line one of 2\rSecond line, a little longer\r";
  struct Case {
    const char* what;
    // Patches message 2, whose header is at `h` and index record at 8.
    std::function<void(const std::string& base, std::uint32_t h)> damage;
    Status status;
    Names names;
    std::string chars;  // all NextChar delivers; "*" for any
  };
  const Case cases[] = {
      {"index offset beyond the header file",
       [](const std::string& b, std::uint32_t) {
         PatchFile(b + ".JDX", 12, Bytes{0x00, 0x00, 0x10, 0x00});
       },
       kJamBadHeaderOffset, Names::kEmpty, ""},
      {"header without signature",
       [](const std::string& b, std::uint32_t h) {
         PatchFile(b + ".JHR", h, Bytes{'X', 'A', 'M', 0});
       },
       kJamBadSignature, Names::kEmpty, ""},
      {"subfield length beyond the end of the file",
       [](const std::string& b, std::uint32_t h) {
         PatchFile(b + ".JHR", h + 8, Bytes{0x00, 0x00, 0x01, 0x00});
       },
       kJamBadSubfields, Names::kAny, "*"},
      {"subfield data beyond its header",
       [](const std::string& b, std::uint32_t h) {
         // The fifth subfield (the MSGID) claims 2 GiB of data.
         const std::size_t at =
             h + 76 + (8 + 7) + (8 + 7) + (8 + 8) + (8 + 10) + 4;
         PatchFile(b + ".JHR", at, Bytes{0xFF, 0xFF, 0xFF, 0x7F});
       },
       kJamBadSubfields, Names::kKept, text2},
      {"text offset beyond the text file",
       [](const std::string& b, std::uint32_t h) {
         PatchFile(b + ".JHR", h + 60, Bytes{0xFF, 0xFF, 0xFF, 0xFF});
       },
       kJamBadText, Names::kKept, prefix2},
      {"text length beyond the text file",
       [](const std::string& b, std::uint32_t h) {
         PatchFile(b + ".JHR", h + 64, Bytes{0xFF, 0xFF, 0xFF, 0xFF});
       },
       // The text runs to the end of the file, into message 3's.
       kJamBadText, Names::kKept, prefix2 + text2 + text3},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string base = dir_.Join("d" + std::to_string(n++));
    AreaBytes area = Sample();
    ASSERT_TRUE(area.Write(base));
    const std::uint32_t h2 = test::U32At(ReadFileBytes(base + ".JDX"), 12);
    c.damage(base, h2);
    auto jam = OpenJam(base);
    std::vector<int> seen;
    for (jam->GoFirst(1); jam->IsFound(); jam->GoNext()) {
      jam->LoadHeader();
      const Status loaded = jam->status();
      seen.push_back(static_cast<int>(seen.size()) + 1);
      jam->LoadText();
      const std::string got = AllChars(*jam);
      if (seen.size() != 2) {
        EXPECT_EQ(loaded, kOk) << c.what;
        EXPECT_EQ(jam->FromName(), "Sender " + std::to_string(seen.size() - 1))
            << c.what;
        continue;
      }
      EXPECT_EQ(c.status == kJamBadText ? jam->status() : loaded, c.status)
          << c.what;
      if (c.names == Names::kEmpty) {
        EXPECT_EQ(jam->FromName(), "") << c.what;
        EXPECT_EQ(jam->ToName(), "") << c.what;
        EXPECT_EQ(jam->Subject(), "") << c.what;
      } else if (c.names == Names::kKept) {
        EXPECT_EQ(jam->FromName(), "Sender 1") << c.what;
        EXPECT_EQ(jam->ToName(), "Receiver 1") << c.what;
      }
      if (c.chars != "*") {
        EXPECT_EQ(got, c.chars) << c.what;
      }
    }
    // The damaged message is visited, and so is the one after it.
    EXPECT_EQ(seen.size(), 3u) << c.what;
  }
}

}  // namespace
}  // namespace kelmar::jam
