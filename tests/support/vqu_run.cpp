/*
 * Runs the program through the shell under a time limit and picks single values out of its JSON
 * lines by text search.
 */
#include "support/vqu_run.h"

#include <cstdint>
#include <vector>

#include "support/images.h"

namespace vqu {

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

std::string JsonField(const std::string& line, const std::string& key) {
  // The key must be followed by a colon and exactly one space to be found.
  const std::string opening = "\"" + key + "\": ";
  const std::size_t start = line.find(opening);
  if (start == std::string::npos) return "";
  std::size_t from = start + opening.size();
  if (from < line.size() && line[from] == '"') {
    ++from;
    std::size_t end = from;
    while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
    return line.substr(from, end - from);
  }
  // Without a closing comma or brace the length is huge, and substr stops at the line's end.
  return line.substr(from, line.find_first_of(",}", from) - from);
}

}  // namespace vqu
