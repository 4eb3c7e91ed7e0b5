// The device list's text of a burner: SCSI numbers from sysfs and the inquiry's texts made printable.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "output/burner_libburn.h"
#include "support/images.h"

namespace vqu {

namespace fs = std::filesystem;

namespace {

TEST(BurnDeviceText, InquiryFieldsAreCutAtTheirEndAndControlCharactersBlanked) {
  const struct {
    const char* what;
    std::string_view vendor, product, revision;
    const char* expected;
  } cases[] = {
      {"padded fields", "HL-DT-ST", "DVDRAM GH24NSD1 ", "LG00", "1:0:0,?: HL-DT-ST DVDRAM GH24NSD1  LG00 "},
      {"NUL-terminated early", std::string_view("TSST\0\0\0\0\0", 9), "SH-224", "SB01", "1:0:0,?: TSST SH-224 SB01 "},
      {"control characters", "AB\tC\x7f", "X\nY", std::string_view("\x01\x1f", 2), "1:0:0,?: AB C  X Y    "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DeviceDisplayText(1, 0, 0, c.vendor, c.product, c.revision), c.expected);
  }
  EXPECT_EQ(DeviceDisplayText(3, 5, 7, "", "", ""), "3:5:7,?:    ");
}

TEST(BurnDeviceText, ScsiAddressComesFromTheDevicesSysfsLink) {
  TempDir sysfs;
  fs::create_directories(sysfs.path() / "sr0");
  fs::create_directory_symlink("../../../devices/pci0000:00/ata2/host1/target1:0:0/2:0:3:4",
                               sysfs.path() / "sr0" / "device");
  fs::create_directories(sysfs.path() / "sr1");
  fs::create_directory_symlink("../../virtual/block", sysfs.path() / "sr1" / "device");
  int host = -1, target = -1, lun = -1;
  ASSERT_TRUE(ScsiAddressOf("sr0", host, target, lun, sysfs.path().string()));
  // "H:C:T:L": the channel is not part of the text.
  EXPECT_EQ(host, 2);
  EXPECT_EQ(target, 3);
  EXPECT_EQ(lun, 4);
  EXPECT_FALSE(ScsiAddressOf("sr1", host, target, lun, sysfs.path().string()));
  EXPECT_FALSE(ScsiAddressOf("sr9", host, target, lun, sysfs.path().string()));
  // A name is never a path out of the sysfs folder.
  EXPECT_FALSE(ScsiAddressOf("../sr0", host, target, lun, sysfs.path().string()));
}

}  // namespace

}  // namespace vqu
