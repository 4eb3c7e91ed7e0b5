#pragma once
// The ZIP writer of the compressed save, over minizip. Each file is streamed into the archive as it is
// added, so its temporary copy can go right after.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vqu {

// Deflate level of every compressed entry.
inline constexpr int ZIP_DEFLATE_LEVEL = 8;

// True when an entry of this name is stored without compression: the name ends, in any letter case,
// in .Z, .zip, .zoo, .arc, .lzh, .arj, .gz or .tgz (data that is compressed already).
bool IsStoredEntryName(std::string_view entryName);

// An entry name made safe for any unzip tool: each "/"-separated component follows the rule of
// output/safe_name.h, an empty component becomes "_", and a backslash (a separator to some tools)
// becomes "_".
std::string SafeEntryName(std::string_view relativePath);

class StagedFile;

class ZipWriter {
 public:
  // Creates the archive `name` in the folder `folderFd`. It is written under a temporary name and gets
  // its name when closed, never replacing anything of that name (Close then fails with EEXIST). Null
  // when it cannot be created, with errno telling why.
  static std::unique_ptr<ZipWriter> Create(int folderFd, const std::string& name);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Adds the bytes of `sourceFd`, read from its start, under `entryName` (a relative path with "/"
  // between folders, UTF-8). Deflated at ZIP_DEFLATE_LEVEL, or stored (IsStoredEntryName). The entry's
  // DOS date and time carry the source's modification time; the extended-timestamp field carries its
  // modification and access times and `created` when it is known (seconds since 1970, UTC). Returns 0
  // on success. WriteError() tells whether a failure was the archive's own.
  int AddFile(std::string_view entryName, int sourceFd, std::optional<std::int64_t> created);
  // Adds a folder entry (the name gets a trailing "/"), dated now.
  void AddFolder(std::string_view entryName);
  // Writes the central directory, names the archive and releases it. Returns 0 on success.
  int Close();

  // errno of the first write into the archive that failed, 0 while every write went through.
  int WriteError() const;

  struct Stream;

 private:
  ZipWriter() = default;
  int AddEntry(std::string_view entryName, bool folder, std::int64_t modified, std::int64_t accessed,
               std::optional<std::int64_t> created, std::uint64_t size);

  std::unique_ptr<Stream> stream_;
  std::unique_ptr<StagedFile> file_;
  std::string name_;
  void* zip_ = nullptr;
};

}  // namespace vqu
