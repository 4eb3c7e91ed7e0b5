// `vqu recover` end to end on the committed fixtures: the deleted files come back under their names,
// with the manifest's bytes and dates, as plain files and inside a ZIP archive.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "support/images.h"
#include "support/save_support.h"

namespace vqu {

namespace fs = std::filesystem;

namespace {

struct Fixture {
  const char* name;
  const char* lost;        // the lost logical drive to recover from, or nullptr for the image itself
  bool deletedShortNames;  // FAT entries deleted in the usual way: their 8.3 names lose the first byte
};

// What a deleted file of the manifest should come back as: its possible contents (two deleted files
// can share a path; the save keeps the first and skips the clash) and its date.
struct ExpectedFile {
  std::set<std::string> sha256;
  std::string modified;
};

// An upper-case 8.3 name, which FAT keeps without a long name.
bool IsShortName(std::string_view name) {
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || extension.size() > 3 || extension.find('.') != std::string_view::npos) {
    return false;
  }
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return std::isupper(c) || std::isdigit(c) || c == '_' || c == '.'; });
}

// The manifest's path as the scan shows it: on FAT a deleted item without a long name has lost its
// first character, which the scan shows as "X".
std::string AsScanned(const std::string& path, const std::set<std::string>& deletedFolders, bool shortNames) {
  std::string scanned;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    std::string component = path.substr(start, slash - start);
    const bool deleted = slash == path.size() || deletedFolders.count(path.substr(0, slash)) == 1;
    if (shortNames && deleted && IsShortName(component)) component[0] = 'X';
    scanned += (scanned.empty() ? "" : "/") + component;
    start = slash + 1;
  }
  return scanned;
}

// Every deleted file of the manifest with content, by the path it is saved under. An empty deleted file
// has nothing to recover (a FAT scan does not even list an entry without a first cluster); it may be
// written, empty, or not.
std::map<std::string, ExpectedFile> DeletedFiles(const Fixture& fixture) {
  const std::vector<ManifestItem> manifest = LoadManifest(fixture.name);
  std::set<std::string> deletedFolders;
  for (const ManifestItem& item : manifest) {
    if (item.deleted && item.folder) deletedFolders.insert(item.path);
  }
  std::map<std::string, ExpectedFile> files;
  for (const ManifestItem& item : manifest) {
    if (!item.deleted || item.folder || item.size == 0) continue;
    ExpectedFile& file = files[AsScanned(item.path, deletedFolders, fixture.deletedShortNames)];
    file.sha256.insert(item.sha256);
    file.modified = item.modified;
  }
  return files;
}

std::string UtcDate(std::time_t t) {
  std::tm day{};
  gmtime_r(&t, &day);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &day);
  return text;
}

std::string RecoverCommand(const Fixture& fixture, const fs::path& image, const fs::path& out,
                           const std::string& extra = {}) {
  std::string command = std::string(VQU_BINARY) + " recover '" + image.string() + "' --to '" + out.string() +
                        "' --deleted --on-clash skip-all" + extra;
  if (fixture.lost != nullptr) command += std::string(" --lost ") + fixture.lost;
  return command + " </dev/null 2>&1";
}

class RecoverFixture : public ::testing::TestWithParam<Fixture> {
 protected:
  void SetUp() override {
    const std::string name = GetParam().name;
    if (!fs::exists(fs::path(VQU_FIXTURE_DIR) / (name + ".img.gz")) ||
        !fs::exists(fs::path(VQU_FIXTURE_DIR) / (name + ".manifest.tsv"))) {
      GTEST_SKIP() << "fixture " << name << " is not built";
    }
    image = UnpackFixture(name, temp.path());
    expected = DeletedFiles(GetParam());
    ASSERT_FALSE(expected.empty());
  }

  TempDir temp;
  fs::path image;
  std::map<std::string, ExpectedFile> expected;
};

TEST_P(RecoverFixture, DeletedFilesComeBackWithTheirNamesBytesAndDates) {
  const fs::path out = temp.path() / "out";
  int status = -1;
  const std::string output = CaptureCommand(RecoverCommand(GetParam(), image, out), &status);
  ASSERT_EQ(status, 0) << output;

  std::set<std::string> written;
  for (const std::string& path : ListTree(out)) {
    if (path.back() == '/') continue;
    if (expected.count(path) == 1) {
      written.insert(path);
    } else {
      EXPECT_EQ(fs::file_size(out / path), 0u) << "not a deleted file of the manifest: " << path;
    }
  }
  EXPECT_EQ(written.size(), expected.size()) << output;

  for (const auto& [path, file] : expected) {
    const fs::path saved = out / path;
    if (!fs::is_regular_file(saved)) continue;
    SCOPED_TRACE(path);
    // Before the file is read, which moves its access time.
    struct stat st {};
    ASSERT_EQ(stat(saved.c_str(), &st), 0);
    EXPECT_TRUE(file.sha256.count(FileSha256(saved)) == 1 || file.sha256.count("-") == 1);
    // The manifest's second date is what FAT keeps as the access date and NTFS as the modification time;
    // the whole times are compared with the scan's in times_and_recoverable_test.
    if (file.modified != "-") {
      const bool ntfs = std::string(GetParam().name).starts_with("ntfs");
      EXPECT_EQ(UtcDate(ntfs ? st.st_mtim.tv_sec : st.st_atim.tv_sec), file.modified);
    }
  }
}

TEST_P(RecoverFixture, TheSameFilesInAZipArchive) {
  const fs::path out = temp.path() / "zip";
  int status = -1;
  const std::string output = CaptureCommand(RecoverCommand(GetParam(), image, out, " --zip"), &status);
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(ListTree(out), (std::vector<std::string>{"VQU.zip"}));
  EXPECT_TRUE(UnzipTestPasses(out / "VQU.zip"));
  std::set<std::string> files;
  for (const ZipEntryInfo& entry : InspectZip(out / "VQU.zip")) {
    if (entry.name.back() == '/' || entry.size == 0) continue;
    files.insert(entry.name);
    const auto found = expected.find(entry.name);
    ASSERT_NE(found, expected.end()) << entry.name;
    EXPECT_TRUE(found->second.sha256.count(entry.sha256) == 1 || found->second.sha256.count("-") == 1) << entry.name;
  }
  EXPECT_EQ(files.size(), expected.size());
}

// A FAT16 image made here with mtools (64 MiB: the FAT16 test wants a 32-bit sector count): a live folder with a live
// file, a deleted 2 MiB file and a deleted text file.
fs::path MakeFatImage(const fs::path& dir) {
  const fs::path image = dir / "made.img";
  const fs::path big = dir / "big.bin";
  WriteFileBytes(big, PatternBytes(2 << 20, 1));
  WriteFileBytes(dir / "note.txt", PatternBytes(3000, 2));
  const std::string i = " -i '" + image.string() + "' ";
  const int status = RunCommand(
      "export MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null; mkfs.fat -F 16 -C '" + image.string() +
      "' 65536 >/dev/null && mmd" + i + "'::/Live Docs' && mcopy" + i + "'" + (dir / "note.txt").string() +
      "' '::/Live Docs/Kept note.txt' && mcopy" + i + "'" + big.string() + "' '::/Big picture.bin' && mcopy" + i + "'" +
      (dir / "note.txt").string() + "' '::/Old note.txt' && mdel" + i + "'::/Big picture.bin' '::/Old note.txt'");
  EXPECT_EQ(status, 0);
  return image;
}

std::string Recover(const fs::path& image, const fs::path& out, const std::string& options, int* status,
                    const std::string& input = "") {
  const std::string feed = input.empty() ? " </dev/null" : "";
  const std::string prefix = input.empty() ? "" : "printf '" + input + "' | ";
  return CaptureCommand(
      prefix + VQU_BINARY + " recover '" + image.string() + "' --to '" + out.string() + "' " + options + feed + " 2>&1",
      status);
}

TEST(RecoverCommand, MatchAndExcludeChooseTheFiles) {
  TempDir temp;
  const fs::path image = MakeFatImage(temp.path());
  int status = -1;
  std::string output = Recover(image, temp.path() / "all", "", &status);
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(ListTree(temp.path() / "all"),
            (std::vector<std::string>{"Big picture.bin", "Live Docs/", "Live Docs/Kept note.txt", "Old note.txt"}));
  EXPECT_EQ(ReadFileBytes(temp.path() / "all/Big picture.bin"), PatternBytes(2 << 20, 1));

  output = Recover(image, temp.path() / "match", "--match '*NOTE*'", &status);
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(ListTree(temp.path() / "match"),
            (std::vector<std::string>{"Live Docs/", "Live Docs/Kept note.txt", "Old note.txt"}));

  // The files left out by type are accounted for as skipped, so the recovery is not called complete.
  output = Recover(image, temp.path() / "deleted", "--deleted --exclude TXT,doc", &status);
  EXPECT_EQ(status, 1) << output;
  EXPECT_EQ(ListTree(temp.path() / "deleted"), (std::vector<std::string>{"Big picture.bin"}));
  EXPECT_NE(output.find("Skipped: 1 item(s)"), std::string::npos) << output;
  EXPECT_NE(output.find("  Old note.txt: skipped, its file type is excluded\n"), std::string::npos) << output;
}

TEST(RecoverCommand, ClashesFollowTheChosenAnswer) {
  TempDir temp;
  const fs::path image = MakeFatImage(temp.path());
  const fs::path out = temp.path() / "out";
  int status = -1;
  ASSERT_EQ((Recover(image, out, "--deleted", &status), status), 0);
  // Without a terminal every clash is skipped; items left out are no complete recovery.
  std::string output = Recover(image, out, "--deleted", &status);
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("Skipped: 2 item(s)"), std::string::npos) << output;
  // Asked through standard input: rename the first clash (the deleted note comes first), then Rename All.
  output = Recover(image, out, "--deleted --on-clash ask", &status, "r\\nPicture\\ne\\n");
  EXPECT_EQ(status, 0) << output;
  const auto tree = ListTree(out);
  EXPECT_EQ(tree.size(), 4u) << output;
  EXPECT_EQ(std::count(tree.begin(), tree.end(), "Picture.txt"), 1) << output;
  EXPECT_EQ(std::count(tree.begin(), tree.end(), "Big picture (2).bin"), 1) << output;
}

TEST(RecoverCommand, RefusesAFolderTooSmallForTheSelection) {
  TempDir temp;
  const fs::path image = MakeFatImage(temp.path());
  const fs::path small = temp.path() / "small";
  ScratchMount mount(small, "size=1m");
  if (!mount.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  int status = -1;
  const std::string output = Recover(image, small / "out", "--deleted", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(output.find("Information: Insufficient disk space"), std::string::npos) << output;
  EXPECT_TRUE(ListTree(small / "out").empty());
}

// An NTFS image attached to a loop device and mounted with ntfs-3g: the folder lies on the source,
// whether the source is named by the image or by the device.
TEST(RecoverCommand, RefusesAFolderOnTheMediumBeingRecovered) {
  TempDir temp;
  const fs::path image = temp.path() / "ntfs.img";
  const fs::path mnt = temp.path() / "mnt";
  fs::create_directories(mnt);
  if (RunCommand("truncate -s 16M '" + image.string() + "' && mkntfs -F -q -f '" + image.string() +
                 "' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "mkntfs failed";
  }
  int status = -1;
  std::string device = CaptureCommand("losetup -f --show '" + image.string() + "' 2>/dev/null", &status);
  if (status != 0 || device.empty()) GTEST_SKIP() << "no loop device";
  device.erase(device.find_last_not_of('\n') + 1);
  if (RunCommand("ntfs-3g '" + device + "' '" + mnt.string() + "' 2>/dev/null") != 0) {
    RunCommand("losetup -d '" + device + "'");
    GTEST_SKIP() << "cannot mount with ntfs-3g";
  }
  for (const std::string& source : {image.string(), device}) {
    SCOPED_TRACE(source);
    const std::string output = Recover(source, mnt / "out", "", &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(output.find("Confirm: Please ensure that you are not saving data to the same location"),
              std::string::npos)
        << output;
    EXPECT_FALSE(fs::exists(mnt / "out"));
  }
  // Another folder is fine.
  const std::string output = Recover(image, temp.path() / "elsewhere", "", &status);
  EXPECT_EQ(status, 0) << output;
  RunCommand("umount '" + mnt.string() + "'");
  RunCommand("losetup -d '" + device + "'");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RecoverFixture,
                         ::testing::Values(Fixture{"fat16", nullptr, true}, Fixture{"fat32", nullptr, true},
                                           Fixture{"ntfs", nullptr, false},
                                           Fixture{"ntfs-fragmented-mft", nullptr, false},
                                           Fixture{"lost-rootless", "0", false}),
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace

}  // namespace vqu
