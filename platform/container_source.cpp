#include "platform/container_source.h"

#include <libewf.h>
#include <libqcow.h>
#include <libvhdi.h>
#include <libvmdk.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

#include "platform/error_codes.h"

namespace vqu {

namespace {

// The libyal libraries share one shape: an opaque handle opened from a file name, its media size, reads at
// an offset, and errors as objects that print themselves. One traits struct per library fills that shape
// and one source serves all four.

template <typename Error, int (*Sprint)(Error*, char*, std::size_t), void (*Free)(Error**)>
std::string TakeErrorText(Error*& error) {
  if (error == nullptr) return {};
  std::array<char, 4096> text{};
  const int printed = Sprint(error, text.data(), text.size());
  Free(&error);
  error = nullptr;
  if (printed <= 0) return {};
  // The first line is the innermost cause ("unsupported file header size: ..."); the lines after it only
  // say which callers gave up. Each starts with the library function that failed: the user needs the words.
  std::string message(text.data(), std::min(static_cast<std::size_t>(printed), text.size() - 1));
  message = message.substr(0, std::min(message.find('\n'), message.find('\0')));
  if (const std::size_t colon = message.find(": "); colon != std::string::npos) message.erase(0, colon + 2);
  while (!message.empty() && message.back() == '.') message.pop_back();
  return message;
}

struct EwfTraits {
  using Handle = libewf_handle_t;
  using Error = libewf_error_t;
  static constexpr std::string_view kName = "EWF (E01)";
  static std::string ErrorText(Error*& error) {
    return TakeErrorText<Error, libewf_error_backtrace_sprint, libewf_error_free>(error);
  }
  static int Initialize(Handle** handle, Error** error) { return libewf_handle_initialize(handle, error); }
  static int Open(Handle* handle, const std::string& path, std::string& problem, Error** error) {
    // A split set opens from any of its files: the library finds the others by the naming scheme.
    // A file renamed away from the scheme (image.img) is a set of one.
    char** names = nullptr;
    int count = 0;
    if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, nullptr) != 1) {
      char* const alone[] = {const_cast<char*>(path.c_str())};  // NOLINT(cppcoreguidelines-pro-type-const-cast)
      int opened = libewf_handle_open(handle, alone, 1, LIBEWF_OPEN_READ, error);
      if (opened == 1 && libewf_handle_segment_files_corrupted(handle, nullptr) != 0) {
        problem = "incomplete";
        opened = -1;
      }
      return opened;
    }
    int opened = libewf_handle_open(handle, names, count, LIBEWF_OPEN_READ, error);
    // A set that lacks a segment still opens, and reads what is missing as zeros: refuse it.
    if (opened == 1 && libewf_handle_segment_files_corrupted(handle, nullptr) != 0) {
      problem = IncompleteSet(names, count);
      if (problem.empty()) problem = "incomplete";
      opened = -1;
    }
    libewf_glob_free(names, count, nullptr);
    return opened;
  }
  // The name of the segment file that should follow the last one found (the set is known to be incomplete);
  // empty when that name cannot be told or the file is there after all.
  static std::string IncompleteSet(char** names, int count) {
    if (count <= 0) return {};
    std::string last = names[count - 1];
    if (last.size() < 3) return {};
    // E01 .. E99, then EAA .. : the two digits count on; past 99 the library's letter scheme takes over.
    const std::size_t at = last.size() - 2;
    if (!std::isdigit(static_cast<unsigned char>(last[at])) || !std::isdigit(static_cast<unsigned char>(last[at + 1])))
      return {};
    const int next = (last[at] - '0') * 10 + (last[at + 1] - '0') + 1;
    if (next > 99) return {};
    last[at] = static_cast<char>('0' + next / 10);
    last[at + 1] = static_cast<char>('0' + next % 10);
    struct stat info {};
    if (::stat(last.c_str(), &info) == 0) return {};
    return last;
  }
  static bool Readable(Handle* /*handle*/, std::string& /*why*/) { return true; }
  static int MediaSize(Handle* handle, std::uint64_t* size, Error** error) {
    return libewf_handle_get_media_size(handle, size, error);
  }
  static std::uint32_t SectorSize(Handle* handle) {
    std::uint32_t bytes = 0;
    return libewf_handle_get_bytes_per_sector(handle, &bytes, nullptr) == 1 ? bytes : 0;
  }
  // The chunks that failed their checksum. The library delivers such a chunk as zeros and counts the
  // failure once; later reads come from its cache without a word, so the source remembers them.
  struct State {
    std::uint64_t chunkSize = 0;
    std::set<std::uint64_t> badChunks;
  };
  static ssize_t Read(Handle* handle, State& state, std::span<std::uint8_t> out, std::uint64_t offset, Error** error) {
    if (state.chunkSize == 0) {
      std::uint32_t size = 0;
      state.chunkSize = libewf_handle_get_chunk_size(handle, &size, nullptr) == 1 && size != 0 ? size : 32768;
    }
    const std::uint64_t chunk = offset / state.chunkSize;
    if (state.badChunks.contains(chunk)) return -1;
    // One chunk per call, so that a failed checksum is pinned to its chunk.
    const auto length =
        static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), (chunk + 1) * state.chunkSize - offset));
    std::uint32_t before = 0;
    std::uint32_t after = 0;
    libewf_handle_get_number_of_checksum_errors(handle, &before, nullptr);
    const ssize_t got = libewf_handle_read_random(handle, out.data(), length, static_cast<off64_t>(offset), error);
    libewf_handle_get_number_of_checksum_errors(handle, &after, nullptr);
    if (after == before) return got;
    state.badChunks.insert(chunk);
    return -1;
  }
  static void Close(Handle*& handle) {
    libewf_handle_close(handle, nullptr);
    libewf_handle_free(&handle, nullptr);
  }
};

struct VhdTraits {
  using Handle = libvhdi_file_t;
  using Error = libvhdi_error_t;
  static constexpr std::string_view kName = "VHD";
  static std::string ErrorText(Error*& error) {
    return TakeErrorText<Error, libvhdi_error_backtrace_sprint, libvhdi_error_free>(error);
  }
  static int Initialize(Handle** handle, Error** error) { return libvhdi_file_initialize(handle, error); }
  static int Open(Handle* handle, const std::string& path, std::string& /*problem*/, Error** error) {
    return libvhdi_file_open(handle, path.c_str(), LIBVHDI_OPEN_READ, error);
  }
  static bool Readable(Handle* handle, std::string& why) {
    std::uint32_t type = 0;
    if (libvhdi_file_get_disk_type(handle, &type, nullptr) == 1 && type == LIBVHDI_DISK_TYPE_DIFFERENTIAL) {
      why = "it is a differencing disk, which holds only the changes to its parent disk; open the parent";
      return false;
    }
    return true;
  }
  static int MediaSize(Handle* handle, std::uint64_t* size, Error** error) {
    return libvhdi_file_get_media_size(handle, size, error);
  }
  static std::uint32_t SectorSize(Handle* handle) {
    std::uint32_t bytes = 0;
    return libvhdi_file_get_bytes_per_sector(handle, &bytes, nullptr) == 1 ? bytes : 0;
  }
  struct State {};
  static ssize_t Read(Handle* handle, State& /*state*/, std::span<std::uint8_t> out, std::uint64_t offset,
                      Error** error) {
    return libvhdi_file_read_buffer_at_offset(handle, out.data(), out.size(), static_cast<off64_t>(offset), error);
  }
  static void Close(Handle*& handle) {
    libvhdi_file_close(handle, nullptr);
    libvhdi_file_free(&handle, nullptr);
  }
};

struct VmdkTraits {
  using Handle = libvmdk_handle_t;
  using Error = libvmdk_error_t;
  static constexpr std::string_view kName = "VMDK";
  static std::string ErrorText(Error*& error) {
    return TakeErrorText<Error, libvmdk_error_backtrace_sprint, libvmdk_error_free>(error);
  }
  static int Initialize(Handle** handle, Error** error) { return libvmdk_handle_initialize(handle, error); }
  static int Open(Handle* handle, const std::string& path, std::string& /*problem*/, Error** error) {
    // A descriptor names extent files beside it; a monolithic file is its own extent.
    if (libvmdk_handle_open(handle, path.c_str(), LIBVMDK_OPEN_READ, error) != 1) return -1;
    return libvmdk_handle_open_extent_data_files(handle, error);
  }
  static bool Readable(Handle* /*handle*/, std::string& /*why*/) { return true; }
  static int MediaSize(Handle* handle, std::uint64_t* size, Error** error) {
    return libvmdk_handle_get_media_size(handle, size, error);
  }
  static std::uint32_t SectorSize(Handle* /*handle*/) { return 0; }
  struct State {};
  static ssize_t Read(Handle* handle, State& /*state*/, std::span<std::uint8_t> out, std::uint64_t offset,
                      Error** error) {
    return libvmdk_handle_read_buffer_at_offset(handle, out.data(), out.size(), static_cast<off64_t>(offset), error);
  }
  static void Close(Handle*& handle) {
    libvmdk_handle_close(handle, nullptr);
    libvmdk_handle_free(&handle, nullptr);
  }
};

struct QcowTraits {
  using Handle = libqcow_file_t;
  using Error = libqcow_error_t;
  static constexpr std::string_view kName = "QCOW";
  static std::string ErrorText(Error*& error) {
    return TakeErrorText<Error, libqcow_error_backtrace_sprint, libqcow_error_free>(error);
  }
  static int Initialize(Handle** handle, Error** error) { return libqcow_file_initialize(handle, error); }
  static int Open(Handle* handle, const std::string& path, std::string& /*problem*/, Error** error) {
    return libqcow_file_open(handle, path.c_str(), LIBQCOW_OPEN_READ, error);
  }
  static bool Readable(Handle* handle, std::string& why) {
    std::size_t backing = 0;
    if (libqcow_file_get_utf8_backing_filename_size(handle, &backing, nullptr) == 1 && backing > 1) {
      why = "it holds only the changes to a backing image; open the backing image";
      return false;
    }
    std::uint32_t method = LIBQCOW_ENCRYPTION_METHOD_NONE;
    if (libqcow_file_get_encryption_method(handle, &method, nullptr) == 1 && method != LIBQCOW_ENCRYPTION_METHOD_NONE) {
      why = "it is encrypted";
      return false;
    }
    return true;
  }
  static int MediaSize(Handle* handle, std::uint64_t* size, Error** error) {
    return libqcow_file_get_media_size(handle, size, error);
  }
  static std::uint32_t SectorSize(Handle* /*handle*/) { return 0; }
  struct State {};
  static ssize_t Read(Handle* handle, State& /*state*/, std::span<std::uint8_t> out, std::uint64_t offset,
                      Error** error) {
    return libqcow_file_read_buffer_at_offset(handle, out.data(), out.size(), static_cast<off64_t>(offset), error);
  }
  static void Close(Handle*& handle) {
    libqcow_file_close(handle, nullptr);
    libqcow_file_free(&handle, nullptr);
  }
};

template <typename Lib>
class LibyalSource final : public Source {
 public:
  explicit LibyalSource(typename Lib::Handle* handle) : handle_(handle) {
    std::uint64_t size = 0;
    if (Lib::MediaSize(handle_, &size, nullptr) == 1) size_ = size;
    sectorSize_ = Lib::SectorSize(handle_);
  }
  ~LibyalSource() override { Lib::Close(handle_); }
  LibyalSource(const LibyalSource&) = delete;
  LibyalSource& operator=(const LibyalSource&) = delete;
  LibyalSource(LibyalSource&&) = delete;
  LibyalSource& operator=(LibyalSource&&) = delete;

  std::uint64_t Size() const override { return size_; }
  // The disk's own sector size as the container records it; a partition table and a volume say theirs.
  std::uint32_t SectorSize() const override { return sectorSize_ == 512 ? 0 : sectorSize_; }
  bool IsBlockDevice() const override { return false; }

  ReadResult Read(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    if (out.empty()) return {};
    if (offset >= size_) return {0, ERROR_SECTOR_NOT_FOUND};
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
    // A handle keeps a read position and caches: one reader at a time.
    const std::lock_guard<std::mutex> lock(mutex_);
    std::size_t done = 0;
    while (done < wanted) {
      typename Lib::Error* error = nullptr;
      const ssize_t got = Lib::Read(handle_, state_, out.subspan(done, wanted - done), offset + done, &error);
      Lib::ErrorText(error);
      // The library reports damage (a chunk that fails its checksum, a table that points nowhere) as a
      // failed read: the bytes are unreadable, as a bad sector's are.
      if (got <= 0) return {done, got < 0 ? ERROR_CRC : ERROR_SECTOR_NOT_FOUND};
      done += static_cast<std::size_t>(got);
    }
    return {done, done < out.size() ? ERROR_SECTOR_NOT_FOUND : 0U};
  }

 private:
  mutable typename Lib::Handle* handle_;
  mutable std::mutex mutex_;
  mutable typename Lib::State state_;
  std::uint64_t size_ = 0;
  std::uint32_t sectorSize_ = 0;
};

template <typename Lib>
std::unique_ptr<Source> OpenWith(const std::string& path, std::string& problem) {
  typename Lib::Handle* handle = nullptr;
  typename Lib::Error* error = nullptr;
  const std::string named = path + ": ";
  const std::string kind = std::string(Lib::kName);
  if (Lib::Initialize(&handle, &error) != 1) {
    problem = named + "cannot read this " + kind + " container: " + Lib::ErrorText(error);
    return nullptr;
  }
  std::string missing;
  if (Lib::Open(handle, path, missing, &error) != 1) {
    const std::string reason = Lib::ErrorText(error);
    if (missing.empty()) {
      problem = named + "this " + kind + " container is damaged (" + reason + ")";
    } else if (missing == "incomplete") {
      problem = named + "this " + kind + " set is incomplete: one of its segment files is missing or damaged";
    } else {
      problem = named + "the segment file " + missing + " of this " + kind +
                " set is missing; put every segment file of the set in the same folder";
    }
    Lib::Close(handle);
    return nullptr;
  }
  if (std::string why; !Lib::Readable(handle, why)) {
    problem = named + "this " + kind + " container cannot be read on its own: " + why;
    Lib::Close(handle);
    return nullptr;
  }
  return std::make_unique<LibyalSource<Lib>>(handle);
}

}  // namespace

std::string_view ContainerFormatName(ContainerFormat format) {
  switch (format) {
    case ContainerFormat::Ewf:
      return EwfTraits::kName;
    case ContainerFormat::Vhd:
      return VhdTraits::kName;
    case ContainerFormat::Vmdk:
      return VmdkTraits::kName;
    case ContainerFormat::Qcow:
      return QcowTraits::kName;
    case ContainerFormat::None:
      break;
  }
  return {};
}

ContainerFormat DetectContainer(const std::string& path) {
  const char* name = path.c_str();
  if (libewf_check_file_signature(name, nullptr) == 1) return ContainerFormat::Ewf;
  if (libqcow_check_file_signature(name, nullptr) == 1) return ContainerFormat::Qcow;
  if (libvhdi_check_file_signature(name, nullptr) == 1) return ContainerFormat::Vhd;
  if (libvmdk_check_file_signature(name, nullptr) == 1) return ContainerFormat::Vmdk;
  return ContainerFormat::None;
}

std::unique_ptr<Source> OpenContainer(const std::string& path, ContainerFormat format, std::string& problem) {
  switch (format) {
    case ContainerFormat::Ewf:
      return OpenWith<EwfTraits>(path, problem);
    case ContainerFormat::Vhd:
      return OpenWith<VhdTraits>(path, problem);
    case ContainerFormat::Vmdk:
      return OpenWith<VmdkTraits>(path, problem);
    case ContainerFormat::Qcow:
      return OpenWith<QcowTraits>(path, problem);
    case ContainerFormat::None:
      break;
  }
  return nullptr;
}

std::shared_ptr<const Source> OpenMedium(const std::string& path, int& error, std::string& problem) {
  problem.clear();
  std::unique_ptr<FileSource> file = FileSource::Open(path, error);
  if (!file) return nullptr;
  // A block device is the disk itself; only an image file can be a container.
  if (file->IsBlockDevice()) return file;
  const ContainerFormat format = DetectContainer(path);
  if (format == ContainerFormat::None) return file;
  file.reset();
  std::unique_ptr<Source> container = OpenContainer(path, format, problem);
  if (!container) error = 0;
  return container;
}

}  // namespace vqu
