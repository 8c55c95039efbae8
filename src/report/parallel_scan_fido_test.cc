// A *.MSG area read by several threads: the worker objects take over the
// listing of the run's object instead of listing the directory each, so
// the report of several threads is the report of one, byte for byte, on a
// quiet directory and on one that another program changes while the report
// runs, and the threads together list the directory about as often as one
// thread does, however many batches they read. Each worker thread keeps a
// descriptor table of its own: the run leaves the process's descriptors
// as it found them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fidomsg/fido_msg_base.h"
#include "report/console.h"
#include "report/driver.h"
#include "report/parallel_scan.h"
#include "testing/sample_report.h"
#include "testing/test_support.h"

namespace kelmar::report {
namespace {

// A *.MSG object that adds the directory listings it made to `searches`
// when it goes.
class CountingFido : public fidomsg::FidoMsgBase {
 public:
  explicit CountingFido(std::atomic<int>& searches) : searches_(searches) {}
  ~CountingFido() override { searches_ += DirectorySearches(); }

 private:
  std::atomic<int>& searches_;
};

// The descriptors open in this process.
int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

struct Outcome {
  int code = -1;
  std::string shown;
  std::string report;
  std::string json;
  int searches = 0;  // listings of the directory by all objects of the run
  int objects = 0;   // objects made for the run
};

class ParallelScanFidoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    area_ = "F" + dir_.Join("netmail");
    ASSERT_TRUE(testing::RunSample(dir_.path(), area_, 2000, 4));
  }

  // kelmar on the area with /J, read as `plan` says, every object made
  // counting its listings.
  Outcome Report(const ScanPlan& plan) {
    const std::string report = dir_.Join("report.txt");
    const std::string json = dir_.Join("report.json");
    std::atomic<int> searches{0};
    int objects = 0;  // made by the calling thread only
    const AreaCreator create = [&searches, &objects](
                                   msgbase::MsgBaseHandle& handle,
                                   const std::string& area) {
      ++objects;
      auto base = std::make_unique<CountingFido>(searches);
      if (!base->Constructed()) return false;
      base->SetArea(area.substr(1));
      handle = std::move(base);
      return true;
    };
    Outcome outcome;
    const int descriptors = OpenDescriptors();
    PlainConsole console(
        [&outcome](std::string_view bytes) { outcome.shown.append(bytes); });
    outcome.code =
        RunKelmar({report, area_, "/J" + json}, console, create, plan);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    const testing::Bytes text = testing::ReadFileBytes(report);
    outcome.report.assign(text.begin(), text.end());
    const testing::Bytes doc = testing::ReadFileBytes(json);
    outcome.json.assign(doc.begin(), doc.end());
    outcome.searches = searches;
    outcome.objects = objects;
    return outcome;
  }

  // With batches of 16 messages the 2000 messages are some 125 batches: a
  // listing a batch would show at once.
  void ExpectSameAsOneThreadListingAsOften() {
    // A file open before the runs is still this one after them.
    const std::string kept = dir_.Join("kept");
    ASSERT_TRUE(testing::WriteFileBytes(kept, std::string("kept")));
    std::FILE* file = std::fopen(kept.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    const Outcome one = Report(ScanPlan{1, 1024, 4096});
    ASSERT_EQ(one.code, kExitOk) << one.shown;
    ASSERT_NE(one.report.find("Total messages found in this area   :  2000"),
              std::string::npos)
        << one.report;
    for (const ScanPlan& plan : {ScanPlan{8, 16, 0}, ScanPlan{3, 100, 0}}) {
      SCOPED_TRACE(std::to_string(plan.threads) + " threads");
      const Outcome many = Report(plan);
      EXPECT_EQ(many.code, kExitOk);
      EXPECT_EQ(many.report, one.report);
      EXPECT_EQ(many.json, one.json);
      EXPECT_EQ(many.shown, one.shown);
      // The counting pass is one thread's walk over the listing; the
      // working pass has a worker object for each thread.
      EXPECT_EQ(many.objects, one.objects + static_cast<int>(plan.threads));
      // Cutting the batches looks at the first and the last message, which
      // may list a directory whose stamp is too fresh to be trusted twice
      // more; the workers list only when the last batch runs past the end.
      EXPECT_LE(many.searches, one.searches + 3);
    }
    char text[8] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text, file), 4U);
    EXPECT_EQ(std::string(text), "kept");
    std::fclose(file);
  }

  testing::TempDir dir_;
  std::string area_;
};

TEST_F(ParallelScanFidoTest, ThreadsReportAsOneOnAQuietDirectory) {
  ExpectSameAsOneThreadListingAsOften();
}

TEST_F(ParallelScanFidoTest, ThreadsReportAsOneOnADirectoryChangedMeanwhile) {
  auto busy = testing::SecondProcess::KeepChanging(dir_.Join("netmail"));
  ASSERT_TRUE(busy->ready()) << busy->failure();
  ExpectSameAsOneThreadListingAsOften();
  EXPECT_TRUE(busy->Release());
}

// The workers' objects, with the files they opened in their own tables, go
// in their threads: a file that the calling thread opens while they read
// (its number may well be one a worker uses too) is still open, and still
// that file, when the scan is over.
TEST_F(ParallelScanFidoTest, FileOpenedWhileWorkersReadStaysOpen) {
  const std::string kept = dir_.Join("kept");
  ASSERT_TRUE(testing::WriteFileBytes(kept, std::string("kept")));
  RunState run;
  run.areaPath = area_;
  run.AreaString = area_;
  ASSERT_TRUE(msgbase::OpenMsgArea(run.Area, area_));
  run.TotalMessages = 2000;
  std::FILE* file = nullptr;
  std::uint32_t counted = 0;
  EXPECT_EQ(ScanArea(run, msgbase::CreateMsgBase, ScanPlan{8, 16, 0},
                     [&] {
                       if (++counted == 1)
                         file = std::fopen(kept.c_str(), "rb");
                     }),
            8U);
  EXPECT_EQ(counted, 2000U);
  ASSERT_NE(file, nullptr);
  char text[8] = {};
  EXPECT_EQ(std::fread(text, 1, sizeof text, file), 4U);
  EXPECT_EQ(std::string(text), "kept");
  std::fclose(file);
  msgbase::CloseMsgArea(run.Area);
}

}  // namespace
}  // namespace kelmar::report
