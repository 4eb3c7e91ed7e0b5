// What a careful user meets when things go wrong, end to end: each row is a fault and what must follow
// from it (exit status, the summary, the report's lines, which files exist with which bytes, and the
// source image's SHA-256 unchanged). Nothing is ever called saved that is not, no half file is left under
// a real name, and the source is never written.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/content_io.h"
#include "engine/node.h"
#include "engine/run_flag.h"
#include "engine/volume.h"
#include "output/item_outcome.h"
#include "output/job_settings.h"
#include "output/save_job.h"
#include "output/selection.h"
#include "platform/error_codes.h"
#include "platform/saturating.h"
#include "platform/source.h"
#include "platform/utf.h"
#include "support/images.h"
#include "support/recorders.h"
#include "support/save_support.h"
#include "support/test_session.h"
#include "support/tree_builder.h"
#include "support/vqu_run.h"

namespace vqu {

namespace fs = std::filesystem;

namespace {

// Runs vqu with `arguments` (already quoted) and a shell redirection `tail` for its output.
VquRun Vqu(const TempDir& temp, const std::string& arguments, const std::string& tail = "") {
  return RunVqu(temp.path(), arguments, tail);
}

// The report's lines, each a JSON object read back with python3 into "path\toutcome\tsize\twritten\terrors".
std::vector<std::string> ReportLines(const fs::path& report) {
  const std::string script =
      "import json,sys\n"
      "for line in open(sys.argv[1]):\n"
      "  o=json.loads(line)\n"
      "  print(\"%s\\t%s\\t%d\\t%d\\t%s\"%(o[\"path\"],o[\"outcome\"],o[\"size\"],o[\"bytes_written\"],"
      "\",\".join(r[\"error\"] for r in o[\"unread\"])))\n";
  const std::string out = CaptureCommand("python3 -c " + ShellQuoted(script) + " " + ShellQuoted(report.string()));
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    lines.push_back(out.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

std::set<std::string> ManifestSums(const std::string& name) {
  std::set<std::string> sums;
  for (const ManifestItem& item : LoadManifest(name)) sums.insert(item.sha256);
  return sums;
}

// Every regular file below `dir`.
std::vector<fs::path> FilesBelow(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(dir, error)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  return files;
}

bool HasTemporary(const fs::path& dir) {
  for (const fs::path& file : FilesBelow(dir)) {
    if (file.filename().string().starts_with(".vqu-")) return true;
  }
  return false;
}

// The rows driven through `vqu` on the fat16 fixture: the fault is made in `prepare`, which returns the
// command's arguments and output redirection.
struct CommandRow {
  const char* fault;
  std::function<std::pair<std::string, std::string>(const TempDir&, const fs::path& image)> prepare;
  int status;
  const char* stderrHas;  // what the message must say
};

class FaultTable : public testing::TestWithParam<CommandRow> {};

TEST_P(FaultTable, EndsAsExpected) {
  const CommandRow& row = GetParam();
  TempDir temp;
  const fs::path image = UnpackFixture("fat16", temp.path());
  const std::string before = FileSha256(image);
  const auto [arguments, tail] = row.prepare(temp, image);
  const VquRun run = Vqu(temp, arguments, tail);
  EXPECT_EQ(run.status, row.status) << row.fault << "\n" << run.err;
  EXPECT_NE(run.err.find(row.stderrHas), std::string::npos) << row.fault << "\n" << run.err;
  EXPECT_EQ(FileSha256(image), before) << row.fault;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, FaultTable,
    testing::Values(CommandRow{"a FIFO as the source: refused at once, never waited on",
                               [](const TempDir& temp, const fs::path&) {
                                 const fs::path fifo = temp.path() / "fifo";
                                 EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
                                 return std::pair{"info " + ShellQuoted(fifo.string()), std::string()};
                               },
                               1, "is not a device or disk image"},
                    CommandRow{"a character device as the source",
                               [](const TempDir&, const fs::path&) {
                                 return std::pair{std::string("info /dev/null"), std::string()};
                               },
                               1, "is not a device or disk image"},
                    CommandRow{"a folder as the source says it is a folder",
                               [](const TempDir& temp, const fs::path&) {
                                 return std::pair{"scan " + ShellQuoted(temp.path().string()), std::string()};
                               },
                               1, "is a folder"},
                    CommandRow{"standard output on a full disk",
                               [](const TempDir&, const fs::path& image) {
                                 return std::pair{"scan " + ShellQuoted(image.string()), std::string(">/dev/full")};
                               },
                               1, "cannot write the output: No space left on device"},
                    CommandRow{"standard output into a closed pipe",
                               [](const TempDir&, const fs::path& image) {
                                 return std::pair{"scan " + ShellQuoted(image.string()), std::string("| true")};
                               },
                               0, ""},
                    CommandRow{"an --exclude value that can never match",
                               [](const TempDir& temp, const fs::path& image) {
                                 return std::pair{"recover " + ShellQuoted(image.string()) + " --to " +
                                                      ShellQuoted((temp.path() / "out").string()) +
                                                      " --exclude 'txt,*'",
                                                  std::string()};
                               },
                               2, "--exclude 'txt,*' can never match"},
                    CommandRow{"a usage error names the bad value",
                               [](const TempDir& temp, const fs::path& image) {
                                 return std::pair{"recover " + ShellQuoted(image.string()) + " --to " +
                                                      ShellQuoted((temp.path() / "out").string()) +
                                                      " --on-clash sometimes",
                                                  std::string()};
                               },
                               2, "--on-clash 'sometimes'"}),
    [](const testing::TestParamInfo<CommandRow>& info) { return "Row" + std::to_string(info.index); });

// The pipe row above checks only that the source is untouched; what matters is how vqu ends, which a
// shell pipeline hides: run it with its output into a pipe whose reader is gone.
TEST(FaultTableRows, ClosedPipeEndsWithOneAndAMessage) {
  TempDir temp;
  const fs::path image = UnpackFixture("fat16", temp.path());
  // A pipe whose reading end is closed before vqu starts: every write fails with EPIPE.
  const std::string script =
      "import os,subprocess,sys\n"
      "r,w=os.pipe()\n"
      "os.close(r)\n"
      "p=subprocess.run(sys.argv[1:],stdout=w,stderr=subprocess.PIPE)\n"
      "print(\"status\",p.returncode)\n"
      "print(p.stderr.decode())\n";
  const std::string out = CaptureCommand("python3 -c " + ShellQuoted(script) + " " + ShellQuoted(VQU_BINARY) +
                                         " scan " + ShellQuoted(image.string()));
  EXPECT_NE(out.find("status 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("cannot write the output: Broken pipe"), std::string::npos) << out;
}

// An image cut inside its files: what lies past the cut is written as zeros, reported with its range,
// and the command says the recovery was not whole.
TEST(FaultTableRows, ImageCutInsideAFile) {
  TempDir temp;
  const fs::path image = UnpackFixture("fat16", temp.path());
  // Where the middle of the largest file lies: found by its bytes, as recovered from the whole image.
  const fs::path intact = temp.path() / "intact";
  ASSERT_EQ(Vqu(temp, "recover " + ShellQuoted(image.string()) + " --to " + ShellQuoted(intact.string())).status, 0);
  const std::vector<std::uint8_t> large = ReadFileBytes(intact / "Fragmented File.bin");
  ASSERT_GT(large.size(), 30000u);
  const std::vector<std::uint8_t> bytes = ReadFileBytes(image);
  const auto middle = large.begin() + 20480;
  const auto at = std::search(bytes.begin(), bytes.end(), middle, middle + 512);
  ASSERT_NE(at, bytes.end());
  fs::resize_file(image, static_cast<std::uint64_t>(at - bytes.begin()) / 512 * 512);
  const std::string before = FileSha256(image);
  const fs::path out = temp.path() / "out";
  const fs::path report = temp.path() / "report.jsonl";
  const VquRun run = Vqu(temp, "recover " + ShellQuoted(image.string()) + " --to " + ShellQuoted(out.string()) +
                                   " --report " + ShellQuoted(report.string()));
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("Not written whole:"), std::string::npos) << run.out;
  const std::set<std::string> sums = ManifestSums("fat16");
  int partial = 0;
  int whole = 0;
  for (const std::string& line : ReportLines(report)) {
    const std::vector<std::string> f = Fields(line);
    ASSERT_EQ(f.size(), 5u) << line;
    if (f[1] == "partial") {
      ++partial;
      // Full size, every byte accounted for, the unread part named.
      EXPECT_EQ(f[2], f[3]) << line;
      EXPECT_NE(f[4].find("past the end of the medium"), std::string::npos) << line;
      EXPECT_EQ(std::to_string(fs::file_size(out / f[0])), f[2]) << line;
    } else if (f[1] == "whole" && fs::is_regular_file(out / f[0])) {
      ++whole;
      EXPECT_TRUE(sums.contains(FileSha256(out / f[0]))) << line;
    }
  }
  EXPECT_GT(partial, 0) << run.out;
  EXPECT_GT(whole, 0) << run.out;
  EXPECT_NE(run.out.find("Partial: " + std::to_string(partial) + " item(s)"), std::string::npos) << run.out;
  EXPECT_EQ(FileSha256(image), before);
}

// A destination that fills up in the middle: the job ends naming the file, every file present is whole,
// no temporary is left, and every marked file has a report line.
TEST(FaultTableRows, SmallDestinationFillsUp) {
  TempDir temp;
  const fs::path image = UnpackFixture("fat16", temp.path());
  const std::string before = FileSha256(image);
  const fs::path out = temp.path() / "small";
  // More free room than the selection's bytes, less than the pages its files take.
  ScratchMount mount(out, "size=16k");
  if (!mount.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const fs::path report = temp.path() / "report.jsonl";
  const VquRun run = Vqu(temp, "recover " + ShellQuoted(image.string()) + " --to " + ShellQuoted(out.string()) +
                                   " --match 'SPACER*' --match 'HOLE*' --report " + ShellQuoted(report.string()));
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("No space left on device\n" + out.string() + "/"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("The save was ended by an error."), std::string::npos) << run.out;
  const std::set<std::string> sums = ManifestSums("fat16");
  for (const fs::path& file : FilesBelow(out)) EXPECT_TRUE(sums.contains(FileSha256(file))) << file;
  EXPECT_FALSE(HasTemporary(out));
  std::map<std::string, int> outcomes;
  for (const std::string& line : ReportLines(report)) ++outcomes[Fields(line)[1]];
  EXPECT_EQ(outcomes["failed"], 1) << run.out;
  EXPECT_EQ(static_cast<std::size_t>(outcomes["whole"]), FilesBelow(out).size()) << run.out;
  EXPECT_GT(outcomes["skipped"], 0) << run.out;
  EXPECT_EQ(FileSha256(image), before);
}

// The source image mounted through ntfs-3g (FUSE: no loop device, only the mount's source names the
// image) as the destination: refused before anything is written; the image is unchanged.
TEST(FaultTableRows, SourceImageMountedThroughFuseIsRefused) {
  if (!HaveTool("ntfs-3g") || access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "ntfs-3g and /dev/fuse needed";
  TempDir temp;
  const fs::path image = UnpackFixture("ntfs", temp.path());
  const fs::path mount = temp.path() / "mnt";
  fs::create_directory(mount);
  if (RunCommand("ntfs-3g " + ShellQuoted(image.string()) + " " + ShellQuoted(mount.string()) + " 2>/dev/null") != 0) {
    GTEST_SKIP() << "cannot mount with ntfs-3g here";
  }
  const std::string before = FileSha256(image);
  const VquRun save =
      Vqu(temp, "recover " + ShellQuoted(image.string()) + " --to " + ShellQuoted((mount / "found").string()));
  const VquRun burn = Vqu(temp, "recover " + ShellQuoted(image.string()) + " --burn " +
                                    ShellQuoted("stdio:" + (mount / "disc.iso").string()) + " --cache /tmp");
  const VquRun report =
      Vqu(temp, "recover " + ShellQuoted(image.string()) + " --to " + ShellQuoted((temp.path() / "ok").string()) +
                    " --report " + ShellQuoted((mount / "report.jsonl").string()));
  RunCommand("fusermount -u " + ShellQuoted(mount.string()) + " || umount " + ShellQuoted(mount.string()));
  EXPECT_EQ(save.status, 1) << save.err;
  EXPECT_NE(save.err.find("lies on the medium being recovered from"), std::string::npos) << save.err;
  EXPECT_EQ(burn.status, 1) << burn.err;
  EXPECT_NE(burn.err.find("lies on the medium being recovered from"), std::string::npos) << burn.err;
  EXPECT_EQ(report.status, 1) << report.err;
  EXPECT_NE(report.err.find("lies on the medium being recovered from"), std::string::npos) << report.err;
  EXPECT_EQ(FileSha256(image), before);
}

// The in-process rows: a bad sector and a stop in the middle of a large file, over a volume whose
// content is known, saved by the real job.
class FaultTableJob : public SaveTestBase {};

std::atomic<std::uint64_t> g_faultOffset{0};
std::atomic<bool> g_stopInstead{false};

std::uint32_t FailOrStopAt(std::uint64_t byteOffset, std::size_t length) {
  const std::uint64_t at = g_faultOffset.load();
  if (at < byteOffset || at >= byteOffset + length) return 0;
  if (g_stopInstead.load()) {
    TestSession().job.runFlag = 0;
    return 0;
  }
  return ErrorCodeFromErrno(EIO);
}

class RecordingSink final : public OutcomeSink {
 public:
  void Record(const ItemOutcome& outcome) override { lines.push_back(outcome); }
  std::vector<ItemOutcome> lines;
};

TEST_F(FaultTableJob, BadSectorIsZerosReportedWithItsRange) {
  OpenVolume();
  const auto bytes = PatternBytes(64 * 1024, 21);
  NODE* file = AddContentFile(volume, TestSession().tree.root, u"bad.bin", bytes);
  const auto other = PatternBytes(3000, 22);
  AddContentFile(volume, TestSession().tree.root, u"good.bin", other);
  MarkAllFound(selection);
  // The sector 8 KiB into the file.
  g_faultOffset = FatClusterSector(TestSession().volume, file->id) * TestSession().volume.bytesPerSector + 8192;
  g_stopInstead = false;
  SetReadFaultInjector(FailOrStopAt);
  RecordingSink sink;
  job.outcomes.sink = &sink;
  EXPECT_EQ(Save(), 1);
  job.outcomes.sink = nullptr;
  SetReadFaultInjector(nullptr);

  auto expected = bytes;
  std::fill(expected.begin() + 8192, expected.begin() + 8192 + 512, 0);
  EXPECT_EQ(ReadFileBytes(dest / "bad.bin"), expected);
  EXPECT_EQ(ReadFileBytes(dest / "good.bin"), other);
  ASSERT_EQ(sink.lines.size(), 2u);
  EXPECT_EQ(sink.lines[0].result, ItemResult::Partial);
  EXPECT_EQ(sink.lines[0].unread, (std::vector<UnreadRange>{{8192, 512, EIO}}));
  EXPECT_EQ(sink.lines[0].bytesWritten, bytes.size());
  EXPECT_EQ(sink.lines[1].result, ItemResult::Whole);
  EXPECT_FALSE(job.outcomes.AllWhole());
  EXPECT_EQ(job.outcomes.partial, 1u);
}

TEST_F(FaultTableJob, StopInTheMiddleOfALargeFileLeavesNoHalfFile) {
  OpenVolume();
  const auto bytes = PatternBytes(3 * 1024 * 1024, 23);
  NODE* file = AddContentFile(volume, TestSession().tree.root, u"large.bin", bytes);
  AddContentFile(volume, TestSession().tree.root, u"after.bin", PatternBytes(100, 24));
  MarkAllFound(selection);
  // In the second of the copy's 1 MiB reads: the first MiB is written by then.
  g_faultOffset =
      FatClusterSector(TestSession().volume, file->id) * TestSession().volume.bytesPerSector + 3 * 512 * 1024;
  g_stopInstead = true;
  SetReadFaultInjector(FailOrStopAt);
  EXPECT_EQ(Save(), 0);
  SetReadFaultInjector(nullptr);

  EXPECT_EQ(ListTree(dest), std::vector<std::string>{});
  EXPECT_EQ(job.outcomes.skipped, 2u);
  ASSERT_EQ(job.outcomes.problems.size(), 2u);
  EXPECT_EQ(job.outcomes.problems[0].path, "large.bin");
  EXPECT_EQ(job.outcomes.problems[0].reason, "the job was stopped");
}

// Two sparse files that claim 2^63 bytes each: the selection's total saturates instead of wrapping to
// 0, so no room check can pass it.
TEST_F(FaultTableJob, TwoHugeSparseFilesAreNeverSummedToNothing) {
  OpenVolume();
  AddFile(TestSession().tree.root, u"sparse1.bin", std::uint64_t{1} << 63);
  AddFile(TestSession().tree.root, u"sparse2.bin", std::uint64_t{1} << 63);
  MarkAllFound(selection);
  EXPECT_EQ(selection.selectedBytes, UINT64_MAX);
  EXPECT_EQ(SaturatingMultiply(std::uint64_t{1} << 62, 2048), UINT64_MAX);
  EXPECT_EQ(SaturatingAdd(UINT64_MAX - 1, 1), UINT64_MAX);
}

}  // namespace

}  // namespace vqu
