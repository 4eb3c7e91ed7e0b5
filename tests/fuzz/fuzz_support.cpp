/*
 * Supplies the fuzz bodies with an in-memory disk image, an input reader and a clean engine for
 * each input. A body keeps a FuzzSession alive while it fills SharedImage, opens it and runs the
 * engine over it. The session, the image and the engine's state are per process, so inputs run one
 * after another. Broken invariants go through FuzzCheck, which ends the process.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "engine/content.h"
#include "engine/node.h"
#include "engine/run_flag.h"
#include "engine/tree_walk.h"
#include "engine/volume.h"
#include "platform/source.h"
#include "support/images.h"
#include "support/test_session.h"

namespace vqu {

// If this throws, the destructor does not run, and there is no descriptor to close.
MemoryImage::MemoryImage() {
  fd_ = memfd_create("vqu-fuzz-image", MFD_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("memfd_create failed");
}

MemoryImage::~MemoryImage() { close(fd_); }

void MemoryImage::Reset(std::uint64_t size) {
  // Truncating to 0 first drops the old bytes; the new size reads as zeros.
  if (ftruncate(fd_, 0) != 0 || ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    throw std::runtime_error("ftruncate failed");
  }
  size_ = size;
}

// Writing 20 bytes at offset 500 of a 512-byte image stores the first 12; an offset at or past the
// end stores nothing.
void MemoryImage::Write(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (offset >= size_) return;
  bytes = bytes.first(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), size_ - offset)));
  std::size_t done = 0;
  // pwrite may store fewer bytes than asked, so the loop continues from where it stopped.
  while (done < bytes.size()) {
    const ssize_t wrote = pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (wrote <= 0) throw std::runtime_error("pwrite failed");
    done += static_cast<std::size_t>(wrote);
  }
}

// The path names a descriptor of this process, so it works only here and only while the image
// exists.
std::string MemoryImage::Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

bool MemoryImage::OpenRecognized() { return OpenImageVolume(Path()); }

bool MemoryImage::OpenUnrecognized() {
  TestSession().Reset();
  TestSession().label = Path();
  return OpenVolume(TestSession());
}

MemoryImage& SharedImage() {
  static MemoryImage image;
  return image;
}

std::uint8_t InputReader::U8() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }

// Little-endian: the bytes 34 12 give 0x1234, and a lone last byte 34 gives 0x0034. The low part
// is read in its own statement because the operands of | have no fixed order of evaluation.
std::uint16_t InputReader::U16() {
  const std::uint16_t low = U8();
  return static_cast<std::uint16_t>(low | (U8() << 8));
}

std::uint32_t InputReader::U32() {
  const std::uint32_t low = U16();
  return low | (static_cast<std::uint32_t>(U16()) << 16);
}

// The position advances only by what was returned, so it never passes the input's end, which
// Rest() relies on.
std::span<const std::uint8_t> InputReader::Take(std::size_t count) {
  const std::size_t available = at_ < bytes_.size() ? bytes_.size() - at_ : 0;
  const std::span<const std::uint8_t> taken = bytes_.subspan(std::min(at_, bytes_.size()), std::min(count, available));
  at_ += taken.size();
  return taken;
}

namespace {

std::uint64_t g_readsPastEnd = 0;

std::uint32_t CountReadsPastEnd(std::uint64_t byteOffset, std::size_t length) {
  // A read that ends exactly at the image's size is not counted.
  if (byteOffset + length > SharedImage().Size()) {
    FuzzCheck(++g_readsPastEnd <= MAX_READS_PAST_END, "the engine keeps reading past the medium's end");
  }
  return 0;
}

// Runs at both ends of a session, so the next input starts without the tree, preview or file
// counts of the last.
void ResetEngine() {
  TestSession().Reset();
  ReleasePreview(TestSession());
  TestSession().job.runFlag = 1;
  TestSession().tree.filesFound = 0;
  TestSession().tree.filesVisited = 0;
}

}  // namespace

FuzzSession::FuzzSession() {
  SetMessageBoxes(this);
  ResetEngine();
  // The count restarts for each input, before the injector that raises it is installed.
  g_readsPastEnd = 0;
  SetReadFaultInjector(CountReadsPastEnd);
}

FuzzSession::~FuzzSession() {
  // The hooks are removed in reverse order; the boxes go last because they point at this object.
  SetReadFaultInjector(nullptr);
  ResetEngine();
  SetMessageBoxes(nullptr);
}

BoxAnswer FuzzSession::Show(BoxOwner, std::string_view, std::string_view, BoxIcon, BoxButtons buttons) {
  return buttons == BoxButtons::YesNo ? BoxAnswer::No : BoxAnswer::Ok;
}

// Aborting instead of throwing means that no catch block on the way up can hide a failed check.
void FuzzCheck(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz invariant failed: %s\n", what);
  std::abort();
}

// Opened once and shared by all copies; callers must not close it.
int NullOutput() {
  static const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

// Folders and files above `sizeLimit` do not use up `maxFiles`, but a copy that is aborted does,
// as it is counted before it starts.
void CopyFoundFiles(std::size_t maxFiles, std::uint64_t sizeLimit, bool preview) {
  if (TestSession().tree.root == nullptr) return;
  std::size_t copied = 0;
  WalkChain(TestSession().tree.root->firstChild, [&](NODE& node) {
    if (copied == maxFiles) return WalkStep::Stop;
    if (node.IsFolder() || node.size > sizeLimit) return WalkStep::Continue;
    ++copied;
    try {
      const CopyOutcome outcome = CopyFoundFile(TestSession(), node, NullOutput());
      FuzzCheck(outcome.bytesWritten <= node.size, "a copy wrote more than the file's size");
    } catch (const UserAbort&) {
      // A fatal read error ends one copy, as it ends the job that runs it.
    }
    if (preview) {
      if (LoadPreview(TestSession(), node)) {
        FuzzCheck(TestSession().previewLength <= node.size, "a preview holds more than the file's size");
        FuzzCheck(TestSession().previewLength <= TestSession().previewData.size(),
                  "a preview's length passes its buffer");
      }
      // Released after each file, whether or not the load succeeded, so previews do not pile up
      // during the walk.
      ReleasePreview(TestSession());
    }
    return WalkStep::Continue;
  });
}

}  // namespace vqu
