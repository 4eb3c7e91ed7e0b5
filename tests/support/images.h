#pragma once
// Disk images for tests: committed fixtures unpacked to temporary files, images made with mkfs tools,
// and opening an image as the scanned volume.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vqu {

// A temporary directory removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Unpacks tests/fixtures/<name>.img.gz into `dir` and returns the image's path.
std::filesystem::path UnpackFixture(const std::string& name, const std::filesystem::path& dir);

// `text` as one word for the shell: in single quotes, each quote inside it written as '\''.
std::string ShellQuoted(const std::string& text);

// Runs a shell command; returns its exit status. Output goes to the test's log.
int RunCommand(const std::string& command);
// Runs a command and returns its standard output (and exit status through `status`).
std::string CaptureCommand(const std::string& command, int* status = nullptr);
bool HaveTool(const std::string& name);

struct ScanSession;
class Source;

// Opens `image` in `session` (or the test session) and recognises it, as `vqu` does; false when either
// fails.
bool OpenImageVolume(ScanSession& session, const std::filesystem::path& image);
bool OpenImageVolume(const std::filesystem::path& image);
// Resets `session`, makes `source` its source and recognises the volume at its start.
bool OpenSourceVolume(ScanSession& session, std::shared_ptr<const Source> source);

// Makes a whole-disk image of `bytes` at `disk` with the partition table sfdisk writes from `script`, and
// copies each volume image to its start sector; false when a tool fails.
bool MakeDiskImage(const std::filesystem::path& disk, std::uint64_t bytes, const std::string& script,
                   const std::vector<std::pair<std::filesystem::path, std::uint64_t>>& volumes);

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
std::string Sha256Hex(std::span<const std::uint8_t> bytes);
std::string FileSha256(const std::filesystem::path& path);

struct ManifestItem {
  std::string path;
  bool folder = false;
  bool deleted = false;
  std::uint64_t size = 0;
  std::string sha256;
  std::string created;   // YYYY-MM-DD or "-"
  std::string modified;  // YYYY-MM-DD or "-"
};
// Reads tests/fixtures/<name>.manifest.tsv.
std::vector<ManifestItem> LoadManifest(const std::string& name);

}  // namespace vqu
