#pragma once
// exFAT boot sectors: recognition, the boot region's checksum and the geometry they describe. Pure
// functions on sector buffers; the reads are the driver's.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "engine/volume.h"

namespace vqu {

namespace exboot {
inline constexpr std::size_t FILE_SYSTEM_NAME = 3;
inline constexpr std::size_t MUST_BE_ZERO = 11;
inline constexpr std::size_t MUST_BE_ZERO_LENGTH = 53;
inline constexpr std::size_t VOLUME_LENGTH = 72;
inline constexpr std::size_t FAT_OFFSET = 80;
inline constexpr std::size_t FAT_LENGTH = 84;
inline constexpr std::size_t CLUSTER_HEAP_OFFSET = 88;
inline constexpr std::size_t CLUSTER_COUNT = 92;
inline constexpr std::size_t ROOT_CLUSTER = 96;
inline constexpr std::size_t SERIAL_NUMBER = 100;
inline constexpr std::size_t VOLUME_FLAGS = 106;
inline constexpr std::size_t BYTES_PER_SECTOR_SHIFT = 108;
inline constexpr std::size_t SECTORS_PER_CLUSTER_SHIFT = 109;
inline constexpr std::size_t FAT_COUNT = 110;
inline constexpr std::size_t PERCENT_IN_USE = 112;
inline constexpr std::size_t SIGNATURE = 510;
inline constexpr std::uint16_t SIGNATURE_VALUE = 0xAA55;

inline constexpr unsigned MIN_SECTOR_SHIFT = 9;    // 512 bytes
inline constexpr unsigned MAX_SECTOR_SHIFT = 12;   // 4 KiB
inline constexpr unsigned MAX_CLUSTER_SHIFT = 25;  // clusters up to 32 MiB
// The FAT lies past the boot region and its backup.
inline constexpr std::uint32_t MIN_FAT_OFFSET = 24;
// The first cluster number of the cluster heap; cluster counts above this limit leave no room for the
// FAT's special values.
inline constexpr std::uint32_t FIRST_CLUSTER = 2;
inline constexpr std::uint32_t MAX_CLUSTER_COUNT = 0xFFFFFFF5;

// The boot region: the boot sector, eight extended boot sectors, the OEM and reserved sectors, and the
// checksum sector that repeats the checksum of the eleven before it.
inline constexpr std::uint64_t REGION_SECTORS = 12;
inline constexpr std::uint64_t CHECKSUM_SECTOR = 11;
inline constexpr std::uint64_t BACKUP_REGION = 12;
}  // namespace exboot

// True for a boot sector with the exFAT name, signature, zeroed FAT fields and a geometry that holds
// together.
bool TestExfatBootSector(std::span<const std::uint8_t> sector);

// The sector size the boot sector declares through its shift, or 0 when it is out of range.
std::uint16_t ExfatSectorSize(std::span<const std::uint8_t> sector);

// The checksum of the first eleven sectors of a boot region of `sectorSize`-byte sectors, leaving out
// the volume flags and the percent in use (which change without the checksum being rewritten).
std::uint32_t ExfatBootChecksum(std::span<const std::uint8_t> region, std::size_t sectorSize);

// True when `region` (at least twelve sectors) starts with an exFAT boot sector and its checksum sector
// repeats the checksum of the sectors before it.
bool ExfatBootRegionValid(std::span<const std::uint8_t> region);

// Fills `volume` from a boot sector TestExfatBootSector accepted: geometry from the shifts, the FAT and
// the cluster heap in the volume's own sectors.
bool FillExfatVolume(std::span<const std::uint8_t> sector, VOLUME& volume);

}  // namespace vqu
