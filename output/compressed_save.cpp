#include "output/compressed_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/run_flag.h"
#include "engine/session.h"
#include "output/job_settings.h"
#include "output/rename_rules.h"
#include "output/safe_name.h"
#include "output/save_job.h"
#include "output/save_walk.h"
#include "output/selection.h"
#include "platform/error_codes.h"
#include "platform/utf.h"

namespace vqu {

namespace {

// Closes the current archive. A write that failed (a full disk) leaves a broken archive: that is shown
// and ends the job, never reported as saved.
void CloseArchive(ArchiveState& archive) {
  if (!archive.writer) return;
  const int closed = archive.writer->Close();
  const int error = archive.writer->WriteError();
  archive.writer.reset();
  if (closed != 0 && error != 0) FailWithSystemError(error);
}

// What becomes of a file written into the work folder: refused for compression (and perhaps moved
// beside the archives), or added to the archive. An added file's copy is emptied but keeps its name, so
// that a later item of the same name in the same folder meets the clash rule instead of becoming a second
// entry of that name; any other copy goes.
void HandleWrittenFile(SaveJob& job, const NODE& node, std::uint64_t length, ItemOutcome& outcome, JobWindow* dialog,
                       std::unique_ptr<ZipWriter>& archive, const ArchiveBase& base, std::size_t baseLength) {
  const std::string& createdName = job.createdName;
  const int folderFd = job.currentFolderFd;
  const std::string temporaryPath = job.currentFolder + "/" + createdName;
  if (length >= job.settings.archiveLimit) {
    const BoxAnswer answer = Boxes().Show(BoxOwner::None, createdName + std::string(TEXT_REFUSED_FOR_COMPRESSION),
                                          "Information", BoxIcon::Question, BoxButtons::YesNo);
    if (answer != BoxAnswer::Yes) {
      outcome.result = ItemResult::Skipped;
      outcome.reason = REASON_REFUSED_FOR_COMPRESSION;
      outcome.bytesWritten = 0;
      return;
    }
    // Replaces a file of that name beside the archives.
    if (renameat(folderFd, createdName.c_str(), base.folderFd, createdName.c_str()) != 0) {
      outcome.result = ItemResult::Failed;
      outcome.reason = SystemErrorText(ErrorCodeFromErrno(errno));
      outcome.bytesWritten = 0;
    }
    return;
  }
  job.archive.bytes += length;
  if (job.archive.bytes > job.settings.archiveLimit) OpenNextArchive(job, dialog, base);
  int added = -1;
  const int source = openat(folderFd, createdName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (source >= 0) {
    if (archive) added = archive->AddFile(temporaryPath.substr(baseLength + 1), source, CreatedSeconds(node));
    close(source);
  }
  if (added != 0) {
    Boxes().Show(BoxOwner::None, temporaryPath, TEXT_ADD_FAILED_CAPTION, BoxIcon::Error, BoxButtons::Ok);
    outcome.result = ItemResult::Failed;
    outcome.reason = REASON_NOT_ADDED_TO_ARCHIVE;
    outcome.bytesWritten = 0;
    unlinkat(folderFd, createdName.c_str(), 0);
  } else if (const int copy = openat(folderFd, createdName.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
             copy >= 0) {
    close(copy);
  } else {
    unlinkat(folderFd, createdName.c_str(), 0);
  }
  if (archive && archive->WriteError() != 0) FailWithSystemError(archive->WriteError());
}

// An archive's name taken by anything (a file, a folder, a link) follows the clash rule like any other
// item and is never replaced: Rename All numbers it ("VQU (2).zip"), the rename prompt may give a new name.
// False when the archive is skipped.
bool ResolveArchiveClash(SaveJob& job, int folderFd, std::string& name) {
  std::u16string asked = ToUtf16(name);
  for (std::uint64_t number = 2;;) {
    struct stat existing {};
    if (fstatat(folderFd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) return true;
    if (job.answers.renameAll.load() == 1) {
      if (number > RENAME_ALL_LAST_NUMBER) return false;
      name = SafeItemName(NumberedName(asked, number++, false));
      continue;
    }
    if (job.answers.skipAllClashes.load() == 1) return false;
    const RenameAnswer answer = AskAboutClash(job.renamePrompt, ToUtf16(name), ERROR_FILE_EXISTS);
    if (auto newName = ApplyRenameAnswer(job.answers, answer, ToUtf16(name), ERROR_FILE_EXISTS)) {
      asked = *newName;
      name = SafeItemName(asked);
      continue;
    }
    if (job.answers.renameAll.load() != 1) return false;
  }
}

// Takes the work folder's name: "$VQU", with "0" appended while something of that name exists.
std::string FreeWorkFolderName(int destinationFd) {
  std::string name(WORK_FOLDER_NAME);
  struct stat existing {};
  while (fstatat(destinationFd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) name += '0';
  return name;
}

// Ends the compressed frame however the walk ended: the archive closed, the work folder deleted, the
// destination named again.
class CompressedFrame {
 public:
  CompressedFrame(SaveJob& job, std::string workFolder, std::string destinationWithSeparator)
      : job_(job), workFolder_(std::move(workFolder)), destination_(std::move(destinationWithSeparator)) {}
  ~CompressedFrame() {
    job_.archive = {};
    DeleteFolderTree(workFolder_);
    job_.settings.destinationPath = destination_;
  }
  CompressedFrame(const CompressedFrame&) = delete;
  CompressedFrame& operator=(const CompressedFrame&) = delete;

 private:
  SaveJob& job_;
  std::string workFolder_;
  std::string destination_;
};

}  // namespace

int OpenNextArchive(SaveJob& job, JobWindow*, const ArchiveBase& base) {
  std::string name = base.name;
  CloseArchive(job.archive);
  job.archive.bytes = 0;
  const std::uint32_t part = job.archive.part++;
  if (job.selection.selectedBytes >= job.settings.archiveLimit) name += ".part" + std::to_string(part);
  name += ".zip";
  if (!ResolveArchiveClash(job, base.folderFd, name)) {
    // Skipping the archive would drop every item bound for it: the job ends instead, saying why.
    FailWithSystemError(EEXIST);
  }
  job.archive.writer = ZipWriter::Create(base.folderFd, name);
  if (!job.archive.writer) FailWithSystemError(errno);
  return 1;
}

int CreateTargetItemForArchive(SaveJob& job, NODE& node, std::size_t baseLength, ZipWriter* archive) {
  return CreateItemResolvingClashes(job, node, [&] {
    const std::string path = job.currentFolder + "/" + job.createdName;
    if (archive != nullptr && path.size() > baseLength + 1) archive->AddFolder(path.substr(baseLength + 1));
  });
}

int SaveTreeLevelCompressed(ScanSession& s, SaveJob& job, NODE* folder, JobWindow* dialog,
                            std::unique_ptr<ZipWriter>& archive, const ArchiveBase& base) {
  // Entry names are paths below the work folder, which the destination path names during the walk.
  const std::size_t baseLength = job.settings.destinationPath.size();
  SaveWalkRules rules;
  rules.create = [&](NODE& node) { return CreateTargetItemForArchive(job, node, baseLength, archive.get()); };
  rules.enterEveryParent = true;
  rules.afterFile = [&](NODE& node, std::uint64_t length, ItemOutcome& outcome) {
    HandleWrittenFile(job, node, length, outcome, dialog, archive, base, baseLength);
  };
  rules.onStop = [&job] { job.archive.part = 1; };
  return WalkSaveTree(s, job, folder, dialog, rules);
}

void RunCompressedSave(ScanSession& s, SaveJob& job, JobWindow* dialog) {
  const std::string destination = DestinationFolder(job.settings);
  const std::string withSeparator = destination == "/" ? destination : destination + "/";
  CursorScope destinationScope(job, OpenDestinationFolder(destination), destination);
  const int destinationFd = job.currentFolderFd;

  int result = 1;
  {
    const std::string workName = FreeWorkFolderName(destinationFd);
    // Without a work folder nothing could be written; say why once instead of failing every item.
    if (mkdirat(destinationFd, workName.c_str(), 0755) != 0) FailWithSystemError(errno);
    const std::string workFolder = withSeparator + workName;
    CompressedFrame frame(job, workFolder, withSeparator);
    SetDestinationPath(job.settings, workFolder);
    const int workFd = openat(destinationFd, workName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (workFd < 0) FailWithSystemError(errno);
    CursorScope workScope(job, workFd, workFolder);

    ArchiveBase base;
    base.folderFd = destinationFd;
    OpenNextArchive(job, dialog, base);
    result = SaveTreeLevelCompressed(s, job, s.tree.root, dialog, job.archive.writer, base);
    CloseArchive(job.archive);
  }
  // A stopped cache write leaves no cache.
  if (result == 0 && job.settings.burnMode.load() == 1) DeleteFolderTree(job.settings.destinationPath);
}

}  // namespace vqu
