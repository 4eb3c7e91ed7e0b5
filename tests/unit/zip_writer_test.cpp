// The ZIP writer on real files, checked with real readers: unzip -t, zipinfo and python3's zipfile.

#include "output/zip_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>

#include "support/save_support.h"

namespace vqu {

namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

// Opens a folder for ZipWriter::Create.
class Folder {
 public:
  // O_DIRECTORY makes open refuse anything but a folder, so a wrong path gives fd_ -1 rather than
  // a descriptor of some file.
  explicit Folder(const fs::path& path) : fd_(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  // The tests declare the Folder before the writer, so the writer is destroyed while this
  // descriptor is still open.
  ~Folder() { close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// A source file with the given times (seconds since 1970, UTC).
fs::path MakeSource(const fs::path& path, const std::vector<std::uint8_t>& bytes, std::int64_t modified,
                    std::int64_t accessed) {
  // The bytes go in first: writing after utimensat would move the modification time to now.
  WriteFileBytes(path, bytes);
  // utimensat expects the access time first and the modification time second, the reverse of this
  // function's parameters.
  const timespec times[2] = {{static_cast<time_t>(accessed), 0}, {static_cast<time_t>(modified), 0}};
  EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  return path;
}

// The creation time comes in as an argument because utimensat can set only the other two. The
// descriptor stays the caller's: it is closed here once AddFile has returned.
int AddSource(ZipWriter& zip, std::string_view entry, const fs::path& source, std::optional<std::int64_t> created) {
  const int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << source;
  const int result = zip.AddFile(entry, fd, created);
  close(fd);
  return result;
}

// The DOS time in a ZIP entry is local time in steps of two seconds, so odd seconds round down: 37
// becomes 36, and 7 becomes "06" with the zero added by hand.
std::string LocalDosTime(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:", &local);
  return text + std::string(local.tm_sec / 2 * 2 < 10 ? "0" : "") + std::to_string(local.tm_sec / 2 * 2);
}

// One 15-byte line repeated, which deflates very well. The modulo 15 also leaves out the literal's
// closing NUL.
std::vector<std::uint8_t> TextBytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>("recovered text\n"[i % 15]);
  return bytes;
}

TEST(ZipWriter, StoredSuffixesInAnyCase) {
  for (const char* name : {"photo.zip", "Photo.GZ", "a/b.tgz", "x.Z", "x.z", "old.ARJ", "t.lzh", "t.zoo", "t.arc"}) {
    EXPECT_TRUE(IsStoredEntryName(name)) << name;
  }
  // What must not match: a bare "zip" or "gz" without a dot, a longer suffix, a suffix that is not
  // the last one, and a suffix on a parent folder.
  for (const char* name : {"notes.txt", "zip", "archive.zipx", "a.gz.txt", "gz", "x.7z", "folder.zip/inner.txt"}) {
    EXPECT_FALSE(IsStoredEntryName(name)) << name;
  }
}

TEST(ZipWriter, EntryNamesCannotClimbOutOrChangeSeparators) {
  // A part that is empty, "." or ".." gets an underscore in front. A backslash becomes an
  // underscore, so "a\..\b" stays one part and its dots need no further change.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"docs/a.txt", "docs/a.txt"}, {"../x", "_../x"},        {"a/./b", "a/_./b"}, {"/abs", "_/abs"}, {"a//b", "a/_/b"},
      {"a\\..\\b", "a_.._b"},       {"_../safe", "_../safe"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeEntryName(c.in), c.out) << c.in;
  // The length 8 is given because a plain literal would end at the NUL and test only "nul".
  EXPECT_EQ(SafeEntryName(std::string("nul\0name", 8)), "nul_name");
}

TEST(ZipWriter, ArchivePassesRealReadersWithMethodsTimesAndNames) {
  TempDir temp;
  const std::int64_t modified = 1614816000;  // 2021-03-04 00:00:00 UTC
  const std::int64_t accessed = 1614902400;  // a day later
  const std::int64_t created = 1577836800;   // 2020-01-01
  const auto text = TextBytes(100000);
  const auto noise = PatternBytes(20000, 1);
  // One source per entry: reading a file moves its access time.
  int sources = 0;
  const auto source = [&](const std::vector<std::uint8_t>& bytes) {
    return MakeSource(temp.path() / ("source" + std::to_string(++sources)), bytes, modified, accessed);
  };
  {
    // The block ends the lives of the writer and the folder before the readers open the archive.
    Folder folder(temp.path());
    auto zip = ZipWriter::Create(folder.fd(), "VQU.zip");
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(AddSource(*zip, "notes.txt", source(text), created), 0);
    EXPECT_EQ(AddSource(*zip, "photo.zip", source(noise), created), 0);
    // No creation time for this entry, which is what selects the shorter "3:" time stamps below.
    EXPECT_EQ(AddSource(*zip, "Photo.GZ", source(noise), std::nullopt), 0);
    zip->AddFolder("docs");
    EXPECT_EQ(AddSource(*zip, "docs/Grüße.txt", source(text), created), 0);
    EXPECT_EQ(AddSource(*zip, "docs/empty.txt", source({}), created), 0);
    EXPECT_EQ(zip->Close(), 0);
    EXPECT_EQ(zip->WriteError(), 0);
  }
  const fs::path archive = temp.path() / "VQU.zip";
  EXPECT_TRUE(UnzipTestPasses(archive));

  const auto entries = InspectZip(archive);
  // Fatal on purpose: the loop below indexes expected by the same position, so a different count
  // would run past its six rows.
  ASSERT_EQ(entries.size(), 6u);
  // The number before the colon is a set of bits: 1 modified, 2 accessed, 4 created, so 7 with a
  // creation time and 3 without. The central record repeats the bits but holds only the
  // modification time.
  const std::string localTimes =
      "7:" + std::to_string(modified) + "," + std::to_string(accessed) + "," + std::to_string(created);
  const std::string centralTimes = "7:" + std::to_string(modified);
  // Rows stand in the order of the Add calls. Method 8 is deflate and 0 is stored; a null bytes
  // pointer skips the hash check. The empty text file is still expected as method 8.
  const struct {
    const char* name;
    int method;
    bool utf8;
    const std::vector<std::uint8_t>* bytes;
    bool created;
  } expected[] = {
      {"notes.txt", 8, false, &text, true},     {"photo.zip", 0, false, &noise, true},
      {"Photo.GZ", 0, false, &noise, false},    {"docs/", 0, false, nullptr, false},
      {"docs/Grüße.txt", 8, true, &text, true}, {"docs/empty.txt", 8, false, nullptr, true},
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipEntryInfo& entry = entries[i];
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(entry.name, expected[i].name);
    EXPECT_EQ(entry.method, expected[i].method);
    EXPECT_EQ(entry.utf8Flag, expected[i].utf8);
    if (expected[i].bytes != nullptr) {
      EXPECT_EQ(entry.sha256, Sha256Hex(*expected[i].bytes));
    }
    if (i == 3) continue;  // the folder entry is dated when it is added
    EXPECT_EQ(entry.dateTime, LocalDosTime(modified));
    EXPECT_EQ(entry.localTimestamp,
              expected[i].created ? localTimes : "3:" + std::to_string(modified) + "," + std::to_string(accessed));
    EXPECT_EQ(entry.centralTimestamp, expected[i].created ? centralTimes : "3:" + std::to_string(modified));
  }

  // zipinfo agrees: deflated at a high level ("defX"), stored, and the folder is a folder.
  const std::string listing = CaptureCommand("zipinfo '" + archive.string() + "'");
  // Finds the row that ends in the name and cuts it out. On the first row rfind gives npos, and
  // npos + 1 wraps to 0, the start. A missing name gives an empty string, so the checks below fail
  // and print the listing.
  const auto line = [&](std::string_view name) {
    const std::size_t end = listing.find(std::string(name) + "\n");
    return end == std::string::npos ? std::string()
                                    : listing.substr(listing.rfind('\n', end) + 1, end - listing.rfind('\n', end) - 1);
  };
  EXPECT_NE(line("notes.txt").find(" defX "), std::string::npos) << listing;
  EXPECT_NE(line("photo.zip").find(" stor "), std::string::npos) << listing;
  EXPECT_NE(line("Photo.GZ").find(" stor "), std::string::npos) << listing;
  EXPECT_EQ(line("docs/").rfind("drwxr-xr-x", 0), 0u) << listing;
}

TEST(ZipWriter, AnEmptyArchiveIsAValidArchive) {
  TempDir temp;
  {
    // There is no Close call here: the end of the block destroys the writer before the archive is
    // read.
    Folder folder(temp.path());
    auto zip = ZipWriter::Create(folder.fd(), "VQU.zip");
    ASSERT_NE(zip, nullptr);
  }
  EXPECT_TRUE(InspectZip(temp.path() / "VQU.zip").empty());
}

// The archive gets its name only when closed, and never over anything that holds the name: a link, a
// file or a folder stays as it was, and the close says why the archive is not there.
TEST(ZipWriter, AnArchiveNeverReplacesWhatHoldsItsName) {
  TempDir temp;
  // The link leads to a real file with known bytes, so a write through the link would show up
  // there.
  const fs::path target = temp.path() / "elsewhere";
  WriteFileBytes(target, PatternBytes(10, 2));
  fs::create_symlink(target, temp.path() / "VQU.zip");
  WriteFileBytes(temp.path() / "VQU.part1.zip", PatternBytes(10, 3));
  fs::create_directories(temp.path() / "VQU.part2.zip");
  const fs::path source = MakeSource(temp.path() / "s", TextBytes(100), 1614816000, 1614816000);
  Folder folder(temp.path());
  // Create succeeds even though the name is taken; the clash is reported by Close.
  for (const char* name : {"VQU.zip", "VQU.part1.zip", "VQU.part2.zip"}) {
    auto zip = ZipWriter::Create(folder.fd(), name);
    ASSERT_NE(zip, nullptr) << name;
    EXPECT_EQ(AddSource(*zip, "s.txt", source, std::nullopt), 0);
    EXPECT_NE(zip->Close(), 0) << name;
    EXPECT_EQ(zip->WriteError(), EEXIST) << name;
  }
  EXPECT_EQ(ReadFileBytes(target), PatternBytes(10, 2));
  EXPECT_TRUE(fs::is_symlink(temp.path() / "VQU.zip"));
  EXPECT_EQ(ReadFileBytes(temp.path() / "VQU.part1.zip"), PatternBytes(10, 3));
  EXPECT_TRUE(fs::is_directory(temp.path() / "VQU.part2.zip"));
}

TEST(ZipWriter, AFullDiskIsAWriteErrorOfTheArchive) {
  TempDir temp;
  const fs::path small = temp.path() / "small";
  // The source has 2 << 20 bytes, twice the size of this mount, and its entry name ends in .gz, so
  // it is stored and cannot shrink to fit.
  ScratchMount mount(small, "size=1m");
  if (!mount.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const fs::path source = MakeSource(temp.path() / "noise", PatternBytes(2 << 20, 4), 1614816000, 1614816000);
  // Opened after mounting, because a descriptor taken earlier would refer to the folder underneath
  // the mount.
  Folder folder(small);
  auto zip = ZipWriter::Create(folder.fd(), "VQU.zip");
  ASSERT_NE(zip, nullptr);
  EXPECT_NE(AddSource(*zip, "noise.gz", source, std::nullopt), 0);
  EXPECT_EQ(zip->WriteError(), ENOSPC);
  EXPECT_NE(zip->Close(), 0);
}

}  // namespace

}  // namespace vqu
