/*
 * Puts file contents into a FAT image, runs the save job over an in-memory tree whose file ids are
 * first clusters, and reads back what was saved. Open must come before nodes are added, since it
 * starts the tree that marking and saving then use through TestSession(). TearDown resets that
 * shared session for the next test.
 */
#include "support/save_support.h"

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "engine/run_flag.h"
#include "engine/tree_walk.h"
#include "engine/volume.h"
#include "output/compressed_save.h"
#include "output/rename_rules.h"
#include "output/save_job.h"
#include "output/selection.h"
#include "support/fat_builder.h"
#include "support/test_session.h"
#include "support/tree_builder.h"

namespace vqu {

namespace fs = std::filesystem;

std::vector<std::uint8_t> PatternBytes(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t state = seed * 2654435761u + 12345u;
  for (std::uint8_t& b : bytes) {
    state = state * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat quickly: the lowest
    // byte has a period of at most 256.
    b = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

ContentVolume::ContentVolume(fs::path dir)
    : dir_(std::move(dir)), builder_(std::make_unique<FatImageBuilder>(FS_FAT16)) {}

// Defined here because the header only declares FatImageBuilder, and unique_ptr needs the complete
// type to delete it.
ContentVolume::~ContentVolume() = default;

std::uint32_t ContentVolume::Place(std::span<const std::uint8_t> bytes) {
  const std::uint32_t first = nextCluster_;
  const std::uint64_t offset = builder_->ClusterOffset(first);
  // image_ stays empty until Open, so earlier contents go to the builder and later ones into the
  // saved file.
  if (image_.empty()) {
    if (!bytes.empty()) builder_->WriteBytes(offset, bytes);
  } else {
    // The volume is open already: the bytes go straight into its image file.
    std::fstream out(image_, std::ios::in | std::ios::out | std::ios::binary);
    // Opening for reading as well as writing kept the image's contents; writing alone would have
    // truncated it.
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) ADD_FAILURE() << "cannot place " << bytes.size() << " bytes in " << image_;
  }
  const std::size_t clusters = (bytes.size() + builder_->ClusterBytes() - 1) / builder_->ClusterBytes();
  // Empty content still takes one cluster, so no two contents share a first cluster, and one more
  // is left unused as a gap. With 2,048-byte clusters, 5,000 bytes at cluster 3 take 3 to 5 and
  // the next content starts at 7.
  nextCluster_ += static_cast<std::uint32_t>(std::max<std::size_t>(clusters, 1)) + 1;
  return first;
}

bool ContentVolume::Open() {
  image_ = builder_->Save(dir_);
  if (!OpenImageVolume(image_)) return false;
  TestSession().tree.Start(5);  // the NTFS root id: any id but that of "Lost"
  return true;
}

NODE* AddContentFile(ContentVolume& volume, NODE* parent, std::u16string_view name,
                     std::span<const std::uint8_t> bytes) {
  NODE* file = AddFile(parent, name, bytes.size());
  file->id = volume.Place(bytes);
  return file;
}

void MarkForSave(SelectionTotals& selection, NODE* node) {
  node->checked = 1;
  WalkChain(node->firstChild, [](NODE& n) {
    n.checked = 1;
    return WalkStep::Continue;
  });
  // The walk covers only what lies below the node, so the folders above it are marked here, up to
  // the root.
  for (NODE* up = node->parent; up != nullptr; up = up->parent) up->checked = 1;
  // Counting from the root rather than from the node includes the marks of earlier calls.
  RecountSelection(selection, TestSession().tree.root);
}

void MarkAllFound(SelectionTotals& selection) {
  for (NODE* child = TestSession().tree.root->firstChild; child != nullptr; child = child->next) {
    if (child != TestSession().tree.Lost()) MarkForSave(selection, child);
  }
}

std::vector<std::string> ListTree(const fs::path& dir) {
  std::vector<std::string> paths;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    std::string path = fs::relative(it->path(), dir).string();
    // is_directory looks through links, so the second test keeps the slash off a link to a folder.
    if (it->is_directory() && !it->is_symlink()) path += "/";
    paths.push_back(path);
  }
  // Directory iteration has no defined order; sorting lets tests compare whole lists.
  std::sort(paths.begin(), paths.end());
  return paths;
}

ScratchMount::ScratchMount(const fs::path& where, const std::string& options, bool readOnly) : where_(where) {
  fs::create_directories(where);
  // A refused mount does not throw; it leaves mounted_ false, and the destructor then unmounts
  // nothing.
  mounted_ = mount("vqu-test", where.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) == 0;
}

ScratchMount::~ScratchMount() {
  // MNT_DETACH removes the mount point at once even if a file on it is still open.
  if (mounted_) umount2(where_.c_str(), MNT_DETACH);
}

// temp is declared before dest and volume, so its path exists when their initialisers use it.
SaveTestBase::SaveTestBase() : dest(temp.path() / "dest"), volume(temp.path()) {}

void SaveTestBase::SetUp() {
  fs::create_directories(dest);
  TestSession().job.runFlag = 1;
  SetDestinationPath(settings, dest.string());
  job.renamePrompt = &prompt;
}

void SaveTestBase::TearDown() {
  TestSession().Reset();
  // Set after Reset, so the next test finds the flag set whatever Reset did to it.
  TestSession().job.runFlag = 1;
}

// A failed ASSERT leaves only this function, not the test body that called it.
void SaveTestBase::OpenVolume() { ASSERT_TRUE(volume.Open()); }

int SaveTestBase::Save(int target) {
  // Set again so that a dest changed since SetUp takes effect.
  SetDestinationPath(settings, dest.string());
  return RunSaveJob(TestSession(), job, selection, &window, target);
}

namespace {

// Prints one line of eight tab-separated fields per entry, in the order InspectZip assigns them.
// zipfile offers only the central extra data, so the local one is read by hand: it follows the
// 30-byte header and the name, whose lengths sit at bytes 26 and 28. In a timestamp field, one
// flag byte precedes the 4-byte times, so a 9-byte body gives (9 - 1) / 4 = 2 times.
constexpr const char* kInspectZip = R"PY(
import hashlib, struct, sys, zipfile

def timestamp(extra):
    at = 0
    while at + 4 <= len(extra):
        tag, size = struct.unpack('<HH', extra[at:at + 4])
        body = extra[at + 4:at + 4 + size]
        if tag == 0x5455:
            times = [str(struct.unpack('<I', body[1 + 4 * k:5 + 4 * k])[0]) for k in range((len(body) - 1) // 4)]
            return '%d:%s' % (body[0], ','.join(times))
        at += 4 + size
    return '-'

archive = zipfile.ZipFile(sys.argv[1])
raw = open(sys.argv[1], 'rb')
for info in archive.infolist():
    raw.seek(info.header_offset)
    header = raw.read(30)
    name_length, extra_length = struct.unpack('<HH', header[26:30])
    raw.read(name_length)
    local = raw.read(extra_length)
    data = archive.read(info)
    fields = [info.filename, str(info.compress_type), '1' if info.flag_bits & 0x800 else '0',
              '%04d-%02d-%02d %02d:%02d:%02d' % info.date_time, str(info.file_size),
              hashlib.sha256(data).hexdigest(), timestamp(local), timestamp(info.extra)]
    sys.stdout.buffer.write(('\t'.join(fields) + '\n').encode('utf-8', 'surrogateescape'))
)PY";

}  // namespace

std::vector<ZipEntryInfo> InspectZip(const fs::path& archive) {
  // The process id keeps test programs running in parallel from overwriting each other's script.
  const fs::path script = fs::temp_directory_path() / ("vqu-inspect-zip-" + std::to_string(getpid()) + ".py");
  {
    // The inner scope closes the stream, so the script is complete on disk before python3 reads
    // it.
    std::ofstream out(script);
    out << kInspectZip;
  }
  int status = 0;
  const std::string output = CaptureCommand("python3 '" + script.string() + "' '" + archive.string() + "'", &status);
  EXPECT_EQ(status, 0) << "python3 zipfile cannot read " << archive;
  std::vector<ZipEntryInfo> entries;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    std::string field;
    while (std::getline(parts, field, '\t')) fields.push_back(field);
    // The last field is never empty ("-" at least), so a good line splits into exactly eight; a
    // tab inside a name would give more.
    if (fields.size() != 8) {
      ADD_FAILURE() << "unexpected line: " << line;
      continue;
    }
    ZipEntryInfo entry;
    entry.name = fields[0];
    entry.method = std::stoi(fields[1]);
    entry.utf8Flag = fields[2] == "1";
    entry.dateTime = fields[3];
    entry.size = std::stoull(fields[4]);
    entry.sha256 = fields[5];
    entry.localTimestamp = fields[6];
    entry.centralTimestamp = fields[7];
    entries.push_back(entry);
  }
  return entries;
}

std::vector<std::string> ZipNames(const fs::path& archive) {
  std::vector<std::string> names;
  for (const ZipEntryInfo& entry : InspectZip(archive)) names.push_back(entry.name);
  return names;
}

bool UnzipTestPasses(const fs::path& archive) {
  // unzip exits with 1 for mere warnings, so those count as a failure too.
  return RunCommand("unzip -tq '" + archive.string() + "' >/dev/null") == 0;
}

}  // namespace vqu
