/*
 * Runs fls and icat through the shell and turns their output into file records and contents to
 * compare a scan with. A record's address and deleted flag from SleuthKitFiles choose the icat
 * call in SleuthKitBytes, so both need the same image and offset.
 */
#include "support/sleuthkit.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/images.h"

namespace vqu {

namespace {

// The image argument of fls and icat, with the volume's offset.
std::string ImageArgument(const std::filesystem::path& image, std::uint64_t sectorOffset) {
  return "-o " + std::to_string(sectorOffset) + " '" + image.string() + "'";
}

// `fls -r -p -l` lines: "r/r 123:\tpath\tmtime\tatime\tctime\tcrtime\tsize\tuid\tgid", deleted entries
// with " * " before the address.
void ParseFls(const std::string& output, bool deleted, std::vector<PeerFile>& files) {
  std::stringstream stream(output);
  std::string line;
  while (std::getline(stream, line)) {
    std::vector<std::string> fields;
    std::stringstream fieldStream(line);
    std::string field;
    while (std::getline(fieldStream, field, '\t')) fields.push_back(field);
    // The size is the seventh field, so shorter lines cannot be used.
    if (fields.size() < 7 || fields[0].size() < 3) continue;
    const std::string type = fields[0].substr(0, 3);
    // In "r/r" the third character is the type from the metadata, so folders drop out here. A
    // leading "$" also drops everything below a virtual folder such as $OrphanFiles.
    if (type[2] != 'r' || fields[1].empty() || fields[1][0] == '$') continue;
    EXPECT_EQ(fields[0].find(" * ") != std::string::npos, deleted) << line;
    // "r/r * 123:" gives "123:" after its last space, then "123" without the colon.
    std::string address = fields[0].substr(fields[0].rfind(' ') + 1);
    if (!address.empty() && address.back() == ':') address.pop_back();
    files.push_back({fields[1], address, deleted, std::stoull(fields[6])});
  }
}

}  // namespace

std::vector<PeerFile> SleuthKitFiles(const std::filesystem::path& image, std::uint64_t sectorOffset) {
  std::vector<PeerFile> files;
  // Two passes, so that ParseFls knows which state to expect of each line.
  for (const bool deleted : {false, true}) {
    int status = 0;
    const std::string output = CaptureCommand(
        std::string("fls -r -p -l ") + (deleted ? "-d " : "-u ") + ImageArgument(image, sectorOffset), &status);
    EXPECT_EQ(status, 0) << "fls failed on " << image;
    // Drops the first pass's files too, so a partial list is never returned.
    if (status != 0) return {};
    ParseFls(output, deleted, files);
  }
  return files;
}

std::vector<std::uint8_t> SleuthKitBytes(const std::filesystem::path& image, const PeerFile& file,
                                         std::uint64_t sectorOffset) {
  int status = 0;
  const std::string output = CaptureCommand(
      std::string("icat ") + (file.deleted ? "-r " : "") + ImageArgument(image, sectorOffset) + " " + file.address,
      &status);
  EXPECT_EQ(status, 0) << "icat failed on " << file.path;
  return {output.begin(), output.end()};
}

// Only the last component changes: "docs/_OTE.TXT" becomes "docs/XOTE.TXT". An empty path or one
// ending in "/" stays as it is.
std::string ScanPathOfDeleted(std::string path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t leaf = slash == std::string::npos ? 0 : slash + 1;
  if (leaf < path.size() && path[leaf] == '_') path[leaf] = 'X';
  return path;
}

}  // namespace vqu
