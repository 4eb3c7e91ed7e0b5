#pragma once
// The optical-disc burner: the CD/DVD writers found at start-up and the image recorded onto a medium.
// One process-wide instance serves the saving options' burning page, the burn job and the result
// browser's medium checks. The real one drives libburn and libisofs; tests install a fake.
//
// Paths and the volume label are UTF-8. Block counts are 2048-byte blocks.

#include <cstdint>
#include <memory>
#include <string>

namespace vqu {

inline constexpr std::uint32_t BURN_BLOCK_BYTES = 2048;

// Called once when a recording ends, on the burner's own thread: the device index, 1 when the recording
// failed (0 when it succeeded), and the context given to StartRecording.
using BurnCompletion = void (*)(int deviceIndex, int failed, void* context);

class Burner {
 public:
  virtual ~Burner() = default;

  // Devices found at start-up (0 to 255) and the display text of one of them.
  virtual int DeviceCount() = 0;
  virtual std::string DeviceName(int index) = 0;
  // Later operations address the selected device.
  virtual bool SelectDevice(int index) = 0;
  virtual bool DeviceCanWrite() = 0;
  // 0 when no medium is loaded.
  virtual int MediumType() = 0;
  virtual bool MediumWritable() = 0;
  virtual bool UnitReady() = 0;
  // Equal capacity and free space mean a blank medium.
  virtual std::uint64_t CapacityBlocks() = 0;
  virtual std::uint64_t FreeBlocks() = 0;
  virtual bool Lock() = 0;
  virtual bool Unlock() = 0;
  virtual bool Eject() = 0;

  // Image operations: an empty tree, the earlier sessions under `imageFolder`, the label (up to 32
  // characters), a disk folder added with its path kept (without the leading "/") and its whole tree, a
  // single file, the layout, and its size.
  virtual bool NewImage() = 0;
  virtual bool ImportLastSession(const std::string& imageFolder) = 0;
  virtual bool SetVolumeLabel(const std::string& label) = 0;
  virtual bool AddFolder(const std::string& imageFolder, const std::string& diskFolder) = 0;
  virtual bool AddFile(const std::string& imageFolder, const std::string& diskFile) = 0;
  virtual bool BuildImage() = 0;
  virtual std::uint64_t ImageBlocks() = 0;

  // Returns once the recording has started on the burner's thread (false: it did not start, and
  // `done` is never called). `done` is called exactly once at the end.
  virtual bool StartRecording(BurnCompletion done, void* context) = 0;
  virtual std::uint64_t BlocksWritten() = 0;
  virtual void CancelRecording() = 0;
};

// The process-wide burner: the libburn one (scanning the writers on first use) unless a test or the
// command line installed another.
// Never null after InstallBurner or the first call.
Burner& TheBurner();
// Replaces the process-wide burner (tests: a fake; vqu --burn: a burner over a given drive).
void InstallBurner(std::unique_ptr<Burner> burner);

}  // namespace vqu
