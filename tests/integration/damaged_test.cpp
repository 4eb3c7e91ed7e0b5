// The damaged-disk corpus: tools/make-damaged.sh turns each fixture into images with zeroed and
// overwritten sectors, crossed and looping FATs, scrambled directory entries, torn MFT records, run
// lists and attribute lists pointing past the volume or at the MFT itself, and parent cycles. Each image
// is scanned by `vqu scan --json`, a few of its files are written by `vqu cat`, and every file it holds
// is copied and previewed by the engine, each in a child process. A child must end on its own with
// exit code 0 (1 for an image that is not recognised at all), print no sanitizer report, and stay
// within a memory bound that follows the image's size.
//
// Memory bound on a child's peak resident set: 64 MiB + 4 x the image's size (a found item costs
// about 128 bytes for each 32-byte entry or 1 KiB record it comes from, and no read buffer reaches
// 64 MiB); under AddressSanitizer, whose shadow and allocator add to every byte, 128 MiB + 8 x. The
// peak is GNU time's (without it only exits and reports are checked). Time is not measured: a child
// still running after the hang guard (10 minutes) is killed and fails.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/content.h"
#include "engine/node.h"
#include "engine/run_flag.h"
#include "engine/tree_walk.h"
#include "engine/volume.h"
#include "support/images.h"
#include "support/test_session.h"

namespace vqu {

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

constexpr std::uint64_t MiB = 1024 * 1024;
const std::uint64_t kMemoryBase = kAddressSanitizer ? 128 * MiB : 64 * MiB;
const std::uint64_t kMemoryPerImageByte = kAddressSanitizer ? 8 : 4;
constexpr auto kHangGuard = std::chrono::minutes(10);
// Files of each image written by `vqu cat` (each cat scans the image again).
constexpr std::size_t kCatsPerImage = 3;
// The environment variable that turns the child test below into the copier of one image.
constexpr const char* kChildImage = "VQU_DAMAGED_IMAGE";

struct ChildResult {
  bool finished = false;  // false: killed by the hang guard
  bool exited = false;    // false: ended by a signal
  int exitCode = -1;
  int signal = 0;
  std::optional<std::uint64_t> peakBytes;  // none where GNU time is not installed
  std::string out;
  std::string err;
};

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// GNU time measures a command's peak resident set from a process of its own. wait4 on a child of this
// process would not do: a forked child starts with this process's resident pages, and the kernel keeps
// that figure as the child's peak across its exec.
constexpr const char* kTimeTool = "/usr/bin/time";

// Runs `argv` with `environment` added, standard output and error to files, and waits for it (or kills
// its process group at the hang guard).
ChildResult RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                     const fs::path& dir) {
  const fs::path outPath = dir / "child.out";
  const fs::path errPath = dir / "child.err";
  const fs::path measurePath = dir / "child.time";
  const bool measured = access(kTimeTool, X_OK) == 0;
  std::vector<std::string> command;
  if (measured) command = {kTimeTool, "-f", "%x %M", "-o", measurePath.string()};
  command.insert(command.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (const std::string& arg : command) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) _exit(127);
    for (const std::string& variable : environment) putenv(const_cast<char*>(variable.c_str()));
    execv(args[0], args.data());
    _exit(127);
  }
  ChildResult result;
  if (pid < 0) return result;
  const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  int status = 0;
  while (true) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      result.finished = true;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  result.out = ReadText(outPath);
  result.err = ReadText(errPath);
  result.exited = WIFEXITED(status);
  result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  if (measured) {
    // "Command terminated by signal N" or "Command exited with ..." lines, then "<exit> <peak KB>".
    const std::string report = ReadText(measurePath);
    static const std::string kSignal = "terminated by signal ";
    if (const std::size_t at = report.find(kSignal); at != std::string::npos) {
      result.exited = false;
      result.signal = std::stoi(report.substr(at + kSignal.size()));
    }
    const std::size_t lastLine = report.find_last_of('\n', report.size() >= 2 ? report.size() - 2 : 0);
    std::istringstream figures(report.substr(lastLine == std::string::npos ? 0 : lastLine + 1));
    int exitCode = -1;
    std::uint64_t kilobytes = 0;
    if (figures >> exitCode >> kilobytes) result.peakBytes = kilobytes * 1024;
  }
  return result;
}

// The sanitizers' runtime options for a child, with a small quarantine so that freed memory kept for
// use-after-free checks does not count as the child's own.
std::vector<std::string> ChildEnvironment(const std::string& extra = {}) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> environment = {std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                                          ":quarantine_size_mb=16"};
  if (!extra.empty()) environment.push_back(extra);
  return environment;
}

bool HasSanitizerReport(const std::string& text) {
  return text.find("Sanitizer") != std::string::npos || text.find("runtime error:") != std::string::npos;
}

// Checks that hold for every child run on `image`.
void ExpectBounded(const ChildResult& child, const fs::path& image, const std::string& what) {
  SCOPED_TRACE(what + " on " + image.filename().string());
  ASSERT_TRUE(child.finished) << "still running after the hang guard";
  EXPECT_TRUE(child.exited) << "ended by signal " << child.signal << "\n" << child.err;
  EXPECT_FALSE(HasSanitizerReport(child.err)) << child.err;
  const std::uint64_t bound = kMemoryBase + kMemoryPerImageByte * fs::file_size(image);
  if (child.peakBytes) {
    EXPECT_LE(*child.peakBytes, bound) << "peak resident set " << *child.peakBytes / MiB << " MiB, bound "
                                       << bound / MiB << " MiB";
  }
  std::printf("%-48s %-6s exit %d, peak %s\n", image.filename().c_str(), what.c_str(), child.exitCode,
              child.peakBytes ? (std::to_string(*child.peakBytes / MiB) + " MiB").c_str() : "not measured");
}

// Ids of the files a `vqu scan --json` listing names, in listing order.
std::vector<std::uint32_t> FileIds(const std::string& listing) {
  std::vector<std::uint32_t> ids;
  std::istringstream lines(listing);
  std::string line;
  const std::string idKey = "\"id\": ";
  while (std::getline(lines, line)) {
    const std::size_t id = line.find(idKey);
    if (id == std::string::npos || line.find("\"folder\": false") == std::string::npos) continue;
    ids.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(id + idKey.size()))));
  }
  return ids;
}

std::string SelfPath() { return fs::read_symlink("/proc/self/exe").string(); }

class DamagedImages : public testing::TestWithParam<const char*> {};

TEST_P(DamagedImages, ScanCatAndCopyEndWithinBounds) {
  TempDir dir;
  const fs::path images = dir.path() / "images";
  ASSERT_EQ(RunCommand(std::string(VQU_SOURCE_DIR) + "/tools/make-damaged.sh " + images.string() + " " + GetParam() +
                       " >/dev/null"),
            0);
  std::vector<fs::path> paths;
  for (const fs::directory_entry& entry : fs::directory_iterator(images)) paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  ASSERT_GE(paths.size(), 6U);

  std::size_t recognised = 0;
  for (const fs::path& image : paths) {
    const ChildResult scan = RunChild({VQU_BINARY, "scan", "--json", image.string()}, ChildEnvironment(), dir.path());
    ExpectBounded(scan, image, "scan");
    const int code = scan.exitCode;
    EXPECT_TRUE(code == 0 || code == 1) << image << ": exit " << code << "\n" << scan.err;
    if (code == 1) {
      // Only a volume that cannot be recognised ends a scan with 1.
      EXPECT_NE(scan.err.find("Failed to open drive"), std::string::npos) << image << "\n" << scan.err;
      continue;
    }
    ++recognised;

    const std::vector<std::uint32_t> ids = FileIds(scan.out);
    for (std::size_t i = 0; i < ids.size() && i < kCatsPerImage; ++i) {
      const ChildResult cat =
          RunChild({VQU_BINARY, "cat", image.string(), "--id", std::to_string(ids[i])}, ChildEnvironment(), dir.path());
      ExpectBounded(cat, image, "cat");
      // 1: the file's MFT record no longer passes the check (the scan read it before the copy did
      // not); anything else is a failure.
      EXPECT_TRUE(cat.exited && cat.exitCode <= 1) << cat.err;
    }

    const ChildResult copy = RunChild({SelfPath(), "--gtest_filter=DamagedImageChild.CopiesAndPreviewsEveryFoundFile"},
                                      ChildEnvironment(std::string(kChildImage) + "=" + image.string()), dir.path());
    ExpectBounded(copy, image, "copy");
    EXPECT_TRUE(copy.exited && copy.exitCode == 0) << copy.out << copy.err;
  }
  // Damage that leaves nothing to scan would test little.
  EXPECT_GE(recognised, paths.size() / 2);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DamagedImages, testing::Values("fat16", "fat32", "ntfs", "ntfs-fragmented-mft"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// Runs only in the child the test above starts for one image: scans it and copies every found file to
// /dev/null, then loads its preview, checking that neither yields more than the file's size.
TEST(DamagedImageChild, CopiesAndPreviewsEveryFoundFile) {
  const char* image = std::getenv(kChildImage);
  if (image == nullptr) GTEST_SKIP() << "run by DamagedImages for each damaged image";
  if (!OpenImageVolume(image)) return;  // nothing recognised, nothing to copy
  TestSession().job.runFlag = 1;
  ScanVolume(TestSession(), SCAN_LOGICAL_DRIVE, nullptr);
  const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(sink, 0);
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  WalkChain(TestSession().tree.root, [&](NODE& node) {
    if (node.IsFolder()) return WalkStep::Continue;
    ++files;
    try {
      const CopyOutcome outcome = CopyFoundFile(TestSession(), node, sink);
      EXPECT_LE(outcome.bytesWritten, node.size) << "copy of id " << node.id;
      bytes += outcome.bytesWritten;
    } catch (const UserAbort&) {
      // A fatal read ends this copy as it ends the job that runs it.
    }
    if (LoadPreview(TestSession(), node)) {
      EXPECT_LE(TestSession().previewLength, node.size) << "preview of id " << node.id;
    }
    ReleasePreview(TestSession());
    return WalkStep::Continue;
  });
  close(sink);
  std::printf("copied %llu files, %llu bytes\n", static_cast<unsigned long long>(files),
              static_cast<unsigned long long>(bytes));
  TestSession().Reset();
}

}  // namespace

}  // namespace vqu
