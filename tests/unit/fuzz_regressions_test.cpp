// Replays the fuzz targets' seed corpora and every crash input a fuzzer found (tests/fuzz/corpus/<target>
// and tests/fuzz/regressions/<target>) through the same bodies the fuzzers run, so a fault found once by
// fuzzing stays covered by every plain test run. A body aborts when an invariant breaks, and the
// sanitizer build reports any memory error; either ends the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_targets.h"
#include "support/images.h"

namespace vqu {

namespace fs = std::filesystem;

// Names a target in test output (gtest would print its bytes).
void PrintTo(const FuzzTarget& target, std::ostream* out) { *out << target.name; }

namespace {

const fs::path kFuzzDir = fs::path(VQU_SOURCE_DIR) / "tests" / "fuzz";
const char* const kInputFolders[] = {"corpus", "regressions"};

std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!fs::is_directory(folder)) return files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().filename().string().front() != '.') files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class FuzzReplay : public testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzReplay, EverySeedAndKeptCrashInputRunsThrough) {
  const FuzzTarget target = GetParam();
  std::size_t seeds = 0;
  for (const char* folder : kInputFolders) {
    const std::vector<fs::path> files = FilesIn(kFuzzDir / folder / target.name);
    if (std::string(folder) == "corpus") seeds = files.size();
    for (const fs::path& file : files) {
      // Named before the run: an input that aborts the body leaves its name as the log's last line.
      std::printf("replaying %s\n", file.c_str());
      std::fflush(stdout);
      const std::vector<std::uint8_t> bytes = ReadFileBytes(file);
      EXPECT_EQ(target.run(bytes), 0) << file;
    }
  }
  EXPECT_GT(seeds, 0U) << "no seed corpus for " << target.name;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, testing::ValuesIn(FuzzTargets().begin(), FuzzTargets().end()),
                         [](const testing::TestParamInfo<FuzzTarget>& info) { return std::string(info.param.name); });

TEST(FuzzInputFolders, NameOnlyKnownTargets) {
  std::set<std::string> known;
  for (const FuzzTarget& target : FuzzTargets()) known.insert(std::string(target.name));
  for (const char* folder : kInputFolders) {
    if (!fs::is_directory(kFuzzDir / folder)) continue;
    for (const fs::directory_entry& entry : fs::directory_iterator(kFuzzDir / folder)) {
      EXPECT_TRUE(known.count(entry.path().filename().string()) == 1)
          << entry.path() << " is not the folder of a fuzz target, so nothing replays it";
    }
  }
}

TEST(FuzzInputs, EmptyAndTinyInputsRunThroughEveryBody) {
  const std::vector<std::vector<std::uint8_t>> inputs = {{}, {0}, {0xFF}, std::vector<std::uint8_t>(7, 0xFF)};
  for (const FuzzTarget& target : FuzzTargets()) {
    for (const std::vector<std::uint8_t>& input : inputs) EXPECT_EQ(target.run(input), 0) << target.name;
  }
}

}  // namespace

}  // namespace vqu
