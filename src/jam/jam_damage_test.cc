// Damaged JAM areas: every read stays inside its buffers, ends, and gives a
// status or an empty field for the damaged message while the walk goes on.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fileio/file_access.h"
#include "jam/jam_format.h"
#include "jam/jam_msg_base.h"
#include "jam/jam_test_fixture.h"
#include "testing/test_support.h"

namespace kelmar::jam {
namespace {

using kelmar::testing::Bytes;
using kelmar::testing::PatchFile;
using kelmar::testing::ReadFileBytes;
using kelmar::testing::WriteFileBytes;
using test::AllChars;
using test::AreaBytes;
using test::FixtureMsg;
using test::OpenJam;

class JamDamageTest : public test::JamAreaTest {
 protected:

  // Writes the area under a fresh name with the bytes of one file replaced
  // and gives its base path. Fresh files, not rewritten ones: truncating a
  // file that holds data makes some file systems flush it, which costs
  // milliseconds per case.
  std::string WriteVariant(AreaBytes& area, const char* ext,
                           const Bytes& bytes) {
    const std::string base = dir_.Join("v" + std::to_string(variant_++));
    EXPECT_TRUE(area.Write(base));
    EXPECT_TRUE(fileio::RemoveFile(base + ext) == kOk &&
                WriteFileBytes(base + ext, bytes));
    return base;
  }
  static void RemoveArea(const std::string& base) {
    for (const char* ext : {".JHR", ".JDT", ".JDX"}) {
      fileio::RemoveFile(base + ext);
    }
  }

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

  // Walks the area every way a caller can, with bounds that fail the test
  // instead of hanging. Returns the messages the forward walk found.
  static int WalkEverything(const std::string& base) {
    JamMsgBase jam;
    jam.SetArea(base);
    if (jam.OpenArea() != kOk) return -1;
    int found = 0;
    int steps = 0;
    for (jam.GoFirst(0); jam.IsFound(); jam.GoNext()) {
      if (++steps > 100000) {
        ADD_FAILURE() << "walk does not end";
        break;
      }
      ++found;
      jam.LoadHeader();
      (void)jam.FromName();
      (void)jam.ToName();
      (void)jam.Subject();
      (void)jam.DateText();
      (void)jam.TimeText();
      FidoAddr a;
      jam.OrigAddr(a);
      jam.DestAddr(a);
      jam.LoadText();
      int lines = 0;
      while (!jam.AtTextEnd()) {
        jam.ReadLine(80);
        if (++lines > 1000000) {
          ADD_FAILURE() << "text does not end";
          break;
        }
      }
    }
    steps = 0;
    for (jam.SetMsgPosition(jam.HighestNumber() + 1), jam.GoPrior();
         jam.IsFound(); jam.GoPrior()) {
      if (++steps > 100000) {
        ADD_FAILURE() << "backward walk does not end";
        break;
      }
      jam.LoadHeader();
    }
    steps = 0;
    for (jam.FirstAddressedTo("Receiver 1", "receiver 2");
         jam.AddressedToFound(); jam.NextAddressedTo()) {
      if (++steps > 100000) {
        ADD_FAILURE() << "scan does not end";
        break;
      }
    }
    jam.CloseArea();
    return found;
  }

  int variant_ = 0;
};

TEST_F(JamDamageTest, HeaderFileCutAtEveryLength) {
  AreaBytes area = Sample();
  ASSERT_TRUE(area.Write(Base()));
  const Bytes full = ReadFileBytes(Base() + ".JHR");
  ASSERT_EQ(WalkEverything(Base()), 3);
  for (std::size_t len = 0; len <= full.size(); ++len) {
    const std::string base =
        WriteVariant(area, ".JHR", Bytes(full.begin(), full.begin() + len));
    const int found = WalkEverything(base);
    RemoveArea(base);
    if (len < 1024) {
      EXPECT_EQ(found, -1) << len;  // no info block: the area does not open
    } else {
      // Index records still point into the cut file: the messages are
      // visited and read as far as they go.
      EXPECT_GE(found, 0) << len;
      EXPECT_LE(found, 3) << len;
    }
  }
}

TEST_F(JamDamageTest, TextAndIndexFilesCutAtEveryLength) {
  AreaBytes area = Sample();
  for (const char* ext : {".JDT", ".JDX"}) {
    ASSERT_TRUE(area.Write(Base()));
    const Bytes full = ReadFileBytes(Base() + ext);
    for (std::size_t len = 0; len <= full.size(); ++len) {
      const std::string base =
          WriteVariant(area, ext, Bytes(full.begin(), full.begin() + len));
      EXPECT_GE(WalkEverything(base), 0) << ext << " " << len;
      RemoveArea(base);
    }
  }
}

TEST_F(JamDamageTest, RandomByteChangesInEachFile) {
  std::mt19937 rng(20240102);
  const std::uint8_t interesting[] = {0x00, 0xFF, 0x80, 0x7F, 0x01, 0x0D};
  AreaBytes area = Sample();
  ASSERT_TRUE(area.Write(Base()));
  for (const char* ext : {".JHR", ".JDT", ".JDX"}) {
    const Bytes original = ReadFileBytes(Base() + ext);
    ASSERT_FALSE(original.empty());
    for (int round = 0; round < 300; ++round) {
      Bytes bytes = original;
      const int changes = 1 + static_cast<int>(rng() % 8);
      for (int c = 0; c < changes; ++c) {
        const std::size_t at = rng() % bytes.size();
        bytes[at] = rng() % 2 ? interesting[rng() % std::size(interesting)]
                              : static_cast<std::uint8_t>(rng());
      }
      const std::string base = WriteVariant(area, ext, bytes);
      WalkEverything(base);
      RemoveArea(base);
    }
  }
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
