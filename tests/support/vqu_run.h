#pragma once
// Running the real vqu from a test: its exit status, standard output and standard error.

#include <filesystem>
#include <string>

struct VquRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs vqu with `arguments` (already quoted for the shell) and a shell redirection `tail` for its
// output; its standard error goes through a file in `dir`. No input, and at most a minute.
VquRun RunVqu(const std::filesystem::path& dir, const std::string& arguments, const std::string& tail = "");
