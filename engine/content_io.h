#pragma once
// What the FAT and NTFS copies share: the stop rule, reads of the volume in batches, and writes to the
// output descriptor that either complete or end the job.

#include <cstdint>
#include <span>
#include <vector>

// Clusters per read of a copy: 16, or more with small clusters so that each read covers at least
// COPY_BATCH_BYTES (the bytes that reach the output are the same either way).
inline constexpr std::uint32_t COPY_BATCH_CLUSTERS = 16;
inline constexpr std::uint64_t COPY_BATCH_BYTES = std::uint64_t{1024} * 1024;
std::uint32_t CopyBatchClusters();

// The stop rule of every copy loop: a copy goes on while the job runs, or while the browser copies a
// file for opening.
bool CopyGoesOn();

// Reads whole sectors into `buffer`. Sectors that cannot be read come back as zeros. False when the
// job was stopped during the sector-by-sector retry. May throw UserAbort.
bool ReadVolume(std::span<std::uint8_t> buffer, std::uint64_t sector);

// Sectors of the volume from `sector` on, at most `wanted`: none past the volume's last sector.
std::uint64_t SectorsOnVolume(std::uint64_t sector, std::uint64_t wanted);

// Writes all of `bytes` to `output` and adds them to g_bytesWritten. A failure shows the system's
// text in an "Error" box and throws UserAbort.
void WriteOutput(int output, std::span<const std::uint8_t> bytes);
// Writes `count` zero bytes, testing the stop rule between blocks; false when stopped.
bool WriteZeros(int output, std::uint64_t count);

std::uint64_t RemainingBytes(std::uint64_t size);
