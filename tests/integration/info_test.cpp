// `vqu info` on images made by mkfs.fat and mkntfs, with The Sleuth Kit's fsstat and istat as the
// oracle for the geometry and the MFT's run list; backup boot sectors, failures, and that no command
// changes the image.

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/images.h"

namespace vqu {

namespace fs = std::filesystem;

namespace {

// A box on the command line is set off from what came before by a blank line.
const std::string kOpenFailed =
    "\nError: Failed to open drive.\nUse `vqu search-lost DISK` to look for lost partitions on its disk.\n";

// Stars are cut from the front only, spaces and tabs from both ends: "* Data Area: " would become
// "Data Area: " without its last space. Blank text, or text of nothing but stars, gives an empty
// string.
std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t*");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// "Key: value" lines, keys without leading spaces and stars.
std::map<std::string, std::string> Fields(const std::string& output) {
  // Serves both vqu's and fsstat's output, so the two can be compared by key. A line is split at
  // its first colon, so a value may hold more colons, and emplace keeps the first value when a key
  // comes twice.
  std::map<std::string, std::string> fields;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    fields.emplace(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  return fields;
}

// First and last number of a "first - last" range.
std::pair<std::uint64_t, std::uint64_t> Range(const std::string& text) {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  char dash = 0;
  // Reading skips the spaces and takes the dash as one character: "0 - 81919" gives 0 and 81919.
  // Empty text, as from a key that is not there, gives 0 and 0.
  std::istringstream(text) >> first >> dash >> last;
  return {first, last};
}

std::uint64_t Number(const std::string& text) {
  std::uint64_t value = 0;
  // Reading stops at the first character that is not a digit, so "81920 sectors" gives 81920;
  // empty text gives 0.
  std::istringstream(text) >> value;
  return value;
}

// What one run of `vqu info` left behind, with standard output also split by Fields. The status
// starts at -1 so that an unset one cannot pass for success.
struct Info {
  int status = -1;
  std::string out;
  std::string err;
  std::map<std::string, std::string> fields;
};

// Makes images with the real formatting tools, runs vqu on them and keeps each image's hash in
// known_. A test that changes or deletes an image has to drop its hash too, as ZeroFirstSector and
// Remove do, or the next Run on that path compares against stale bytes.
class InfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"mkfs.fat", "mkntfs", "fsstat", "istat", "sha256sum"}) {
      // A skip in SetUp also keeps the test's body from running, so the first missing tool is
      // enough.
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    }
  }

  // Gives a file of `megabytes` MiB, then formats it. An existing file of that name would keep its
  // old bytes under the new file system, so loops that reuse a name call Remove first.
  fs::path Make(const std::string& name, unsigned megabytes, const std::string& mkfs) {
    const fs::path image = dir_.path() / name;
    EXPECT_EQ(RunCommand("truncate -s " + std::to_string(megabytes) + "M " + ShellQuoted(image.string())), 0);
    EXPECT_EQ(RunCommand(mkfs + " " + ShellQuoted(image.string()) + " >/dev/null 2>&1"), 0) << mkfs;
    return image;
  }

  // sha256sum prints 64 hex digits and then a name; only the digits are kept.
  static std::string Sha256(const fs::path& file) {
    return CaptureCommand("sha256sum < " + ShellQuoted(file.string())).substr(0, 64);
  }

  // Runs `vqu info SOURCE` from `cwd` and checks that the image it names was left as it was.
  Info Run(const std::string& source, const fs::path& image = {}, const fs::path& cwd = {}) {
    // Hashed on the first run only, so later runs are held to the same starting bytes and not to
    // what the run before left.
    if (!image.empty() && !known_.contains(image)) known_[image] = Sha256(image);
    const fs::path errors = dir_.path() / "stderr.txt";
    Info info;
    // The change of folder happens in the child shell, so the test process stays where it is. If
    // cd fails, vqu is not started and the status is not 0.
    info.out = CaptureCommand("cd " + ShellQuoted((cwd.empty() ? dir_.path() : cwd).string()) + " && " +
                                  ShellQuoted(VQU_BINARY) + " info " + ShellQuoted(source) + " 2>" +
                                  ShellQuoted(errors.string()),
                              &info.status);
    std::ifstream in(errors);
    info.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    info.fields = Fields(info.out);
    if (!image.empty()) {
      EXPECT_EQ(Sha256(image), known_[image]) << "the image changed";
    }
    return info;
  }

  void ZeroFirstSector(const fs::path& image, unsigned sectorSize) {
    // conv=notrunc overwrites the sector in place; without it dd would cut the image down to that
    // one sector.
    ASSERT_EQ(RunCommand("dd if=/dev/zero of=" + ShellQuoted(image.string()) + " bs=" + std::to_string(sectorSize) +
                         " count=1 conv=notrunc status=none"),
              0);
    // The image was changed on purpose, so the next Run must take a new hash.
    known_.erase(image);
  }

  // Loops give each round's image the same name; a hash left behind would be compared with the
  // next, different image.
  void Remove(const fs::path& image) {
    fs::remove(image);
    known_.erase(image);
  }

  static std::map<std::string, std::string> Fsstat(const fs::path& image, unsigned sectorSize) {
    return Fields(CaptureCommand("fsstat -b " + std::to_string(sectorSize) + " " + ShellQuoted(image.string())));
  }

  TempDir dir_;
  // The SHA-256 of each image as the test made it.
  std::map<fs::path, std::string> known_;
};

TEST_F(InfoTest, FatImagesMatchFsstat) {
  struct Image {
    std::string mkfs;
    unsigned megabytes;
    std::string fileSystem;
    unsigned sectorSize;
  };
  // The options -S, -s and -f set the sector size, the sectors per cluster and the number of FATs.
  // FAT32 needs at least 65525 clusters: 260 MiB in 4096-byte clusters is 66560, enough after the
  // FATs are taken off, while 256 MiB would fall short.
  const Image images[] = {
      {"mkfs.fat -F 16", 40, "FAT16", 512},      {"mkfs.fat -F 16 -S 4096", 256, "FAT16", 4096},
      {"mkfs.fat -F 32", 40, "FAT32", 512},      {"mkfs.fat -F 32 -S 4096 -s 1", 260, "FAT32", 4096},
      {"mkfs.fat -F 16 -f 1", 40, "FAT16", 512},
  };
  for (const Image& i : images) {
    SCOPED_TRACE(i.mkfs);
    const fs::path image = Make("fat.img", i.megabytes, i.mkfs);
    const Info info = Run(image.string(), image);
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.err, "");
    // Not const, because operator[] is used below: a key fsstat did not print gives an empty
    // string and a failed comparison instead of an exception.
    auto tsk = Fsstat(image, i.sectorSize);
    const auto& f = info.fields;
    EXPECT_EQ(f.at("File system"), i.fileSystem);
    EXPECT_EQ(f.at("Bytes per sector"), tsk["Sector Size"]);
    EXPECT_EQ(f.at("Bytes per cluster"), tsk["Cluster Size"]);
    // The range starts at 0 and includes its last sector, so "0 - 81919" stands for 81920 sectors.
    EXPECT_EQ(Number(f.at("Total sectors")), Range(tsk["Total Range"]).second + 1);
    EXPECT_EQ(f.at("First FAT"), "sector " + std::to_string(Range(tsk["FAT 0"]).first));
    if (tsk.contains("FAT 1")) {
      EXPECT_EQ(f.at("Second FAT"), "sector " + std::to_string(Range(tsk["FAT 1"]).first));
    } else {
      EXPECT_EQ(f.count("Second FAT"), 0u);
    }
    const auto [fatFirst, fatLast] = Range(tsk["FAT 0"]);
    // Both ends belong to the FAT: sectors 4 to 163 would be 160 sectors.
    EXPECT_EQ(f.at("FAT size"), std::to_string(fatLast - fatFirst + 1) + " sectors");
    EXPECT_EQ(f.at("Data start"), "sector " + std::to_string(Range(tsk["Data Area"]).first));
    if (i.fileSystem == "FAT32") {
      EXPECT_EQ(f.at("Backup boot sector"), tsk["Backup Boot Sector"]);
    } else {
      EXPECT_EQ(f.count("Backup boot sector"), 0u);
    }
    Remove(image);
  }
}

// The clusters of $MFT's unnamed data attribute, as istat lists them.
std::vector<std::uint64_t> IstatMftClusters(const fs::path& image) {
  // Record 0 of the MFT describes the MFT itself.
  const std::string out = CaptureCommand("istat " + ShellQuoted(image.string()) + " 0");
  std::vector<std::uint64_t> clusters;
  std::istringstream lines(out);
  std::string line;
  bool inData = false;
  while (std::getline(lines, line)) {
    // Each attribute's "Type:" line switches collecting on or off, so the clusters of other
    // attributes, such as $BITMAP, stay out.
    if (line.starts_with("Type:")) {
      inData = line.find("$DATA") != std::string::npos && line.find("Name: N/A") != std::string::npos;
      continue;
    }
    if (!inData) continue;
    std::istringstream numbers(line);
    std::uint64_t cluster = 0;
    while (numbers >> cluster) clusters.push_back(cluster);
  }
  return clusters;
}

// The clusters of the run list vqu prints ("  lcn X, N clusters").
std::vector<std::uint64_t> VquMftClusters(const std::string& out) {
  std::vector<std::uint64_t> clusters;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::uint64_t lcn = 0;
    std::uint64_t count = 0;
    // sscanf returns how many numbers it stored, so a line that does not give both is passed over.
    if (std::sscanf(line.c_str(), "  lcn %" SCNu64 ", %" SCNu64 " clusters", &lcn, &count) != 2) continue;
    // Runs are spread out to match istat's list of single clusters: "lcn 4, 3 clusters" gives 4,
    // 5, 6. The order counts in the comparison.
    for (std::uint64_t c = 0; c < count; ++c) clusters.push_back(lcn + c);
  }
  return clusters;
}

TEST_F(InfoTest, NtfsImagesMatchFsstatAndIstat) {
  for (const unsigned cluster : {512u, 1024u, 2048u, 4096u, 8192u, 16384u, 32768u, 65536u}) {
    SCOPED_TRACE(cluster);
    const fs::path image = Make("ntfs.img", 16, "mkntfs -F -Q -c " + std::to_string(cluster));
    const Info info = Run(image.string(), image);
    ASSERT_EQ(info.status, 0) << info.err;
    auto tsk = Fsstat(image, 512);
    const auto& f = info.fields;
    EXPECT_EQ(f.at("File system"), "NTFS");
    EXPECT_EQ(f.at("Bytes per sector"), tsk["Sector Size"]);
    EXPECT_EQ(f.at("Bytes per cluster"), std::to_string(cluster));
    EXPECT_EQ(f.at("Bytes per cluster"), tsk["Cluster Size"]);
    EXPECT_EQ(Number(f.at("Total sectors")), Range(tsk["Total Sector Range"]).second + 1);
    // 16 MiB is 32768 sectors of 512 bytes, so the last one is 32767.
    EXPECT_EQ(f.at("Backup boot sector"), std::to_string(16 * 2048 - 1));  // the image's last sector
    EXPECT_EQ(f.at("Serial number"), tsk["Volume Serial Number"]);
    EXPECT_EQ(f.at("MFT cluster"), tsk["First Cluster of MFT"]);
    EXPECT_EQ(f.at("MFT mirror cluster"), tsk["First Cluster of MFT Mirror"]);
    // vqu may add a remark in brackets after the size; what stands before " (" is compared. With
    // no bracket, find gives npos and the whole value is used.
    EXPECT_EQ(f.at("MFT record size").substr(0, f.at("MFT record size").find(" (")), tsk["Size of MFT Entries"]);
    EXPECT_EQ(f.at("Index record size").substr(0, f.at("Index record size").find(" (")), tsk["Size of Index Records"]);
    const std::vector<std::uint64_t> clusters = VquMftClusters(info.out);
    // Two empty lists are equal, so without this line the next check would pass if neither parser
    // found a run.
    EXPECT_FALSE(clusters.empty());
    EXPECT_EQ(clusters, IstatMftClusters(image));
    Remove(image);
  }
}

TEST_F(InfoTest, ZeroedPrimaryBootSectorFallsBackToTheBackup) {
  struct Image {
    std::string mkfs;
    unsigned megabytes;
    unsigned sectorSize;
  };
  const Image images[] = {
      {"mkfs.fat -F 32", 40, 512},
      {"mkfs.fat -F 32 -S 4096 -s 1", 260, 4096},
      {"mkntfs -F -Q -c 4096", 16, 512},
      {"mkntfs -F -Q -c 512", 16, 512},
  };
  for (const Image& i : images) {
    SCOPED_TRACE(i.mkfs);
    const fs::path image = Make("backup.img", i.megabytes, i.mkfs);
    // Has to run before the sector is zeroed: its output is what the fallback must reproduce.
    const Info intact = Run(image.string(), image);
    ASSERT_EQ(intact.status, 0) << intact.err;
    ZeroFirstSector(image, i.sectorSize);
    const Info fallback = Run(image.string(), image);
    EXPECT_EQ(fallback.status, 0) << fallback.err;
    EXPECT_EQ(fallback.err, "");
    EXPECT_EQ(fallback.out, intact.out);  // the backup describes the very same volume
    Remove(image);
  }
  // FAT16 keeps no backup.
  const fs::path fat16 = Make("fat16.img", 40, "mkfs.fat -F 16");
  ZeroFirstSector(fat16, 512);
  const Info info = Run(fat16.string(), fat16);
  EXPECT_EQ(info.status, 1);
  EXPECT_EQ(info.out, "");
  EXPECT_EQ(info.err, kOpenFailed);
}

TEST_F(InfoTest, UnusableSourcesFailWithTheOpenFailedText) {
  // Text where a boot sector should be.
  const fs::path text = dir_.path() / "text.img";
  {
    // The inner block closes the stream, so all the text is in the file before vqu reads it.
    std::ofstream out(text);
    for (int i = 0; i < 20000; ++i) out << "not a file system, line " << i << "\n";
  }
  const fs::path empty = dir_.path() / "empty.img";
  { std::ofstream created(empty); }
  for (const fs::path& image : {text, empty}) {
    SCOPED_TRACE(image.filename().string());
    const Info info = Run(image.string(), image);
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.out, "");
    // For a file that exists, the box must come last, though other text may stand before it; for
    // the sources below it must come first, with the reason after it.
    EXPECT_TRUE(info.err.ends_with(kOpenFailed)) << info.err;
  }
  for (const std::string& source :
       {(dir_.path() / "missing.img").string(), std::string("missing.img"), dir_.path().string()}) {
    SCOPED_TRACE(source);
    // No image is passed, as there is no file here to hash.
    const Info info = Run(source);
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.out, "");
    // Followed by what is wrong with the source: missing, or a folder.
    EXPECT_TRUE(info.err.starts_with(kOpenFailed)) << info.err;
    // Only the folder equals dir_.path(). The other two sources are the same missing file, once by
    // its full path and once relative to the folder Run changes into.
    EXPECT_NE(info.err.find(source == dir_.path().string() ? "is a folder" : "No such file or directory"),
              std::string::npos)
        << info.err;
  }
}

TEST_F(InfoTest, RelativePathsNameImages) {
  const fs::path image = Make("fat32.img", 40, "mkfs.fat -F 32");
  const fs::path sub = dir_.path() / "sub";
  fs::create_directory(sub);
  for (const auto& [source, cwd] : {std::pair<std::string, fs::path>{"fat32.img", dir_.path()},
                                    {"./fat32.img", dir_.path()},
                                    {"../fat32.img", sub}}) {
    SCOPED_TRACE(source);
    // The image is also passed by its full path, because the hash is taken in the test process,
    // whose working folder does not follow `cwd`.
    const Info info = Run(source, image, cwd);
    EXPECT_EQ(info.status, 0) << info.err;
    ASSERT_EQ(info.fields.count("File system"), 1u);
    EXPECT_EQ(info.fields.at("File system"), "FAT32");
  }
}

TEST_F(InfoTest, UsageErrors) {
  int status = 0;
  // Run always adds a source, so the binary is called directly to leave it out.
  CaptureCommand(ShellQuoted(VQU_BINARY) + " info 2>/dev/null", &status);
  EXPECT_EQ(status, 2);
  // Neither file is made here; status 2, and not the 1 of a source that cannot be opened, shows
  // that the arguments were refused first.
  CaptureCommand(ShellQuoted(VQU_BINARY) + " info a b 2>/dev/null", &status);
  EXPECT_EQ(status, 2);
  const std::string help = CaptureCommand(ShellQuoted(VQU_BINARY) + " info --help", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(help.find("Usage: vqu info"), std::string::npos);
}

}  // namespace

}  // namespace vqu
