// An NTFS volume with 512-byte clusters written through a real ntfs-3g mount (tests/support/
// make-ntfs-yield.sh): an MFT whose records straddle runs of one cluster, named data streams, forty hard
// links of one record, a file whose initialized size is below its size. Our listing against fls -r and
// our bytes against icat, which read the same image.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/content.h"
#include "engine/mft.h"
#include "engine/node.h"
#include "engine/run_flag.h"
#include "engine/volume.h"
#include "platform/utf.h"
#include "support/found_tree.h"
#include "support/images.h"
#include "support/mft_builder.h"
#include "support/recorders.h"
#include "support/test_session.h"

namespace vqu {

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// One name fls gives a data attribute: "r/r 65-128-2:\tlinks/target.txt" (tab-separated with -l).
struct FlsName {
  std::string path;
  std::string address;  // record-type-id, as icat takes it
  bool deleted = false;
  std::uint64_t size = 0;
};

// Files our tree lists, by path below the root.
std::multimap<std::string, const NODE*> OurFiles() {
  std::multimap<std::string, const NODE*> files;
  std::vector<std::pair<const NODE*, std::string>> pending = {{TestSession().tree.root, ""}};
  while (!pending.empty()) {
    const auto [folder, prefix] = pending.back();
    pending.pop_back();
    for (const NODE* child = folder->firstChild; child != nullptr; child = child->next) {
      const std::string path = prefix + ToUtf8(child->name.ToU16());
      if (child->IsFolder()) {
        pending.emplace_back(child, path + "/");
      } else {
        files.emplace(path, child);
      }
    }
  }
  return files;
}

class NtfsYieldTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (getuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) {
      skip_ = "needs root and /dev/fuse for an ntfs-3g mount";
      return;
    }
    for (const char* tool : {"mkntfs", "ntfs-3g", "fls", "icat", "python3"}) {
      if (!HaveTool(tool)) skip_ = std::string("missing ") + tool;
    }
    if (!skip_.empty()) return;
    dir_ = std::make_unique<TempDir>();
    // ctest runs each test in a process of its own: the image is made once and kept in the working
    // folder (the build tree), named by the generator's hash so that a changed generator makes a new one.
    const fs::path script = fs::path(VQU_SOURCE_DIR) / "tests/support/make-ntfs-yield.sh";
    image_ = fs::absolute("ntfs-yield-" + FileSha256(script).substr(0, 16) + ".img");
    made_ = fs::exists(image_);
    if (!made_) {
      const fs::path part = image_.string() + "." + std::to_string(getpid()) + ".part";
      made_ = RunCommand("'" + script.string() + "' '" + part.string() + "'") == 0;
      if (made_) fs::rename(part, image_);
    }
    if (made_) fls_ = ReadFls();
  }
  static void TearDownTestSuite() { dir_.reset(); }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_TRUE(made_) << "make-ntfs-yield.sh failed";
    TestSession().Reset();
    TestSession().job.runFlag = 1;
    ASSERT_TRUE(OpenImageVolume(image_));
    ASSERT_EQ(ScanVolume(TestSession(), SCAN_LOGICAL_DRIVE, &window_), 1);
  }
  void TearDown() override {
    TestSession().Reset();
    TestSession().job.runFlag = 1;
  }

  // Every non-empty data attribute of a user file fls lists: system files aside.
  static std::vector<FlsName> ReadFls() {
    std::vector<FlsName> names;
    std::istringstream lines(CaptureCommand("fls -r -p -l '" + image_.string() + "'"));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> fields;
      std::istringstream parts(line);
      for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
      if (fields.size() < 7 || fields[0].size() < 3 || fields[0][2] != 'r') continue;
      FlsName name;
      name.deleted = fields[0].find(" * ") != std::string::npos;
      std::string address = fields[0].substr(fields[0].rfind(' ') + 1);
      name.address = address.substr(0, address.find_first_of("(:"));
      name.path = fields[1];
      name.size = std::stoull(fields[6]);
      if (name.size == 0 || name.path.front() == '$' || fields[0].find("realloc") != std::string::npos) continue;
      names.push_back(name);
    }
    return names;
  }

  static Bytes Icat(const std::string& address) {
    const fs::path out = dir_->path() / "icat.out";
    EXPECT_EQ(RunCommand("icat '" + image_.string() + "' " + address + " > '" + out.string() + "'"), 0) << address;
    return ReadFileBytes(out);
  }

  static Bytes Copy(const NODE& node) { return CopiedBytes(node, dir_->path()); }

  // The names fls gives each attribute (several for a hard-linked record).
  static std::map<std::string, std::vector<FlsName>> ByAddress() {
    std::map<std::string, std::vector<FlsName>> byAddress;
    for (const FlsName& name : fls_) byAddress[name.address].push_back(name);
    return byAddress;
  }

  static inline std::string skip_;
  static inline std::unique_ptr<TempDir> dir_;
  static inline fs::path image_;
  static inline bool made_ = false;
  static inline std::vector<FlsName> fls_;
  RecordingJobWindow window_;
  RecordingMessageBoxes boxes_;
};

// Every data attribute fls lists (a file's data or one of its named streams) is one item of ours, under
// one of its names, with its size, its state and icat's bytes; a record with forty names is one item.
TEST_F(NtfsYieldTest, EveryAttributeFlsListsIsOneItemWithIcatsBytes) {
  const auto ours = OurFiles();
  const auto byAddress = ByAddress();
  int streams = 0;
  for (const auto& [address, names] : byAddress) {
    std::vector<const NODE*> found;
    std::string tried;
    for (const FlsName& name : names) {
      const auto [from, to] = ours.equal_range(name.path);
      for (auto it = from; it != to; ++it) {
        if (it->second->size == name.size && it->second->IsLive() != name.deleted) found.push_back(it->second);
      }
      tried += "\n  " + name.path;
    }
    ASSERT_EQ(found.size(), 1U) << address << " listed " << found.size() << " times as any of:" << tried;
    if (names.front().path.find(':') != std::string::npos) ++streams;
    // icat costs a process each: every item but the small files of the folders d01 to d48 (the first and
    // the last folder's files stand for them: their records straddle runs like theirs).
    const std::string& path = names.front().path;
    if (path.size() > 4 && path[0] == 'd' && path[3] == '/' && path.rfind("d00/", 0) != 0 &&
        path.rfind("d49/", 0) != 0) {
      continue;
    }
    const Bytes expected = Icat(address);
    EXPECT_EQ(Copy(*found.front()), expected) << names.front().path;
    // The preview gives the same bytes.
    ASSERT_TRUE(LoadPreview(TestSession(), *found.front())) << names.front().path;
    EXPECT_EQ(Bytes(TestSession().previewData.begin(),
                    TestSession().previewData.begin() + static_cast<std::ptrdiff_t>(expected.size())),
              expected)
        << names.front().path;
    ReleasePreview(TestSession());
  }
  // The generator's streams: plain.txt's two, only-stream.txt's, the folder's, gone.txt's and 30 of many.txt.
  EXPECT_EQ(streams, 35);
  EXPECT_GE(byAddress.size(), 290U);
}

// Our listing holds nothing fls does not: no record twice, no stream without its attribute.
TEST_F(NtfsYieldTest, ListsNothingFlsDoesNot) {
  std::multimap<std::string, bool> fls;
  for (const FlsName& name : fls_) fls.emplace(name.path, name.deleted);
  for (const auto& [path, node] : OurFiles()) {
    const auto [from, to] = fls.equal_range(path);
    bool match = false;
    for (auto it = from; it != to; ++it) match = match || it->second != node->IsLive();
    EXPECT_TRUE(match) << path;
  }
}

TEST_F(NtfsYieldTest, BytesPastTheInitializedSizeAreZeros) {
  const auto ours = OurFiles();
  ASSERT_EQ(ours.count("uninitialized.bin"), 1U);
  const Bytes copied = Copy(*ours.find("uninitialized.bin")->second);
  ASSERT_EQ(copied.size(), 20000U);
  // The last written cluster holds stale bytes past 3000 on the disk; the file reads zeros there.
  EXPECT_TRUE(std::all_of(copied.begin() + 3000, copied.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_FALSE(std::all_of(copied.begin() + 2900, copied.begin() + 3000, [](std::uint8_t b) { return b == 0; }));
}

// vqu recover saves a stream beside its file under "file:stream".
TEST_F(NtfsYieldTest, RecoverSavesStreamsBesideTheirFile) {
  const fs::path out = dir_->path() / "recovered";
  fs::remove_all(out);
  ASSERT_EQ(RunCommand(std::string("'") + VQU_BINARY + "' recover '" + image_.string() + "' --to '" + out.string() +
                       "' --match 'plain.txt*' >/dev/null"),
            0);
  const auto ours = OurFiles();
  for (const char* path : {"streams/plain.txt", "streams/plain.txt:meta", "streams/plain.txt:big"}) {
    ASSERT_EQ(ours.count(path), 1U) << path;
    EXPECT_EQ(ReadFileBytes(out / path), Copy(*ours.find(path)->second)) << path;
  }
}

// A file whose middle extent lives in a torn extension record, between two healthy files of its folder:
// vqu recover saves all three, the torn file with its size and zeros for the lost extent only.
TEST(DamagedExtensionRecord, CostsOnlyItsOwnFilesPartNeverItsSiblings) {
  TempDir dir;
  ntfs_test::NtfsVolumeBuilder v;
  v.AddRootFolder();
  v.AddFolder(40, 5, u"d");
  const std::uint32_t cluster = v.BytesPerCluster();
  const Bytes a(2 * cluster, 'a');
  const Bytes b(3 * cluster, 'b');
  const Bytes c(cluster + 10, 'c');
  const std::uint64_t size = a.size() + b.size() + c.size();
  v.AddFile(41, 40, u"before.txt", Bytes(5000, '1'));
  v.AddFile(43, 40, u"after.txt", Bytes(6000, '2'));
  v.PutRecord(v.NewRecord(50).BaseRecord(ntfs_test::FileReference(42)).NonResidentData(v.WriteData(a), size));
  v.PutRecord(v.NewRecord(51)
                  .BaseRecord(ntfs_test::FileReference(42))
                  .Add({.type = mft::ATTR_DATA, .nonResident = true, .runs = v.WriteData(b), .startVcn = 2}));
  v.PutRecord(v.NewRecord(52)
                  .BaseRecord(ntfs_test::FileReference(42))
                  .Add({.type = mft::ATTR_DATA, .nonResident = true, .runs = v.WriteData(c), .startVcn = 5}));
  v.PutRecord(v.NewRecord(42)
                  .StandardInformation(v.created, v.modified)
                  .ResidentAttributeList(
                      {{.type = mft::ATTR_FILE_NAME, .fileReference = ntfs_test::FileReference(42)},
                       {.type = mft::ATTR_DATA, .fileReference = ntfs_test::FileReference(50)},
                       {.type = mft::ATTR_DATA, .startVcn = 2, .fileReference = ntfs_test::FileReference(51)},
                       {.type = mft::ATTR_DATA, .startVcn = 5, .fileReference = ntfs_test::FileReference(52)}})
                  .FileName(40, u"torn.bin"));
  v.Finish();
  v.Image()[*v.RecordOffset(51)] = 'X';  // no longer a record
  const fs::path image = dir.path() / "torn.img";
  v.WriteImage(image);
  const fs::path out = dir.path() / "out";
  RunCommand(std::string("'") + VQU_BINARY + "' recover '" + image.string() + "' --to '" + out.string() +
             "' >/dev/null 2>&1");
  EXPECT_EQ(ReadFileBytes(out / "d/before.txt"), Bytes(5000, '1'));
  EXPECT_EQ(ReadFileBytes(out / "d/after.txt"), Bytes(6000, '2'));
  Bytes torn = a;
  torn.resize(a.size() + b.size(), 0);
  torn.insert(torn.end(), c.begin(), c.end());
  EXPECT_EQ(ReadFileBytes(out / "d/torn.bin"), torn);
}

}  // namespace

}  // namespace vqu
