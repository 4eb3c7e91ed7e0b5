#pragma once
// A burner whose devices and medium a test sets through public fields, and which counts the drive
// calls it gets. The image operations succeed and record nothing; a test that needs a recording
// derives from it and overrides them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "output/burner.h"

namespace vqu {

struct StubDevice {
  std::string name;
  bool canWrite = true;
};

class StubBurner : public Burner {
 public:
  std::vector<StubDevice> devices{{"0:0:0,?: STUB WRITER 1.0 ", true}};
  int selected = -1;  // none until SelectDevice
  int mediumType = 1;
  bool mediumWritable = true;
  bool unitReady = true;
  std::uint64_t capacityBlocks = 0;
  std::uint64_t freeBlocks = 0;
  std::uint64_t imageBlocks = 0;

  int mediumQueries = 0;
  int locks = 0;
  int unlocks = 0;
  int ejects = 0;
  int recordings = 0;

  int DeviceCount() override { return static_cast<int>(devices.size()); }
  std::string DeviceName(int index) override { return devices.at(static_cast<std::size_t>(index)).name; }
  bool SelectDevice(int index) override {
    if (index < 0 || index >= DeviceCount()) return false;
    selected = index;
    return true;
  }
  bool DeviceCanWrite() override {
    return selected >= 0 && selected < DeviceCount() && devices[static_cast<std::size_t>(selected)].canWrite;
  }
  int MediumType() override {
    ++mediumQueries;
    return mediumType;
  }
  bool MediumWritable() override { return mediumWritable; }
  bool UnitReady() override { return unitReady; }
  std::uint64_t CapacityBlocks() override { return capacityBlocks; }
  std::uint64_t FreeBlocks() override { return freeBlocks; }
  bool Lock() override { return ++locks > 0; }
  bool Unlock() override { return ++unlocks > 0; }
  bool Eject() override { return ++ejects > 0; }
  bool NewImage() override { return true; }
  bool ImportLastSession(const std::string&) override { return true; }
  bool SetVolumeLabel(const std::string&) override { return true; }
  bool AddFolder(const std::string&, const std::string&) override { return true; }
  bool AddFile(const std::string&, const std::string&) override { return true; }
  bool BuildImage() override { return true; }
  std::uint64_t ImageBlocks() override { return imageBlocks; }
  bool StartRecording(BurnCompletion, void*) override {
    ++recordings;
    return false;
  }
  std::uint64_t BlocksWritten() override { return 0; }
  void CancelRecording() override {}
};

}  // namespace vqu
