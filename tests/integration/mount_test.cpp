// `vqu mount` over real images with the kernel's FUSE: every item the scan lists is in the mount with its
// bytes (as `vqu cat` gives them), size, time and attributes; rsync copies the tree out whole; readers on
// several threads get the same bytes as one sequential read; every change is refused; names off the disk
// become distinct safe names; the source is never written. Needs /dev/fuse and fusermount3 (root in CI).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/volume.h"
#include "support/fat_builder.h"
#include "support/images.h"
#include "support/vqu_run.h"

namespace vqu {

namespace {

namespace fs = std::filesystem;

bool IsMountPoint(const fs::path& folder) {
  struct stat self {};
  struct stat parent {};
  return ::stat(folder.c_str(), &self) == 0 && ::stat(folder.parent_path().c_str(), &parent) == 0 &&
         self.st_dev != parent.st_dev;
}

// `vqu mount --foreground` running in a child process, unmounted and ended when the object goes.
class VquMount {
 public:
  VquMount(const fs::path& source, const fs::path& mountPoint, std::vector<std::string> options = {})
      : mountPoint_(mountPoint), errors_(mountPoint.parent_path() / (mountPoint.filename().string() + ".err")) {
    std::vector<std::string> words{VQU_BINARY, "mount", source.string(), mountPoint.string(), "--foreground"};
    words.insert(words.end(), options.begin(), options.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      const int err = ::open(errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int in = ::open("/dev/null", O_RDONLY);
      ::dup2(err, STDERR_FILENO);
      ::dup2(in, STDIN_FILENO);
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    // Until the mount shows, or vqu ended without it; the bound only keeps a broken build from hanging.
    for (int i = 0; i < 3000 && !IsMountPoint(mountPoint_); ++i) {
      if (Exited()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~VquMount() {
    if (IsMountPoint(mountPoint_))
      RunCommand("fusermount3 -u -z " + ShellQuoted(mountPoint_.string()) + " 2>/dev/null");
    if (!Exited() && !WaitExit()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
    }
  }
  VquMount(const VquMount&) = delete;
  VquMount& operator=(const VquMount&) = delete;

  bool Mounted() const { return IsMountPoint(mountPoint_); }
  std::string Errors() const {
    const std::vector<std::uint8_t> bytes = ReadFileBytes(errors_);
    return {bytes.begin(), bytes.end()};
  }
  // Unmounts with fusermount3 (or interrupts vqu with `signal`); vqu's exit status, -1 while it runs.
  int End(int signal = 0) {
    if (signal != 0) {
      ::kill(pid_, signal);
    } else {
      RunCommand("fusermount3 -u " + ShellQuoted(mountPoint_.string()));
    }
    return WaitExit() && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

 private:
  bool Exited() {
    if (exited_) return true;
    exited_ = ::waitpid(pid_, &status_, WNOHANG) == pid_;
    return exited_;
  }
  bool WaitExit() {
    for (int i = 0; i < 3000 && !Exited(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return exited_;
  }

  fs::path mountPoint_;
  fs::path errors_;
  pid_t pid_ = -1;
  int status_ = 0;
  bool exited_ = false;
};

std::optional<std::string> Xattr(const fs::path& path, const char* name) {
  char value[64];
  const ssize_t size = ::getxattr(path.c_str(), name, value, sizeof value);
  if (size < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(size));
}

// An item as `vqu scan --json` lists it.
struct ScannedItem {
  bool folder = false;
  bool deleted = false;
  std::uint64_t size = 0;
  std::string id;
  std::string recoverable;
  std::string modified;
  std::string created;
};

std::map<std::string, ScannedItem> Scan(const fs::path& dir, const fs::path& image, const std::string& options = "") {
  const VquRun run = RunVqu(dir, "scan " + ShellQuoted(image.string()) + " --json " + options);
  EXPECT_EQ(run.status, 0) << run.err;
  std::map<std::string, ScannedItem> items;
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    ScannedItem item;
    item.folder = JsonField(line, "folder") == "true";
    item.deleted = JsonField(line, "deleted") == "true";
    item.size = std::stoull(JsonField(line, "size"));
    item.id = JsonField(line, "id");
    item.recoverable = JsonField(line, "recoverable");
    item.modified = JsonField(line, "modified");
    item.created = JsonField(line, "created");
    items.emplace(JsonField(line, "path"), item);
  }
  return items;
}

// Every entry below `root`, by path relative to it, as a folder (true) or a file.
std::map<std::string, bool> ListTree(const fs::path& root) {
  std::map<std::string, bool> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    entries.emplace(fs::relative(entry.path(), root).generic_string(), entry.is_directory());
  }
  return entries;
}

// The seconds and nanoseconds of an ISO time as vqu prints it ("2009-06-15T10:00:00.34Z"; the tests run
// with TZ=UTC, so a local time counts as UTC too); the start of the epoch for "null", as the mount shows
// an unknown time.
timespec IsoToTimespec(const std::string& text) {
  std::tm tm{};
  if (text == "null" || std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6) {
    return timespec{};
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  timespec time{::timegm(&tm), 0};
  const std::size_t dot = text.find('.');
  if (dot != std::string::npos) {
    std::string digits;
    for (std::size_t i = dot + 1; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0; ++i) {
      digits += text[i];
    }
    digits.resize(9, '0');
    time.tv_nsec = std::stol(digits);
  }
  return time;
}

// sha256sum: many times faster than the tests' own digest on a 64 MiB image.
std::string Sha256Sum(const fs::path& file) {
  return CaptureCommand("sha256sum " + ShellQuoted(file.string())).substr(0, 64);
}

bool FuseAvailable() { return fs::exists("/dev/fuse") && HaveTool("fusermount3"); }

class MountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FuseAvailable()) GTEST_SKIP() << "no /dev/fuse or fusermount3";
    // FAT times are local: UTC makes them one instant for vqu and for the checks.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    mnt_ = temp_.path() / "mnt";
    fs::create_directories(mnt_);
  }

  // `vqu cat` of one file into a file of the temporary folder; its exit status.
  int Cat(const fs::path& image, const std::string& selector, const fs::path& out) {
    return RunCommand(ShellQuoted(VQU_BINARY) + " cat " + ShellQuoted(image.string()) + " " + selector + " >" +
                      ShellQuoted(out.string()) + " 2>/dev/null");
  }

  TempDir temp_;
  fs::path mnt_;
};

struct FixtureCase {
  const char* name;
  // Bytes of the image kept, counted back from the middle of this file (empty: the whole image).
  const char* cutInside;
  // Of scan, cat and mount alike.
  const char* options;
};

std::vector<std::string> Words(const std::string& text) {
  std::istringstream stream(text);
  std::vector<std::string> words;
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

class MountFixture : public MountTest, public ::testing::WithParamInterface<FixtureCase> {};

// Every scanned item is in the mount, and nothing else; each file reads as `vqu cat` writes it (or fails
// with EIO where `vqu cat` had to write zeros), with the scan's size, time and attributes; rsync -a copies
// the same bytes and times out; the image is unchanged.
TEST_P(MountFixture, ShowsEveryItemWithItsBytesTimesAndAttributes) {
  const fs::path image = UnpackFixture(GetParam().name, temp_.path());
  const std::string cutInside = GetParam().cutInside;
  const std::string options = GetParam().options;
  if (!cutInside.empty()) {
    // Cut the image inside the file: what lies past the cut cannot be read.
    ASSERT_EQ(Cat(image, ShellQuoted(cutInside), temp_.path() / "whole"), 0);
    const std::vector<std::uint8_t> file = ReadFileBytes(temp_.path() / "whole");
    ASSERT_GT(file.size(), 20480u + 512u);
    const std::vector<std::uint8_t> bytes = ReadFileBytes(image);
    const auto at = std::search(bytes.begin(), bytes.end(), file.begin() + 20480, file.begin() + 20480 + 512);
    ASSERT_NE(at, bytes.end());
    fs::resize_file(image, static_cast<std::uint64_t>(at - bytes.begin()) / 512 * 512);
  }
  const std::string before = Sha256Sum(image);
  const std::map<std::string, ScannedItem> scanned = Scan(temp_.path(), image, options);
  ASSERT_FALSE(scanned.empty());
  const fs::path copy = temp_.path() / "copy";
  {
    VquMount mount(image, mnt_, Words(options));
    ASSERT_TRUE(mount.Mounted()) << mount.Errors();
    std::map<std::string, bool> expected;
    for (const auto& [path, item] : scanned) expected.emplace(path, item.folder);
    EXPECT_EQ(ListTree(mnt_), expected);

    // rsync fails on files it cannot read; the readable ones must be out whole.
    const int rsync =
        RunCommand("rsync -a " + ShellQuoted(mnt_.string() + "/") + " " + ShellQuoted(copy.string()) + " 2>/dev/null");
    int unreadable = 0;
    const fs::path catOut = temp_.path() / "cat.out";
    for (const auto& [path, item] : scanned) {
      SCOPED_TRACE(path);
      const fs::path mounted = mnt_ / path;
      struct stat st {};
      ASSERT_EQ(::stat(mounted.c_str(), &st), 0);
      const timespec modified = IsoToTimespec(item.modified != "null" ? item.modified : item.created);
      EXPECT_EQ(st.st_mtim.tv_sec, modified.tv_sec);
      EXPECT_EQ(st.st_mtim.tv_nsec, modified.tv_nsec);
      EXPECT_EQ(Xattr(mounted, "user.vqu.deleted"), item.deleted ? "1" : "0");
      EXPECT_EQ(Xattr(mounted, "user.vqu.id"), item.id);
      const std::optional<std::string> recoverable = Xattr(mounted, "user.vqu.recoverable");
      EXPECT_EQ(recoverable.value_or("null"), item.recoverable);
      if (item.folder) {
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        continue;
      }
      EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), item.size);
      if (Cat(image, ShellQuoted(path) + " " + options, catOut) != 0) {
        // The copy wrote zeros for bytes it could not read: the mount says so instead of handing them out.
        ++unreadable;
        const int fd = ::open(mounted.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        std::vector<char> buffer(item.size);
        errno = 0;
        ssize_t got = 0;
        for (std::size_t done = 0; done < item.size && (got = ::pread(fd, buffer.data() + done, item.size - done,
                                                                      static_cast<off_t>(done))) > 0;) {
          done += static_cast<std::size_t>(got);
        }
        EXPECT_EQ(got, -1);
        EXPECT_EQ(errno, EIO);
        ::close(fd);
        continue;
      }
      const std::vector<std::uint8_t> bytes = ReadFileBytes(catOut);
      EXPECT_TRUE(ReadFileBytes(mounted) == bytes);
      EXPECT_TRUE(ReadFileBytes(copy / path) == bytes);
      struct stat copied {};
      ASSERT_EQ(::stat((copy / path).c_str(), &copied), 0);
      EXPECT_EQ(copied.st_mtim.tv_sec, st.st_mtim.tv_sec);
      EXPECT_EQ(copied.st_mtim.tv_nsec, st.st_mtim.tv_nsec);
    }
    EXPECT_EQ(rsync == 0, unreadable == 0) << "rsync exit status " << rsync;
    EXPECT_EQ(unreadable > 0, !cutInside.empty());
    EXPECT_EQ(mount.End(), 0) << mount.Errors();
  }
  EXPECT_FALSE(IsMountPoint(mnt_));
  EXPECT_EQ(Sha256Sum(image), before);
  RunCommand("chmod -R u+w " + ShellQuoted(copy.string()));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MountFixture,
                         ::testing::Values(FixtureCase{"ntfs", "", ""}, FixtureCase{"fat32", "", ""},
                                           FixtureCase{"exfat", "", ""},
                                           FixtureCase{"fat16", "Fragmented File.bin", ""},
                                           FixtureCase{"lost-rootless", "", "--lost 0"}),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name + (info.param.cutInside[0] != '\0' ? "_cut" : "");
                         });

// Four threads reading at random places, each through its own descriptor and all from the first read on
// (while the file is first copied), get the bytes one sequential read gets.
TEST_F(MountTest, RandomReadsOnFourThreadsMatchASequentialRead) {
  const fs::path image = UnpackFixture("ntfs", temp_.path());
  const std::string path = "Fragmented/attrlist.bin";
  ASSERT_EQ(Cat(image, ShellQuoted(path), temp_.path() / "cat.out"), 0);
  const std::vector<std::uint8_t> whole = ReadFileBytes(temp_.path() / "cat.out");
  ASSERT_GT(whole.size(), 1000000u);
  VquMount mount(image, mnt_);
  ASSERT_TRUE(mount.Mounted()) << mount.Errors();
  std::vector<std::thread> readers;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      const int fd = ::open((mnt_ / path).c_str(), O_RDONLY);
      if (fd < 0) {
        mismatches[t] = -1;
        return;
      }
      std::mt19937_64 random(static_cast<std::uint64_t>(t) + 1);
      std::vector<std::uint8_t> buffer(200000);
      for (int i = 0; i < 200; ++i) {
        // Some reads start near or past the end.
        const std::uint64_t offset = random() % (whole.size() + 4096);
        const std::size_t length = 1 + random() % buffer.size();
        const ssize_t got = ::pread(fd, buffer.data(), length, static_cast<off_t>(offset));
        const std::size_t expected = offset >= whole.size() ? 0 : std::min<std::size_t>(length, whole.size() - offset);
        if (got != static_cast<ssize_t>(expected) ||
            !std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(expected),
                        whole.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(offset, whole.size())))) {
          ++mismatches[t];
        }
      }
      ::close(fd);
    });
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
  EXPECT_EQ(ReadFileBytes(mnt_ / path), whole);
}

// --partition N mounts one volume of a partitioned disk (a GPT primary, an MBR logical inside an extended
// partition) with the same tree, ids and bytes as the volume's own image mounted alone beside it.
TEST_F(MountTest, PartitionOfADiskShowsWhatTheVolumeAloneShows) {
  if (!HaveTool("sfdisk")) GTEST_SKIP() << "sfdisk (fdisk package) is missing";
  const fs::path fat = UnpackFixture("fat32", temp_.path());
  const fs::path ntfs = UnpackFixture("ntfs", temp_.path());
  const struct {
    const char* script;
    std::uint64_t ntfsStart;
    const char* partition;
    const fs::path& volume;
  } cases[] = {
      {"label: gpt\n2048,131072\n133120,131072\n", 133120, "1", fat},
      {"label: dos\n2048,131072,c\n,,5\n,131072,7\n", 135168, "5", ntfs},
  };
  const fs::path alone = temp_.path() / "alone";
  fs::create_directories(alone);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const fs::path disk = temp_.path() / "disk.img";
    fs::remove(disk);
    ASSERT_TRUE(MakeDiskImage(disk, 140 << 20, c.script, {{fat, 2048}, {ntfs, c.ntfsStart}}));
    VquMount partition(disk, mnt_, {"--partition", c.partition});
    ASSERT_TRUE(partition.Mounted()) << partition.Errors();
    VquMount volume(c.volume, alone);
    ASSERT_TRUE(volume.Mounted()) << volume.Errors();
    const std::map<std::string, bool> tree = ListTree(alone);
    EXPECT_EQ(ListTree(mnt_), tree);
    for (const auto& [path, folder] : tree) {
      SCOPED_TRACE(path);
      EXPECT_EQ(Xattr(mnt_ / path, "user.vqu.id"), Xattr(alone / path, "user.vqu.id"));
      if (!folder) {
        EXPECT_TRUE(ReadFileBytes(mnt_ / path) == ReadFileBytes(alone / path));
      }
    }
    EXPECT_EQ(partition.End(), 0) << partition.Errors();
    EXPECT_EQ(volume.End(), 0) << volume.Errors();
  }
}

// Every kind of change fails as on a read-only file system, and leaves the image as it was.
TEST_F(MountTest, RefusesEveryKindOfChange) {
  const fs::path image = UnpackFixture("fat32", temp_.path());
  const std::string before = Sha256Sum(image);
  {
    VquMount mount(image, mnt_);
    ASSERT_TRUE(mount.Mounted()) << mount.Errors();
    const std::string file = (mnt_ / "NOTES.TXT").string();
    const std::string deleted = (mnt_ / "Old Folder" / "Letter to Bob.txt").string();
    const std::string folder = (mnt_ / "Documents").string();
    const std::string fresh = (mnt_ / "new").string();
    const timespec times[2] = {{0, 0}, {0, 0}};
    const struct {
      const char* what;
      std::function<int()> change;
    } changes[] = {
        {"open for writing", [&] { return ::open(file.c_str(), O_WRONLY); }},
        {"open for reading and writing", [&] { return ::open(deleted.c_str(), O_RDWR); }},
        {"open with truncation", [&] { return ::open(file.c_str(), O_RDONLY | O_TRUNC); }},
        {"create", [&] { return ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644); }},
        {"mkdir", [&] { return ::mkdir(fresh.c_str(), 0755); }},
        {"mknod", [&] { return ::mknod(fresh.c_str(), S_IFIFO | 0644, 0); }},
        {"symlink", [&] { return ::symlink("NOTES.TXT", fresh.c_str()); }},
        {"link", [&] { return ::link(file.c_str(), fresh.c_str()); }},
        {"unlink", [&] { return ::unlink(deleted.c_str()); }},
        {"rmdir", [&] { return ::rmdir(folder.c_str()); }},
        {"rename", [&] { return ::rename(file.c_str(), fresh.c_str()); }},
        {"truncate", [&] { return ::truncate(file.c_str(), 0); }},
        {"chmod", [&] { return ::chmod(file.c_str(), 0666); }},
        {"chown", [&] { return ::chown(file.c_str(), 1, 1); }},
        {"utimensat", [&] { return ::utimensat(AT_FDCWD, file.c_str(), times, 0); }},
        {"setxattr", [&] { return ::setxattr(file.c_str(), "user.vqu.deleted", "1", 1, 0); }},
        {"removexattr", [&] { return ::removexattr(deleted.c_str(), "user.vqu.deleted"); }},
    };
    for (const auto& c : changes) {
      errno = 0;
      const int result = c.change();
      EXPECT_EQ(result, -1) << c.what;
      EXPECT_EQ(errno, EROFS) << c.what << ": " << std::strerror(errno);
      if (result >= 0 && std::string(c.what).starts_with("open")) ::close(result);
    }
    EXPECT_EQ(Xattr(deleted, "user.vqu.deleted"), "1");
    EXPECT_EQ(mount.End(), 0) << mount.Errors();
  }
  EXPECT_EQ(Sha256Sum(image), before);
}

// Names a file cannot have and names that clash: long names "a/b.txt" and "a_b.txt" (equal once the
// "/" is replaced), ".." and ".", and two deleted short names that differ only in their lost first
// letter. Each gets a distinct safe name, its own bytes, and the same name at the next mount.
TEST_F(MountTest, HostileAndClashingNamesGetDistinctStableNames) {
  FatImageBuilder fat(FS_FAT32);
  std::vector<DirEntry> entries;
  const auto addFile = [&](std::vector<DirEntry> longName, DirEntry shortEntry, std::uint32_t cluster) {
    entries.insert(entries.end(), longName.begin(), longName.end());
    entries.push_back(shortEntry);
    fat.Fill(fat.ClusterOffset(cluster), 100 + cluster, static_cast<std::uint8_t>('A' + cluster));
  };
  addFile(LongNameEntries(u"a/b.txt"), ShortEntry("A_B~1   TXT", ATTR_FILE, 10, 110), 10);
  fat.Chain({10});
  addFile(LongNameEntries(u"a_b.txt"), ShortEntry("A_B     TXT", ATTR_FILE, 11, 111), 11);
  fat.Chain({11});
  addFile(LongNameEntries(u".."), ShortEntry("DOTDOT~1   ", ATTR_FILE, 12, 112), 12);
  fat.Chain({12});
  addFile(LongNameEntries(u"."), ShortEntry("DOT~1      ", ATTR_FILE, 13, 113), 13);
  fat.Chain({13});
  addFile({}, Deleted(ShortEntry("AB      TXT", ATTR_FILE, 14, 114)), 14);
  addFile({}, Deleted(ShortEntry("BB      TXT", ATTR_FILE, 15, 115)), 15);
  fat.WriteEntries(fat.RootOffset(), entries);
  const fs::path image = fat.Save(temp_.path());

  // The deleted pair's shared name, as the scan shows it (the deleted mark read as a letter).
  std::string lostLetter;
  for (const auto& [path, item] : Scan(temp_.path(), image)) {
    if (item.deleted && path.ends_with("B.TXT")) lostLetter = path;
  }
  ASSERT_FALSE(lostLetter.empty());
  const std::string numbered = lostLetter.substr(0, lostLetter.size() - 4) + " (2).TXT";

  std::map<std::string, std::string> first;
  for (int round = 0; round < 2; ++round) {
    VquMount mount(image, mnt_);
    ASSERT_TRUE(mount.Mounted()) << mount.Errors();
    std::map<std::string, std::string> ids;
    for (const auto& entry : fs::directory_iterator(mnt_)) {
      const std::string name = entry.path().filename().string();
      if (name == "Lost") continue;
      SCOPED_TRACE(name);
      const std::optional<std::string> id = Xattr(entry.path(), "user.vqu.id");
      ASSERT_TRUE(id);
      ids[name] = *id;
      ASSERT_EQ(Cat(image, "--id " + *id, temp_.path() / "cat.out"), 0);
      EXPECT_EQ(RunCommand("cmp -s " + ShellQuoted((temp_.path() / "cat.out").string()) + " " +
                           ShellQuoted(entry.path().string())),
                0);
      EXPECT_EQ(fs::file_size(entry.path()), 100 + std::stoul(*id));
    }
    std::set<std::string> names;
    for (const auto& [name, id] : ids) names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"a_b.txt", "a_b (2).txt", "_..", "_.", lostLetter, numbered}));
    if (round == 0) {
      first = ids;
    } else {
      EXPECT_EQ(ids, first) << "the names changed from one mount to the next";
    }
    EXPECT_EQ(mount.End(), 0) << mount.Errors();
  }
}

// With --deleted only the deleted items and the folders above them are there, as `vqu scan --deleted`
// lists them; Ctrl+C unmounts and ends vqu without an error.
TEST_F(MountTest, DeletedOnlyAndInterrupted) {
  const fs::path image = UnpackFixture("ntfs", temp_.path());
  std::map<std::string, bool> expected;
  for (const auto& [path, item] : Scan(temp_.path(), image, "--deleted")) expected.emplace(path, item.folder);
  VquMount mount(image, mnt_, {"--deleted"});
  ASSERT_TRUE(mount.Mounted()) << mount.Errors();
  EXPECT_EQ(ListTree(mnt_), expected);
  EXPECT_EQ(mount.End(SIGINT), 0) << mount.Errors();
  EXPECT_FALSE(IsMountPoint(mnt_));
}

// Without --foreground vqu returns once the mount is there, and the mount lives on until unmounted.
TEST_F(MountTest, GoesToTheBackgroundOnceMounted) {
  const fs::path image = UnpackFixture("fat32", temp_.path());
  const VquRun run = RunVqu(temp_.path(), "mount " + ShellQuoted(image.string()) + " " + ShellQuoted(mnt_.string()));
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(IsMountPoint(mnt_));
  EXPECT_EQ(Cat(image, "NOTES.TXT", temp_.path() / "cat.out"), 0);
  EXPECT_EQ(RunCommand("cmp -s " + ShellQuoted((temp_.path() / "cat.out").string()) + " " +
                       ShellQuoted((mnt_ / "NOTES.TXT").string())),
            0);
  EXPECT_EQ(RunCommand("fusermount3 -u " + ShellQuoted(mnt_.string())), 0);
  EXPECT_FALSE(IsMountPoint(mnt_));
}

// What cannot be mounted is said on standard error before anything is mounted.
TEST_F(MountTest, RefusesWhatCannotBeMounted) {
  const fs::path image = UnpackFixture("fat32", temp_.path());
  const std::string file = (temp_.path() / "file").string();
  WriteFileBytes(file, std::vector<std::uint8_t>{1});
  const struct {
    std::string arguments;
    int status;
    const char* message;
  } cases[] = {
      {ShellQuoted(image.string()), 2, "no mount point given"},
      {ShellQuoted(image.string()) + " " + ShellQuoted(mnt_.string()) + " --lost 0 --partition 1", 2, "not both"},
      {ShellQuoted(image.string()) + " " + ShellQuoted(file), 1, "is not a folder"},
      {ShellQuoted((temp_.path() / "missing.img").string()) + " " + ShellQuoted(mnt_.string()), 1, "missing.img"},
  };
  for (const auto& c : cases) {
    const VquRun run = RunVqu(temp_.path(), "mount " + c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(IsMountPoint(mnt_));
  }
}

// A mount point inside the source itself (the image mounted read-only with ntfs-3g) is refused.
TEST_F(MountTest, RefusesAMountPointOnTheSource) {
  if (!HaveTool("ntfs-3g")) GTEST_SKIP() << "no ntfs-3g";
  const fs::path image = UnpackFixture("ntfs", temp_.path());
  const fs::path inner = temp_.path() / "inner";
  fs::create_directories(inner);
  if (RunCommand("ntfs-3g -o ro " + ShellQuoted(image.string()) + " " + ShellQuoted(inner.string()) + " 2>/dev/null") !=
      0) {
    GTEST_SKIP() << "cannot mount the image with ntfs-3g";
  }
  const VquRun run =
      RunVqu(temp_.path(), "mount " + ShellQuoted(image.string()) + " " + ShellQuoted((inner / "Documents").string()));
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("lies on the medium being recovered from"), std::string::npos) << run.err;
  EXPECT_FALSE(IsMountPoint(inner / "Documents"));
  RunCommand("umount " + ShellQuoted(inner.string()));
}

}  // namespace

}  // namespace vqu
