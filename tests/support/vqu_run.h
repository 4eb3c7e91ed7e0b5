#pragma once
// Running the real vqu from a test: its exit status, standard output and standard error, and the fields
// of its JSON lines.

#include <filesystem>
#include <string>

namespace vqu {

struct VquRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs vqu with `arguments` (already quoted for the shell) and a shell redirection `tail` for its
// output; its standard error goes through a file in `dir`. No input, and at most a minute.
VquRun RunVqu(const std::filesystem::path& dir, const std::string& arguments, const std::string& tail = "");

// The value of `key` in one JSON line of vqu: a string's characters without its quotes (escapes are left
// as they are), or the text of a number, true, false or null; "" when the line has no such key.
std::string JsonField(const std::string& line, const std::string& key);

}  // namespace vqu
