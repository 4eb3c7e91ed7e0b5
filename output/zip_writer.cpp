/*
 * Builds a ZIP archive by handing minizip a set of I/O callbacks that work on the descriptor of a
 * StagedFile instead of a path. Create opens the staged file and the archive, AddFile and
 * AddFolder open an entry through AddEntry and close it again, and Close ends the archive and
 * commits it under its real name. The callbacks and the writer share one Stream, which keeps the
 * first write error, so a full disk met in the middle still stops the commit at the end. Once
 * Close has run, the writer takes no more entries.
 */
#include "output/zip_writer.h"

#include <fcntl.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <span>
#include <vector>

#include "engine/dos_date.h"
#include "output/safe_name.h"
#include "output/staged_file.h"

namespace vqu {

namespace {

// General-purpose flag bit 11: the entry's name is UTF-8.
constexpr uLong ZIP_FLAG_UTF8_NAME = 0x0800;
// Version made by: Unix host (3), ZIP 3.0, so unzip tools apply the permission bits below.
constexpr uLong ZIP_VERSION_MADE_BY = (3u << 8) | 30u;
// MS-DOS attribute of a folder, in the low byte of the external attributes.
constexpr uLong ZIP_DOS_DIRECTORY = 0x10;
// Extended timestamp extra field ("UT"): tag, then flags (bit 0 modification, bit 1 access, bit 2
// creation time), then the 32-bit times the flags announce; the central copy carries only the
// modification time.
constexpr std::uint16_t ZIP_EXTRA_TIMESTAMP = 0x5455;
constexpr std::uint8_t UT_MODIFIED = 1;
constexpr std::uint8_t UT_ACCESSED = 2;
constexpr std::uint8_t UT_CREATED = 4;
// An entry this large (or its deflated form) may pass the 4 GiB of the classic headers: Zip64 fields.
constexpr std::uint64_t ZIP64_ENTRY_THRESHOLD = 0xF0000000;
constexpr std::size_t READ_CHUNK = 1 << 20;

// Suffixes must be lower case here: EndsWithNoCase folds only the entry name.
constexpr std::array<std::string_view, 8> kStoredSuffixes = {".z",   ".zip", ".zoo", ".arc",
                                                             ".lzh", ".arj", ".gz",  ".tgz"};

// ASCII letters only and independent of the locale, so the bytes of a UTF-8 name pass unchanged.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EndsWithNoCase(std::string_view text, std::string_view lowerSuffix) {
  if (text.size() < lowerSuffix.size()) return false;
  const std::string_view tail = text.substr(text.size() - lowerSuffix.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (AsciiLower(tail[i]) != lowerSuffix[i]) return false;
  }
  return true;
}

bool HasNonAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// Seconds since 1970 as the unsigned 32-bit value of the timestamp field (which ends in 2106).
std::uint32_t TimestampValue(std::int64_t seconds) {
  if (seconds < 0) return 0;
  if (seconds > 0xFFFFFFFF) return 0xFFFFFFFF;
  return static_cast<std::uint32_t>(seconds);
}

// DOS date and time (date in the high half) of local time, the ZIP convention; held to the DOS range.
uLong DosDateTime(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  // tm_year counts from 1900, so 80 is 1980, the first DOS year. Adding 0ul widens the date before
  // the shift moves it into the high half.
  if (localtime_r(&t, &local) == nullptr || local.tm_year < 80) return (MakeDosDate(1980, 1, 1) + 0ul) << 16;
  // 207 is the year 2107, the last one that seven bits counted from 1980 can hold. The time
  // becomes 23:59:58, as seconds are stored halved (29).
  if (local.tm_year > 207) return ((MakeDosDate(2107, 12, 31) + 0ul) << 16) | (23u << 11) | (59u << 5) | 29u;
  const uLong date =
      MakeDosDate(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday));
  // Hours from bit 11, minutes from bit 5, then seconds in steps of two: 13:45:30 gives 26624 +
  // 1440 + 15 = 28079.
  const uLong time = (static_cast<uLong>(local.tm_hour) << 11) | (static_cast<uLong>(local.tm_min) << 5) |
                     (static_cast<uLong>(local.tm_sec) / 2);
  return (date << 16) | time;
}

void PutLe16(std::vector<unsigned char>& out, std::uint16_t value) {
  out.push_back(static_cast<unsigned char>(value));
  out.push_back(static_cast<unsigned char>(value >> 8));
}

void PutLe32(std::vector<unsigned char>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

// The length counts the flags byte and four bytes per time, not the tag and length themselves:
// three times give 13, the central copy's single time gives 5.
std::vector<unsigned char> TimestampField(std::uint8_t flags, std::span<const std::uint32_t> times) {
  std::vector<unsigned char> field;
  PutLe16(field, ZIP_EXTRA_TIMESTAMP);
  PutLe16(field, static_cast<std::uint16_t>(1 + 4 * times.size()));
  field.push_back(flags);
  for (const std::uint32_t t : times) PutLe32(field, t);
  return field;
}

}  // namespace

// The archive file behind minizip's I/O callbacks: a descriptor we opened ourselves (so no path is
// reopened or followed) and the first write error.
struct ZipWriter::Stream {
  int fd = -1;
  int error = 0;
};

namespace {

using Stream = ZipWriter::Stream;

// The "file name" minizip passes is the Stream pointer given to zipOpen2_64; it comes back as the
// handle for the other callbacks, and nothing is opened.
voidpf ZCALLBACK OpenStream(voidpf, const void* stream, int) { return const_cast<void*>(stream); }

uLong ZCALLBACK ReadStream(voidpf, voidpf stream, void* buffer, uLong size) {
  auto* s = static_cast<Stream*>(stream);
  uLong done = 0;
  while (done < size) {
    const ssize_t got = read(s->fd, static_cast<char*>(buffer) + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<uLong>(got);
  }
  return done;
}

// Repeats partial and interrupted writes until all of `size` is out. On failure the short count
// tells minizip, and the Stream keeps the errno for WriteError.
uLong ZCALLBACK WriteStream(voidpf, voidpf stream, const void* buffer, uLong size) {
  auto* s = static_cast<Stream*>(stream);
  uLong done = 0;
  while (done < size) {
    const ssize_t put = write(s->fd, static_cast<const char*>(buffer) + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // The first error is kept, since later ones may only follow from it. A write that takes no
      // bytes sets no errno, so it counts as a full disk.
      if (s->error == 0) s->error = put < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<uLong>(put);
  }
  return done;
}

ZPOS64_T ZCALLBACK TellStream(voidpf, voidpf stream) {
  const off_t at = lseek(static_cast<Stream*>(stream)->fd, 0, SEEK_CUR);
  return at < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(at);
}

long ZCALLBACK SeekStream(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  const int whence = origin == ZLIB_FILEFUNC_SEEK_CUR   ? SEEK_CUR
                     : origin == ZLIB_FILEFUNC_SEEK_END ? SEEK_END
                                                        : SEEK_SET;
  return lseek(static_cast<Stream*>(stream)->fd, static_cast<off_t>(offset), whence) < 0 ? -1 : 0;
}

// The descriptor belongs to the staged archive file, which ZipWriter::Close names and closes.
int ZCALLBACK CloseStream(voidpf, voidpf stream) {
  static_cast<Stream*>(stream)->fd = -1;
  return 0;
}

int ZCALLBACK StreamError(voidpf, voidpf stream) { return static_cast<Stream*>(stream)->error; }

}  // namespace

bool IsStoredEntryName(std::string_view entryName) {
  for (const std::string_view suffix : kStoredSuffixes) {
    if (EndsWithNoCase(entryName, suffix)) return true;
  }
  return false;
}

// "a//b" splits into "a", "" and "b", and the empty middle becomes "_". A trailing slash would
// likewise add a "_" component, so folder names come in without one; AddEntry appends theirs
// afterwards.
std::string SafeEntryName(std::string_view relativePath) {
  std::string safe;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = relativePath.find('/', start);
    const std::string_view part =
        relativePath.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    std::string component = part.empty() ? std::string("_") : SafePathComponent(part);
    for (char& c : component) {
      if (c == '\\') c = '_';
    }
    safe += component;
    if (slash == std::string_view::npos) break;
    safe += '/';
    start = slash + 1;
  }
  return safe;
}

std::unique_ptr<ZipWriter> ZipWriter::Create(int folderFd, const std::string& name) {
  auto file = std::make_unique<StagedFile>();
  if (const int error = file->Open(folderFd, true); error != 0) {
    errno = error;
    return nullptr;
  }
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<ZipWriter> writer(new ZipWriter());
  writer->stream_ = std::make_unique<Stream>();
  writer->stream_->fd = file->Descriptor();
  writer->file_ = std::move(file);
  writer->name_ = name;
  zlib_filefunc64_def io{};
  io.zopen64_file = OpenStream;
  io.zread_file = ReadStream;
  io.zwrite_file = WriteStream;
  io.ztell64_file = TellStream;
  io.zseek64_file = SeekStream;
  io.zclose_file = CloseStream;
  io.zerror_file = StreamError;
  // minizip keeps this pointer as its stream, so the Stream must live until zipClose.
  writer->zip_ = zipOpen2_64(writer->stream_.get(), APPEND_STATUS_CREATE, nullptr, &io);
  if (writer->zip_ == nullptr) {
    // Discard may change errno, which Create's caller reads.
    const int error = errno;
    writer->file_->Discard();
    errno = error;
    return nullptr;
  }
  return writer;
}

// Dropping a writer commits what was added so far, and the result is lost; call Close first to
// learn it.
ZipWriter::~ZipWriter() { Close(); }

// After Close this can also be the errno of a failed Commit, such as EEXIST.
int ZipWriter::WriteError() const { return stream_->error; }

// On ZIP_OK the entry is left open: the caller writes its data and must close it before the next
// one.
int ZipWriter::AddEntry(std::string_view entryName, bool folder, std::int64_t modified, std::int64_t accessed,
                        std::optional<std::int64_t> created, std::uint64_t size) {
  std::string name = SafeEntryName(entryName);
  if (folder) name += '/';
  // The ZIP header holds the name length in 16 bits; the folder's slash counts too.
  if (name.size() > 0xFFFF) return ZIP_PARAMERROR;

  // The order must follow the flag bits: modification, access, creation.
  std::vector<std::uint32_t> times{TimestampValue(modified), TimestampValue(accessed)};
  std::uint8_t flags = UT_MODIFIED | UT_ACCESSED;
  if (created) {
    times.push_back(TimestampValue(*created));
    flags |= UT_CREATED;
  }
  const std::vector<unsigned char> local = TimestampField(flags, times);
  const std::vector<unsigned char> central = TimestampField(flags, std::span(times).first(1));

  zip_fileinfo info{};
  info.dosDate = DosDateTime(modified);
  // Unix mode in the high 16 bits: a folder gives 0x41ED0010, a file 0x81A40000.
  info.external_fa = folder ? ((static_cast<uLong>(S_IFDIR | 0755) << 16) | ZIP_DOS_DIRECTORY)
                            : (static_cast<uLong>(S_IFREG | 0644) << 16);
  const bool stored = folder || IsStoredEntryName(name);
  // Negative window bits ask for raw deflate without a zlib header, as ZIP requires. `size` only
  // decides on Zip64; the threshold lies 256 MiB below 4 GiB.
  return zipOpenNewFileInZip4_64(zip_, name.c_str(), &info, local.data(), static_cast<uInt>(local.size()),
                                 central.data(), static_cast<uInt>(central.size()), nullptr, stored ? 0 : Z_DEFLATED,
                                 stored ? 0 : ZIP_DEFLATE_LEVEL, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                 nullptr, 0, ZIP_VERSION_MADE_BY, HasNonAscii(name) ? ZIP_FLAG_UTF8_NAME : 0,
                                 size >= ZIP64_ENTRY_THRESHOLD ? 1 : 0);
}

// Reads with pread at its own offset, so the position of `sourceFd` neither matters nor moves.
int ZipWriter::AddFile(std::string_view entryName, int sourceFd, std::optional<std::int64_t> created) {
  if (zip_ == nullptr) return ZIP_PARAMERROR;
  struct stat source {};
  if (fstat(sourceFd, &source) != 0) return ZIP_ERRNO;
  int result = AddEntry(entryName, false, source.st_mtim.tv_sec, source.st_atim.tv_sec, created,
                        static_cast<std::uint64_t>(source.st_size));
  if (result != ZIP_OK) return result;
  std::vector<char> buffer(READ_CHUNK);
  off_t offset = 0;
  while (result == ZIP_OK) {
    const ssize_t got = pread(sourceFd, buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) result = ZIP_ERRNO;
    // Ends the loop both at the end of the source, with `result` still ZIP_OK, and after a read
    // error.
    if (got <= 0) break;
    result = zipWriteInFileInZip(zip_, buffer.data(), static_cast<unsigned>(got));
    offset += got;
  }
  // The entry is closed in any case, so the archive stays readable up to here.
  const int closed = zipCloseFileInZip(zip_);
  // The first failure wins over that of closing the entry.
  return result != ZIP_OK ? result : closed;
}

// Returns nothing, but a failed write stays in the Stream and makes Close fail.
void ZipWriter::AddFolder(std::string_view entryName) {
  if (zip_ == nullptr) return;
  const std::int64_t now = std::time(nullptr);
  if (AddEntry(entryName, true, now, now, std::nullopt, 0) == ZIP_OK) zipCloseFileInZip(zip_);
}

int ZipWriter::Close() {
  if (zip_ == nullptr) return 0;
  const int result = zipClose(zip_, nullptr);
  // Makes a second Close, such as the destructor's, return 0 at once, and later additions be
  // turned away.
  zip_ = nullptr;
  // Only a whole archive gets its name; a broken one (a full disk) goes.
  if (result == ZIP_OK && stream_->error == 0) {
    if (const int error = file_->Commit(name_); error != 0) stream_->error = error;
  }
  // After a Commit the temporary is already gone; this removes the one of a broken archive.
  file_->Discard();
  // minizip's own code comes first; ZIP_ERRNO means WriteError has the cause. With the name
  // already taken, zipClose succeeds, Commit gives EEXIST and ZIP_ERRNO is returned.
  return result == ZIP_OK && stream_->error == 0 ? 0 : (result != ZIP_OK ? result : ZIP_ERRNO);
}

}  // namespace vqu
