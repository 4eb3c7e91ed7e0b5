// `vqu cat` over the committed fixtures and over NTFS images written through ntfs-3g at test time:
// every file comes back with the bytes its manifest records, and with the bytes The Sleuth Kit's icat
// reads from the same image.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/images.h"

namespace vqu {

namespace {

namespace fs = std::filesystem;

struct CatResult {
  int status = -1;
  std::string sha256;
  std::uint64_t size = 0;
  std::string errors;
};

// Runs `vqu cat` with `arguments` (already quoted), its output into a file of `dir`.
CatResult Cat(const fs::path& dir, const std::string& arguments) {
  const fs::path out = dir / "cat.out";
  const fs::path err = dir / "cat.err";
  CatResult result;
  result.status =
      RunCommand(ShellQuoted(VQU_BINARY) + " cat " + arguments + " >" + ShellQuoted(out) + " 2>" + ShellQuoted(err));
  result.sha256 = FileSha256(out);
  result.size = fs::file_size(out);
  const std::vector<std::uint8_t> errors = ReadFileBytes(err);
  result.errors.assign(errors.begin(), errors.end());
  return result;
}

std::string IcatSha256(const fs::path& image, const std::string& inode, const fs::path& dir) {
  const fs::path out = dir / "icat.out";
  if (RunCommand("icat " + ShellQuoted(image) + " " + inode + " >" + ShellQuoted(out) + " 2>/dev/null") != 0)
    return "icat failed";
  return FileSha256(out);
}

// Paths as fls lists them (deleted marks removed) with their inode addresses.
std::map<std::string, std::string> FlsInodes(const fs::path& image) {
  std::map<std::string, std::string> inodes;
  std::istringstream lines(CaptureCommand("TZ=UTC fls -r -m / " + ShellQuoted(image) + " 2>/dev/null"));
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, '|')) fields.push_back(field);
    if (fields.size() < 3 || fields[1].size() < 2) continue;
    std::string path = fields[1].substr(1);
    for (const std::string suffix : {" (deleted)", " (deleted-realloc)"}) {
      if (path.ends_with(suffix)) path.resize(path.size() - suffix.size());
    }
    if (path.ends_with(" ($FILE_NAME)")) continue;
    inodes.emplace(path, fields[2]);
  }
  return inodes;
}

// A deleted 8.3-only FAT name has lost its first character: fls shows "_" in its place, a scan "X".
// Each name of `path` that belongs to a deleted item (`deleted` holds their manifest paths) is changed.
std::string DeletedFatName(const std::string& path, char mark, const std::set<std::string>& deleted) {
  std::string result;
  std::string prefix;
  std::stringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '/')) {
    prefix += (prefix.empty() ? "" : "/") + part;
    const bool shortName =
        !part.empty() && part.size() <= 12 && part.find(' ') == std::string::npos &&
        std::none_of(part.begin(), part.end(), [](char c) { return std::islower(static_cast<unsigned char>(c)) != 0; });
    if (!result.empty()) result += '/';
    result += shortName && deleted.contains(prefix) ? mark + part.substr(1) : part;
  }
  return result;
}

class FixtureCat : public testing::TestWithParam<const char*> {};

TEST_P(FixtureCat, EveryFileMatchesItsManifestAndIcat) {
  const std::string name = GetParam();
  if (!fs::exists(fs::path(VQU_FIXTURE_DIR) / (name + ".img.gz"))) GTEST_SKIP() << "fixture " << name << " not built";
  TempDir dir;
  const fs::path image = UnpackFixture(name, dir.path());
  const bool ntfs = name.starts_with("ntfs");
  const bool haveTsk = HaveTool("fls") && HaveTool("icat");
  const std::map<std::string, std::string> inodes = haveTsk ? FlsInodes(image) : std::map<std::string, std::string>{};
  int files = 0;
  int comparedWithIcat = 0;
  std::set<std::string> copied;  // sha256 of every file that came back
  std::vector<ManifestItem> unlisted;
  const std::vector<ManifestItem> manifest = LoadManifest(name);
  std::set<std::string> deleted;
  for (const ManifestItem& item : manifest) {
    if (item.deleted) deleted.insert(item.path);
  }
  for (const ManifestItem& item : manifest) {
    // Zero-length files own no data and are not listed by a scan.
    if (item.folder || item.size == 0) continue;
    SCOPED_TRACE(item.path);
    ++files;
    const bool lostFirstCharacter = !ntfs && item.deleted;
    const CatResult cat =
        Cat(dir.path(), ShellQuoted(image) + " " +
                            ShellQuoted(lostFirstCharacter ? DeletedFatName(item.path, 'X', deleted) : item.path));
    if (cat.status == 1 && cat.errors.starts_with("vqu cat: no file at")) {
      unlisted.push_back(item);
      continue;
    }
    ASSERT_EQ(cat.status, 0) << cat.errors;
    EXPECT_EQ(cat.size, item.size);
    EXPECT_EQ(cat.sha256, item.sha256);
    copied.insert(cat.sha256);
    if (!haveTsk) continue;
    auto inode = inodes.find(item.path);
    if (inode == inodes.end() && lostFirstCharacter) inode = inodes.find(DeletedFatName(item.path, '_', deleted));
    if (inode == inodes.end()) {
      ADD_FAILURE() << "fls does not list " << item.path;
      continue;
    }
    const std::string icat = IcatSha256(image, inode->second, dir.path());
    // TSK reads a deleted FAT file by its own rule (it passes over clusters in use); where that rule
    // gives the recorded bytes, it read the clusters contiguously as we do.
    if (ntfs || !item.deleted || icat == item.sha256) {
      EXPECT_EQ(cat.sha256, icat) << "icat of " << inode->second;
      ++comparedWithIcat;
    }
  }
  // A path may be missing only as a further name (hard link) of a record listed under its first name.
  for (const ManifestItem& item : unlisted) {
    EXPECT_TRUE(ntfs && copied.contains(item.sha256)) << item.path << " is not listed";
  }
  EXPECT_GT(files, 0);
  if (haveTsk) {
    EXPECT_GT(comparedWithIcat, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureCat, testing::Values("fat16", "fat32", "ntfs", "ntfs-fragmented-mft"));

TEST(LostVolumeCat, FilesOfALostVolumeMatchTheirManifest) {
  if (!fs::exists(fs::path(VQU_FIXTURE_DIR) / "lost-rootless.img.gz")) GTEST_SKIP() << "fixture not built";
  TempDir dir;
  const fs::path disk = UnpackFixture("lost-rootless", dir.path());
  int files = 0;
  for (const ManifestItem& item : LoadManifest("lost-rootless")) {
    if (item.folder) continue;
    SCOPED_TRACE(item.path);
    ++files;
    const CatResult cat = Cat(dir.path(), ShellQuoted(disk) + " --lost 0 " + ShellQuoted(item.path));
    ASSERT_EQ(cat.status, 0) << cat.errors;
    EXPECT_EQ(cat.sha256, item.sha256);
  }
  EXPECT_GT(files, 0);
}

// ---------------------------------------------------------------------------------------------------
// Errors and usage

class CatErrors : public testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("mkfs.fat") || !HaveTool("mcopy")) GTEST_SKIP() << "dosfstools and mtools needed";
    image = dir.path() / "small.img";
    ASSERT_EQ(RunCommand("mkfs.fat -C -F 16 " + ShellQuoted(image) + " 33000 >/dev/null"), 0);
    const fs::path source = dir.path() / "hello.txt";
    std::ofstream(source) << "hello, world\n";
    ASSERT_EQ(RunCommand("MTOOLS_SKIP_CHECK=1 mmd -i " + ShellQuoted(image) +
                         " ::/Documents && MTOOLS_SKIP_CHECK=1 mcopy -i " + ShellQuoted(image) + " " +
                         ShellQuoted(source) + " '::/Documents/Hello World.txt'"),
              0);
  }
  TempDir dir;
  fs::path image;
};

TEST_F(CatErrors, FileByPathAndById) {
  const CatResult byPath = Cat(dir.path(), ShellQuoted(image) + " 'Documents/Hello World.txt'");
  ASSERT_EQ(byPath.status, 0) << byPath.errors;
  EXPECT_EQ(byPath.sha256,
            Sha256Hex(std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}));
  // On FAT a file's id is its first cluster; find it from the JSON listing.
  const std::string listing =
      CaptureCommand(ShellQuoted(VQU_BINARY) + " scan " + ShellQuoted(image) + " --json 2>/dev/null");
  const std::size_t at = listing.find("\"path\": \"Documents/Hello World.txt\"");
  ASSERT_NE(at, std::string::npos) << listing;
  const std::size_t idAt = listing.find("\"id\": ", at);
  const std::string id = listing.substr(idAt + 6, listing.find(',', idAt) - idAt - 6);
  const CatResult byId = Cat(dir.path(), ShellQuoted(image) + " --id " + id);
  ASSERT_EQ(byId.status, 0) << byId.errors;
  EXPECT_EQ(byId.sha256, byPath.sha256);
}

TEST_F(CatErrors, NamesThatAreNoFileFailWithAMessage) {
  for (const std::string arguments : {"Documents/Missing.txt", "Documents", "--id 99999"}) {
    SCOPED_TRACE(arguments);
    const CatResult cat = Cat(dir.path(), ShellQuoted(image) + " " + arguments);
    EXPECT_EQ(cat.status, 1);
    EXPECT_EQ(cat.size, 0U);
    EXPECT_NE(cat.errors.find("vqu cat: "), std::string::npos) << cat.errors;
  }
}

TEST_F(CatErrors, UsageErrorsAndHelp) {
  EXPECT_EQ(Cat(dir.path(), ShellQuoted(image)).status, 2);
  EXPECT_EQ(Cat(dir.path(), ShellQuoted(image) + " Documents --id 3").status, 2);
  EXPECT_EQ(Cat(dir.path(), ShellQuoted(image) + " --id nine").status, 2);
  const std::string help = CaptureCommand(ShellQuoted(VQU_BINARY) + " cat --help");
  EXPECT_NE(help.find("Usage: vqu cat SOURCE (PATH | --id N) [--lost N]"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------------
// Images written through ntfs-3g at test time: large sparse files and compressed files as Windows
// would write them, compared with their sources and with icat.

// Prints "<length> <sha256>" of its standard input, or of the concatenation its arguments describe:
// a file path, or "zeros:N".
constexpr const char* kDigestScript = R"(
import hashlib, sys
h = hashlib.sha256(); n = 0
def feed(chunks):
    global n
    for c in chunks:
        h.update(c); n += len(c)
def read(f):
    while True:
        c = f.read(1 << 20)
        if not c: return
        yield c
def zeros(count):
    block = bytes(1 << 20)
    while count > 0:
        yield block[:min(count, len(block))]; count -= len(block)
if len(sys.argv) == 1:
    feed(read(sys.stdin.buffer))
for part in sys.argv[1:]:
    if part.startswith("zeros:"):
        feed(zeros(int(part[6:])))
    else:
        with open(part, "rb") as f: feed(read(f))
print(n, h.hexdigest())
)";

class NtfsMountCat : public testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("mkntfs") || !HaveTool("ntfs-3g") || !HaveTool("python3")) GTEST_SKIP() << "ntfs-3g tools needed";
    image = dir.path() / "ntfs.img";
    mount = dir.path() / "mnt";
    fs::create_directory(mount);
    script = dir.path() / "digest.py";
    std::ofstream(script) << kDigestScript;
    // A large (sparse) volume: its cluster numbers need wider run offsets, which moves where ntfs-3g
    // ends the extents of a long data attribute.
    ASSERT_EQ(RunCommand("truncate -s 3G " + ShellQuoted(image) + " && mkntfs -F -q -Q " + ShellQuoted(image) +
                         " >/dev/null 2>&1"),
              0);
    if (RunCommand("ntfs-3g -o compression " + ShellQuoted(image) + " " + ShellQuoted(mount) + " 2>/dev/null") != 0) {
      GTEST_SKIP() << "FUSE mounting is not possible here";
    }
    mounted = true;
  }
  void TearDown() override { Unmount(); }
  void Unmount() {
    if (mounted) RunCommand("umount " + ShellQuoted(mount));
    mounted = false;
  }

  std::string Digest(const std::string& arguments) {
    return CaptureCommand("python3 " + ShellQuoted(script) + " " + arguments);
  }

  TempDir dir;
  fs::path image;
  fs::path mount;
  fs::path script;
  bool mounted = false;
};

TEST_F(NtfsMountCat, SparseFileOfMoreThanFourGibibytes) {
  const fs::path head = dir.path() / "head.bin";
  const fs::path tail = dir.path() / "tail.bin";
  ASSERT_EQ(RunCommand("head -c 1048576 /dev/urandom >" + ShellQuoted(head) + " && head -c 777777 /dev/urandom >" +
                       ShellQuoted(tail)),
            0);
  const std::uint64_t gap = (4ULL << 30) + 12345;  // past 4 GiB, not on a cluster boundary
  const fs::path big = mount / "big.bin";
  ASSERT_EQ(RunCommand("cp " + ShellQuoted(head) + " " + ShellQuoted(big) + " && dd if=" + ShellQuoted(tail) +
                       " of=" + ShellQuoted(big) + " seek=" + std::to_string(fs::file_size(head) + gap) +
                       " oflag=seek_bytes conv=notrunc bs=65536 status=none"),
            0);
  Unmount();
  const std::string expected = Digest(ShellQuoted(head) + " zeros:" + std::to_string(gap) + " " + ShellQuoted(tail));
  const std::string got =
      CaptureCommand("bash -c " + ShellQuoted(ShellQuoted(VQU_BINARY) + " cat " + ShellQuoted(image) +
                                              " big.bin | python3 " + ShellQuoted(script)));
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(expected.starts_with(std::to_string(fs::file_size(head) + gap + fs::file_size(tail)) + " ")) << expected;
}

TEST_F(NtfsMountCat, CompressedFilesMatchTheirSourcesAndIcat) {
  if (!HaveTool("icat") || !HaveTool("fls")) GTEST_SKIP() << "The Sleuth Kit needed";
  ASSERT_EQ(RunCommand("mkdir " + ShellQuoted(mount / "packed") +
                       " && setfattr -h -v 0x00000800 -n system.ntfs_attrib_be " + ShellQuoted(mount / "packed")),
            0);
  // Each file is a case of the unit rules: a 4096-byte block of zeros (the 6-byte chunk) inside a
  // unit followed by more data, an incompressible partial last unit, units of zeros that become holes,
  // a run of one non-zero byte, a data attribute spread over several records, and a file that ends
  // inside a compressed unit.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"zero-block.bin",
       "import random; r = random.Random(1); t = bytes(r.choice(b'abcd') for _ in range(100000)); "
       "out = r.randbytes(8192) + bytes(4096) + t"},
      {"random-tail.bin", "import random; out = random.Random(2).randbytes(20000)"},
      {"holes.bin",
       "import random; r = random.Random(3); out = r.randbytes(70000) + bytes(300000) + r.randbytes(5000) + "
       "bytes(1000)"},
      {"ones.bin", "out = b'\\xff' * 200000 + b'end'"},
      // Long enough for its runs to spill into an extension record, the first extent ending inside a unit.
      {"long.bin",
       "import random; r = random.Random(5); w = b'alpha beta gamma delta epsilon zeta eta theta'.split(); "
       "out = b''.join(b'%06d %s.\\n' % (i, b' '.join(r.choice(w) for _ in range(r.randint(6, 14)))) for i in "
       "range(180000))"},
      {"text.bin",
       "import random; r = random.Random(4); out = b''.join(b'line %d %s\\n' % (i, r.choice([b'alpha', b'beta'])) for "
       "i in "
       "range(40000))"},
  };
  for (const auto& [name, program] : files) {
    const fs::path source = dir.path() / name;
    ASSERT_EQ(RunCommand("python3 -c " +
                         ShellQuoted(program + "; open(" + ShellQuoted(source.string()) + ", 'wb').write(out)")),
              0);
    ASSERT_EQ(RunCommand("cp " + ShellQuoted(source) + " " + ShellQuoted(mount / "packed" / name)), 0);
  }
  Unmount();
  const std::map<std::string, std::string> inodes = FlsInodes(image);
  ASSERT_TRUE(inodes.contains("packed/long.bin"));
  // The case the long file is there for: an extent of its data starts inside a compression unit.
  const std::string extents = CaptureCommand("istat " + ShellQuoted(image) + " " + inodes.at("packed/long.bin") +
                                             " | grep -E '^Type: 128-[0-9]+ .*VCN: [0-9]+' | grep -oE '[0-9]+$'");
  std::istringstream vcns(extents);
  bool insideUnit = false;
  for (std::uint64_t vcn = 0; vcns >> vcn;) insideUnit = insideUnit || vcn % 16 != 0;
  EXPECT_TRUE(insideUnit) << "extents start at VCNs " << extents;
  for (const auto& [name, program] : files) {
    SCOPED_TRACE(name);
    const std::string path = "packed/" + name;
    const CatResult cat = Cat(dir.path(), ShellQuoted(image) + " " + ShellQuoted(path));
    ASSERT_EQ(cat.status, 0) << cat.errors;
    EXPECT_EQ(cat.sha256, FileSha256(dir.path() / name));
    ASSERT_TRUE(inodes.contains(path));
    EXPECT_EQ(cat.sha256, IcatSha256(image, inodes.at(path), dir.path()));
  }
}

}  // namespace

}  // namespace vqu
