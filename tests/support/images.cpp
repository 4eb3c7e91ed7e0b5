/*
 * Gives tests their disk images and the helpers around them: shell commands, whole-file reads and
 * writes, hashes and manifests. An image is unpacked or built in a directory, then opened in a
 * session, which is reset, given its source, prepared as a logical drive and recognised, in that
 * order. Set-up failures in fixtures, manifests, pipes and temporary directories throw, while the
 * functions that build or open volumes return false. SHA-256 is computed here, without a crypto
 * library.
 */
#include "support/images.h"

#include <zlib.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "engine/node.h"
#include "engine/session.h"
#include "engine/volume.h"
#include "support/test_session.h"

namespace vqu {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "vqu-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so it needs the string's own writable buffer,
  // and path_ is set from the result.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code remove_all does not throw, which matters because an exception leaving a
  // destructor ends the program.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

fs::path UnpackFixture(const std::string& name, const fs::path& dir) {
  const fs::path source = fs::path(VQU_FIXTURE_DIR) / (name + ".img.gz");
  const fs::path target = dir / (name + ".img");
  gzFile in = gzopen(source.c_str(), "rb");
  if (in == nullptr) throw std::runtime_error("cannot open fixture " + source.string());
  std::ofstream out(target, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  // got outlives the loop: 0 means the end of the data and a negative value a read error, which
  // the test after gzclose tells apart.
  int got = 0;
  while ((got = gzread(in, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) out.write(buffer.data(), got);
  gzclose(in);
  if (got < 0 || !out) throw std::runtime_error("cannot unpack fixture " + source.string());
  return target;
}

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      // A single-quoted shell word cannot contain a quote, so the word is closed, an escaped quote
      // added and the word opened again: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

int RunCommand(const std::string& command) {
  // system returns a wait status, not an exit code. A command ended by a signal gives -1, which no
  // real exit code (0 to 255) can equal.
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string CaptureCommand(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed: " + command);
  std::array<char, 65536> buffer{};
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), got);
  const int raw = pclose(pipe);
  // The exit status exists only after pclose has waited for the command, so it is stored after all
  // output has been read.
  if (status != nullptr) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return output;
}

bool HaveTool(const std::string& name) { return RunCommand("command -v " + name + " >/dev/null 2>&1") == 0; }

bool OpenImageVolume(ScanSession& session, const fs::path& image) {
  session.Reset();
  // OpenVolume is handed nothing but the session, so the image path reaches it through the label.
  session.label = image.string();
  if (!OpenVolume(session)) return false;
  PrepareLogicalDrive(session, DescribeOpenSource(session));
  return RecognizeVolume(session);
}

bool OpenSourceVolume(ScanSession& session, std::shared_ptr<const Source> source) {
  session.Reset();
  session.label = "/window";
  // The source is put in place directly, so OpenVolume is not called and the label is just a fixed
  // text.
  session.source = std::move(source);
  PrepareLogicalDrive(session, DescribeOpenSource(session));
  return RecognizeVolume(session);
}

bool OpenImageVolume(const fs::path& image) { return OpenImageVolume(TestSession(), image); }

bool MakeDiskImage(const fs::path& disk, std::uint64_t bytes, const std::string& script,
                   const std::vector<std::pair<fs::path, std::uint64_t>>& volumes) {
  const fs::path scriptFile = disk.string() + ".sfdisk";
  WriteFileBytes(scriptFile, std::span(reinterpret_cast<const std::uint8_t*>(script.data()), script.size()));
  // The file gets its full size first, because sfdisk lays out the partitions within the size it
  // finds.
  if (RunCommand("truncate -s " + std::to_string(bytes) + " '" + disk.string() + "'") != 0) return false;
  if (RunCommand("sfdisk -q --no-reread --no-tell-kernel '" + disk.string() + "' <'" + scriptFile.string() + "'") !=
      0) {
    return false;
  }
  for (const auto& [volume, start] : volumes) {
    // seek counts blocks of 512 bytes, so start is a sector number: 2048 puts the volume at byte
    // 1,048,576. Without conv=notrunc dd would cut the disk off at that point and lose what lies
    // behind it.
    if (RunCommand("dd status=none conv=notrunc bs=512 seek=" + std::to_string(start) + " if='" + volume.string() +
                   "' of='" + disk.string() + "'") != 0) {
      return false;
    }
  }
  return true;
}

std::vector<std::uint8_t> ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

namespace {

// The round constants of SHA-256, one for each of the 64 rounds; a single wrong digit changes
// every hash.
constexpr std::array<std::uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be from 1 to 31, since shifting a 32-bit value by 32 is undefined.
std::uint32_t Rotate(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
  std::array<std::uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::vector<std::uint8_t> message(bytes.begin(), bytes.end());
  const std::uint64_t bitLength = static_cast<std::uint64_t>(bytes.size()) * 8;
  // Padding is a 0x80 byte, zeros up to 56 modulo 64, then the length in bits as 8 big-endian
  // bytes, which makes whole 64-byte blocks. A 3-byte input gets 52 zeros and the length 24, one
  // block; a 56-byte input no longer has room for the length and takes two.
  message.push_back(0x80);
  while (message.size() % 64 != 56) message.push_back(0);
  for (int i = 7; i >= 0; --i) message.push_back(static_cast<std::uint8_t>(bitLength >> (i * 8)));
  for (std::size_t block = 0; block < message.size(); block += 64) {
    std::array<std::uint32_t, 64> w{};
    for (int i = 0; i < 16; ++i) {
      const std::uint8_t* p = &message[block + static_cast<std::size_t>(i) * 4];
      // Words are read big-endian byte by byte, so the result does not depend on the host's byte
      // order.
      w[i] = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    }
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // The binding copies h, so the chaining values stay untouched until the rounds are done. The
    // eighth variable is k because h is taken.
    auto [a, b, c, d, e, f, g, k] = h;
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 =
          k + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
      const std::uint32_t t2 = (Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The shift runs from the last variable to the first so that each takes its neighbour's old
      // value; e must be set from d before d is overwritten.
      k = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    const std::array<std::uint32_t, 8> add = {a, b, c, d, e, f, g, k};
    for (int i = 0; i < 8; ++i) h[i] += add[i];
  }
  std::string hex;
  // Eight hex digits and the terminating NUL; %08x keeps the leading zeros, so the hash is always
  // 64 characters long.
  char digits[9];
  for (std::uint32_t word : h) {
    std::snprintf(digits, sizeof digits, "%08x", word);
    hex += digits;
  }
  return hex;
}

std::string FileSha256(const fs::path& path) { return Sha256Hex(ReadFileBytes(path)); }

std::vector<ManifestItem> LoadManifest(const std::string& name) {
  std::ifstream in(fs::path(VQU_FIXTURE_DIR) / (name + ".manifest.tsv"));
  if (!in) throw std::runtime_error("no manifest for " + name);
  std::vector<ManifestItem> items;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, '\t')) fields.push_back(field);
    // Lines with fewer than seven fields are skipped. getline yields no field after a trailing
    // tab, so an empty last column would make a line too short; further columns are ignored.
    if (fields.size() < 7) continue;
    ManifestItem item;
    item.path = fields[0];
    item.folder = fields[1] == "dir";
    item.deleted = fields[2] == "deleted";
    // stoull throws when the size does not start with a number, so folders need a numeric size as
    // well.
    item.size = std::stoull(fields[3]);
    item.sha256 = fields[4];
    item.created = fields[5];
    item.modified = fields[6];
    items.push_back(item);
  }
  return items;
}

}  // namespace vqu
