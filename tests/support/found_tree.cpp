/*
 * Turns a scanned tree into plain values that tests can compare, taking file contents through the
 * engine's own CopyFoundFile and LoadPreview. ScanAndReadAll runs the scan itself on the session
 * it is given; the other functions work on the shared TestSession(), which must already hold the
 * result of a scan. ListFoundItems keeps pointers into that tree, so its result is of use only
 * while the tree stands.
 */
#include "support/found_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <utility>

#include "engine/content.h"
#include "engine/node_path.h"
#include "engine/session.h"
#include "engine/tree_walk.h"
#include "platform/utf.h"
#include "support/images.h"
#include "support/test_session.h"

namespace vqu {

FoundSnapshot ScanAndReadAll(ScanSession& session) {
  FoundSnapshot snapshot;
  ScanVolume(session, SCAN_LOGICAL_DRIVE, nullptr);
  if (session.tree.root == nullptr) return snapshot;
  std::vector<const NODE*> files;
  WalkChain(static_cast<const NODE*>(session.tree.root->firstChild), [&files](const NODE& node) {
    if (!node.IsFolder()) files.push_back(&node);
    return WalkStep::Continue;
  });
  for (const NODE* node : files) {
    // Each copy goes to an anonymous memory file, which disappears at close and leaves nothing on
    // disk.
    const int output = memfd_create("found-file", MFD_CLOEXEC);
    if (output < 0) return {};
    const CopyOutcome outcome = CopyFoundFile(session, *node, output);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(outcome.bytesWritten));
    // pread starts at offset 0 wherever the copy left the file position.
    const ssize_t got = pread(output, bytes.data(), bytes.size(), 0);
    close(output);
    // One short read drops the whole snapshot, so a partial result cannot pass for a full one.
    if (got != static_cast<ssize_t>(bytes.size())) return {};
    const std::string path = NodePath(*node) + (node->IsLive() ? "" : " (deleted)") + " #" + std::to_string(node->id);
    snapshot[path] = {node->size, node->IsLive(), outcome.bytesWritten, outcome.unread.size(), Sha256Hex(bytes)};
  }
  return snapshot;
}

FoundItems ListFoundItems() {
  FoundItems found;
  std::vector<std::pair<const NODE*, std::string>> pending = {{TestSession().tree.root, ""}};
  while (!pending.empty()) {
    const auto [folder, path] = pending.back();
    pending.pop_back();
    for (const NODE* child = folder->firstChild; child != nullptr; child = child->next) {
      const std::string childPath = (path.empty() ? "" : path + "/") + ToUtf8(child->name.ToU16());
      // "Lost" is recognised only as a direct child of the root; a folder of that name deeper down
      // is listed like any other.
      if (folder == TestSession().tree.root && child == TestSession().tree.Lost()) {
        std::vector<std::pair<const NODE*, std::string>> lost = {{child, "Lost"}};
        while (!lost.empty()) {
          const auto [lostFolder, lostPath] = lost.back();
          lost.pop_back();
          for (const NODE* orphan = lostFolder->firstChild; orphan != nullptr; orphan = orphan->next) {
            found.lost.push_back(lostPath + "/" + ToUtf8(orphan->name.ToU16()));
            // Orphans are pushed without a folder test, since one without children adds nothing.
            lost.emplace_back(orphan, found.lost.back());
          }
        }
        continue;
      }
      EXPECT_TRUE(found.byPath.emplace(childPath, child).second) << "listed twice: " << childPath;
      if (child->IsFolder()) pending.emplace_back(child, childPath);
    }
  }
  return found;
}

std::vector<std::uint8_t> CopiedBytes(const NODE& node, const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / "copied.bin";
  // O_EXCL refuses an existing file, so the copy of an earlier call has to go first.
  std::filesystem::remove(path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  CopyFoundFile(TestSession(), node, fd);
  ::close(fd);
  return ReadFileBytes(path);
}

std::vector<std::uint8_t> PreviewBytes(const NODE& node) {
  if (!LoadPreview(TestSession(), node)) return {};
  // Only the first previewLength bytes of the buffer are taken, and they are copied out before
  // ReleasePreview.
  std::vector<std::uint8_t> bytes(
      TestSession().previewData.begin(),
      TestSession().previewData.begin() + static_cast<std::ptrdiff_t>(TestSession().previewLength));
  ReleasePreview(TestSession());
  return bytes;
}

}  // namespace vqu
