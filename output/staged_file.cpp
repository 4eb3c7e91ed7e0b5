#include "output/staged_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <utility>

namespace vqu {

namespace {

constexpr mode_t FILE_MODE = 0644;
constexpr int NAME_ATTEMPTS = 100;

std::string HiddenName() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name = ".vqu-";
  std::uint64_t bits = generator();
  for (int i = 0; i < 12; ++i, bits >>= 4) name += kDigits[bits & 0xF];
  return name + ".part";
}

// Renames `from` to `to` in one folder without replacing `to`. File systems without the no-replace
// flag get a hard link and an unlink; those without hard links (FAT) a check and a rename.
int RenameNoReplace(int folderFd, const std::string& from, const std::string& to) {
  if (renameat2(folderFd, from.c_str(), folderFd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (linkat(folderFd, from.c_str(), folderFd, to.c_str(), 0) == 0) {
    unlinkat(folderFd, from.c_str(), 0);
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return errno;
  struct stat existing {};
  if (fstatat(folderFd, to.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return renameat(folderFd, from.c_str(), folderFd, to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

StagedFile::StagedFile(StagedFile&& other) noexcept
    : folderFd_(other.folderFd_), fd_(std::exchange(other.fd_, -1)), temporaryName_(std::move(other.temporaryName_)) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    Discard();
    folderFd_ = other.folderFd_;
    fd_ = std::exchange(other.fd_, -1);
    temporaryName_ = std::move(other.temporaryName_);
  }
  return *this;
}

StagedFile::~StagedFile() { Discard(); }

int StagedFile::Open(int folderFd, bool readable) {
  Discard();
  folderFd_ = folderFd;
  const int access = readable ? O_RDWR : O_WRONLY;
  fd_ = openat(folderFd, ".", O_TMPFILE | access | O_CLOEXEC, FILE_MODE);
  if (fd_ >= 0) return 0;
  // Whatever kept the unnamed file from being made (no support, or a folder removed meanwhile, which
  // gives EPERM), a named one tells the real reason.
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    std::string name = HiddenName();
    fd_ = openat(folderFd, name.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, FILE_MODE);
    if (fd_ >= 0) {
      temporaryName_ = std::move(name);
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int StagedFile::Commit(const std::string& name) {
  if (fd_ < 0) return EBADF;
  int error = 0;
  if (temporaryName_.empty()) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (linkat(AT_FDCWD, self.c_str(), folderFd_, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      error = errno;
      // Without /proc the descriptor itself can be linked (this needs the right to do so).
      if (error == ENOENT && linkat(fd_, "", folderFd_, name.c_str(), AT_EMPTY_PATH) == 0) error = 0;
    }
  } else {
    error = RenameNoReplace(folderFd_, temporaryName_, name);
    if (error == 0) temporaryName_.clear();
  }
  if (error != 0) {
    Discard();
    return error;
  }
  const int fd = std::exchange(fd_, -1);
  // A failing close reports a lost write (network file systems report them there): the file is not whole.
  if (close(fd) != 0 && errno != EINTR) {
    error = errno;
    unlinkat(folderFd_, name.c_str(), 0);
    return error;
  }
  return 0;
}

void StagedFile::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temporaryName_.empty()) unlinkat(folderFd_, temporaryName_.c_str(), 0);
  temporaryName_.clear();
}

}  // namespace vqu
