// The burn job over a fake burner: the medium checks and their messages, the image of a plain and of a
// compressed cache, the capacity limit, progress, a failing recording, Stop, and when the cache goes.
// The real recording onto libburn's file-backed drive is in tests/integration/burn_stdio_test.cpp.

#include "output/burn_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/run_flag.h"
#include "output/burner.h"
#include "output/job_settings.h"
#include "platform/job_messages.h"
#include "support/images.h"
#include "support/recorders.h"
#include "support/stub_burner.h"
#include "support/test_session.h"

namespace vqu {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

namespace {

// Succeed blocks until the job's window has shown half the blocks, and RunUntilCancel blocks until
// CancelRecording is called, so a job that never does so hangs the test. FailHalfWay waits for
// nothing.
enum class Script {
  Succeed,         // half the image, then (once the job has shown that) all of it, then success
  FailHalfWay,     // half the image, then failure
  RunUntilCancel,  // half the image, then on until cancelled
};

// A burner whose medium and recording a test sets; it records the image calls it gets.
class FakeBurner final : public StubBurner {
 public:
  explicit FakeBurner(fs::path cache) : cache_(std::move(cache)) {
    mediumType = 0x1a;
    freeBlocks = 1000;
    imageBlocks = 400;
  }
  // Destroying a joinable std::thread terminates the process, and Record still uses members that
  // would be destroyed first. The join waits for the script to end, so RunUntilCancel needs its
  // cancel before this point.
  ~FakeBurner() override {
    if (recorder_.joinable()) recorder_.join();
  }

  Script script = Script::Succeed;

  // Not locked: the recorder thread never appends here, and "record" is logged before that thread
  // starts.
  Calls calls;
  // Atomic because a cancel or a completion can arrive on the recorder thread while the test's
  // side reads or counts too.
  std::atomic<int> cancels{0};
  std::atomic<int> completions{0};
  std::atomic<bool> cacheExistedAtCompletion{false};

  // Called by the job's window for every progress message it sends.
  void ProgressShown(std::uint64_t blocks) {
    // The store happens under the mutex so that it cannot fall between Record's check of its
    // condition and its sleep, which would lose the wake-up.
    std::lock_guard lock(mutex_);
    shownBlocks_ = blocks;
    changed_.notify_all();
  }

  // A blank medium: its capacity is its free space.
  std::uint64_t CapacityBlocks() override { return freeBlocks; }
  bool NewImage() override { return Call("new"); }
  bool ImportLastSession(const std::string& folder) override { return Call("import " + folder); }
  bool SetVolumeLabel(const std::string& label) override { return Call("label " + label); }
  bool AddFolder(const std::string& folder, const std::string& disk) override {
    return Call("folder " + folder + " " + disk);
  }
  bool AddFile(const std::string& folder, const std::string& disk) override {
    return Call("file " + folder + " " + disk);
  }
  bool BuildImage() override { return Call("build"); }
  std::uint64_t BlocksWritten() override { return written_; }

  // Returns at once; the outcome arrives later through done, called on the recorder thread. The
  // job therefore has to poll BlocksWritten and wait for the completion itself.
  bool StartRecording(BurnCompletion done, void* context) override {
    Call("record");
    recorder_ = std::thread([this, done, context] { Record(done, context); });
    return true;
  }

  void CancelRecording() override {
    ++cancels;
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
  }

 private:
  bool Call(std::string call) {
    calls.push_back(std::move(call));
    return true;
  }

  void Record(BurnCompletion done, void* context) {
    // With the default 400 blocks this is 200, the value the first progress message is expected to
    // carry.
    const std::uint64_t half = imageBlocks / 2;
    written_ = half;
    int failed = 0;
    if (script == Script::FailHalfWay) {
      failed = 1;
    } else {
      std::unique_lock lock(mutex_);
      if (script == Script::Succeed) {
        // Equality is enough: written_ stays at half until this wait ends, so the job cannot
        // report a larger number and skip past it.
        changed_.wait(lock, [&] { return shownBlocks_ == half; });
        written_ = imageBlocks;
      } else {
        changed_.wait(lock, [&] { return cancelled_; });
        // Released before the pause so that further CancelRecording calls do not block on the
        // mutex while the recorder sleeps.
        lock.unlock();
        // A job that does not wait for the completion would delete the cache during this pause.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        failed = 1;
      }
    }
    // Sampled before done is called, because the job is free to delete the cache as soon as it
    // knows of the completion.
    cacheExistedAtCompletion = fs::exists(cache_);
    ++completions;
    // The mutex must not be held here: on failure the completion routine calls CancelRecording on
    // this same thread, and locking the non-recursive mutex again would deadlock.
    done(0, failed, context);
  }

  fs::path cache_;
  std::atomic<std::uint64_t> written_{0};
  std::thread recorder_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t shownBlocks_ = 0;
  bool cancelled_ = false;
};

class BurnJob : public ::testing::Test {
 protected:
  void SetUp() override {
    cache = temp.path() / "$VQU";
    fs::create_directories(cache / "Lost" / "inner");
    WriteFileBytes(cache / "Lost" / "a.txt", std::vector<std::uint8_t>{'a'});
    settings.destinationPath = cache.string();
    settings.compress = 0;
    settings.burnMode = 1;
    TestSession().job.runFlag = 1;
    // The raw pointer is taken before ownership moves away, so that a test can still set the
    // medium and read the calls. Each SetUp replaces it.
    auto fake = std::make_unique<FakeBurner>(cache);
    burner = fake.get();
    InstallBurner(std::move(fake));
    // Closes the loop that Succeed depends on: the job's progress message wakes the recorder,
    // which then finishes the image. A test that replaces onSend cuts this link.
    window.onSend = [this](const SentMessage& message) {
      if (message.message == UWM_JOB_PROGRESS) burner->ProgressShown(message.wParam);
    };
  }
  // Puts the shared session and the installed burner back. Some tests call it with SetUp in
  // mid-test for a fresh burner and cache; boxes, window messages and status lines are kept across
  // that.
  void TearDown() override {
    InstallBurner(nullptr);
    settings.destinationPath.clear();
    settings.burnMode = 0;
    TestSession().job.runFlag = 1;
  }

  int Run() {
    return RunBurnJob(TestSession().job, settings, &window,
                      [this](std::string_view text) { statusLines.emplace_back(text); });
  }
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const ShownBox& box : boxes.Shown()) {
      EXPECT_EQ(box.caption, "Error");
      EXPECT_EQ(box.icon, BoxIcon::Error);
      texts.push_back(box.text);
    }
    return texts;
  }
  // True for exactly one recording, so expecting it also rules out a second one.
  bool Recorded() const { return std::count(burner->calls.begin(), burner->calls.end(), "record") == 1; }

  SaveSettings settings;
  TempDir temp;
  fs::path cache;
  FakeBurner* burner = nullptr;
  RecordingJobWindow window;
  RecordingMessageBoxes boxes;
  std::vector<std::string> statusLines;
};

TEST_F(BurnJob, PlainCacheIsRecordedWithItsFolderProgressAndStatus) {
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(burner->calls,
            (Calls{"new", "import /", "label Velquor", "folder / " + cache.string(), "build", "record"}));
  const auto progress = window.Sent(UWM_JOB_PROGRESS);
  // Fatal on purpose: front() and back() below are undefined on an empty vector.
  ASSERT_GE(progress.size(), 2u);
  for (const SentMessage& message : progress) EXPECT_EQ(message.lParam, 400u);
  EXPECT_EQ(progress.front().wParam, 200u);
  EXPECT_EQ(progress.back().wParam, 400u);
  EXPECT_EQ(statusLines, std::vector<std::string>{std::string(TEXT_BURN_FINALIZING)});
  EXPECT_TRUE(boxes.Shown().empty());
  EXPECT_EQ(burner->cancels, 0);
  EXPECT_EQ(burner->completions, 1);
  EXPECT_FALSE(fs::exists(cache));
  // SetUp set this to 1, so the 0 shows that the job itself ends burn mode.
  EXPECT_EQ(settings.burnMode, 0);
}

TEST_F(BurnJob, CompressedCacheRecordsOnlyItsTopLevelFiles) {
  fs::remove_all(cache);
  // Must stay out of the image, yet go with the cache at the end.
  fs::create_directories(cache / "leftover folder");
  for (const char* name : {"VQU.part1.zip", "VQU.part2.zip", "big.iso"}) {
    WriteFileBytes(cache / name, std::vector<std::uint8_t>{1, 2});
  }
  settings.compress = 1;
  // The compressed save leaves the destination with a trailing "/".
  settings.destinationPath = cache.string() + "/";

  EXPECT_EQ(Run(), 1);
  Calls files;
  for (const std::string& call : burner->calls) {
    EXPECT_FALSE(call.starts_with("folder")) << call;
    if (call.starts_with("file")) files.push_back(call);
  }
  // Directory iteration has no fixed order. The sort is by byte, which puts "VQU" before "big".
  std::sort(files.begin(), files.end());
  const std::string prefix = "file / " + cache.string() + "/";
  EXPECT_EQ(files, (Calls{prefix + "VQU.part1.zip", prefix + "VQU.part2.zip", prefix + "big.iso"}));
  EXPECT_FALSE(fs::exists(cache));
}

struct RefusedMedium {
  const char* what;
  int mediumType;
  bool writable;
  bool ready;
  const char* message;  // nullptr: none
};

TEST_F(BurnJob, UnusableMediumIsRefusedAndTheCacheDeleted) {
  const RefusedMedium cases[] = {
      {"no medium", 0, false, false, "Please insert media and try again"},
      {"not writable", 0x08, false, true, "Please insert writable media"},
      {"not ready", 0x09, true, false, nullptr},
  };
  for (const RefusedMedium& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case deleted its cache and used up its burner, so each case starts from a new
    // pair.
    TearDown();
    SetUp();
    burner->mediumType = c.mediumType;
    burner->mediumWritable = c.writable;
    burner->unitReady = c.ready;
    // The recorded boxes survive the SetUp above, so only the growth in their number belongs to
    // this case.
    const std::size_t boxesBefore = boxes.Shown().size();

    // Nothing was recorded, so the job never reports a recording.
    EXPECT_EQ(Run(), 0);
    const auto shown = boxes.Shown();
    if (c.message != nullptr) {
      ASSERT_EQ(shown.size(), boxesBefore + 1);
      EXPECT_EQ(shown.back().text, c.message);
      EXPECT_EQ(shown.back().caption, "Error");
      EXPECT_EQ(shown.back().icon, BoxIcon::Error);
    } else {
      EXPECT_EQ(shown.size(), boxesBefore);
    }
    EXPECT_FALSE(Recorded());
    EXPECT_FALSE(fs::exists(cache));
  }
}

TEST_F(BurnJob, ImageOneBlockLargerThanTheFreeSpaceIsRefusedAndEqualIsRecorded) {
  // 399 free blocks against an image of 400; the second half of the test uses 400 against 400.
  burner->freeBlocks = burner->imageBlocks - 1;
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Please insert higher capacity CD/DVD"});
  EXPECT_FALSE(Recorded());
  // The only refusal that keeps the cache.
  EXPECT_TRUE(fs::exists(cache / "Lost" / "a.txt"));

  TearDown();
  SetUp();
  // Set only after SetUp, which installs a new burner with 1000 free blocks.
  burner->freeBlocks = burner->imageBlocks;
  EXPECT_EQ(Run(), 1);
  EXPECT_TRUE(Recorded());
  EXPECT_FALSE(fs::exists(cache));
}

TEST_F(BurnJob, RecordingThatFailsHalfWayIsNotReportedAsRecorded) {
  // This script can end before the job polls once, so whether progress was sent depends on timing
  // and is not checked.
  burner->script = Script::FailHalfWay;
  EXPECT_EQ(Run(), 0);
  // The completion routine cancels a failed recording.
  EXPECT_EQ(burner->cancels, 1);
  EXPECT_EQ(burner->completions, 1);
  EXPECT_TRUE(burner->cacheExistedAtCompletion);
  EXPECT_TRUE(statusLines.empty());
  EXPECT_TRUE(boxes.Shown().empty());
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_EQ(settings.burnMode, 0);
}

TEST_F(BurnJob, StopDuringRecordingCancelsAndDeletesTheCacheOnlyAfterTheCompletion) {
  burner->script = Script::RunUntilCancel;
  // Replaces the link to ProgressShown, which RunUntilCancel does not need, and plays the user
  // pressing Stop at the first progress message.
  window.onSend = [this](const SentMessage& message) {
    if (message.message == UWM_JOB_PROGRESS) TestSession().job.runFlag = 0;
  };
  EXPECT_EQ(Run(), 0);
  // At least one, not exactly one: Stop cancels, and the completion then reports a failure, which
  // cancels again.
  EXPECT_GE(burner->cancels, 1);
  EXPECT_EQ(burner->completions, 1);
  EXPECT_TRUE(burner->cacheExistedAtCompletion);
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_TRUE(statusLines.empty());
}

TEST_F(BurnJob, StopBeforeTheImageRecordsNothingAndLeavesNoCache) {
  // Cleared after SetUp has raised it, so the job finds itself stopped from the start and not even
  // "new" reaches the burner.
  TestSession().job.runFlag = 0;
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(burner->calls.empty());
  EXPECT_TRUE(window.all.empty());
  EXPECT_FALSE(fs::exists(cache));
}

// The counter's digits pile up instead of replacing each other: "$VQU" is taken, then "$VQU0",
// then "$VQU01", so the next free name is "$VQU012".
TEST(CacheFolder, TakenNamesGetACounterAppended) {
  TempDir temp;
  EXPECT_EQ(MakeCacheFolder(temp.path().string()), (temp.path() / "$VQU").string());
  // A file, and a link to elsewhere, take a name as a folder does.
  WriteFileBytes(temp.path() / "$VQU0", std::vector<std::uint8_t>{});
  fs::create_directory_symlink("/", temp.path() / "$VQU01");
  EXPECT_EQ(MakeCacheFolder(temp.path().string() + "/"), (temp.path() / "$VQU012").string());
  // symlink_status does not follow links, so this holds only for a real folder.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(temp.path() / "$VQU012")));
  // A missing parent is not created; the call yields no value.
  EXPECT_FALSE(MakeCacheFolder((temp.path() / "missing").string()).has_value());
}

}  // namespace

}  // namespace vqu
