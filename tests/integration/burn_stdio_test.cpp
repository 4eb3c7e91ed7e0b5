// Real burns onto libburn's file-backed drive ("stdio:FILE"): `vqu recover --burn` end to end, and the
// libburn burner under the burn job. xorriso reads the recorded image back as the oracle.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/run_flag.h"
#include "output/burn_job.h"
#include "output/burner.h"
#include "output/burner_libburn.h"
#include "output/job_settings.h"
#include "platform/job_messages.h"
#include "support/images.h"
#include "support/recorders.h"
#include "support/save_support.h"
#include "support/test_session.h"

namespace vqu {

namespace fs = std::filesystem;

namespace {

int Vqu(const std::string& arguments) { return RunCommand(std::string(VQU_BINARY) + " " + arguments + " </dev/null"); }

// Every file below `dir` with its SHA-256, by relative path.
std::map<std::string, std::string> FileSums(const fs::path& dir) {
  std::map<std::string, std::string> sums;
  for (const std::string& path : ListTree(dir)) {
    if (!path.ends_with('/')) sums[path] = FileSha256(dir / path);
  }
  return sums;
}

// Every file's modification time below `dir`, in whole seconds (what ISO 9660 records keep), by relative path.
std::map<std::string, std::int64_t> ModifiedSeconds(const fs::path& dir) {
  std::map<std::string, std::int64_t> times;
  for (const std::string& path : ListTree(dir)) {
    struct stat st {};
    if (!path.ends_with('/') && stat((dir / path).c_str(), &st) == 0) times[path] = st.st_mtim.tv_sec;
  }
  return times;
}

// The recorded image's tree, extracted by xorriso.
fs::path ExtractDisc(const fs::path& disc, const fs::path& into) {
  EXPECT_EQ(RunCommand("xorriso -osirrox on -indev " + ShellQuoted(disc) + " -extract / " + ShellQuoted(into) +
                       " >/dev/null 2>&1"),
            0);
  return into;
}

// What tells that a file was written to: its length and modification time.
struct FileStamp {
  std::uintmax_t size;
  fs::file_time_type modified;
  bool operator==(const FileStamp&) const = default;
};
FileStamp Stamp(const fs::path& path) { return {fs::file_size(path), fs::last_write_time(path)}; }

std::string VolumeId(const fs::path& disc) {
  const std::string info = CaptureCommand("xorriso -indev " + ShellQuoted(disc) + " -pvd_info 2>/dev/null");
  const std::string key = "Volume Id    : ";
  const std::size_t at = info.find(key);
  if (at == std::string::npos) return {};
  return info.substr(at + key.size(), info.find('\n', at) - at - key.size());
}

class BurnStdio : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("xorriso")) GTEST_SKIP() << "xorriso is needed to read the recorded image";
  }
};

// The plain burn holds the cache folder, at its own path, with exactly what a save to a folder writes;
// on FAT (no hard links) the live files also carry the manifest's bytes.
TEST_F(BurnStdio, PlainBurnRecordsTheSavedTreeInsideTheCacheFolder) {
  const struct {
    const char* fixture;
    bool checkManifest;
  } cases[] = {{"fat16", true}, {"ntfs", false}};
  for (const auto& [fixture, checkManifest] : cases) {
    SCOPED_TRACE(fixture);
    TempDir temp;
    const fs::path image = UnpackFixture(fixture, temp.path());
    const fs::path cacheParent = temp.path() / "cache";
    fs::create_directory(cacheParent);
    const fs::path disc = temp.path() / "disc.iso";
    const FileStamp imageStamp = Stamp(image);

    ASSERT_EQ(Vqu("recover " + ShellQuoted(image) + " --burn " + ShellQuoted("stdio:" + disc.string()) + " --cache " +
                  ShellQuoted(cacheParent) + " --on-clash skip-all"),
              0);
    EXPECT_TRUE(fs::is_empty(cacheParent)) << "the cache is deleted after the recording";
    EXPECT_EQ(Stamp(image), imageStamp);
    EXPECT_EQ(VolumeId(disc), "Velquor");

    ASSERT_EQ(
        Vqu("recover " + ShellQuoted(image) + " --to " + ShellQuoted(temp.path() / "plain") + " --on-clash skip-all"),
        0);
    const fs::path extracted = ExtractDisc(disc, temp.path() / "x");
    const fs::path onDisc = extracted / fs::canonical(cacheParent).relative_path() / "$VQU";
    ASSERT_TRUE(fs::is_directory(onDisc));
    EXPECT_EQ(ListTree(onDisc), ListTree(temp.path() / "plain"));
    EXPECT_EQ(FileSums(onDisc), FileSums(temp.path() / "plain"));
    // The disc's records carry the times the recovery gave the files, which are the recorded ones.
    EXPECT_EQ(ModifiedSeconds(onDisc), ModifiedSeconds(temp.path() / "plain"));
    if (!checkManifest) continue;
    int liveFiles = 0;
    for (const ManifestItem& item : LoadManifest(fixture)) {
      if (item.folder || item.deleted) continue;
      ++liveFiles;
      EXPECT_EQ(FileSha256(onDisc / item.path), item.sha256) << item.path;
    }
    EXPECT_GT(liveFiles, 0);
  }
}

// A compressed burn records the archives (here one, VQU.zip) at the root of the disc and nothing else.
TEST_F(BurnStdio, CompressedBurnRecordsTheArchivesAtTheRoot) {
  TempDir temp;
  const fs::path image = UnpackFixture("fat16", temp.path());
  const fs::path disc = temp.path() / "disc.iso";
  fs::create_directory(temp.path() / "cache");

  ASSERT_EQ(Vqu("recover " + ShellQuoted(image) + " --burn " + ShellQuoted("stdio:" + disc.string()) + " --cache " +
                ShellQuoted(temp.path() / "cache") + " --zip --on-clash skip-all"),
            0);
  EXPECT_TRUE(fs::is_empty(temp.path() / "cache"));
  const fs::path extracted = ExtractDisc(disc, temp.path() / "x");
  EXPECT_EQ(ListTree(extracted), std::vector<std::string>{"VQU.zip"});
  ASSERT_EQ(RunCommand("unzip -tq " + ShellQuoted(extracted / "VQU.zip")), 0);

  ASSERT_EQ(
      Vqu("recover " + ShellQuoted(image) + " --to " + ShellQuoted(temp.path() / "plain") + " --on-clash skip-all"), 0);
  ASSERT_EQ(
      RunCommand("unzip -q " + ShellQuoted(extracted / "VQU.zip") + " -d " + ShellQuoted(temp.path() / "unzipped")), 0);
  EXPECT_EQ(FileSums(temp.path() / "unzipped"), FileSums(temp.path() / "plain"));
}

// Where the file-backed drive may not write, or the options do not fit together, nothing is recorded.
TEST_F(BurnStdio, RefusedDrivesAndOptionsRecordNothing) {
  TempDir temp;
  const fs::path image = UnpackFixture("fat16", temp.path());
  const FileStamp imageStamp = Stamp(image);
  fs::create_directory(temp.path() / "cache");
  const std::string cache = " --cache " + ShellQuoted(temp.path() / "cache");
  struct Case {
    const char* what;
    std::string arguments;
    int exitCode;
  };
  const Case cases[] = {
      {"the source image itself", "--burn " + ShellQuoted("stdio:" + image.string()) + cache, 1},
      {"a device", "--burn stdio:/dev/null" + cache, 1},
      {"a missing cache folder",
       "--burn " + ShellQuoted("stdio:" + (temp.path() / "d.iso").string()) + " --cache " +
           ShellQuoted(temp.path() / "missing"),
       1},
      {"a cache without a drive", "--to " + ShellQuoted(temp.path() / "out") + cache, 2},
      {"a drive and a folder",
       "--to " + ShellQuoted(temp.path() / "out") + " --burn stdio:" + (temp.path() / "d.iso").string(), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Vqu("recover " + ShellQuoted(image) + " " + c.arguments), c.exitCode);
    EXPECT_EQ(Stamp(image), imageStamp);
    EXPECT_FALSE(fs::exists(temp.path() / "d.iso"));
    EXPECT_TRUE(fs::is_empty(temp.path() / "cache"));
  }
}

class LibburnBurnerOnFile : public BurnStdio {
 protected:
  void TearDown() override {
    InstallBurner(nullptr);
    settings.destinationPath.clear();
    settings.burnMode = 0;
    TestSession().job.runFlag = 1;
  }

  SaveSettings settings;
};

TEST_F(LibburnBurnerOnFile, NewFileIsABlankWritableMedium) {
  TempDir temp;
  std::unique_ptr<Burner> burner = MakeLibburnBurnerFor("stdio:" + (temp.path() / "disc.iso").string());
  ASSERT_NE(burner, nullptr);
  EXPECT_EQ(burner->DeviceCount(), 1);
  ASSERT_TRUE(burner->SelectDevice(0));
  const std::string name = burner->DeviceName(0);
  EXPECT_TRUE(name.starts_with("0:0:0,?: ")) << name;
  EXPECT_TRUE(name.ends_with(" ")) << name;
  EXPECT_TRUE(burner->DeviceCanWrite());
  EXPECT_NE(burner->MediumType(), 0);
  EXPECT_TRUE(burner->MediumWritable());
  EXPECT_TRUE(burner->UnitReady());
  EXPECT_GT(burner->FreeBlocks(), 0u);
  EXPECT_EQ(burner->CapacityBlocks(), burner->FreeBlocks());
  EXPECT_TRUE(burner->Lock());
  EXPECT_TRUE(burner->Unlock());
  EXPECT_FALSE(MakeLibburnBurnerFor("/nonexistent/optical/drive"));
}

// The burn job over the libburn burner: progress up to the image size, names and contents kept, and a
// link in the cache recorded as a link, never followed.
TEST_F(LibburnBurnerOnFile, BurnJobRecordsTheCacheWithProgressToTheImageSize) {
  TempDir temp;
  const fs::path disc = temp.path() / "disc.iso";
  const fs::path cache = temp.path() / "$VQU";
  fs::create_directories(cache / "Lost" / "Ünïcode folder");
  WriteFileBytes(cache / "Lost" / "Ünïcode folder" / "a long name with spaces.txt", PatternBytes(5000, 1));
  WriteFileBytes(cache / "big.bin", PatternBytes(3 * 1024 * 1024 + 7, 2));
  WriteFileBytes(cache / "empty.txt", std::vector<std::uint8_t>{});
  const std::map<std::string, std::string> expected = FileSums(cache);
  WriteFileBytes(temp.path() / "secret.txt", PatternBytes(100, 3));
  fs::create_symlink(temp.path() / "secret.txt", cache / "link.txt");

  std::unique_ptr<Burner> burner = MakeLibburnBurnerFor("stdio:" + disc.string());
  ASSERT_NE(burner, nullptr);
  InstallBurner(std::move(burner));
  settings.destinationPath = cache.string();
  settings.compress = 0;
  settings.burnMode = 1;
  TestSession().job.runFlag = 1;
  RecordingJobWindow window;
  RecordingMessageBoxes boxes;
  std::vector<std::string> status;

  EXPECT_EQ(RunBurnJob(TestSession().job, settings, &window, [&](std::string_view text) { status.emplace_back(text); }),
            1);
  EXPECT_TRUE(boxes.Shown().empty());
  EXPECT_EQ(status, std::vector<std::string>{std::string(TEXT_BURN_FINALIZING)});
  const auto progress = window.Sent(UWM_JOB_PROGRESS);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().wParam, progress.back().lParam);
  EXPECT_EQ(progress.back().lParam, TheBurner().ImageBlocks());
  EXPECT_GE(fs::file_size(disc), TheBurner().ImageBlocks() * BURN_BLOCK_BYTES);
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_EQ(settings.burnMode, 0);

  const fs::path onDisc = ExtractDisc(disc, temp.path() / "x") / temp.path().relative_path() / "$VQU";
  EXPECT_TRUE(fs::is_symlink(onDisc / "link.txt"));
  EXPECT_EQ(fs::read_symlink(onDisc / "link.txt"), temp.path() / "secret.txt");
  fs::remove(onDisc / "link.txt");
  EXPECT_EQ(FileSums(onDisc), expected);
}

// A compressed cache as the compressed save leaves it (path with a trailing "/"): its top-level files,
// archives and a file refused for compression, land at the disc's root; a folder in it does not.
TEST_F(LibburnBurnerOnFile, CompressedCacheGivesItsFilesAtTheDiscRoot) {
  TempDir temp;
  const fs::path disc = temp.path() / "disc.iso";
  const fs::path cache = temp.path() / "$VQU";
  fs::create_directories(cache / "$VQU" / "left over");
  WriteFileBytes(cache / "VQU.part1.zip", PatternBytes(4000, 1));
  WriteFileBytes(cache / "VQU.part2.zip", PatternBytes(3000, 2));
  WriteFileBytes(cache / "refused movie.avi", PatternBytes(9000, 3));
  const std::map<std::string, std::string> expected = FileSums(cache);

  std::unique_ptr<Burner> burner = MakeLibburnBurnerFor("stdio:" + disc.string());
  ASSERT_NE(burner, nullptr);
  InstallBurner(std::move(burner));
  settings.destinationPath = cache.string() + "/";
  settings.compress = 1;
  settings.burnMode = 1;
  TestSession().job.runFlag = 1;
  RecordingJobWindow window;
  RecordingMessageBoxes boxes;

  EXPECT_EQ(RunBurnJob(TestSession().job, settings, &window, {}), 1);
  settings.compress = 0;
  EXPECT_FALSE(fs::exists(cache));
  const fs::path extracted = ExtractDisc(disc, temp.path() / "x");
  EXPECT_EQ(ListTree(extracted), (std::vector<std::string>{"VQU.part1.zip", "VQU.part2.zip", "refused movie.avi"}));
  EXPECT_EQ(FileSums(extracted), expected);
}

}  // namespace

}  // namespace vqu
