#pragma once
// The compressed save: each marked file is first written below a work folder as the plain save would
// write it, then added to the current ZIP archive in the destination folder and deleted. Archives are
// numbered when the selection is large, and a new one is started when the current one is full.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/node.h"
#include "output/job_settings.h"
#include "output/zip_writer.h"
#include "platform/ports.h"

namespace vqu {

struct ScanSession;
struct SaveJob;

inline constexpr std::string_view ARCHIVE_BASE_NAME = "VQU";
inline constexpr std::string_view WORK_FOLDER_NAME = "$VQU";
inline constexpr std::string_view TEXT_REFUSED_FOR_COMPRESSION =
    " file cannot be saved in Compressed form.\nDo you want to save this in uncompressed form?";
inline constexpr std::string_view TEXT_ADD_FAILED_CAPTION = "Error!";
inline constexpr std::string_view REASON_REFUSED_FOR_COMPRESSION = "too large for an archive, not saved uncompressed";
inline constexpr std::string_view REASON_NOT_ADDED_TO_ARCHIVE = "cannot be added to the archive";

// The archives of one compressed save.
struct ArchiveState {
  // The archive being filled (null outside a compressed job, or when it could not be created).
  std::unique_ptr<ZipWriter> writer;
  // The number the next archive gets when archives are numbered.
  std::uint32_t part = 1;
  // Bytes of files added to the current archive (their written lengths).
  std::uint64_t bytes = 0;
};

// Where archives go: the destination folder (open) and the archive base name in it.
struct ArchiveBase {
  int folderFd = -1;
  std::string name{ARCHIVE_BASE_NAME};
};

// Closes the current archive and opens the next one: VQU.zip, or VQU.partN.zip while the selection
// reaches the limit. 1 on success, 0 when the archive cannot be created (job.archive.writer is then null).
int OpenNextArchive(SaveJob& job, JobWindow* dialog, const ArchiveBase& base);

// The compressed walk of one folder level and below, in the current folder (a folder of the work
// folder). `archive` is job.archive.writer, replaced at each rollover. Returns the run flag.
int SaveTreeLevelCompressed(ScanSession& s, SaveJob& job, NODE* folder, JobWindow* dialog,
                            std::unique_ptr<ZipWriter>& archive, const ArchiveBase& base);

// CreateTargetItem, and after each attempt to create a folder a folder entry for it (its path in the
// work folder: the current folder, "/" and the name, less the first baseLength + 1 characters).
int CreateTargetItemForArchive(SaveJob& job, NODE& node, std::size_t baseLength, ZipWriter* archive);

// The compressed job inside RunSaveJob: work folder, first archive, the walk, the last archive and the
// clean-up. The settings' destination path names the work folder while it runs and the destination with
// a trailing "/" afterwards.
void RunCompressedSave(ScanSession& s, SaveJob& job, JobWindow* dialog);

}  // namespace vqu
