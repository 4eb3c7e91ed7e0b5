// The processing dialog's burn: the cache written from a scanned fixture, recorded onto libburn's
// file-backed drive and read back with xorriso; and a refused medium, which still opens and unlocks
// the drive and reports no success.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "engine/node.h"
#include "gui/support/gui_support.h"
#include "output/burn_job.h"
#include "output/burner.h"
#include "output/burner_libburn.h"
#include "output/selection.h"
#include "shell/job_state.h"
#include "shell/processing_dialog.h"
#include "support/images.h"
#include "support/stub_burner.h"

namespace vqu {

namespace fs = std::filesystem;

namespace {

// A drive without a medium; the stub counts how the worker handles the drive.
std::unique_ptr<StubBurner> EmptyDrive() {
  auto drive = std::make_unique<StubBurner>();
  drive->devices = {{"0:0:0,?: EMPTY DRIVE 1 ", true}};
  drive->mediumType = 0;
  drive->mediumWritable = false;
  drive->unitReady = false;
  drive->imageBlocks = 1;
  return drive;
}

// The fat16 fixture scanned, its "Documents" marked, and a burn cache made for it, as the result
// browser leaves them before it starts a burn.
struct BurnSetUp {
  TempDir dir;
  fs::path cache;

  BurnSetUp() {
    ScanFixtureAndMark(dir.path(), "fat16", "Documents");
    cache = MakeCacheFolder(dir.path().string()).value_or("");
    SetDestinationPath(g_saveSettings, cache.string());
    g_saveSettings.burnMode = 1;
  }
  ~BurnSetUp() {
    InstallBurner(nullptr);
    g_saveSettings.burnMode = 0;
  }
};

struct BurnRun {
  std::string headline, status, percentage;
};

BurnRun RunBurn(WizardState& state) {
  BurnRun seen;
  CVelquorDFRProcessingDialog dialog;
  dialog.SetJobKind(JOB_BURN);
  state.onBrowser = [&] { seen.percentage = ChildText(&dialog, "percentage"); };
  dialog.show();
  seen.headline = ChildText(&dialog, "headline");
  seen.status = ChildText(&dialog, "status");
  EXPECT_TRUE(WaitUntil([&] { return state.browserRuns == 1; }));
  return seen;
}

TEST(BurnWorker, RecordsTheMarkedFilesThroughTheCache) {
  if (!HaveTool("xorriso")) GTEST_SKIP() << "xorriso is needed to read the recorded image";
  WizardState state;
  BurnSetUp setUp;
  const fs::path disc = setUp.dir.path() / "disc.iso";
  std::unique_ptr<Burner> burner = MakeLibburnBurnerFor("stdio:" + disc.string());
  ASSERT_NE(burner, nullptr);
  ASSERT_TRUE(burner->SelectDevice(0));
  g_burnerName = burner->DeviceName(0);
  InstallBurner(std::move(burner));

  const BurnRun seen = RunBurn(state);
  EXPECT_EQ(seen.headline, "Please wait, Velquor Undelete is burning data to " + g_burnerName +
                               ". This process may take few minutes to complete.\n\nYou can press [Stop] button at "
                               "any instance to stop this operation.");
  EXPECT_EQ(seen.status, "Writing cache");
  EXPECT_EQ(seen.percentage, "100%");
  EXPECT_EQ(state.BoxTexts(), std::vector<std::string>{"Burning operation completed successfully"});
  EXPECT_FALSE(fs::exists(setUp.cache));
  EXPECT_EQ(g_saveSettings.burnMode, 0);
  EXPECT_EQ(g_saveSettings.compress, 0);

  const fs::path extracted = setUp.dir.path() / "x";
  ASSERT_EQ(RunCommand("xorriso -osirrox on -indev '" + disc.string() + "' -extract / '" + extracted.string() +
                       "' >/dev/null 2>&1"),
            0);
  const fs::path onDisc = extracted / setUp.cache.relative_path();
  int checked = 0;
  for (const ManifestItem& item : LoadManifest("fat16")) {
    if (item.deleted || item.folder || !item.path.starts_with("Documents/")) continue;
    EXPECT_EQ(FileSha256(onDisc / item.path), item.sha256) << item.path;
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

TEST(BurnWorker, NoMediumIsReportedAndTheDriveStillOpenedAndUnlocked) {
  WizardState state;
  BurnSetUp setUp;
  auto drive = EmptyDrive();
  StubBurner& empty = *drive;
  InstallBurner(std::move(drive));

  const BurnRun seen = RunBurn(state);
  EXPECT_EQ(state.BoxTexts(), std::vector<std::string>{"Please insert media and try again"});
  EXPECT_EQ(seen.percentage, "0%");
  EXPECT_EQ(empty.recordings, 0);
  EXPECT_EQ(empty.locks, 1);
  EXPECT_EQ(empty.ejects, 1);
  EXPECT_EQ(empty.unlocks, 1);
  EXPECT_FALSE(fs::exists(setUp.cache));
}

}  // namespace

}  // namespace vqu
