#include "output/burner_libburn.h"

#include <libburn/libburn.h>
#include <libisofs/libisofs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace vqu {

// libburn declares its C interface inside namespace burn when compiled as C++.
using namespace burn;

namespace {

constexpr int ROLE_MMC = 1;
constexpr int ROLE_STDIO_READ_WRITE = 2;
constexpr int ROLE_STDIO_SEQUENTIAL = 3;
constexpr int ROLE_STDIO_WRITE_ONLY = 5;
constexpr std::size_t VOLUME_LABEL_MAX = 32;
// A freshly loaded medium may need a moment before the drive knows its state: an optical drive spins a
// disc up in several seconds, and a busy machine delays even libburn's file-backed drive.
constexpr int STATUS_TRIES = 100;
constexpr auto STATUS_RETRY = std::chrono::milliseconds(100);
constexpr auto WATCH_INTERVAL = std::chrono::milliseconds(100);
// Read-ahead between the image generator and the recorder: 2048 chunks of 2048 bytes.
constexpr int FIFO_CHUNK = 2048;
constexpr int FIFO_CHUNKS = 2048;

// libburn and libisofs are initialised once per process and finished when the last burner has gone.
class Libraries {
 public:
  static std::shared_ptr<Libraries> Get() {
    static std::mutex mutex;
    static std::weak_ptr<Libraries> current;
    std::lock_guard lock(mutex);
    std::shared_ptr<Libraries> libraries = current.lock();
    if (!libraries) {
      libraries = std::make_shared<Libraries>();
      current = libraries;
    }
    return libraries;
  }
  Libraries() {
    burnReady = burn_initialize() == 1;
    isoReady = iso_init() >= 0;
    // The job shows its own messages; the libraries print only what is fatal.
    if (burnReady)
      burn_msgs_set_severities(const_cast<char*>("NEVER"), const_cast<char*>("FATAL"), const_cast<char*>("vqu: "));
    if (isoReady)
      iso_set_msgs_severities(const_cast<char*>("NEVER"), const_cast<char*>("FATAL"), const_cast<char*>("vqu: "));
  }
  ~Libraries() {
    if (burnReady) burn_finish();
    if (isoReady) iso_finish();
  }
  Libraries(const Libraries&) = delete;
  Libraries& operator=(const Libraries&) = delete;

  bool burnReady = false;
  bool isoReady = false;
};

bool IsRoot(const std::string& imageFolder) { return imageFolder.empty() || imageFolder == "/" || imageFolder == "\\"; }

// The earlier sessions of the medium, read through the drive for libisofs's import.
int SourceOpen(IsoDataSource*) { return ISO_SUCCESS; }
int SourceClose(IsoDataSource*) { return ISO_SUCCESS; }
void SourceFree(IsoDataSource*) {}
int SourceReadBlock(IsoDataSource* source, uint32_t lba, uint8_t* buffer) {
  auto* drive = static_cast<burn_drive*>(source->data);
  off_t count = 0;
  // bit1: a failed read is the import's error, not a message of its own.
  const int read = burn_read_data(drive, static_cast<off_t>(lba) * BURN_BLOCK_BYTES, reinterpret_cast<char*>(buffer),
                                  BURN_BLOCK_BYTES, &count, 2);
  return read == 1 && count == BURN_BLOCK_BYTES ? ISO_SUCCESS : ISO_DATA_SOURCE_FAILURE;
}

class LibburnBurner final : public Burner {
 public:
  // Scans for the machine's writers (empty address), or takes hold of the one drive at `address`.
  explicit LibburnBurner(const std::string& address) : libraries_(Libraries::Get()) {
    if (!libraries_->burnReady || !libraries_->isoReady) return;
    if (address.empty()) {
      unsigned int count = 0;
      while (burn_drive_scan(&drives_, &count) == 0) std::this_thread::sleep_for(STATUS_RETRY);
      count_ = static_cast<int>(std::min(count, 255u));
    } else {
      std::vector<char> writable(address.begin(), address.end());
      writable.push_back('\0');
      if (burn_drive_scan_and_grab(&drives_, writable.data(), 1) == 1) {
        count_ = 1;
        selected_ = 0;
        grabbed_ = true;
      }
    }
  }

  ~LibburnBurner() override {
    if (watcher_.joinable()) {
      if (recording_) burn_drive_cancel(Drive());
      watcher_.join();
    }
    Release(0);
    if (drives_ != nullptr) burn_drive_info_free(drives_);
  }

  bool Ready() const { return count_ > 0; }

  int DeviceCount() override { return count_; }

  std::string DeviceName(int index) override {
    if (index < 0 || index >= count_) return {};
    const burn_drive_info& info = drives_[index];
    int host = 0;
    int target = 0;
    int lun = 0;
    if (burn_drive_get_drive_role(info.drive) == ROLE_MMC) {
      char address[BURN_DRIVE_ADR_LEN] = {};
      if (burn_drive_d_get_adr(info.drive, address) == 1) {
        const std::string name = std::filesystem::path(address).filename().string();
        if (!ScsiAddressOf(name, host, target, lun)) host = target = lun = 0;
      }
    }
    return DeviceDisplayText(host, target, lun, std::string_view(info.vendor, sizeof info.vendor),
                             std::string_view(info.product, sizeof info.product),
                             std::string_view(info.revision, sizeof info.revision));
  }

  bool SelectDevice(int index) override {
    if (index < 0 || index >= count_) return false;
    if (index == selected_) return true;
    if (recording_) return false;
    Release(0);
    selected_ = index;
    return true;
  }

  bool DeviceCanWrite() override {
    if (selected_ < 0) return false;
    const burn_drive_info& info = drives_[selected_];
    switch (burn_drive_get_drive_role(info.drive)) {
      case ROLE_MMC:
        return info.write_cdr || info.write_cdrw || info.write_dvdr || info.write_dvdram;
      case ROLE_STDIO_READ_WRITE:
      case ROLE_STDIO_SEQUENTIAL:
      case ROLE_STDIO_WRITE_ONLY:
        return true;
      default:
        return false;
    }
  }

  int MediumType() override {
    const burn_disc_status status = Status();
    if (status == BURN_DISC_EMPTY || status == BURN_DISC_UNGRABBED) return 0;
    int profile = 0;
    char name[80] = {};
    burn_disc_get_profile(Drive(), &profile, name);
    return std::max(profile, 1);
  }

  bool MediumWritable() override {
    const burn_disc_status status = Status();
    return status == BURN_DISC_BLANK || status == BURN_DISC_APPENDABLE;
  }

  bool UnitReady() override {
    const burn_disc_status status = Status();
    return status == BURN_DISC_BLANK || status == BURN_DISC_APPENDABLE || status == BURN_DISC_FULL;
  }

  // What is written already plus what is free, so that a blank medium shows equal values.
  std::uint64_t CapacityBlocks() override {
    const burn_disc_status status = Status();
    std::uint64_t used = 0;
    if (status == BURN_DISC_APPENDABLE) {
      int start = 0;
      int next = 0;
      if (burn_disc_track_lba_nwa(Drive(), nullptr, 0, &start, &next) == 1 && next > 0) used = next;
    } else if (status == BURN_DISC_FULL) {
      int capacity = 0;
      if (burn_get_read_capacity(Drive(), &capacity, 0) == 1 && capacity > 0) used = capacity;
    }
    return used + FreeBlocks();
  }

  std::uint64_t FreeBlocks() override {
    if (!MediumWritable()) return 0;
    burn_write_opts* options = burn_write_opts_new(Drive());
    const off_t bytes = burn_disc_available_space(Drive(), options);
    if (options != nullptr) burn_write_opts_free(options);
    return bytes > 0 ? static_cast<std::uint64_t>(bytes) / BURN_BLOCK_BYTES : 0;
  }

  // Holding the drive keeps its tray locked; releasing it unlocks the tray.
  bool Lock() override { return Grab(); }

  bool Unlock() override {
    if (recording_) return false;
    Release(0);
    return selected_ >= 0;
  }

  bool Eject() override {
    if (recording_ || !Grab()) return false;
    Release(1);
    return true;
  }

  bool NewImage() override {
    if (recording_ || !libraries_->isoReady) return false;
    DropImage();
    if (iso_image_new("Velquor", &image_) < 0) {
      image_ = nullptr;
      return false;
    }
    // The cache holds what the save job wrote: never leave it through a link, and take no ACLs or
    // extended attributes of the cache's own file system onto the disc.
    iso_tree_set_follow_symlinks(image_, 0);
    iso_image_set_ignore_aclea(image_, 3);
    return true;
  }

  bool ImportLastSession(const std::string& imageFolder) override {
    if (image_ == nullptr || !IsRoot(imageFolder)) return false;
    // A blank or closed medium has no session to continue.
    if (Status() != BURN_DISC_APPENDABLE) return true;
    int sessionStart = 0;
    int trackStart = 0;
    int next = 0;
    if (burn_disc_get_msc1(Drive(), &sessionStart) != 1) return false;
    if (burn_disc_track_lba_nwa(Drive(), nullptr, 0, &trackStart, &next) != 1) return false;
    // libisofs keeps references to the source in the imported nodes and frees it with free() when the
    // last one goes, so it is allocated the C way.
    auto* source = static_cast<IsoDataSource*>(std::calloc(1, sizeof(IsoDataSource)));
    if (source == nullptr) return false;
    source->refcount = 1;
    source->open = SourceOpen;
    source->close = SourceClose;
    source->read_block = SourceReadBlock;
    source->free_data = SourceFree;
    source->data = Drive();
    int imported = -1;
    IsoReadOpts* options = nullptr;
    if (iso_read_opts_new(&options, 0) >= 0) {
      iso_read_opts_set_start_block(options, static_cast<uint32_t>(sessionStart));
      imported = iso_image_import(image_, source, options, nullptr);
      iso_read_opts_free(options);
    }
    iso_data_source_unref(source);
    if (imported < 0) return false;
    appending_ = true;
    sessionBlock_ = static_cast<uint32_t>(next);
    return true;
  }

  bool SetVolumeLabel(const std::string& label) override {
    if (image_ == nullptr) return false;
    iso_image_set_volume_id(image_, label.substr(0, VOLUME_LABEL_MAX).c_str());
    return true;
  }

  bool AddFolder(const std::string& imageFolder, const std::string& diskFolder) override {
    IsoDir* parent = ImageFolder(imageFolder);
    if (parent == nullptr) return false;
    // The disk folder's own path, made as folders on the disc.
    for (const auto& part : std::filesystem::path(diskFolder).relative_path()) {
      const std::string name = part.string();
      if (name.empty()) continue;
      parent = ChildFolder(parent, name);
      if (parent == nullptr) return false;
    }
    return iso_tree_add_dir_rec(image_, parent, diskFolder.c_str()) >= 0;
  }

  bool AddFile(const std::string& imageFolder, const std::string& diskFile) override {
    IsoDir* parent = ImageFolder(imageFolder);
    if (parent == nullptr) return false;
    IsoNode* node = nullptr;
    return iso_tree_add_node(image_, parent, diskFile.c_str(), &node) >= 0;
  }

  // Lays the image out to learn its size. The generator that starts with the layout is ended at once;
  // recording lays the image out again.
  bool BuildImage() override {
    imageBlocks_ = 0;
    burn::burn_source* source = MakeImageSource();
    if (source == nullptr) return false;
    const off_t bytes = source->get_size(source);
    if (source->version >= 1 && source->cancel != nullptr) source->cancel(source);
    burn_source_free(source);
    if (bytes <= 0) return false;
    imageBlocks_ = (static_cast<std::uint64_t>(bytes) + BURN_BLOCK_BYTES - 1) / BURN_BLOCK_BYTES;
    return true;
  }

  std::uint64_t ImageBlocks() override { return imageBlocks_; }

  bool StartRecording(BurnCompletion done, void* context) override {
    if (recording_ || imageBlocks_ == 0 || !Grab()) return false;
    if (watcher_.joinable()) watcher_.join();
    Recording recording;
    if (!PrepareRecording(recording)) {
      recording.Free();
      return false;
    }
    written_ = 0;
    recording_ = true;
    burn_disc_write(recording.options, recording.disc);
    watcher_ = std::thread([this, recording, done, context]() mutable { Watch(recording, done, context); });
    return true;
  }

  std::uint64_t BlocksWritten() override { return written_; }

  void CancelRecording() override {
    if (recording_) burn_drive_cancel(Drive());
  }

 private:
  // What one recording holds until its end: freeing the sources ends libisofs's generator, so nothing
  // reads the cache any more.
  struct Recording {
    burn::burn_source* image = nullptr;
    burn::burn_source* fifo = nullptr;
    burn_disc* disc = nullptr;
    burn_write_opts* options = nullptr;
    void Free() {
      if (disc != nullptr) burn_disc_free(disc);
      if (fifo != nullptr) burn_source_free(fifo);
      if (image != nullptr) burn_source_free(image);
      if (options != nullptr) burn_write_opts_free(options);
      *this = {};
    }
  };

  burn_drive* Drive() const { return selected_ >= 0 ? drives_[selected_].drive : nullptr; }

  bool Grab() {
    if (selected_ < 0) return false;
    if (!grabbed_) grabbed_ = burn_drive_grab(Drive(), 1) == 1;
    return grabbed_;
  }

  // Lets the drive go (and its tray open with `eject`). An image imported from its medium reads
  // through the drive, so it goes first.
  void Release(int eject) {
    DropImage();
    if (grabbed_) burn_drive_release(Drive(), eject);
    grabbed_ = false;
  }

  burn_disc_status Status() {
    if (!Grab()) return BURN_DISC_UNGRABBED;
    burn_disc_status status = burn_disc_get_status(Drive());
    for (int tries = 1; status == BURN_DISC_UNREADY && tries < STATUS_TRIES; ++tries) {
      std::this_thread::sleep_for(STATUS_RETRY);
      status = burn_disc_get_status(Drive());
    }
    return status;
  }

  void DropImage() {
    if (image_ != nullptr) iso_image_unref(image_);
    image_ = nullptr;
    appending_ = false;
    sessionBlock_ = 0;
    imageBlocks_ = 0;
  }

  IsoDir* ImageFolder(const std::string& imageFolder) {
    if (image_ == nullptr) return nullptr;
    IsoDir* folder = iso_image_get_root(image_);
    if (IsRoot(imageFolder)) return folder;
    std::string path = imageFolder;
    std::replace(path.begin(), path.end(), '\\', '/');
    for (const auto& part : std::filesystem::path(path).relative_path()) {
      if (part.empty()) continue;
      folder = ChildFolder(folder, part.string());
      if (folder == nullptr) return nullptr;
    }
    return folder;
  }

  // The folder `name` below `parent`, made when missing.
  static IsoDir* ChildFolder(IsoDir* parent, const std::string& name) {
    if (name == "." || name == "..") return nullptr;
    IsoDir* folder = nullptr;
    const int made = iso_tree_add_new_dir(parent, name.c_str(), &folder);
    if (made >= 0) return folder;
    if (made != static_cast<int>(ISO_NODE_NAME_NOT_UNIQUE)) return nullptr;
    IsoNode* existing = nullptr;
    if (iso_dir_get_node(parent, name.c_str(), &existing) != 1 || iso_node_get_type(existing) != LIBISO_DIR) {
      return nullptr;
    }
    return reinterpret_cast<IsoDir*>(existing);
  }

  // ISO 9660 level 3 (files of 4 GiB and more) with Rock Ridge, which keeps the names and dates, and
  // Joliet for systems without Rock Ridge.
  burn::burn_source* MakeImageSource() {
    if (image_ == nullptr) return nullptr;
    IsoWriteOpts* options = nullptr;
    if (iso_write_opts_new(&options, 1) < 0) return nullptr;
    iso_write_opts_set_iso_level(options, 3);
    iso_write_opts_set_rockridge(options, 1);
    iso_write_opts_set_joliet(options, 1);
    iso_write_opts_set_joliet_longer_paths(options, 1);
    // The label as given ("Velquor"), not forced to upper case.
    iso_write_opts_set_relaxed_vol_atts(options, 1);
    if (appending_) {
      iso_write_opts_set_appendable(options, 1);
      iso_write_opts_set_ms_block(options, sessionBlock_);
    }
    // libisofs names libburn's source type outside libburn's namespace; both are the same C struct.
    ::burn_source* source = nullptr;
    const int made = iso_image_create_burn_source(image_, options, &source);
    iso_write_opts_free(options);
    return made < 0 ? nullptr : reinterpret_cast<burn::burn_source*>(source);
  }

  bool PrepareRecording(Recording& recording) {
    recording.image = MakeImageSource();
    if (recording.image == nullptr) return false;
    recording.fifo = burn_fifo_source_new(recording.image, FIFO_CHUNK, FIFO_CHUNKS, 0);
    if (recording.fifo == nullptr) return false;
    burn_track* track = burn_track_create();
    burn_session* session = burn_session_create();
    recording.disc = burn_disc_create();
    const bool assembled = track != nullptr && session != nullptr && recording.disc != nullptr;
    if (assembled) {
      burn_track_define_data(track, 0, 0, 1, BURN_MODE1);
      burn_track_set_source(track, recording.fifo);
      burn_session_add_track(session, track, BURN_POS_END);
      burn_disc_add_session(recording.disc, session, BURN_POS_END);
    }
    // The disc holds its own references from here on.
    if (track != nullptr) burn_track_free(track);
    if (session != nullptr) burn_session_free(session);
    if (!assembled) return false;

    recording.options = burn_write_opts_new(Drive());
    if (recording.options == nullptr) return false;
    burn_write_opts_set_perform_opc(recording.options, 0);
    burn_write_opts_set_underrun_proof(recording.options, 1);
    burn_write_opts_set_multi(recording.options, KeepsAppendable() ? 1 : 0);
    char reasons[BURN_REASONS_LEN] = {};
    return burn_write_opts_auto_write_type(recording.options, recording.disc, reasons, 0) != BURN_WRITE_NONE;
  }

  // A writer's multi-session medium stays open for later sessions, as the import of the last session
  // expects; a file or an overwritable medium has no sessions.
  bool KeepsAppendable() {
    if (burn_drive_get_drive_role(Drive()) != ROLE_MMC) return false;
    burn_multi_caps* caps = nullptr;
    if (burn_disc_get_multi_caps(Drive(), BURN_WRITE_NONE, &caps, 0) < 0 || caps == nullptr) return false;
    const bool multi = caps->multi_session == 1;
    burn_disc_free_multi_caps(&caps);
    return multi;
  }

  // The watcher: follows the recording on libburn's thread until the drive is idle again, frees what
  // the recording held (which ends every read of the cache), then calls the completion routine once.
  void Watch(Recording recording, BurnCompletion done, void* context) {
    burn_drive* drive = Drive();
    while (burn_drive_get_status(drive, nullptr) == BURN_DRIVE_SPAWNING) std::this_thread::sleep_for(WATCH_INTERVAL);
    burn_progress progress{};
    while (burn_drive_get_status(drive, &progress) != BURN_DRIVE_IDLE) {
      if (progress.sector > 0) written_ = static_cast<std::uint64_t>(progress.sector);
      std::this_thread::sleep_for(WATCH_INTERVAL);
    }
    const bool failed = burn_drive_wrote_well(drive) != 1;
    if (!failed) written_ = imageBlocks_;
    recording.Free();
    burn_drive_re_assess(drive, 0);
    recording_ = false;
    if (done != nullptr) done(selected_, failed ? 1 : 0, context);
  }

  std::shared_ptr<Libraries> libraries_;
  burn_drive_info* drives_ = nullptr;
  int count_ = 0;
  int selected_ = -1;
  bool grabbed_ = false;
  IsoImage* image_ = nullptr;
  bool appending_ = false;
  uint32_t sessionBlock_ = 0;
  std::uint64_t imageBlocks_ = 0;
  std::atomic<bool> recording_{false};
  std::atomic<std::uint64_t> written_{0};
  std::thread watcher_;
};

std::string CleanField(std::string_view field) {
  std::string text(field.substr(0, std::min(field.find('\0'), field.size())));
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  return text;
}

}  // namespace

std::string DeviceDisplayText(int host, int target, int lun, std::string_view vendor, std::string_view product,
                              std::string_view revision) {
  char numbers[48];
  std::snprintf(numbers, sizeof numbers, "%d:%d:%d,%c: ", host, target, lun, '?');
  return numbers + CleanField(vendor) + " " + CleanField(product) + " " + CleanField(revision) + " ";
}

bool ScsiAddressOf(const std::string& deviceName, int& host, int& target, int& lun, const std::string& sysfsRoot) {
  if (deviceName.empty() || deviceName.find('/') != std::string::npos || deviceName == "." || deviceName == "..") {
    return false;
  }
  std::error_code error;
  const std::filesystem::path link =
      std::filesystem::read_symlink(std::filesystem::path(sysfsRoot) / deviceName / "device", error);
  if (error) return false;
  int channel = 0;
  char end = 0;
  if (std::sscanf(link.filename().c_str(), "%d:%d:%d:%d%c", &host, &channel, &target, &lun, &end) != 4) return false;
  return true;
}

std::unique_ptr<Burner> MakeLibburnBurner() { return std::make_unique<LibburnBurner>(std::string()); }

std::unique_ptr<Burner> MakeLibburnBurnerFor(const std::string& address) {
  auto burner = std::make_unique<LibburnBurner>(address);
  if (!burner->Ready()) return nullptr;
  return burner;
}

}  // namespace vqu
