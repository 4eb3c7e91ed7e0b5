#include "support/vqu_run.h"

#include <cstdint>
#include <vector>

#include "support/images.h"

VquRun RunVqu(const std::filesystem::path& dir, const std::string& arguments, const std::string& tail) {
  const std::filesystem::path err = dir / "vqu-stderr.txt";
  VquRun run;
  run.out = CaptureCommand(
      "timeout 60 '" + std::string(VQU_BINARY) + "' " + arguments + " 2>'" + err.string() + "' " + tail + " </dev/null",
      &run.status);
  const std::vector<std::uint8_t> bytes = ReadFileBytes(err);
  run.err.assign(bytes.begin(), bytes.end());
  return run;
}
