/*
 * Runs BufferedFile against real files in a temporary directory and checks the outcome with
 * helpers that read the disk directly, so an error made alike in reading and writing still shows.
 * The fixture opens an object with a chosen window size and reads at given positions. Written
 * bytes may stay in the window until a flush, a close, another Open or destruction, so tests end
 * the object's use or flush it before they compare the disk. Some tests change the file behind the
 * open object or inject a failing write.
 */
#include "fileio/buffered_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace kelmar::fileio {
namespace {

using testing::Bytes;
using testing::CutFile;
using testing::EnvOp;
using testing::EnvOverride;
using testing::FaultEnv;
using testing::PatchFile;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::ToBytes;
using testing::WriteFileBytes;

// The bytes run 3, 10, 17 and so on modulo 256 (index 37 gives 262, stored as 6). As 7 is odd, a
// value returns only after 256 bytes, so data taken from a wrong offset nearby cannot compare
// equal.
Bytes Pattern(std::size_t n) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) {
    bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  }
  return bytes;
}

class BufferedFileTest : public ::testing::Test {
 protected:
  // Uses EXPECT because the ASSERT macros work only in functions that return void. A failed open
  // is recorded, but the object is still returned. A missing file is created, since createMissing
  // is left at its default.
  std::unique_ptr<BufferedFile> OpenFile(std::uint16_t bufferSize,
                                         const std::string& path) {
    auto file = BufferedFile::Create(bufferSize);
    EXPECT_TRUE(file);
    if (file) {
      EXPECT_TRUE(file->Open(path, ReadWriteDenyNone));
    }
    return file;
  }

  // Cuts the result to the count actually read, so a short read shows as a shorter vector and a
  // read at the end as an empty one. The position stays behind the last byte read, which later
  // Position() checks and writes build on.
  Bytes ReadAt(BufferedFile& file, std::int32_t position, std::uint16_t count) {
    Bytes out(count);
    std::uint16_t done = 0;
    EXPECT_TRUE(file.SeekTo(position));
    EXPECT_TRUE(file.ReadBytes(out.data(), count, &done));
    out.resize(done);
    return out;
  }

  // Must stay declared before path_, whose initialiser calls dir_.Join: members are initialised in
  // order of declaration.
  TempDir dir_;
  std::string path_ = dir_.Join("1.msg");
};

TEST_F(BufferedFileTest, OpenCreatesAMissingFileEmptyUnlessToldNotTo) {
  auto file = BufferedFile::Create(4000);
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->Open(path_, ReadWriteDenyNone, /*createMissing=*/false));
  EXPECT_EQ(file->error(), kFileNotFound);
  EXPECT_FALSE(file->isOpen());
  EXPECT_FALSE(FileExists(path_));
  std::uint8_t byte = 0;
  // Starts at a value other than 0, so that the later check for 0 cannot pass on the initial
  // value.
  std::uint16_t done = 7;
  EXPECT_FALSE(file->ReadBytes(&byte, 1, &done));
  EXPECT_FALSE(file->WriteBytes("x", 1));

  // The object whose Open failed is used again: a failure must not spoil it for a later Open.
  ASSERT_TRUE(file->Open(path_, ReadWriteDenyNone));
  EXPECT_TRUE(file->isOpen());
  EXPECT_EQ(FileSizeByName(path_), 0);
  // Reading at the end of an empty file succeeds with a count of 0; only a file that is not open
  // makes the read fail.
  EXPECT_TRUE(file->ReadBytes(&byte, 1, &done));
  EXPECT_EQ(done, 0);
  EXPECT_TRUE(file->Close());
  EXPECT_FALSE(file->isOpen());
}

TEST_F(BufferedFileTest, ZeroSizedBufferYieldsNoObject) {
  EXPECT_EQ(BufferedFile::Create(0), nullptr);
}

struct ChunkCase {
  std::uint16_t bufferSize;
  std::uint16_t chunk;
};
// GoogleTest finds this by the namespace of its argument, so it has to stay in the namespace of
// ChunkCase. A failing case is then shown as, for example, buffer7-pieces5.
void PrintTo(const ChunkCase& c, std::ostream* os) {
  *os << "buffer" << c.bufferSize << "-pieces" << c.chunk;
}

class BufferedFileChunkTest : public BufferedFileTest,
                              public ::testing::WithParamInterface<ChunkCase> {
};

// 190 bytes written from position 0 of a new file, then read back, in
// pieces smaller than, equal to and larger than the window.
TEST_P(BufferedFileChunkTest, WritesAndReadsBackAcrossWindows) {
  const ChunkCase c = GetParam();
  const Bytes data = Pattern(190);
  {
    auto file = OpenFile(c.bufferSize, path_);
    for (std::size_t at = 0; at < data.size(); at += c.chunk) {
      // The last piece may be shorter: with pieces of 7, 27 of them cover 189 bytes and the last
      // holds 1.
      const auto n = static_cast<std::uint16_t>(
          std::min<std::size_t>(c.chunk, data.size() - at));
      ASSERT_TRUE(file->WriteBytes(data.data() + at, n)) << at;
    }
    EXPECT_EQ(file->Position(), 190);
    // Closed explicitly because a destructor could not report a failed write-back.
    ASSERT_TRUE(file->Close());
  }
  EXPECT_EQ(ReadFileBytes(path_), data);

  auto file = OpenFile(c.bufferSize, path_);
  EXPECT_EQ(file->SizeOnDisk(), 190);
  Bytes back;
  Bytes piece(c.chunk);
  std::uint16_t done = 0;
  // Only a read of 0 bytes ends the loop normally; a short piece does not. The bound of 1000 stops
  // the test if the end is never reported.
  do {
    ASSERT_TRUE(file->ReadBytes(piece.data(), c.chunk, &done));
    back.insert(back.end(), piece.begin(), piece.begin() + done);
  } while (done > 0 && back.size() < 1000);
  EXPECT_EQ(back, data);
}

// The pairs sit around the window's edges: a window of one byte, pieces one byte larger than the
// window (2 and 3, 189 and 190), a piece that needs three windows (190 bytes over 64), an exact
// fit, and a window that holds the whole file.
INSTANTIATE_TEST_SUITE_P(
    Sizes, BufferedFileChunkTest,
    ::testing::Values(ChunkCase{1, 1}, ChunkCase{2, 3}, ChunkCase{7, 5},
                      ChunkCase{16, 1}, ChunkCase{64, 190}, ChunkCase{189, 190},
                      ChunkCase{190, 190}, ChunkCase{4000, 7}));

TEST_F(BufferedFileTest, ReadAfterFlushGivesExactlyWhatWasWritten) {
  auto file = OpenFile(4000, path_);
  ASSERT_TRUE(file->WriteBytes("0123456789", 10));
  ASSERT_TRUE(file->FlushBuffer());
  EXPECT_EQ(file->SizeOnDisk(), 10);
  // Asks for more than there is: the unused rest of the 4000-byte window must not come back as
  // data. The reads at 10 and 400 show that a seek to or past the end is allowed and finds
  // nothing.
  EXPECT_EQ(ReadAt(*file, 0, 50), ToBytes("0123456789"));
  EXPECT_EQ(ReadAt(*file, 10, 5), Bytes());
  EXPECT_EQ(ReadAt(*file, 400, 5), Bytes());
}

TEST_F(BufferedFileTest, ReadSpanningWindowsStopsAtTheEnd) {
  const Bytes data = Pattern(100);
  ASSERT_TRUE(WriteFileBytes(path_, data));
  auto file = OpenFile(16, path_);
  // Sixty bytes cannot fit in a 16-byte window, so one call has to refill it several times. The
  // second read asks for 200 bytes from 50 and gets the 50 that are left.
  EXPECT_EQ(ReadAt(*file, 10, 60), Bytes(data.begin() + 10, data.begin() + 70));
  EXPECT_EQ(file->Position(), 70);
  EXPECT_EQ(ReadAt(*file, 50, 200), Bytes(data.begin() + 50, data.end()));
  EXPECT_EQ(file->Position(), 100);
}

TEST_F(BufferedFileTest, WriteInsideAFileKeepsTheBytesAroundIt) {
  Bytes data = Pattern(1000);
  ASSERT_TRUE(WriteFileBytes(path_, data));
  {
    auto file = OpenFile(100, path_);
    ASSERT_TRUE(file->SeekTo(250));
    ASSERT_TRUE(file->WriteBytes("abc", 3));
    ASSERT_TRUE(file->SeekTo(990));  // ten bytes over the end, ten beyond
    ASSERT_TRUE(file->WriteBytes("KLMNOPQRSTuvwxyz0123", 20));
    // Read before the close: positions 250 and 990 cannot share a 100-byte window, so "abc" must
    // have survived the window's move away and back.
    EXPECT_EQ(ReadAt(*file, 248, 7), (Bytes{data[248], data[249], 'a', 'b', 'c',
                                            data[253], data[254]}));
    ASSERT_TRUE(file->Close());
  }
  data[250] = 'a';
  data[251] = 'b';
  data[252] = 'c';
  // The write at 990 replaces the last ten bytes and adds ten, so the expected file is 1010 bytes
  // long.
  data.resize(990);
  const Bytes tail = ToBytes("KLMNOPQRSTuvwxyz0123");
  data.insert(data.end(), tail.begin(), tail.end());
  EXPECT_EQ(ReadFileBytes(path_), data);
}

// Seeking past the end and writing there extends the file with a gap of
// zeros. The window holds none of the file's bytes at that moment, so the
// file's own data before the old end must not be written over with
// whatever the window held.
TEST_F(BufferedFileTest, AppendingPastTheEndLeavesAZeroGapAndKeepsTheData) {
  {  // a new file, the window holding what was written
    auto file = OpenFile(64, path_);
    ASSERT_TRUE(file->WriteBytes("abc", 3));
    ASSERT_TRUE(file->SeekTo(10));
    ASSERT_TRUE(file->WriteBytes("XY", 2));
    // The length is given because the text contains zero bytes: 3 written, 7 of gap (positions 3
    // to 9) and 2 more make 12.
    EXPECT_EQ(ReadAt(*file, 0, 20),
              ToBytes(std::string("abc\0\0\0\0\0\0\0XY", 12)));
    ASSERT_TRUE(file->Close());
  }
  EXPECT_EQ(ReadFileBytes(path_),
            ToBytes(std::string("abc\0\0\0\0\0\0\0XY", 12)));

  // An existing file, freshly opened: nothing of it is in the window.
  const std::string other = dir_.Join("2.msg");
  ASSERT_TRUE(WriteFileBytes(other, "header"));
  {
    auto file = OpenFile(4000, other);
    ASSERT_TRUE(file->SeekTo(file->SizeOnDisk()));
    ASSERT_TRUE(file->WriteBytes("text", 4));
    // "header" and "text" end at position 10, so seeking to 12 leaves two zeros and the file ends
    // at 13 bytes.
    ASSERT_TRUE(file->SeekTo(12));
    ASSERT_TRUE(file->WriteBytes("!", 1));
    ASSERT_TRUE(file->Close());
  }
  EXPECT_EQ(ReadFileBytes(other), ToBytes(std::string("headertext\0\0!", 13)));
}

TEST_F(BufferedFileTest, FailedWriteBackLeavesTheFileOpenForAnotherTry) {
  FaultEnv env;
  // Declared outside the inner block, so the override is still in place when the file's destructor
  // makes its second attempt.
  EnvOverride use(&env);
  {
    auto file = OpenFile(4000, path_);
    ASSERT_TRUE(file->WriteBytes("abc", 3));
    env.FailNext(EnvOp::kWrite, 1, kShortWrite);
    EXPECT_FALSE(file->Close());
    EXPECT_EQ(file->error(), kShortWrite);
    EXPECT_TRUE(file->isOpen());
    // The write succeeded into the window only; nothing has reached the disk yet.
    EXPECT_EQ(FileSizeByName(path_), 0);
  }  // destruction tries the close again, and now it works
  EXPECT_EQ(ReadFileBytes(path_), ToBytes("abc"));
}

TEST_F(BufferedFileTest, SecondOpenWritesBackTheFirstFile) {
  auto file = OpenFile(4000, path_);
  ASSERT_TRUE(file->WriteBytes("first", 5));
  const std::string other = dir_.Join("2.msg");
  ASSERT_TRUE(WriteFileBytes(other, "second"));
  // Opening another file on an open object first puts out the pending bytes of the old one, then
  // starts at position 0.
  ASSERT_TRUE(file->Open(other, ReadDenyNone));
  EXPECT_EQ(ReadFileBytes(path_), ToBytes("first"));
  EXPECT_EQ(file->Position(), 0);
  EXPECT_EQ(ReadAt(*file, 0, 10), ToBytes("second"));
  // Opened read-only: a write-back is refused, and says so.
  ASSERT_TRUE(file->WriteBytes("S", 1));
  // The one-byte write before this succeeded because it only touched the window; the refusal
  // appears when the bytes have to go out.
  EXPECT_FALSE(file->FlushBuffer());
  EXPECT_EQ(file->error(), kAccessDenied);
}

// Another program cuts the file while we hold it open: reads end at the new
// end instead of waiting for bytes that never come, and writes into the
// vanished part go on as appends.
TEST_F(BufferedFileTest, FileCutShortMidReadEndsTheRead) {
  const Bytes data = Pattern(1000);
  ASSERT_TRUE(WriteFileBytes(path_, data));
  auto file = OpenFile(100, path_);
  EXPECT_EQ(ReadAt(*file, 0, 50), Bytes(data.begin(), data.begin() + 50));

  ASSERT_TRUE(CutFile(path_, 120));
  Bytes rest(500);
  std::uint16_t done = 0;
  // Position 50 with the file now ending at 120 leaves 70 bytes, although 1000 were there at the
  // open.
  ASSERT_TRUE(file->ReadBytes(rest.data(), 500, &done));
  EXPECT_EQ(done, 70);
  EXPECT_EQ(Bytes(rest.begin(), rest.begin() + 70),
            Bytes(data.begin() + 50, data.begin() + 120));

  // The file now ends before the position reached, and the seek goes beyond both the old cut and
  // the new one.
  ASSERT_TRUE(CutFile(path_, 60));
  EXPECT_EQ(ReadAt(*file, 300, 10), Bytes());
}

TEST_F(BufferedFileTest, WriteIntoAFileCutShortGoesOnAsAnAppend) {
  const Bytes data = Pattern(1000);
  ASSERT_TRUE(WriteFileBytes(path_, data));
  {
    auto file = OpenFile(100, path_);
    // Cut after the open, so position 500 lay inside the file when it was opened but is past its
    // end when written.
    ASSERT_TRUE(CutFile(path_, 120));
    ASSERT_TRUE(file->SeekTo(500));
    ASSERT_TRUE(file->WriteBytes("Z", 1));
    ASSERT_TRUE(file->Close());
  }
  Bytes expected(data.begin(), data.begin() + 120);
  // 120 old bytes, 380 zeros and the new byte: 501 in all.
  expected.resize(500, 0);
  expected.push_back('Z');
  EXPECT_EQ(ReadFileBytes(path_), expected);
}

TEST_F(BufferedFileTest, NegativePositionIsRefused) {
  auto file = OpenFile(100, path_);
  ASSERT_TRUE(file->WriteBytes("abc", 3));
  EXPECT_FALSE(file->SeekTo(-1));
  // A refused seek leaves the position where the write ended.
  EXPECT_EQ(file->Position(), 3);
  ASSERT_TRUE(file->Close());
  EXPECT_EQ(file->SizeOnDisk(), 0);  // closed
  EXPECT_FALSE(file->SeekTo(0));
}

// Positions are 32-bit: a (sparse) file larger than 2 GiB is read up to the
// last position there is and no further, and a write that would pass it is
// refused before a byte goes out.
TEST_F(BufferedFileTest, StopsAtTheLastThirtyTwoBitPosition) {
  constexpr std::int32_t kLast = INT32_MAX;
  ASSERT_TRUE(WriteFileBytes(path_, ""));
  // CutFile lengthens the file here. The sum is made in 64 bits because it would overflow a 32-bit
  // integer.
  if (!CutFile(path_, std::int64_t{kLast} + 5000)) {
    GTEST_SKIP() << "no sparse files of that size here";
  }
  // The "l" lands at offset kLast itself. Reading it would move the position to kLast + 1, which
  // 32 bits cannot hold, so reads stop after "tai".
  ASSERT_TRUE(PatchFile(path_, kLast - 3, ToBytes("tail")));
  auto file = OpenFile(4000, path_);
  EXPECT_EQ(file->SizeOnDisk(), kLast);
  EXPECT_EQ(ReadAt(*file, kLast - 3, 100), ToBytes("tai"));
  EXPECT_EQ(file->Position(), kLast);
  EXPECT_EQ(ReadAt(*file, kLast, 100), Bytes());

  ASSERT_TRUE(file->SeekTo(kLast - 2));
  // Only two bytes would fit before the last position; the write is refused whole, not shortened.
  EXPECT_FALSE(file->WriteBytes("0123456789", 10));
  EXPECT_EQ(file->error(), kShortWrite);
  ASSERT_TRUE(file->Close());
  Bytes tail(4);
  std::uint16_t done = 0;
  // A new object reads from the disk, not from the earlier window, and so proves that "tai" was
  // left untouched.
  auto again = OpenFile(16, path_);
  ASSERT_TRUE(again->SeekTo(kLast - 3));
  ASSERT_TRUE(again->ReadBytes(tail.data(), 4, &done));
  EXPECT_EQ(Bytes(tail.begin(), tail.begin() + done), ToBytes("tai"));
  ASSERT_TRUE(again->Close());
  EXPECT_EQ(FileSizeByName(path_), std::int64_t{kLast} + 5000);
}

}  // namespace
}  // namespace kelmar::fileio
