#pragma once
// The found tree as tests compare it: every item by its path, and a found file's bytes as the copy and
// the preview give them.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/node.h"
#include "support/test_session.h"

namespace vqu {

struct ScanSession;

// Every file a session found, by path (with " (deleted)" and " #id" so that no two share a key), with
// what copying it gave.
struct FoundFile {
  std::uint64_t size = 0;
  bool live = false;
  std::uint64_t bytesWritten = 0;
  std::size_t unreadRanges = 0;
  std::string sha256;
  bool operator==(const FoundFile&) const = default;
};
using FoundSnapshot = std::map<std::string, FoundFile>;

// Scans the volume `session` has recognised and copies every found file out of it (empty when the scan
// finds no root or a copy cannot be read back).
FoundSnapshot ScanAndReadAll(ScanSession& session);

struct FoundItems {
  std::map<std::string, const NODE*> byPath;  // below the root, "/" between names (UTF-8), "Lost" left out
  std::vector<std::string> lost;              // paths of the items under "Lost", from "Lost" down
};

// Walks TestSession().tree.root; an item listed twice at one path fails the test.
FoundItems ListFoundItems();

// The bytes CopyFoundFile writes for `node` (through a file made in `dir`).
std::vector<std::uint8_t> CopiedBytes(const NODE& node, const std::filesystem::path& dir);
// The bytes the preview loads for `node` (empty when it loads nothing).
std::vector<std::uint8_t> PreviewBytes(const NODE& node);

}  // namespace vqu
