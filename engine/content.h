#pragma once
// Reading a found file back: the copy into an open output file and the in-memory preview.

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/node.h"

// Bytes of the current file written so far; the caller clears it before each file.
inline std::uint64_t g_bytesWritten = 0;
// Set while the browser copies a file for opening: the copy then ignores a cleared run flag.
inline std::atomic<int> g_previewExtraction{0};

inline constexpr std::uint64_t PREVIEW_LIMIT = 31'457'280;
inline std::vector<std::uint8_t> g_previewData;
inline std::uint64_t g_previewLength = 0;

// Write `node`'s bytes to the open descriptor `output`. A write failure shows the system's text in an
// "Error" box and throws UserAbort; so does a fatal read error.
int CopyFatFile(const NODE& node, int output);
// 0 when the file's MFT record (or an extension record) cannot be read or checked.
int CopyNtfsFile(const NODE& node, int output);
// Chooses by the file system of g_volume.
int CopyFoundFile(const NODE& node, int output);

bool LoadPreview(const NODE& node);
void ReleasePreview();
