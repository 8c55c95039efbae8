// MsgBase conformance: read-only areas, a save failed at every file call,
// statuses.
#include "testing/msg_base_conformance_support.h"

namespace kelmar::testing {

using namespace conformance;

// Message 1 is saved while writes still work; ReadOnlyDirEnv then takes the place of the fixture's
// env and refuses them. CreateArea must answer kOk because the area is already there, while the
// save right after it must be denied.
TEST_P(MsgBaseConformanceTest, CreateOnAnAreaThatIsOnlyReadableIsOkSaveDenied) {
  TempDir dir;
  std::string text = CreateArea(dir);
  ASSERT_EQ(Fill(text, {Plain(1)}).size(), 1u);
  std::map<std::string, Bytes> before = Snapshot(dir.path());
  ReadOnlyDirEnv env;
  EnvOverride override(&env);
  env.RefuseWrites(true);
  std::unique_ptr<MsgBase> area = Make();
  ASSERT_NE(area, nullptr);
  area->SetArea(text);
  // The area exists afterwards: that is all CreateArea answers for.
  EXPECT_EQ(area->CreateArea(0, 0), kOk) << Traits().name;
  ASSERT_EQ(area->OpenArea(), kOk);
  EXPECT_EQ(Save(*area, Plain(2)), kAccessDenied) << Traits().name;
  EXPECT_EQ(WalkForward(*area).size(), 1u);
  // The snapshot dates from before the refusal, so an empty difference shows that neither
  // CreateArea nor the denied save changed, added or removed a file.
  EXPECT_EQ(Differences(before, Snapshot(dir.path())), "");
}

// Works in two passes. A clean save counts its file calls; then the same save is repeated on a new
// area once per counted call, with that call failing. After each round a fresh object checks that
// the message is either stored whole or reported as failed, as far as the traits promise it.
TEST_P(MsgBaseConformanceTest, SaveFailingAtAnyFileCallLeavesTheAreaAsItWas) {
  ConformanceMessage draft = Full(kFlagLocal | kFlagPrivate, 0);
  // Long enough to pass any build buffer.
  for (int i = 0; i < 150; ++i) {
    draft.lines.push_back("Filler line " + std::to_string(i) +
                          " of a text that does not fit one buffer");
  }
  FaultEnv env;
  env.CountSteps(EveryFileCall());
  EnvOverride override(&env);

  // How many file calls a clean build and save makes.
  int calls = 0;
  {
    TempDir dir;
    std::string text = CreateArea(dir);
    ASSERT_EQ(Fill(text, {Plain(1), Plain(2)}).size(), 2u);
    auto area = Open(text);
    ASSERT_NE(area, nullptr);
    // Steps are numbered from 1, so 0 fails no call and this pass only counts.
    env.FailStep(0);
    ASSERT_EQ(Save(*area, draft), kOk);
    // Read before the block ends, so the calls made while destroying the area are not counted as
    // part of the save.
    calls = env.steps();
  }
  // With no counted call the loop below would not run once, and the test would pass without having
  // failed anything.
  ASSERT_GT(calls, 0);

  // These two record what was seen even where a trait turns the matching expectation off, so the
  // skip message can say whether the fault showed in this run.
  bool storedBehindStatus = false;
  bool bytesLeftBehind = false;
  for (int failAt = 1; failAt <= calls; ++failAt) {
    // A new directory with the same two messages gives the save the same starting point as the
    // counted one, and damage from an earlier round cannot reach this one.
    TempDir dir;
    std::string text = CreateArea(dir);
    ASSERT_EQ(Fill(text, {Plain(1), Plain(2)}).size(), 2u);
    auto area = Open(text);
    ASSERT_NE(area, nullptr);
    // Taken after Open, so anything that opening writes is not blamed on the save.
    std::map<std::string, Bytes> before = Snapshot(dir.path());

    env.FailStep(failAt);
    Status status = Save(*area, draft);
    std::string failed = env.failedStep() ? OpName(*env.failedStep()) : "none";
    // Injection ends here, so the snapshot, the check and the next save run on working file calls.
    env.FailStep(0);
    SCOPED_TRACE(Traits().name + ": file call " + std::to_string(failAt) +
                 " of " + std::to_string(calls) + " (" + failed +
                 ") failed, SaveMessage gave " + std::to_string(status));
    if (status != kOk) ExpectLastStatus(*area, status, "a failed SaveMessage");
    // Taken while the object still exists, so it shows the files as the save itself left them,
    // before the destructor can touch them.
    std::map<std::string, Bytes> after = Snapshot(dir.path());
    area.reset();

    auto check = Open(text);
    ASSERT_NE(check, nullptr);
    std::vector<WalkEntry> walk = WalkForward(*check);
    // A failed call does not have to fail the save: kOk is accepted if the draft really is there
    // and reads back whole.
    if (status == kOk) {
      ASSERT_EQ(walk.size(), 3u) << "a save that returned 0 stored nothing";
      // The two filled messages come first in the walk, so index 2 is the draft.
      check->GoFirst(walk[2].number);
      check->LoadHeader();
      ExpectMessage(*check, draft);
    } else {
      if (walk.size() != 2u) storedBehindStatus = true;
      if (Traits().failedSaveStoresNothing) {
        EXPECT_EQ(walk.size(), 2u)
            << "a save that returned a status stored the message";
      }
      std::string diff = Differences(before, after);
      if (!diff.empty()) bytesLeftBehind = true;
      if (Traits().failedSaveLeavesFilesAsTheyWere) {
        EXPECT_EQ(diff, "") << "a failed save changed the area's files:";
      }
    }
    // The area takes the next save whole.
    ASSERT_EQ(Save(*check, Plain(3)), kOk);
    // Compared with this round's own count: 2 grows to 3 after a clean failure, 3 grows to 4 after
    // a save that succeeded or was stored behind a status.
    EXPECT_EQ(WalkForward(*check).size(), walk.size() + 1);
  }
  // The skips come after the loop so the other checks still run for such a format. GTEST_SKIP
  // leaves the test, so with both traits false only the first is named.
  if (!Traits().failedSaveStoresNothing) {
    GTEST_SKIP() << Traits().name
                 << ": a save that fails late reports a status with the "
                    "message stored (known fault"
                 << (storedBehindStatus ? ", seen in this run)" : ")");
  }
  if (!Traits().failedSaveLeavesFilesAsTheyWere) {
    GTEST_SKIP() << Traits().name
                 << ": a failed save leaves unused bytes in the area's files "
                    "(known gap"
                 << (bytesLeftBehind ? ", seen in this run)" : ")");
  }
}

TEST_P(MsgBaseConformanceTest, AreaRefusingWriteAccessIsReadAndDeniesChanges) {
  TempDir dir;
  std::string text = CreateArea(dir);
  std::vector<std::int32_t> n = Fill(text, {Plain(1), Plain(2)});
  ASSERT_EQ(n.size(), 2u);
  std::map<std::string, Bytes> before = Snapshot(dir.path());

  ReadOnlyDirEnv env;
  EnvOverride override(&env);
  env.RefuseWrites(true);
  // Opening has to succeed although writes are refused; reading must not depend on write access.
  auto area = Open(text);
  ASSERT_NE(area, nullptr);
  std::vector<WalkEntry> walk = WalkForward(*area);
  ASSERT_EQ(walk.size(), 2u);
  area->GoFirst(n[1]);
  area->LoadHeader();
  ExpectMessage(*area, Plain(2));

  Status saved = Save(*area, Plain(3));
  // A failure of some kind is required of every backend; the exact status only where the trait
  // promises it.
  EXPECT_NE(saved, kOk);
  if (Traits().readOnlySaveIsAccessDenied) {
    EXPECT_EQ(saved, kAccessDenied);
  }
  area->GoFirst(n[0]);
  area->LoadHeader();
  area->SetSentFlag(true);
  area->RewriteHeader();
  if (Traits().readOnlySetterReported) {
    ExpectLastStatusFailed(*area, "a RewriteHeader of a read-only message");
  }
  EXPECT_EQ(Differences(before, Snapshot(dir.path())), "");

  // Once the files take writes again, the same object opened again changes
  // messages: a read-only open holds for that open only.
  env.RefuseWrites(false);
  // The recovery part needs a backend that notices refused setters, so it hangs on the same trait.
  if (Traits().readOnlySetterReported) {
    EXPECT_EQ(area->CloseArea(), kOk);
    ASSERT_EQ(area->OpenArea(), kOk);
    area->GoFirst(n[0]);
    area->LoadHeader();
    area->SetSentFlag(true);
    area->RewriteHeader();
    ExpectLastStatus(*area, kOk, "RewriteHeader");
    // Message 2 must still be unsent, which shows that the rewrite reached message 1 alone.
    area->GoFirst(n[1]);
    area->LoadHeader();
    EXPECT_FALSE(area->IsSent());
    // A fresh object has to read the flag from the files, so a change held only in the first
    // object's memory would not pass.
    auto check = Open(text);
    ASSERT_NE(check, nullptr);
    check->GoFirst(n[0]);
    check->LoadHeader();
    EXPECT_TRUE(check->IsSent());
  }
  if (!Traits().readOnlySaveIsAccessDenied ||
      !Traits().readOnlySetterReported) {
    GTEST_SKIP()
        << Traits().name << ": known fault:"
        << (Traits().readOnlySaveIsAccessDenied
                ? ""
                : " a save into a read-only area is not kAccessDenied;")
        << (Traits().readOnlySetterReported
                ? ""
                : " a setter that cannot write reports nothing");
  }
}

TEST_P(MsgBaseConformanceTest, LastStatusTellsWhatFailed) {
  if (!Traits().lastStatusReported) {
    GTEST_SKIP() << Traits().name
                 << ": LastStatus() does not report the outcome of the "
                    "operations (known gap)";
  }
  TempDir dir;
  std::string text = CreateArea(dir);
  std::vector<std::int32_t> n = Fill(text, {Plain(1)});
  ASSERT_EQ(n.size(), 1u);

  // An area that is not there.
  std::unique_ptr<MsgBase> missing = Make();
  ASSERT_NE(missing, nullptr);
  // Neither directory level exists, so OpenArea has nothing to open. The returned status and
  // LastStatus must then agree.
  missing->SetArea(Traits().areaText(dir.Join("missing/deeper")));
  Status opened = missing->OpenArea();
  EXPECT_NE(opened, kOk);
  EXPECT_EQ(missing->LastStatus(), opened);

  auto area = Open(text);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->LastStatus(), kOk);
  // Operations that need a loaded or current message, without one.
  area->GoFirst(n[0] + 1);
  ASSERT_FALSE(area->IsFound());
  area->LoadHeader();
  EXPECT_EQ(area->LastStatus(), kNoMessageLoaded) << "LoadHeader";
  area->RewriteHeader();
  EXPECT_EQ(area->LastStatus(), kNoMessageLoaded) << "RewriteHeader";
  area->DeleteMessage();
  EXPECT_EQ(area->LastStatus(), kNoMessageLoaded) << "DeleteMessage";
  {
    // Message 1 is still in the area, so a DeleteMessage that fell back on some other message
    // would show here as an empty walk.
    auto check = Open(text);
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(WalkForward(*check).size(), 1u) << "nothing was deleted";
  }

  // The same operations with a message: 0 again.
  area->GoFirst(n[0]);
  area->LoadHeader();
  EXPECT_EQ(area->LastStatus(), kOk) << "LoadHeader";
  area->SetSentFlag(true);
  EXPECT_EQ(area->LastStatus(), kOk) << "SetSentFlag on a loaded message";
  area->RewriteHeader();
  EXPECT_EQ(area->LastStatus(), kOk) << "RewriteHeader";
  area->SetLastRead(2, n[0]);
  EXPECT_EQ(area->LastStatus(), kOk) << "SetLastRead";
  area->GoFirst(n[0]);
  area->DeleteMessage();
  EXPECT_EQ(area->LastStatus(), kOk) << "DeleteMessage";
  EXPECT_EQ(area->CloseArea(), kOk);
  EXPECT_EQ(area->LastStatus(), kOk) << "CloseArea";
}

}  // namespace kelmar::testing
