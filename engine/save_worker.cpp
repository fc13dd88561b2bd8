#include "engine/save_worker.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "engine/content_output.h"
#include "engine/copy_report.h"
#include "engine/disk_controller.h"
#include "engine/file_data.h"
#include "engine/message_sink.h"
#include "engine/node_store.h"
#include "engine/partition.h"
#include "engine/progress.h"
#include "engine/reader_table.h"
#include "engine/save_names.h"
#include "engine/save_writer.h"
#include "engine/utf.h"
#include "platform/sector_device.h"
#include "platform/win32_error.h"

namespace {

// Shows the observer every piece of a file's content on its way to the
// writer; the writer's own buffers are still lent to the reader.
class ObservedOutput final : public ContentOutput {
 public:
  ObservedOutput(ContentOutput& inner, SaveObserver& observer) : inner_(inner), observer_(observer) {}
  uint32_t Write(const uint8_t* data, size_t count) override {
    observer_.FileBytes(data, count);
    return inner_.Write(data, count);
  }
  uint8_t* Reserve(size_t count) override { return reserved_ = inner_.Reserve(count); }
  uint32_t Commit(size_t count) override {
    if (reserved_) observer_.FileBytes(reserved_, count);
    reserved_ = nullptr;
    return inner_.Commit(count);
  }

 private:
  ContentOutput& inner_;
  SaveObserver& observer_;
  uint8_t* reserved_ = nullptr;
};

// The modification time a saved file or link gets: the node's time whole
// (time_t is 64 bits on the systems this builds for).
static_assert(sizeof(time_t) >= 8, "times past 2038 need a 64-bit time_t");
struct timespec ModificationTimespec(const CFileNode& node) {
  struct timespec out {};
  out.tv_sec = static_cast<time_t>(node.times.modification.seconds);
  out.tv_nsec = static_cast<long>(node.times.modification.nanoseconds % 1000000000u);
  return out;
}

}  // namespace

namespace {

namespace win32 = zr::win32;
using saved_name::Escaped;
using saved_name::Fitted;
using saved_name::SafeBytes;
using saved_name::kHeldByFile;
using saved_name::kNumberedNames;
using saved_name::kTakenInSave;

constexpr int kFileAttempts = 3;
// A folder is retried until it exists or the clash answer says otherwise;
// the cap keeps a destination that keeps refusing (or a rename answer that
// keeps naming an existing folder) from looping for ever.
constexpr int kFolderAttempts = 256;
constexpr uint64_t kTickEvery = 64;  // files between progress messages

bool IsMarker(uint64_t value) { return value == WholeFolder || value == EndOfFolder; }

// The line of a deleted file saved with data units that another file took.
constexpr const char* kOverwrittenText = "file saved damaged: parts of its data are in use by another file";

// The log text of a file that could not be saved: the whole-folder walk
// names the error number (with a trailing blank), the walk over single
// marks does not.
std::string DamageText(uint64_t sectors) {
  return "file saved damaged: " + std::to_string(sectors) + " unreadable sector(s) zero-filled";
}

std::string FailureText(bool withErrorCode, uint32_t error) {
  if (!withErrorCode) return "file saving failed";
  return "file saving failed, Error code = " + std::to_string(static_cast<int>(error)) + " (" +
         zr::win32::SystemText(error) + ")";
}

}  // namespace

bool SaveFilter::LeavesOutFile(const CFileNode& file) const {
  if (!saveDeleted && !(file.flags & NodeFlags::kLive)) return true;
  if (!saveSystemFiles && (file.flags & NodeFlags::kSystem)) return true;
  if (!saveStreams && (file.flags & NodeFlags::kStream)) return true;
  if (excludedExtensions.empty()) return false;
  const std::string name = NameForLinux(file.name);
  const size_t dot = name.find('.');
  if (dot == std::string::npos) return false;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const std::string& excluded : excludedExtensions) {
    if (excluded.size() != extension.size()) continue;
    bool same = true;
    for (size_t i = 0; same && i < excluded.size(); ++i) same = lower(excluded[i]) == lower(extension[i]);
    if (same) return true;
  }
  return false;
}

bool SaveFilter::LeavesOutFolder(const CFileNode& folder) const {
  if (!saveSystemFiles && (folder.flags & NodeFlags::kSystem)) return true;
  return !saveDeleted && !(folder.flags & NodeFlags::kLive);
}

CSaver::CSaver(CDiskController& disk, const MarkedList& marked) : disk_(disk), marked_(marked) {}

CSaver::~CSaver() {
  writer_.reset();
  CloseOutput();
  for (Folder& folder : folders_) ::close(folder.fd);
}

std::string SummaryCounts(const SaveCounters& counters) {
  std::string text = std::to_string(counters.filesSaved) + " saved, " + std::to_string(counters.Failed()) + " failed, " +
                     std::to_string(counters.filesSkipped) + " skipped, " + std::to_string(counters.filesDamaged) +
                     " damaged";
  // Marked files the saving options leave out (deleted files, system files,
  // streams, excluded types): said, so that the counts add up to what was marked.
  if (counters.filesLeftOut != 0) text += ", " + std::to_string(counters.filesLeftOut) + " left out by the saving options";
  return text;
}

bool CSaver::OpenDestination(const std::string& destination) {
  const int fd = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    lastError = win32::FromErrno(errno);
    return false;
  }
  for (Folder& folder : folders_) ::close(folder.fd);
  folders_.clear();
  std::string path = destination;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  folders_.push_back({fd, path, {}, 0});
  return true;
}

std::string CSaver::PathOf(const std::string& name) const {
  const std::string& base = CurrentPath();
  return base == "/" ? "/" + name : base + "/" + name;
}

bool CSaver::Enter(const std::string& name) {
  // O_NOFOLLOW: a symbolic link planted under the name is never entered.
  const int fd = ::openat(CurrentFd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    enterError_ = errno;
    return false;
  }
  folders_.push_back({fd, PathOf(name), {}, 0});
  return true;
}

bool CSaver::GoUp() {
  if (folders_.size() <= 1) return false;  // never above the destination
  ::close(folders_.back().fd);
  folders_.pop_back();
  return true;
}

void CSaver::GoUpTo(size_t depth) {
  while (folders_.size() > depth && GoUp()) {
  }
}

void CSaver::Log(const std::string& first, const std::string& description, uint8_t icon) {
  Settle();  // what the writer still has to report comes first
  PostLogLine(disk_.sink, first, description, icon);
}

int CSaver::CannotEnterError(bool created) const {
  // A folder that was not made is missing when entered: its creation's
  // error is what stopped it.
  if (!created && enterError_ == ENOENT && createErrno_ != 0) return createErrno_;
  return enterError_;
}

void CSaver::LogCannotEnter(const std::string& name) {
  if (destinationFull) return;  // said once already
  Log(PathOf(name), "Folder path too long, Files will be saved to parent folder", kLogError);
}

void CSaver::FolderNotSaved(const std::string& name, int error, uint64_t files, uint64_t bytes) {
  counters.filesFailed += files;
  disk_.progress.done += bytes + files;
  if (destinationFull) return;  // the walk is ending; said once already
  Log(PathOf(name),
      std::string("folder could not be made or entered (") + std::strerror(error) + "): its " +
          std::to_string(files) + " file(s) are not saved",
      kLogError);
}

uint64_t CSaver::MarkedFiles(size_t& cursor, bool section) {
  uint64_t files = 0;
  int depth = section ? 1 : 0;
  while (cursor < marked_.size()) {
    const uint64_t item = marked_[cursor++];
    if (item == WholeFolder) continue;
    if (item == EndOfFolder) {
      if (section && --depth == 0) break;
      continue;
    }
    auto node = disk_.store->GetfileInfo(item);
    if (!node) continue;
    if (!node->IsFolder()) {
      ++files;
    } else if (cursor < marked_.size() && marked_[cursor] == WholeFolder) {
      uint64_t below = 0;
      disk_.store->SumSubtree(item, &below);
      files += below;
      ++cursor;
    } else if (HasChildren(*node)) {
      ++depth;  // a partly marked folder: its section ends with EndOfFolder
    }
  }
  return files;
}

void CSaver::LogDerivedName(const std::string& original, const std::string& saved, const char* why) {
  // Without waiting for the writer: a volume full of such names must not
  // lose the overlap of reading and writing. What it has finished so far
  // is still reported first.
  ReportFinished();
  PostLogLine(disk_.sink, PathOf(saved), "name \"" + Escaped(original) + "\" saved as \"" + Escaped(saved) + "\": " + why,
              kLogInformation);
}

void CSaver::FolderNotCreated(const std::string& name) {
  // One that holds entries says so when it cannot be entered; an empty one
  // would otherwise fail without a word.
  ++counters.foldersFailed;
  if (!destinationFull)
    Log(PathOf(name),
        "folder creation failed, Error code = " + std::to_string(static_cast<int>(lastError)) + " (" +
            zr::win32::SystemText(lastError) + ")",
        kLogError);
}

void CSaver::CloseOutput() {
  if (outputFd_ >= 0) ::close(outputFd_);
  outputFd_ = -1;
}

bool CSaver::HasChildren(const CFileNode& folder) {
  std::vector<uint64_t> children;
  disk_.store->ReadChildIndices(folder.firstChildBlock, children);
  return !children.empty();
}

void CSaver::FileDone() {
  disk_.progress.done.fetch_add(1);
  // Ticks follow the file count, not the byte counter WriteContent advances.
  if (++fileTicks_ % kTickEvery == 0 && disk_.sink) disk_.sink->ProgressTick();
}

bool CSaver::LeaveOutFile(const CFileNode& file) {
  if (!filter.LeavesOutFile(file)) return false;
  ++counters.filesLeftOut;
  disk_.progress.done += file.size;
  FileDone();
  return true;
}

bool CSaver::LeaveOutFolder(const CFileNode& folder, uint64_t index) {
  if (!filter.LeavesOutFolder(folder)) return false;
  uint64_t files = 0;
  const uint64_t bytes = disk_.store->SumSubtree(index, &files);
  counters.filesLeftOut += files;
  disk_.progress.done += bytes + files;
  return true;
}

uint64_t CSaver::MarkedTotal() {
  uint64_t total = 0;
  if (!disk_.store) return 0;
  for (size_t i = 0; i < marked_.size(); ++i) {
    if (IsMarker(marked_[i])) continue;
    auto node = disk_.store->GetfileInfo(marked_[i]);
    if (!node) continue;
    if (!node->IsFolder()) {
      total += node->size + 1;
    } else if (i + 1 < marked_.size() && marked_[i + 1] == WholeFolder) {
      uint64_t files = 0;
      total += disk_.store->SumSubtree(marked_[i], &files) + files;
      ++i;
    }
  }
  return total;
}

bool CSaver::CreateOutput(CFileNode& node, std::string& name) {
  lastSkipped_ = false;
  const std::string original = NameForLinux(node.name, zr::NameFormOf(disk_));
  const char* why = nullptr;  // why the saved name is not the original (null: it is)
  const bool folder = node.IsFolder();
  const size_t limit = CurrentNameLimit();
  // A named stream keeps the ':' between its file's name and its own where
  // the destination allows it (Linux file systems do).
  const bool stream = (node.flags & NodeFlags::kStream) != 0 && original.rfind(':') != std::string::npos;
  const size_t colon = stream ? original.rfind(':') : 0;
  const char* whyStream = nullptr;
  const std::string suffix = stream ? ":" + SafeBytes(original.substr(colon + 1), node.id, &whyStream, limit) : "";
  if (stream && suffix.size() + 16 <= limit) {
    // The file's part is shortened as a file's name would be, to leave
    // room for the stream's.
    name = SafeBytes(original.substr(0, colon), node.id, &why, limit - suffix.size(), false) + suffix;
    if (!why) why = whyStream;
  } else {
    name = SafeBytes(original, node.id, &why, limit, folder);
  }
  const std::string unnumbered = name;
  unsigned number = 0;
  std::unordered_set<std::string>& taken = folders_.back().taken;
  auto created = [&] {
    taken.insert(name);
    if (why) LogDerivedName(original, name, why);
    return true;
  };
  const int attempts = folder ? kFolderAttempts : kFileAttempts;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    int fd = -1;
    bool heldByFile = false;  // a folder's name, held by something that is no folder
    if (folder) {
      if (::mkdirat(CurrentFd(), name.c_str(), 0777) == 0) {
        ++counters.foldersCreated;
        return created();
      }
      // A folder of that name is there already (an earlier save into the
      // same destination): it is entered as it is, without a rename
      // question. One this save made for another entry is not.
      const int made = errno;
      struct stat existing {};
      if (made == EEXIST && ::fstatat(CurrentFd(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(existing.st_mode) && !taken.contains(name)) return created();
        heldByFile = !S_ISDIR(existing.st_mode);
      }
      errno = made;
    } else {
      // O_EXCL never opens an existing name and, with O_NOFOLLOW, never
      // writes through a symbolic link that sits under it.
      if (!linkTarget_.empty()) {
        if (::symlinkat(linkTarget_.c_str(), CurrentFd(), name.c_str()) == 0) return created();
      } else if (!hardLinkTo_.empty() &&
                 ::linkat(AT_FDCWD, hardLinkTo_.c_str(), CurrentFd(), name.c_str(), 0) == 0) {
        linked_ = true;
        return created();
      } else if (!hardLinkTo_.empty() && errno != EEXIST) {
        // A destination without hard links (FAT, across devices, the first
        // copy gone): a copy of its own, without a word.
        hardLinkTo_.clear();
        --attempt;
        continue;
      } else if (!hardLinkTo_.empty()) {
        // The name is taken: handled below as for a file.
      } else {
        fd = ::openat(CurrentFd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
          outputFd_ = fd;
          return created();
        }
      }
    }
    createErrno_ = errno;
    if (stream && errno != EEXIST && errno != ENOSPC && errno != EDQUOT && name.find(':') != std::string::npos) {
      // A destination that refuses ':' in names (FAT, exFAT, NTFS mounted
      // with Windows names; EINVAL, EILSEQ or even ENOENT): NAME_STREAM.
      std::replace(name.begin(), name.end(), ':', '_');
      why = "the destination refuses ':' in a name";
      --attempt;
      continue;
    }
    const uint32_t error = win32::FromErrno(errno);
    lastError = error;
    switch (error) {
      case win32::kPathNotFound:
      case win32::kAccessDenied:
      case win32::kDiskFull:
      case win32::kInvalidName:
      case win32::kFilenameExceedsRange:
        return false;
      case win32::kFileExists:
      case win32::kAlreadyExists: {
        // Two entries of the source with one name, or a folder whose name
        // a file holds: the later one gets a numbered name. Merging them,
        // or skipping the folder, would put its entries into the parent.
        // A numbered name that stood there before the save is a clash like
        // any other.
        if (heldByFile || taken.contains(name)) {
          if (number >= kNumberedNames) return false;
          if (number == 0) why = taken.contains(name) ? kTakenInSave : kHeldByFile;
          name = NumberedName(unnumbered, ++number, folder, limit);
          --attempt;  // the numbers have their own limit
          continue;
        }
        if (ClashSwitches.RenameAll.load()) {
          name = Fitted(name, std::to_string(node.id), {}, limit);  // cut when the id would not fit
          continue;
        }
        if (ClashSwitches.SkipAllExisting.load()) {
          lastSkipped_ = true;
          return false;
        }
        RenameAnswer answer;
        if (disk_.sink) answer = disk_.sink->RenameRequest(error, &node);
        switch (answer.choice) {
          case RenameAnswer::Rename:
            node.replacementName = answer.newName;
            if (node.replacementName.empty()) {
              lastSkipped_ = true;
              return false;
            }
            // The new name stands for the whole path, relative to the
            // current folder; it gets the same safe form as a recovered one.
            // The user chose it: it needs no line.
            name = SafeBytes(node.replacementName, node.id, nullptr, limit, folder);
            why = nullptr;
            continue;
          case RenameAnswer::RenameAll:
            ApplyRenameAnswer(answer, error);
            name = Fitted(name, std::to_string(node.id), {}, limit);  // cut when the id would not fit
            continue;
          case RenameAnswer::SkipAll:
            ApplyRenameAnswer(answer, error);
            lastSkipped_ = true;
            return false;
          case RenameAnswer::Skip:
          case RenameAnswer::Cancel:
            lastSkipped_ = true;
            return false;
        }
        return false;
      }
      default:
        continue;  // anything else may pass: try again
    }
  }
  return false;
}

void CSaver::SetAsidePartial(const std::string& name) {
  // A file that failed must not pass for a recovered one under its real
  // name: nothing written leaves nothing behind, and what was written is
  // kept under a name that says it is partial.
  struct stat written {};
  if (outputFd_ < 0 || ::fstat(outputFd_, &written) != 0) return;
  if (written.st_size == 0) {
    ::unlinkat(CurrentFd(), name.c_str(), 0);
    return;
  }
  // A name near the limit loses the end of its stem, never ".partial".
  const std::string partial = Fitted(name, "", ".partial", CurrentNameLimit());
  if (::renameat2(CurrentFd(), name.c_str(), CurrentFd(), partial.c_str(), RENAME_NOREPLACE) == 0)
    Log(PathOf(partial), "partial data kept: " + std::to_string(written.st_size) + " bytes", kLogError);
}

void CSaver::DestinationFull(const std::string& path, bool created) {
  // A file cut short under its real name would pass for a recovered one;
  // what it held can be saved again from the source once there is room.
  if (created) ::unlink(path.c_str());
  disk_.Running = 0;
  if (destinationFull) return;
  destinationFull = true;
  PostLogLine(disk_.sink, "Saving stopped: the destination is full",
              path + (created ? " was removed" : " could not be created") + "; no further file is saved (" +
                  std::strerror(ENOSPC) + ")",
              kLogError);
}

bool CSaver::CheckCreationError(const std::string& name) {
  if (lastSkipped_ || lastError != win32::kDiskFull) return false;
  Settle();
  DestinationFull(PathOf(name), false);
  return true;
}

bool CSaver::SaveLink(CFileNode& node, std::string& name) {
  lastSkipped_ = false;
  name = SafeName(node.name, node.id, zr::NameFormOf(disk_));
  // A link's size is its target's length: one the system cannot hold is
  // damage, and is not read into memory to find that out.
  if (node.size == 0 || node.size >= 4096) {
    lastError = win32::kIoDevice;
    return false;
  }
  MemoryOutput target;
  CopyReport report;
  const int read = node.Copy(target, report);
  // A target the system cannot hold (empty, too long, with a NUL) is damage,
  // and so is one that could not be read whole.
  if (!read || !report.Clean() || target.bytes.empty() || target.bytes.size() >= 4096 ||
      std::memchr(target.bytes.data(), 0, target.bytes.size()) != nullptr) {
    lastError = disk_.Running == 0 ? win32::kOperationAborted : win32::kIoDevice;
    return false;
  }
  linkTarget_.assign(target.bytes.begin(), target.bytes.end());
  const bool made = CreateOutput(node, name);
  linkTarget_.clear();
  if (!made) return false;
  // The link's own time, not its target's.
  const struct timespec times[2] = {{0, UTIME_OMIT}, ModificationTimespec(node)};
  ::utimensat(CurrentFd(), name.c_str(), times, AT_SYMLINK_NOFOLLOW);
  ++counters.filesSaved;
  counters.bytesSaved += target.bytes.size();
  return true;
}

bool CSaver::SaveNode(CFileNode& node, std::string& name) {
  if (node.flags & NodeFlags::kSymlink) return SaveLink(node, name);
  // A later name of a file saved before in this save is a hard link to
  // that copy where the destination allows it.
  std::string linkKey;
  if (node.flags & NodeFlags::kHardLink) {
    linkKey = std::to_string(node.id) + "/" + std::to_string(node.dataStartSector) + "/" +
              ((node.flags & NodeFlags::kStream) ? NameForLinux(node.name.substr(node.name.rfind(u':') + 1)) : "");
    if (auto first = firstCopies_.find(linkKey); first != firstCopies_.end()) {
      Settle();  // the first copy's outcome is its links' too
      if (!copyOutcomes_[first->second].failed) hardLinkTo_ = first->second;
    }
  }
  const std::string linkedTo = hardLinkTo_;
  linked_ = false;
  const bool made = CreateOutput(node, name);
  hardLinkTo_.clear();
  if (!made) return false;
  if (linked_) {
    linked_ = false;
    ++counters.filesSaved;
    counters.bytesSaved += node.size;
    disk_.progress.done += node.size;
    // The data is the first copy's: so is its damage.
    const CopyOutcome& first = copyOutcomes_[linkedTo];
    if (first.lostSectors || first.mapDamaged || first.overwritten) {
      ++counters.filesDamaged;
      counters.sectorsLost += first.lostSectors;
      PostLogLine(disk_.sink, PathOf(name),
                  first.lostSectors  ? DamageText(first.lostSectors)
                  : first.mapDamaged ? std::string("file saved damaged: its size or map on disk is damaged")
                                     : std::string(kOverwrittenText),
                  kLogError);
    }
    if (hooks.observer) {
      // The report names every file it saved, a link with the bytes it
      // shares (read back from the destination) and the first copy's runs.
      hooks.observer->FileBegins(node);
      const int fd = ::openat(CurrentFd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      bool whole = fd >= 0;
      std::vector<uint8_t> buffer(size_t(1) << 20);
      for (ssize_t got = 1; whole && got > 0;) {
        got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) whole = false;
        if (got > 0) hooks.observer->FileBytes(buffer.data(), static_cast<size_t>(got));
      }
      if (fd >= 0) ::close(fd);
      hooks.observer->FileCopied(node, PathOf(name), first.runs, first.runsComplete);
      hooks.observer->FileWritten(PathOf(name), whole);
    }
    return true;
  }

  if (!writer_) writer_ = std::make_unique<BackgroundWriter>(writeFile);
  writer_->Begin(outputFd_);
  // A size no file system gives a file (2^63 and up: a negative size on
  // disk, a hostile record) is damage: copying it would fill the
  // destination with zeros. A smaller one beyond the volume may be a sparse
  // file's; each reader cuts a size far beyond what the file maps.
  uint64_t volumeBytes = 0;
  bool mapDamaged = false;
  if (disk_.current && !__builtin_mul_overflow(disk_.current->size, uint64_t(disk_.current->bytesPerSector), &volumeBytes) &&
      volumeBytes != 0 && node.size > volumeBytes && node.size > uint64_t(INT64_MAX)) {
    Log(PathOf(name), "file size " + std::to_string(node.size) + " is beyond the volume's " +
                          std::to_string(volumeBytes) + " bytes: saved up to that size",
        kLogError);
    node.size = volumeBytes;
    mapDamaged = true;
  }
  // The copy's own report says what it lost: unreadable sectors of its data
  // and of the node's structures read for it (whatever thread read them),
  // damage the reader logged meanwhile (a size far beyond its map, a broken
  // extent list: the file is then saved as far as it can be trusted), a
  // source that stopped answering.
  CopyReport report;
  int written = 0;
  SourceRunRecorder runs;
  {
    QueuedOutput output(*writer_);
    if (hooks.observer) {
      hooks.observer->FileBegins(node);
      ObservedOutput observed(output, *hooks.observer);
      written = node.Copy(observed, report);
    } else {
      written = node.Copy(output, report);
    }
  }
  // A source given up, or a read that could not be read through, leaves
  // the file short of what it holds, however the reader went on: failed,
  // its partial data set aside.
  if (report.sourceGivenUp.load() || report.readFailed.load()) written = 0;
  if (!written) {
    uint32_t writeError = writer_->WaitIdle();  // every piece is out before the file is closed
    // Pieces refused because an earlier file found the destination full.
    if (writeError == 0 && writer_->Full()) writeError = win32::kDiskFull;
    lastError = writeError != 0          ? writeError
                : disk_.Running == 0 ? win32::kOperationAborted
                                     : win32::kIoDevice;
    if (writeError != win32::kDiskFull) SetAsidePartial(name);
    CloseOutput();
    if (writeError == win32::kDiskFull) {
      // A file before this one may have met the full destination first: it
      // is the one the line names.
      ReportFinished();
      DestinationFull(PathOf(name), true);
    }
    return false;
  }
  const uint64_t lost = report.UnreadableSectors(disk_.bytesPerSector);
  if (node.size != 0 && report.unreadableBytes.load() >= node.size) {
    // Not one byte of it could be read: a file of zeros under its name
    // would pass for a recovered one.
    writer_->WaitIdle();
    CloseOutput();
    ::unlinkat(CurrentFd(), name.c_str(), 0);
    lastError = win32::kIoDevice;
    return false;
  }
  // The writer sets the last-write time from the node (its full time, to the
  // nanosecond) and closes the file; a failure then is logged by
  // ReportFinished with the same text the walk would have used.
  const struct timespec modified = ModificationTimespec(node);
  if (report.damageLines.load() != 0) mapDamaged = true;
  // A deleted file whose units another file took holds that file's bytes
  // there: saved, but never counted whole.
  const bool overwritten = (node.flags & NodeFlags::kConditionPartial) != 0;
  // Only a copy read whole so far takes its file's later names as links.
  if (!linkKey.empty() && firstCopies_.emplace(linkKey, PathOf(name)).second) {
    CopyOutcome outcome;
    if (hooks.observer) outcome.runs = runs.runs, outcome.runsComplete = runs.complete;
    copyOutcomes_.emplace(PathOf(name), std::move(outcome));
  }
  if (hooks.observer) hooks.observer->FileCopied(node, PathOf(name), runs.runs, runs.complete);
  writer_->End(modified, {PathOf(name), 0, failureWithCode_, 0, lost, mapDamaged, overwritten});
  outputFd_ = -1;
  return true;
}

void CSaver::SaveFile(CFileNode& node, bool withErrorCode) {
  // A full destination seen by the writer ends the walk before this file
  // is even created.
  if (writer_ && writer_->Full()) Settle();
  if (destinationFull) return;
  // A stop question may be open: nothing is read until it is answered.
  if (!disk_.WaitWhilePaused()) return;
  ReportFinished();
  std::string name;
  failureWithCode_ = withErrorCode;
  if (!SaveNode(node, name)) {
    if (lastSkipped_) {
      ++counters.filesSkipped;
      Log(PathOf(name), "file skipped: the name exists", kLogInformation);
    } else {
      ++counters.filesFailed;
      if (!destinationFull && !CheckCreationError(name)) Log(PathOf(name), FailureText(withErrorCode, lastError), kLogError);
    }
    // A source given up fails every file from here on: its one line says
    // why, and the walk ends instead of listing them all.
    if (disk_.SourceGivenUp()) disk_.Running = 0;
  }
  FileDone();
}

void CSaver::ReportFinished() {
  if (!writer_) return;
  for (BackgroundWriter::Finished& file : writer_->TakeFinished()) {
    if (auto first = copyOutcomes_.find(file.path); first != copyOutcomes_.end())
    {
      first->second.failed = file.error != 0;
      first->second.mapDamaged = file.mapDamaged;
      first->second.overwritten = file.overwritten;
      first->second.lostSectors = file.lostSectors;
    }
    if (hooks.observer) hooks.observer->FileWritten(file.path, file.error == 0);
    if (file.error == 0) {
      ++counters.filesSaved;
      counters.bytesSaved += file.size;
      if (file.lostSectors != 0) {
        ++counters.filesDamaged;
        counters.sectorsLost += file.lostSectors;
        PostLogLine(disk_.sink, file.path, DamageText(file.lostSectors), kLogError);
      } else if (file.mapDamaged) {
        ++counters.filesDamaged;
        PostLogLine(disk_.sink, file.path, "file saved damaged: its size or map on disk is damaged", kLogError);
      } else if (file.overwritten) {
        ++counters.filesDamaged;
        PostLogLine(disk_.sink, file.path, kOverwrittenText, kLogError);
      }
      continue;
    }
    lastError = file.error;
    ++counters.filesFailed;
    if (file.error == win32::kDiskFull) {
      DestinationFull(file.path, true);
      continue;
    }
    if (destinationFull) continue;  // a later file of the same cause
    PostLogLine(disk_.sink, file.path, FailureText(file.withErrorCode, file.error), kLogError);
  }
}

void CSaver::Settle() {
  if (!writer_) return;
  writer_->WaitIdle();
  ReportFinished();
}

int CSaver::SaveSubtree(uint64_t folderIndex) {
  auto start = disk_.store->GetfileInfo(folderIndex);
  if (!start) return 0;
  std::vector<uint64_t> children;
  disk_.store->ReadChildIndices(start->firstChildBlock, children);
  if (children.empty()) return 0;

  enum class State : uint8_t { Pending, Opened, Leave };
  struct Item {
    uint64_t index;
    State state;
  };
  std::vector<Item> stack;
  stack.reserve(children.size());
  for (uint64_t child : children) stack.push_back({child, State::Pending});  // last child on top
  std::unordered_set<uint64_t> visited;

  while (disk_.Running.load() == 1 && !stack.empty()) {
    Item& top = stack.back();
    if (top.state == State::Leave) {
      stack.pop_back();
      if (!GoUp()) return 0;
      continue;
    }
    if (top.state == State::Opened) {
      stack.pop_back();
      continue;
    }
    auto node = disk_.store->GetfileInfo(top.index);
    if (!node) {
      stack.pop_back();
      continue;
    }
    if (node->IsFolder()) {
      if (LeaveOutFolder(*node, top.index)) {
        stack.pop_back();
        continue;
      }
      top.state = State::Opened;
      std::string name;
      const bool created = CreateOutput(*node, name);
      if (!created && CheckCreationError(name)) continue;  // the walk is over
      children.clear();
      disk_.store->ReadChildIndices(node->firstChildBlock, children);
      if (children.empty()) {
        stack.pop_back();
        if (!created) FolderNotCreated(name);
        continue;
      }
      // A folder id met twice (a folder reached from two parents, or a
      // cycle in a damaged volume) is not entered again.
      if (!visited.insert(node->id).second) {
        stack.pop_back();
        continue;
      }
      // An existing folder (a clash that was skipped) is entered too, so
      // its new files join the ones saved before.
      if (Enter(name)) {
        stack.push_back({0, State::Leave});
      } else {
        if (!created) ++counters.foldersFailed;
        // Only a path too long for the system puts the entries into the
        // parent; a folder the destination refuses (no permission, a
        // read-only file system) is not saved anywhere else.
        if (const int why = CannotEnterError(created); why != ENAMETOOLONG) {
          uint64_t files = 0;
          const uint64_t bytes = disk_.store->SumSubtree(top.index, &files);
          FolderNotSaved(name, why, files, bytes);
          continue;
        }
        LogCannotEnter(name);
      }
      for (uint64_t child : children) stack.push_back({child, State::Pending});
      continue;
    }
    stack.pop_back();
    if (!LeaveOutFile(*node)) SaveFile(*node, true);
  }
  Settle();
  return stack.empty() ? 1 : 0;
}

int CSaver::SaveMarked(uint64_t startIndex, size_t& cursor) {
  if (!disk_.store || folders_.empty()) return 0;
  auto start = disk_.store->GetfileInfo(startIndex);
  if (!start) return 0;
  std::vector<uint64_t> children;
  disk_.store->ReadChildIndices(start->firstChildBlock, children);
  if (children.empty()) return 0;

  const size_t baseDepth = folders_.size();
  std::string name;
  if (startIndex == node_store::kTopIndex && !hooks.topFolderName.empty()) start->name = WidenUtf8(hooks.topFolderName);
  // "#": created, or (after a skipped clash) the existing one is used.
  const bool created = CreateOutput(*start, name);
  if (!created && CheckCreationError(name)) return 0;
  if (!Enter(name)) {
    if (!created) ++counters.foldersFailed;
    if (const int why = CannotEnterError(created); why != ENAMETOOLONG) {
      // Nothing marked can be saved where it was asked to go.
      size_t all = cursor;
      FolderNotSaved(name, why, MarkedFiles(all, false), 0);
      cursor = marked_.size();
      return 0;
    }
    LogCannotEnter(name);
  }

  if (cursor < marked_.size() && !IsMarker(marked_[cursor]) && cursor + 1 < marked_.size() &&
      marked_[cursor + 1] == WholeFolder) {
    auto first = disk_.store->GetfileInfo(marked_[cursor]);
    if (first && first->IsFolder()) {
      // The whole walk is this one folder's subtree, saved straight into
      // "#"; later items of the list are not visited.
      if (!LeaveOutFolder(*first, marked_[cursor])) SaveSubtree(marked_[cursor]);
      cursor += 2;
      GoUpTo(baseDepth);
      return static_cast<int>(disk_.Running.load());
    }
  }

  std::vector<size_t> openFolders;  // depth to return to, per partly marked folder
  while (disk_.Running.load() == 1 && cursor < marked_.size()) {
    const uint64_t item = marked_[cursor];
    if (item == WholeFolder) {
      ++cursor;  // stray marker: nothing before it to apply to
    } else if (item != EndOfFolder) {
      auto node = disk_.store->GetfileInfo(item);
      if (!node) {
        ++cursor;
      } else if (!node->IsFolder()) {
        ++cursor;
        if (!LeaveOutFile(*node)) SaveFile(*node, false);
      } else if (cursor + 1 < marked_.size() && marked_[cursor + 1] == WholeFolder && LeaveOutFolder(*node, item)) {
        cursor += 2;
      } else {
        std::string folderName;
        const bool made = CreateOutput(*node, folderName);
        if (!made && CheckCreationError(folderName)) break;
        const bool whole = cursor + 1 < marked_.size() && marked_[cursor + 1] == WholeFolder;
        if (!HasChildren(*node)) {
          if (!made) FolderNotCreated(folderName);
          cursor += whole ? 2 : 1;
        } else {
          const size_t depth = folders_.size();
          // A folder that exists already (skipped clash) is entered as it
          // is; one that cannot be entered keeps its marked entries in the
          // parent, so nothing marked is dropped and the markers that close
          // it still match.
          bool entered = Enter(folderName);
          if (!entered) {
            if (!made) ++counters.foldersFailed;
            if (const int why = CannotEnterError(made); why != ENAMETOOLONG) {
              // The folder's marked entries are not saved elsewhere: they
              // are counted failed and the list goes on after its section.
              uint64_t files = 0, bytes = 0;
              if (whole) {
                bytes = disk_.store->SumSubtree(item, &files);
                cursor += 2;
              } else {
                ++cursor;
                files = MarkedFiles(cursor, true);
              }
              FolderNotSaved(folderName, why, files, bytes);
              continue;
            }
            LogCannotEnter(folderName);
          }
          if (whole) {
            SaveSubtree(item);
            cursor += 2;
            GoUpTo(depth);
          } else {
            openFolders.push_back(depth);
            ++cursor;
          }
        }
      }
    }
    while (cursor < marked_.size() && marked_[cursor] == EndOfFolder) {
      if (!openFolders.empty()) {
        GoUpTo(openFolders.back());
        openFolders.pop_back();
      }
      ++cursor;
    }
  }
  Settle();
  GoUpTo(baseDepth);
  return static_cast<int>(disk_.Running.load());
}

int SaveWorker(CDiskController& disk, const std::string& destination, const MarkedList& marked,
               SaveCounters* counters, const SaveFilter& filter, const SaveHooks& hooks) {
  disk.Running = 1;
  auto log = [&](const std::string& first, const std::string& description, uint8_t icon) {
    PostLogLine(disk.sink, first, description, icon);
  };
  log("Saving process started...", std::string(35, '-'), kLogInformation);

  // File content is read with the page cache bypassed; the ordinary source
  // comes back at the end so browsing goes on as before.
  const bool reopened = disk.ReopenSource(zr::OpenMode::Unbuffered);

  int result = 0;
  SaveCounters summary;
  {
    CSaver saver(disk, marked);
    saver.filter = filter;
    saver.hooks = hooks;
    if (!disk.store || !disk.store->IsOpen()) {
      log(destination, "No scanned volume to save from", kLogError);
    } else if (!saver.OpenDestination(destination)) {
      log(destination, "Saving path not found", kLogError);
    } else {
      disk.progress.done = 0;
      disk.progress.total = saver.MarkedTotal();
      if (disk.sink) disk.sink->ProgressCaption("Saving");
      if (disk.Running.load() == 1) {
        size_t cursor = 0;
        result = saver.SaveMarked(node_store::kTopIndex, cursor);
      }
    }
    if (counters) *counters = saver.counters;
    summary = saver.counters;
  }

  // What became of the marked files, in one line.
  log("Files saved, failed, skipped, damaged", SummaryCounts(summary),
      summary.Failed() ? kLogError : kLogInformation);
  if (result == 1)
    log("Saving process completed", "", kLogCompleted);
  else
    log("Saving process aborted", "", kLogError);
  if (disk.sink) disk.sink->OperationEnded(result);

  ClashSwitches.Clear();
  if (reopened) disk.ReopenSource(zr::OpenMode::Buffered);
  disk.Running = 0;
  return result;
}
