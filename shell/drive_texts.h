#pragma once
// The texts of the drive and disk lists: item texts, the information panel, size texts and the names
// of the lost drives a search found.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/file_system.h"
#include "engine/volume.h"

namespace vqu {

inline constexpr std::string_view TEXT_WELCOME_DRIVES =
    " Welcome to Undelete application. This software will recover data via simple steps from locally "
    "connected disks.\n\n List of all logical drives connected to your PC (locally) is displayed below. "
    "Select the drive that might contain deleted or lost data you need to recover.\n\n If you need to "
    "recover lost or deleted partition, select the option \"Search lost partitions\" to find and recover "
    "lost partition.";
inline constexpr std::string_view TEXT_WELCOME_LOST_DRIVES =
    " Select the partition which has lost or deleted data that needs to be recovered.\n\n If you want to "
    "recover from existing mounted partitions, click \"View existing partitions\" (Alt + V) button.";
inline constexpr std::string_view TEXT_LOADING_DRIVES = "Loading drive list";
inline constexpr std::string_view TEXT_NO_DRIVES = "Failed to retrieve logical drives";
inline constexpr std::string_view TEXT_NO_SERIAL = " N\\A";
// The "Open disk image..." file filter: raw images, and the containers recognised by their content.
inline constexpr std::string_view DISK_IMAGE_FILTER =
    "Disk images (*.img *.dd *.raw *.bin *.E01 *.e01 *.Ex01 *.vhd *.vhdx *.vmdk *.qcow2 *.qcow);;All files (*)";

// "Local Disk (name)  file system".
std::string DriveItemText(std::string_view name, std::string_view fileSystem);
// The five lines of the information panel for a chosen drive (media type: DRIVE_MEDIA_* of
// platform/drive_enumeration.h).
std::string DrivePanelText(std::string_view name, std::int32_t mediaType, std::string_view size,
                           std::string_view serialNumber, std::string_view fileSystem);

// A lost drive: "Lost logical drive N", its serial (SerialOf: 64 bits in hexadecimal, 32 bits in
// decimal) and its file system ("NTFS", "exFAT", "FAT32", "FAT16" or "FAT12").
std::string LostDriveName(std::size_t index);
std::string LostSerialText(VolumeSerial serial);
std::string LostFileSystemName(const VOLUME& volume);

// A physical disk: "model (n.nn GB)", or MB below 1 GB, with the size in single precision.
std::string DiskDisplayText(std::string_view model, std::uint64_t sizeBytes);
// "name [display text ]".
std::string DiskItemText(std::string_view name, std::string_view displayText);
// A row under a disk for one of its partitions: "Partition 2  NTFS  (64.00 MB)"; "-" for no known file system.
std::string PartitionItemText(std::size_t index, std::string_view fileSystem, std::uint64_t bytes);

}  // namespace vqu
