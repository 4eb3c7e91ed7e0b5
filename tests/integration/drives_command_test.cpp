// `vqu drives` and `vqu disks` on this machine, with a FAT image attached to a loop device where the
// test may attach one: the device shows in both lists, and every JSON line is valid JSON.

#include <gtest/gtest.h>

#include <string>

#include "support/images.h"

namespace vqu {

namespace {

std::string Vqu(const std::string& arguments, int* status) {
  return CaptureCommand(std::string(VQU_BINARY) + " " + arguments, status);
}

// Each line is parsed by Python's own JSON reader; prints the value of `key` of every object.
std::string JsonValues(const std::string& lines, const std::string& key) {
  TempDir dir;
  const std::string file = (dir.path() / "lines.json").string();
  WriteFileBytes(file, std::span(reinterpret_cast<const std::uint8_t*>(lines.data()), lines.size()));
  int status = 0;
  const std::string values = CaptureCommand(
      "python3 -c 'import json,sys\nfor l in open(sys.argv[1]): print(json.loads(l)[sys.argv[2]])' " + file + " " + key,
      &status);
  EXPECT_EQ(status, 0) << lines;
  return values;
}

TEST(DrivesCommandTest, UsageErrorsAndHelp) {
  int status = 0;
  Vqu("drives --bogus 2>/dev/null", &status);
  EXPECT_EQ(status, 2);
  Vqu("disks extra 2>/dev/null", &status);
  EXPECT_EQ(status, 2);
  EXPECT_NE(Vqu("disks --help", &status).find("Usage: vqu disks"), std::string::npos);
  EXPECT_EQ(status, 0);
}

TEST(DrivesCommandTest, AnAttachedImageIsListedAsDiskAndDrive) {
  if (!HaveTool("losetup") || !HaveTool("mkfs.fat") || !HaveTool("python3")) GTEST_SKIP() << "tools missing";
  TempDir work;
  const std::string image = (work.path() / "card.img").string();
  ASSERT_EQ(RunCommand("mkfs.fat -C -F 16 -s 1 -n CARD " + image + " 8192 >/dev/null"), 0);
  int status = 0;
  std::string device = CaptureCommand("losetup -f --show " + image + " 2>/dev/null", &status);
  if (status != 0 || device.empty()) GTEST_SKIP() << "cannot attach a loop device here (needs root)";
  device.pop_back();  // the newline
  const std::string name = device.substr(device.rfind('/') + 1);

  const std::string disks = Vqu("disks --json", &status);
  const std::string drives = Vqu("drives --json", &status);
  const std::string table = Vqu("drives", &status);
  RunCommand("losetup -d " + device);

  EXPECT_NE(JsonValues(disks, "device").find(device + "\n"), std::string::npos) << disks;
  EXPECT_NE(JsonValues(drives, "name").find(name + "\n"), std::string::npos) << drives;
  EXPECT_NE(JsonValues(drives, "label").find("CARD\n"), std::string::npos) << drives;
  EXPECT_NE(table.find(name), std::string::npos) << table;
  EXPECT_NE(table.find("8.00 MB"), std::string::npos) << table;
}

}  // namespace

}  // namespace vqu
