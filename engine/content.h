#pragma once
// Reading a found file back: the copy into an open output file and the in-memory preview.

#include <atomic>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "engine/copy_outcome.h"
#include "engine/mft.h"
#include "engine/node.h"

// Bytes of the current file written so far; the caller clears it before each file.
inline std::uint64_t g_bytesWritten = 0;
// Every byte the copies wrote since a job cleared it: the save's progress, read from other threads.
inline std::atomic<std::uint64_t> g_bytesCopied{0};
// Set while the browser copies a file for opening: the copy then ignores a cleared run flag.
inline std::atomic<int> g_previewExtraction{0};

inline constexpr std::uint64_t PREVIEW_LIMIT = 31'457'280;
inline std::vector<std::uint8_t> g_previewData;
inline std::uint64_t g_previewLength = 0;

inline constexpr const char* TEXT_PREVIEW_NOT_AVAILABLE = "Preview not available";
inline constexpr const char* CAPTION_COMPRESSED_DATA = "Compressed data";

// Write `node`'s bytes to the open descriptor `output`. A write failure shows the system's text in an
// "Error" box and throws UserAbort; so does a fatal read error.
int CopyFatFile(const NODE& node, int output);
// 0 when the file's MFT record (or an extension record) cannot be read or checked.
int CopyNtfsFile(const NODE& node, int output);
// Copies `node` to `output`, choosing by the file system of g_volume, from g_bytesWritten (which the
// caller clears) on, and tells what was delivered. Bytes that could not be read, and the bytes of the
// file's size past its last readable cluster, are written as zeros and listed in the outcome. A write
// failure shows the system's text in an "Error" box and throws UserAbort.
CopyOutcome CopyFoundFile(const NODE& node, int output);

bool LoadPreview(const NODE& node);
void ReleasePreview();

// The parts of the copies and previews, each usable on its own.

// The FAT chain test: a chain of `clusters` clusters describes a file of `size` bytes.
bool FatChainFits(std::uint64_t clusters, std::uint64_t size);
// Fill g_previewData (allocated by LoadPreview) from g_previewLength on; false when nothing was loaded.
bool PreviewFatFile(const NODE& node);
bool PreviewNtfsFile(const NODE& node);

// The entries of an attribute list `list` of `record` (resident or not) that name known attribute
// types, in list order.
std::vector<ListEntry> CollectListEntries(RecordBytes record, const Attribute& list);
// Copies the data attribute of `record` that holds the node's data (its first unnamed one, or for a
// named stream the attribute of that name); 1 when there is none.
int CopyDataAttribute(const NODE& node, int output, RecordBytes record);
// Copy `runs` of an uncompressed or a compressed (2^exponent clusters per unit) data attribute from
// g_bytesWritten on; bytes from `initialized` on are written as zeros. Both return the run flag.
int CopyRuns(const NODE& node, int output, const RunList& runs,
             std::uint64_t initialized = std::numeric_limits<std::uint64_t>::max());
int CopyCompressedRuns(const NODE& node, int output, const RunList& runs, unsigned exponent,
                       std::uint64_t initialized = std::numeric_limits<std::uint64_t>::max());
