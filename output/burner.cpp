#include "output/burner.h"

#include <utility>

namespace {

// Stands in until a real burner is installed: no devices, so nothing can be recorded.
class NoBurner final : public Burner {
 public:
  int DeviceCount() override { return 0; }
  std::string DeviceName(int) override { return {}; }
  bool SelectDevice(int) override { return false; }
  bool DeviceCanWrite() override { return false; }
  int MediumType() override { return 0; }
  bool MediumWritable() override { return false; }
  bool UnitReady() override { return false; }
  std::uint64_t CapacityBlocks() override { return 0; }
  std::uint64_t FreeBlocks() override { return 0; }
  bool Lock() override { return false; }
  bool Unlock() override { return false; }
  bool Eject() override { return false; }
  bool NewImage() override { return false; }
  bool ImportLastSession(const std::string&) override { return false; }
  bool SetVolumeLabel(const std::string&) override { return false; }
  bool AddFolder(const std::string&, const std::string&) override { return false; }
  bool AddFile(const std::string&, const std::string&) override { return false; }
  bool BuildImage() override { return false; }
  std::uint64_t ImageBlocks() override { return 0; }
  bool StartRecording(BurnCompletion, std::uintptr_t) override { return false; }
  std::uint64_t BlocksWritten() override { return 0; }
  void CancelRecording() override {}
};

std::unique_ptr<Burner>& Installed() {
  static std::unique_ptr<Burner> burner;
  return burner;
}

}  // namespace

Burner& TheBurner() {
  auto& burner = Installed();
  if (!burner) burner = std::make_unique<NoBurner>();
  return *burner;
}

void InstallBurner(std::unique_ptr<Burner> burner) { Installed() = std::move(burner); }
