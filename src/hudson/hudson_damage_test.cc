// Damaged Hudson bases: files cut at every record boundary and random byte
// changes read without a crash (run under ASan and UBSan), and an open of a
// damaged base creates nothing.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "hudson/hudson_msg_base.h"
#include "hudson/hudson_test_fixture.h"
#include "testing/test_support.h"

namespace kelmar::hudson {
namespace {

using kelmar::testing::Bytes;
using kelmar::testing::CutFile;
using test::BaseBytes;
using test::FixtureMsg;

struct FileOf {
  const char* name;
  std::size_t record;
};
constexpr FileOf kFiles[] = {{"msginfo.bbs", 406},
                             {"msghdr.bbs", 187},
                             {"msgidx.bbs", 3},
                             {"msgtoidx.bbs", 36},
                             {"msgtxt.bbs", 256}};

class HudsonDamageTest : public test::HudsonBaseTest {
 protected:
  // A small base: two boards, a deleted message, texts of one to three
  // blocks, one padded with zeros.
  void WriteBase() {
    BaseBytes b;
    for (int k = 1; k <= 9; ++k) {
      FixtureMsg m;
      m.number = static_cast<std::uint16_t>(k);
      m.board = static_cast<std::uint8_t>(1 + k % 2);
      m.to = k % 3 == 0 ? "Joe User" : "All";
      m.text = std::string(static_cast<std::size_t>(k * 70), 'a') + " end\r";
      if (k == 4) {
        m.deletedEntry = true;
        m.msgAttr = 0x01;
      }
      if (k == 6) {
        m.text = std::string("zero\0\r\0\0", 8);
        m.blockCounts = {8};
      }
      b.Add(m);
    }
    b.Write(Dir());
  }

  std::map<std::string, Bytes> Files() {
    std::map<std::string, Bytes> files;
    std::vector<fileio::DirEntry> entries;
    fileio::CurrentEnv()->ListDir(Dir(), &entries);
    for (const auto& e : entries) files[e.name] = Raw(e.name.c_str());
    return files;
  }

  // Everything a reader does, on both boards; gives the messages seen.
  int ReadEverything() {
    int seen = 0;
    for (int board : {1, 2}) {
      Status status = kOk;
      auto base = Open(board, &status);
      base->CheckAreaFiles();
      base->MessageCount();
      std::array<std::uint16_t, kMaxBoards> high{};
      base->HighestPerBoard(high);
      if (status != kOk) continue;
      int guard = 0;
      for (base->GoFirst(1); base->IsFound() && guard < 100;
           base->GoNext(), ++guard) {
        base->LoadHeader();
        base->FromName();
        base->Subject();
        base->LoadText();
        for (int l = 0; l < 1000 && !base->AtTextEnd(); ++l) base->ReadLine(80);
        base->LoadText();
        for (int c = 0; c < 20000 && !base->AtTextEnd(); ++c) base->NextChar();
        ++seen;
      }
      base->GoFirst(60000);
      for (guard = 0; base->IsFound() && guard < 100; ++guard) base->GoPrior();
      guard = 0;
      for (base->FirstAddressedTo("joe user", "all");
           base->AddressedToFound() && guard < 100; base->NextAddressedTo()) {
        base->LoadText();
        base->ReadLine(80);
        ++guard;
      }
      base->LastRead(0);
      base->CloseArea();
    }
    return seen;
  }
};

TEST_F(HudsonDamageTest, FilesCutAtEveryRecordBoundary) {
  for (const FileOf& f : kFiles) {
    WriteBase();
    const std::size_t size = Raw(f.name).size();
    for (std::size_t at = 0; at <= size; at += f.record) {
      for (std::size_t cut : {at, at + 1}) {
        if (cut > size) continue;
        SCOPED_TRACE(std::string(f.name) + " cut at " + std::to_string(cut));
        WriteBase();
        ASSERT_TRUE(CutFile(File(f.name), static_cast<std::int64_t>(cut)));
        const auto before = Files();
        ReadEverything();
        // Opening a damaged base creates nothing and changes nothing.
        EXPECT_EQ(Files(), before);
      }
    }
  }
}

TEST_F(HudsonDamageTest, ParallelFilesCutTogether) {
  // Header, index and to-index files cut to the same count still agree:
  // the base opens, and the messages before the cut are all there.
  for (int records = 0; records <= 9; ++records) {
    SCOPED_TRACE(records);
    WriteBase();
    for (const FileOf& f : kFiles) {
      if (std::string(f.name) == "msginfo.bbs" ||
          std::string(f.name) == "msgtxt.bbs") {
        continue;
      }
      CutFile(File(f.name), static_cast<std::int64_t>(f.record) * records);
    }
    // Of the first `records` messages, the deleted fourth one is not seen.
    const int want = records - (records >= 4 ? 1 : 0);
    EXPECT_EQ(ReadEverything(), want);
  }
}

TEST_F(HudsonDamageTest, RandomByteChanges) {
  std::mt19937 rng(14);
  for (int round = 0; round < 300; ++round) {
    WriteBase();
    const FileOf& f = kFiles[rng() % std::size(kFiles)];
    Bytes bytes = Raw(f.name);
    if (bytes.empty()) continue;
    const int changes = 1 + static_cast<int>(rng() % 8);
    for (int c = 0; c < changes; ++c) {
      bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
    }
    SCOPED_TRACE(std::string(f.name) + " round " + std::to_string(round));
    ASSERT_TRUE(kelmar::testing::WriteFileBytes(File(f.name), bytes));
    ReadEverything();
  }
}

TEST_F(HudsonDamageTest, HeaderFieldsOutOfRange) {
  // Text blocks beyond the file, a block count of 65535, counts above 255
  // in no block (a byte cannot hold them), a board of 0.
  WriteBase();
  kelmar::testing::PatchFile(File("msghdr.bbs"), 8, Bytes{0xFF, 0xFF});
  kelmar::testing::PatchFile(File("msghdr.bbs"), 187 + 10, Bytes{0xFF, 0xFF});
  kelmar::testing::PatchFile(File("msghdr.bbs"), 2 * 187 + 26, Bytes{0});
  kelmar::testing::PatchFile(File("msghdr.bbs"), 2 * 187 + 42, Bytes{0xFF});
  auto base = Open(2);
  base->GoFirst(1);
  ASSERT_TRUE(base->IsFound());
  base->LoadHeader();
  base->LoadText();
  EXPECT_NE(base->LastStatus(), kOk);
  EXPECT_EQ(test::AllChars(*base), "");
  base->GoNext();
  base->LoadHeader();
  EXPECT_EQ(base->ToName().size(), 35u);  // count 255 cut to the field
  base->LoadText();
  // The whole text is read, but no further than the text file goes.
  EXPECT_LE(test::AllChars(*base).size(),
            kelmar::testing::ReadFileBytes(File("msgtxt.bbs")).size());
  EXPECT_GT(ReadEverything(), 0);
}

}  // namespace
}  // namespace kelmar::hudson
