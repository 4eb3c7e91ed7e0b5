#pragma once
// Helpers for the save tests: a FAT volume that holds file contents at known clusters (so in-memory
// trees over it recover real bytes), marks, listings of a destination, and a small scratch mount.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/node.h"
#include "output/job_settings.h"
#include "output/save_job.h"
#include "output/selection.h"
#include "support/images.h"
#include "support/recorders.h"
#include "support/test_session.h"

namespace vqu {

class FatImageBuilder;

// Deterministic bytes for a file's content.
std::vector<std::uint8_t> PatternBytes(std::size_t size, std::uint32_t seed);

// A FAT16 image in `dir`, opened as the scanned volume: contents are placed cluster after cluster
// (before or after the image is opened). A file node whose id is the first cluster and whose size is
// the content's length reads the content back (contiguous clusters).
class ContentVolume {
 public:
  explicit ContentVolume(std::filesystem::path dir);
  ~ContentVolume();
  // Places `bytes` and returns the first cluster.
  std::uint32_t Place(std::span<const std::uint8_t> bytes);
  // Saves and opens the image; then StartTree makes an empty tree over it.
  bool Open();

 private:
  std::filesystem::path dir_;
  std::unique_ptr<FatImageBuilder> builder_;
  std::filesystem::path image_;
  std::uint32_t nextCluster_ = 3;
};

// Appends a file node under `parent` that reads `bytes` from `volume`.
NODE* AddContentFile(ContentVolume& volume, NODE* parent, std::u16string_view name,
                     std::span<const std::uint8_t> bytes);

// Marks `node` (and, below a folder, everything) and every folder above it, then recounts the
// selection totals into `selection`.
void MarkForSave(SelectionTotals& selection, NODE* node);

// Marks every item of the tree except the (empty) "Lost" folder, then recounts.
void MarkAllFound(SelectionTotals& selection);

// Every path below `dir`, relative, sorted; folders end in "/". Links are listed, not followed.
std::vector<std::string> ListTree(const std::filesystem::path& dir);

// One entry of a ZIP archive as python3's zipfile reads it (which also checks its CRC).
struct ZipEntryInfo {
  std::string name;
  int method = -1;        // 0 stored, 8 deflated
  bool utf8Flag = false;  // general-purpose bit 11
  std::string dateTime;   // the DOS date and time, "YYYY-MM-DD hh:mm:ss"
  std::uint64_t size = 0;
  std::string sha256;
  // The extended-timestamp field (0x5455) of the local and the central header: "flags:t1,t2,..", or "-".
  std::string localTimestamp;
  std::string centralTimestamp;
};
// Reads `archive` with python3's zipfile; fails the test when it cannot be read.
std::vector<ZipEntryInfo> InspectZip(const std::filesystem::path& archive);
// The names of the entries, in archive order.
std::vector<std::string> ZipNames(const std::filesystem::path& archive);
// True when `unzip -t` accepts the archive.
bool UnzipTestPasses(const std::filesystem::path& archive);

// A small tmpfs mounted on `where` while the object lives (`options` as for mount -o, e.g. "size=1m");
// Mounted() is false where mounting is not possible (no rights), and the test should then be skipped.
class ScratchMount {
 public:
  ScratchMount(const std::filesystem::path& where, const std::string& options, bool readOnly = false);
  ~ScratchMount();
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::filesystem::path where_;
  bool mounted_ = false;
};

// The state every save test starts from: a content volume in a temporary folder with an empty tree
// over it, a fresh job whose settings name an empty destination folder, recorders installed for the
// message boxes and as the job's rename prompt, the run flag set.
class SaveTestBase : public ::testing::Test {
 protected:
  SaveTestBase();
  void SetUp() override;
  void TearDown() override;
  // Opens the content volume (after the contents were placed) and starts an empty tree.
  void OpenVolume();
  // Runs the job into `dest` as the save worker would.
  int Save(int target = 0);

  SaveSettings settings;
  vqu::SaveJob job{settings};
  SelectionTotals selection;
  TempDir temp;
  std::filesystem::path dest;
  ContentVolume volume;
  RecordingJobWindow window;
  RecordingMessageBoxes boxes;
  ScriptedRenamePrompt prompt;
};

}  // namespace vqu
