#pragma once
// A file that appears under its real name only when it is complete: it is written under a temporary
// name in its own folder (an unnamed O_TMPFILE where the file system has them, else an exclusive hidden
// name) and linked or renamed into place at the end, never over an existing entry. A stop, an error or
// a full disk removes the temporary, so no half file is ever left under a real name.

#include <string>

namespace vqu {

class StagedFile {
 public:
  StagedFile() = default;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  // An open temporary is discarded.
  ~StagedFile();

  // Opens a new temporary in the folder `folderFd` for writing (and reading when `readable`). 0, or
  // the errno of the failure.
  int Open(int folderFd, bool readable = false);
  int Descriptor() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }

  // Gives the temporary the name `name` in its folder, never replacing an entry of that name (EEXIST
  // then), and closes it. 0, or the errno of the failure (the temporary is then discarded).
  int Commit(const std::string& name);
  // Closes and removes the temporary.
  void Discard();

 private:
  int folderFd_ = -1;
  int fd_ = -1;
  // Empty for an unnamed temporary.
  std::string temporaryName_;
};

}  // namespace vqu
