/*
 * Builds the strings that the drive and disk lists show, from values the caller passes in. The
 * functions keep no state, and each returns a new string. DiskDisplayText makes a model and size
 * text of the kind DiskItemText puts between its brackets, and the lost-drive functions supply a
 * name, serial and file system in the form DrivePanelText takes.
 */
#include "shell/drive_texts.h"

#include <cinttypes>
#include <cstdio>

#include "engine/boot_sector.h"
#include "platform/drive_enumeration.h"
#include "platform/size_text.h"

namespace vqu {

namespace {

constexpr std::uint64_t MEGABYTE = 1'048'576;
constexpr std::uint64_t GIGABYTE = 1'073'741'824;

}  // namespace

std::string DriveItemText(std::string_view name, std::string_view fileSystem) {
  std::string text = "Local Disk (";
  text += name;
  text += ")  ";
  text += fileSystem;
  return text;
}

std::string DrivePanelText(std::string_view name, std::int32_t mediaType, std::string_view size,
                           std::string_view serialNumber, std::string_view fileSystem) {
  // Any value other than DRIVE_MEDIA_FIXED reads as removable, an unknown type included.
  const std::string_view media = mediaType == DRIVE_MEDIA_FIXED ? "Fixed hard disk media" : "Removable media";
  std::string text;
  const auto line = [&text](std::string_view label, std::string_view value) {
    text += label;
    text += value;
    text += "\n\n";
  };
  line("Name                                   :  ", name);
  line("Media type                           :  ", media);
  line("Size                                     :  ", size);
  line("Volume serial number         :  ", serialNumber);
  line("File system                          :  ", fileSystem);
  return text;
}

std::string LostDriveName(std::size_t index) { return "Lost logical drive " + std::to_string(index); }

std::string LostSerialText(VolumeSerial serial) {
  // Holds the longest result of either branch: 16 hexadecimal digits or 10 decimal digits, plus
  // the terminator.
  char text[32];
  // The classic list shows NTFS's 64-bit serial in lower-case hex and a 32-bit volume id in decimal.
  if (serial.bits > 32) {
    std::snprintf(text, sizeof text, "%-" PRIx64, serial.value);
  } else {
    std::snprintf(text, sizeof text, "%-u", static_cast<unsigned>(serial.value));
  }
  return text;
}

std::string LostFileSystemName(const VOLUME& volume) { return std::string(VariantName(volume)); }

std::string DiskDisplayText(std::string_view model, std::uint64_t sizeBytes) {
  const float size = static_cast<float>(sizeBytes);
  // The unit is picked before rounding: 500,107,862,016 bytes give 465.76 GB, while 1,073,000,000
  // bytes come to 0.9993 and are shown as 1023.29 MB.
  const float gigabytes = size / static_cast<float>(GIGABYTE);
  char text[64];
  if (gigabytes < 1.0F) {
    std::snprintf(text, sizeof text, " (%.2f MB)", static_cast<double>(size / static_cast<float>(MEGABYTE)));
  } else {
    std::snprintf(text, sizeof text, " (%.2f GB)", static_cast<double>(gigabytes));
  }
  return std::string(model) + text;
}

std::string PartitionItemText(std::size_t index, std::string_view fileSystem, std::uint64_t bytes) {
  std::string text = "Partition " + std::to_string(index) + "  ";
  text += fileSystem.empty() ? std::string_view("-") : fileSystem;
  text += "  (" + SizeText(bytes) + ")";
  return text;
}

// The closing bracket follows a space: "sda" and "Model (1.00 GB)" give "sda [Model (1.00 GB) ]".
std::string DiskItemText(std::string_view name, std::string_view displayText) {
  std::string text(name);
  text += " [";
  text += displayText;
  text += " ]";
  return text;
}

}  // namespace vqu
