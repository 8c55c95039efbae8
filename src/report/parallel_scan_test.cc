// The working pass read by several threads gives the report of one thread,
// byte for byte, on sample areas of every format: with batches of a few
// messages, every first appearance of a name, subject or tearline, every
// tie and every writer's last address falls into some other batch than the
// one before.
#include "report/parallel_scan.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "report/console.h"
#include "report/driver.h"
#include "report/report_writer.h"
#include "testing/sample_report.h"
#include "testing/test_support.h"

namespace kelmar::report {
namespace {

struct Outcome {
  int code = -1;
  std::string shown;  // the console's rows
  std::string report;
  std::string json;
};

class ParallelScanTest : public ::testing::Test {
 protected:
  // kelmar on `areas` (the first as parameter 2, the others by /A) with
  // /J, or else with `options`, read as `plan` says.
  Outcome Report(const std::vector<std::string>& areas, const ScanPlan& plan,
                 const std::vector<std::string>* options = nullptr) {
    const std::string report = dir_.Join("report.txt");
    const std::string json = dir_.Join("report.json");
    std::vector<std::string> args = {report, areas.front()};
    if (options == nullptr) {
      args.push_back("/J" + json);
    } else {
      args.insert(args.end(), options->begin(), options->end());
    }
    for (std::size_t i = 1; i < areas.size(); ++i)
      args.push_back("/A" + areas[i]);
    Outcome outcome;
    PlainConsole console(
        [&outcome](std::string_view bytes) { outcome.shown.append(bytes); });
    outcome.code = RunKelmar(args, console, msgbase::CreateMsgBase, plan);
    const testing::Bytes text = testing::ReadFileBytes(report);
    outcome.report.assign(text.begin(), text.end());
    const testing::Bytes doc = testing::ReadFileBytes(json);
    outcome.json.assign(doc.begin(), doc.end());
    return outcome;
  }

  // The reports of several plans with small batches against one thread's.
  void ExpectSameAsOneThread(
      const std::vector<std::string>& areas,
      const std::vector<std::string>* options = nullptr) {
    const Outcome one = Report(areas, ScanPlan{1, 1024, 4096}, options);
    ASSERT_EQ(one.code, kExitOk) << one.shown;
    ASSERT_NE(one.report.find("Total messages found"), std::string::npos);
    const ScanPlan plans[] = {{2, 1, 0}, {3, 7, 0}, {5, 16, 0}, {8, 64, 0}};
    for (const ScanPlan& plan : plans) {
      SCOPED_TRACE(std::to_string(plan.threads) + " threads, batches of " +
                   std::to_string(plan.batchMessages));
      const Outcome many = Report(areas, plan, options);
      EXPECT_EQ(many.code, kExitOk);
      EXPECT_EQ(many.report, one.report);
      EXPECT_EQ(many.json, one.json);
      EXPECT_EQ(many.shown, one.shown);
    }
  }

  // An area string of each of the five formats below dir_/sub.
  std::vector<std::string> AreasIn(const std::string& sub) {
    const std::string d = sub.empty() ? dir_.path() : dir_.Join(sub);
    return {"J" + d + "/jam/general", "S" + d + "/squish/general",
            "F" + d + "/netmail", "H007" + d + "/hudson", "E0150" + d + "/ezy"};
  }

  testing::TempDir dir_;
};

TEST_F(ParallelScanTest, ReportOfSeveralThreadsIsTheReportOfOne) {
  for (const std::string& area : AreasIn("")) {
    SCOPED_TRACE(area);
    ASSERT_TRUE(testing::RunSample(dir_.path(), area, 400, 11));
    ExpectSameAsOneThread({area});
  }
}

// Marks every seventh message of `area` deleted, from the third on.
void DeleteEverySeventh(const std::string& area) {
  msgbase::MsgBaseHandle base;
  ASSERT_TRUE(msgbase::OpenMsgArea(base, area));
  std::vector<std::int32_t> numbers;
  int step = 0;
  for (base->GoFirst(1); base->IsFound(); base->GoNext()) {
    if (step++ % 7 != 2) continue;
    base->LoadHeader();
    numbers.push_back(base->MsgNumber());
  }
  for (const std::int32_t number : numbers) {
    base->GoFirst(number);
    ASSERT_TRUE(base->IsFound());
    base->LoadHeader();
    ASSERT_EQ(base->MsgNumber(), number);
    base->DeleteMessage();
    ASSERT_EQ(base->LastStatus(), kOk);
  }
  msgbase::CloseMsgArea(base);
}

// Deleted messages in every batch, also where the walk meets them (JAM,
// Hudson, Ezycom), are left out of the count and the tables by several
// threads exactly as by one, in both passes.
TEST_F(ParallelScanTest, DeletedMessagesAreLeftOutAsByOneThread) {
  for (const std::string& area : AreasIn("")) {
    SCOPED_TRACE(area);
    ASSERT_TRUE(testing::RunSample(dir_.path(), area, 350, 5));
    DeleteEverySeventh(area);
    const Outcome one = Report({area}, ScanPlan{1, 1024, 4096});
    EXPECT_NE(one.report.find("Total messages found in this area   :   300"),
              std::string::npos)
        << one.report;
    ExpectSameAsOneThread({area});
  }
}

// Without a decoder the workers tally their batches and the calling thread
// merges the tallies: the report is still the one of one thread, with
// messages deleted and messages outside the period in every batch, with
// and without cut lists.
TEST_F(ParallelScanTest, TalliedBatchesGiveTheReportOfOneThread) {
  for (const std::string& area : AreasIn("")) {
    SCOPED_TRACE(area);
    ASSERT_TRUE(testing::RunSample(dir_.path(), area, 400, 13));
    DeleteEverySeventh(area);
    // The sample's messages are dated in 2022 and 2023; the period
    // covers a quarter of them.
    for (const std::vector<std::string>& options :
         std::vector<std::vector<std::string>>{
             {}, {"/T3", "/H"}, {"/D010123", "/E300623"}}) {
      ExpectSameAsOneThread({area}, &options);
    }
  }
}

// A run on `area`, opened as the driver opens it.
bool OpenRun(RunState& run, const std::string& area) {
  run.areaPath = area;
  run.AreaString = area;
  return msgbase::OpenMsgArea(run.Area, area);
}

// The report on run's tables.
std::string WrittenReport(RunState& run) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return "";
  PlainConsole console([](std::string_view) {});
  EXPECT_TRUE(WriteReport(run, file, console));
  std::string text(static_cast<std::size_t>(std::ftell(file)), '\0');
  std::rewind(file);
  EXPECT_EQ(std::fread(text.data(), 1, text.size(), file), text.size());
  std::fclose(file);
  return text;
}

TEST_F(ParallelScanTest, ThreadsReadTheAreaFromTheGivenCountOn) {
  const std::string jam = "J" + dir_.Join("jam/general");
  ASSERT_TRUE(testing::RunSample(dir_.path(), jam, 100, 2));
  struct Case {
    ScanPlan plan;
    std::uint32_t total;  // as the counting pass found
    unsigned threads;
  };
  const Case cases[] = {
      {{1, 7, 0}, 100, 1},
      {{4, 7, 100}, 100, 4},
      {{4, 7, 101}, 100, 1},
      // Six batches of 17 messages (two rounds of the three workers), each
      // cut after 4 records: the calling thread reads the rest of every
      // batch.
      {{3, 1, 0}, 4, 3},
  };
  std::string one;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.plan.threads) + " threads, total " +
                 std::to_string(c.total));
    RunState run;
    ASSERT_TRUE(OpenRun(run, jam));
    run.TotalMessages = c.total;
    std::uint32_t counted = 0;
    EXPECT_EQ(ScanArea(run, msgbase::CreateMsgBase, c.plan,
                       [&counted] { ++counted; }),
              c.threads);
    EXPECT_EQ(counted, 100U);
    EXPECT_EQ(run.ProcessedMessages, 100U);
    run.TotalMessages = 100;  // the report shows it
    const std::string report = WrittenReport(run);
    if (one.empty()) one = report;
    EXPECT_EQ(report, one);
    msgbase::CloseMsgArea(run.Area);
  }
}

// Saves one message from "Late Writer" into `area`.
void SaveLateMessage(const std::string& area, int n) {
  msgbase::MsgBaseHandle base;
  ASSERT_TRUE(msgbase::OpenMsgArea(base, area));
  base->BeginNewMessage();
  base->SetFromName("Late Writer");
  base->SetToName("Reader " + std::to_string(n));
  base->SetSubject("Saved during the scan");
  base->SetDateText("12-20-26");
  base->SetTimeText("23:4" + std::to_string(n));
  base->PutLine("Saved while the report was being made.");
  base->PutLine("--- late");
  EXPECT_EQ(base->SaveMessage(), kOk);
  msgbase::CloseMsgArea(base);
}

// The last batch is open at its end: messages saved while the working pass
// reads the first batches are met and counted as one thread meets them.
TEST_F(ParallelScanTest, MessagesSavedDuringTheScanAreMetAsByOneThread) {
  const std::vector<std::string> ones = AreasIn("one");
  const std::vector<std::string> manys = AreasIn("many");
  for (std::size_t k = 0; k < ones.size(); ++k) {
    SCOPED_TRACE(ones[k]);
    std::string one;
    // Batches of 5: when the 30th message is applied, no worker has gone
    // past the 14th of the 20 batches (two batches a worker in flight), so
    // the late messages are saved before the last batch is read.
    const ScanPlan plans[] = {{1, 5, 0}, {4, 5, 0}};
    for (const ScanPlan& plan : plans) {
      SCOPED_TRACE(std::to_string(plan.threads) + " threads");
      const std::string& area = plan.threads == 1 ? ones[k] : manys[k];
      ASSERT_TRUE(testing::RunSample(dir_.path(), area, 100, 6));
      RunState run;
      ASSERT_TRUE(OpenRun(run, area));
      run.TotalMessages = 100;
      std::uint32_t counted = 0;
      EXPECT_EQ(ScanArea(run, msgbase::CreateMsgBase, plan,
                         [&] {
                           if (++counted != 30) return;
                           for (int n = 1; n <= 3; ++n) {
                             SaveLateMessage(area, n);
                           }
                         }),
                WorkersFor(run, plan, 100));
      EXPECT_EQ(counted, 103U);
      EXPECT_EQ(run.ProcessedMessages, 103U);
      const std::string report = WrittenReport(run);
      EXPECT_NE(report.find("Late Writer"), std::string::npos);
      if (one.empty()) one = report;
      EXPECT_TRUE(report == one) << report;
      msgbase::CloseMsgArea(run.Area);
    }
  }
}

// Workers are as many as asked for, but none where the one copy of the
// index that Squish objects share (12 bytes a message), or of the listing
// that *.MSG objects share (8 bytes a message), would hold more than the
// plan's memory for the messages.
TEST_F(ParallelScanTest, WorkersAreAsManyAsTheirObjectsMemoryAllows) {
  struct Case {
    const char* area;
    unsigned threads;
    std::uint64_t messages;
    std::uint64_t memory;
    unsigned workers;
  };
  constexpr std::uint64_t kMiB = 1 << 20;
  const Case cases[] = {
      {"J/x/general", 8, 1000000, 24 * kMiB, 8},
      {"E0001/x", 8, 1000000, 24 * kMiB, 8},
      {"S/x/general", 8, 100000, 24 * kMiB, 8},
      {"S/x/general", 8, 1000000, 24 * kMiB, 8},
      {"S/x/general", 8, 1000000, 12000000, 8},
      {"S/x/general", 8, 1000000, 12000000 - 1, 1},
      {"S/x/general", 3, 1000000, 12000000, 3},
      {"S/x/general", 1, 10, 24 * kMiB, 1},
      {"F/x", 8, 10000, 24 * kMiB, 8},
      {"F/x", 8, 1000000, 8000000, 8},
      {"F/x", 8, 1000000, 8000000 - 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.area) + " " + std::to_string(c.messages));
    RunState run;
    run.areaPath = c.area;
    ScanPlan plan;
    plan.threads = c.threads;
    plan.workerMemory = c.memory;
    EXPECT_EQ(WorkersFor(run, plan, c.messages), c.workers);
  }
}

// The counting pass takes several threads where objects are cheap to open
// (JAM, Hudson, Ezycom, and Squish, whose objects share the run's index)
// and counts what one thread counts; *.MSG, whose walk is of a listing in
// memory, is counted by the calling thread.
TEST_F(ParallelScanTest, CountingThreadsWhereObjectsAreCheapToOpen) {
  struct Case {
    std::string area;
    unsigned threads;
  };
  const Case cases[] = {{"J" + dir_.Join("jam/general"), 4},
                        {"H007" + dir_.Join("hudson"), 4},
                        {"E0150" + dir_.Join("ezy"), 4},
                        {"S" + dir_.Join("squish/general"), 4},
                        {"F" + dir_.Join("netmail"), 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.area);
    ASSERT_TRUE(testing::RunSample(dir_.path(), c.area, 300, 9));
    DeleteEverySeventh(c.area);
    RunState run;
    ASSERT_TRUE(OpenRun(run, c.area));
    std::uint32_t counted = 0;
    EXPECT_EQ(CountArea(run, msgbase::CreateMsgBase, ScanPlan{4, 16, 0},
                        [&counted] { ++counted; }),
              c.threads);
    EXPECT_EQ(counted, 300U - 300U / 7 - (300 % 7 > 2 ? 1U : 0U));
    msgbase::CloseMsgArea(run.Area);
  }
}

// A JAM index that holds far more records than messages (records of
// zeros behind the messages, as a sparse file or a pre-allocating program
// leaves them): the threads count and read what one thread does, and they
// read the index about as often as one walk, not once for each batch.
TEST_F(ParallelScanTest, SparseJamIndexIsReadAboutOnce) {
  const std::string area = "J" + dir_.Join("jam/general");
  ASSERT_TRUE(testing::RunSample(dir_.path(), area, 300, 5));
  const std::string index = dir_.Join("jam/general.jdx");
  ASSERT_EQ(::truncate(index.c_str(), (300 + 40000) * 8), 0);
  const Outcome one = Report({area}, ScanPlan{1, 1024, 4096});
  ASSERT_EQ(one.code, kExitOk) << one.shown;
  const Outcome many = Report({area}, ScanPlan{4, 64, 0});
  EXPECT_EQ(many.report, one.report);
  EXPECT_EQ(many.json, one.json);

  struct Reads {
    std::uint32_t counted = 0;
    int reads = 0;
  };
  auto count = [&area](unsigned threads) {
    Reads result;
    testing::FaultEnv env;
    testing::EnvOverride use(&env);
    RunState run;
    EXPECT_TRUE(OpenRun(run, area));
    const int before = env.calls(testing::EnvOp::kRead);
    EXPECT_EQ(CountArea(run, msgbase::CreateMsgBase, ScanPlan{threads, 64, 0},
                        [&result] { ++result.counted; }),
              threads);
    result.reads = env.calls(testing::EnvOp::kRead) - before;
    msgbase::CloseMsgArea(run.Area);
    return result;
  };
  const Reads single = count(1);
  const Reads threaded = count(4);
  EXPECT_EQ(single.counted, 300U);
  EXPECT_EQ(threaded.counted, 300U);
  // Each of the four objects reads the index's empty tail once at most,
  // and each batch starts with a read where its walk begins.
  const int batches = (300 + 40000) / 64 + 1;
  EXPECT_LE(threaded.reads, 4 * single.reads + 2 * batches);
}

// The workers share the index: a Squish area whose index fits the memory
// once is read by every worker, and by one thread where it does not fit.
TEST_F(ParallelScanTest, SquishAreaIsReadByEveryWorkerSharingTheIndex) {
  const std::string squish = "S" + dir_.Join("squish/general");
  ASSERT_TRUE(testing::RunSample(dir_.path(), squish, 400, 8));
  RunState run;
  ASSERT_TRUE(OpenRun(run, squish));
  run.TotalMessages = 400;
  ScanPlan plan{8, 16, 0};
  plan.workerMemory = 400 * 12;
  std::uint32_t counted = 0;
  EXPECT_EQ(ScanArea(run, msgbase::CreateMsgBase, plan, [&] { ++counted; }),
            8U);
  EXPECT_EQ(counted, 400U);
  plan.workerMemory = 400 * 12 - 1;
  counted = 0;
  EXPECT_EQ(ScanArea(run, msgbase::CreateMsgBase, plan, [&] { ++counted; }),
            1U);
  EXPECT_EQ(counted, 400U);
  msgbase::CloseMsgArea(run.Area);
}

TEST_F(ParallelScanTest, ChainedAreasAreReadAsByOneThread) {
  const std::string jam = "J" + dir_.Join("jam/general");
  const std::string squish = "S" + dir_.Join("squish/general");
  ASSERT_TRUE(testing::RunSample(dir_.path(), jam, 200, 3));
  ASSERT_TRUE(testing::RunSample(dir_.path(), squish, 200, 4));
  ExpectSameAsOneThread({jam, squish});
}

// The default threads are the CPUs the process may run on (as under
// taskset -c 8,9), up to 8; KELMAR_THREADS still sets them.
TEST_F(ParallelScanTest, DefaultThreadsFollowTheAffinityMask) {
  const char* set = std::getenv("KELMAR_THREADS");
  const std::optional<std::string> saved =
      set == nullptr ? std::nullopt : std::optional<std::string>(set);
  ASSERT_EQ(unsetenv("KELMAR_THREADS"), 0);
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  const unsigned usable = ScanPlanFromEnvironment().threads;
  EXPECT_LE(usable, 8U);
  for (const int count : {1, 2}) {
    if (CPU_COUNT(&all) < count) continue;
    SCOPED_TRACE(std::to_string(count) + " CPUs");
    cpu_set_t some;
    CPU_ZERO(&some);
    int taken = 0;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && taken < count; --cpu) {
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &some);
        ++taken;
      }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    EXPECT_EQ(ScanPlanFromEnvironment().threads,
              std::min(static_cast<unsigned>(count), usable));
    ASSERT_EQ(setenv("KELMAR_THREADS", "5", 1), 0);
    EXPECT_EQ(ScanPlanFromEnvironment().threads, 5U);
    ASSERT_EQ(unsetenv("KELMAR_THREADS"), 0);
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(ScanPlanFromEnvironment().threads, usable);
  if (saved) setenv("KELMAR_THREADS", saved->c_str(), 1);
}

}  // namespace
}  // namespace kelmar::report
