/*
 * Writes the ticked nodes of the found tree to the destination, as plain files or as entries of
 * ZIP archives. SaveTree settles the selection, opens the folders and starts SaveChildren, which
 * walks depth first and hands ticked files to SaveFile or AddToArchive. Both get their bytes
 * through WriteContent and WriteRun, which read the disk piece by piece. A Walk carries the
 * handles, the open archive and the stop flag between them. An archive must be open before
 * AddToArchive runs, and CloseArchive must come before the destination handle is closed, since it
 * may delete the archive through that handle.
 */
#include "zediziz/engine/save_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <set>
#include <thread>

#include "platform/win32_error.h"
#include "zediziz/engine/signature_record.h"

namespace zz {
namespace {

// WriteRun turns bytes done into a sector number by division, so this must be a multiple of the
// sector size: 1048576 / 512 = 2048 sectors a round.
constexpr uint32_t kPiece = 1048576;
// Compared with the sum of uncompressed file sizes, not the archive's own length. A total of
// exactly 4294967296 still stays in one archive.
constexpr uint64_t kArchiveLimit = 4294967296ull;
// Bounds on the numbered retries of a name that keeps existing.
constexpr uint32_t kMaxNumberedNames = 100000;
constexpr const char* kOrphanFolder = "Orphan Files";

// Names ending in these are already compressed: stored, not deflated.
bool StoredInArchive(const std::string& name) {
  // Compared without regard to case, so "A.ZIP" matches too.
  static const char* kStored[] = {".Z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz", ".tgz"};
  for (const char* suffix : kStored) {
    const std::string s = suffix;
    if (name.size() >= s.size() && EqualsIgnoreCase(std::string_view(name).substr(name.size() - s.size()), s))
      return true;
  }
  return false;
}

// The number goes in front, so the extension survives at the end: 0 and "2048.jpg" give
// "#02048.jpg".
std::string Numbered(uint32_t n, const std::string& name) {
  std::string out("#");
  out += std::to_string(n);
  out += name;
  return out;
}

// minizip opens its archive through these, so the archive is created with an
// exclusive create relative to the destination folder's handle.
struct ArchiveOpen {
  int dirFd;
  // The errno of a failed open, 0 otherwise; OpenArchive uses it to tell a taken name from a real
  // failure.
  int error;
};
// Must return a FILE*, because the other callbacks from fill_fopen64_filefunc work on one with
// stdio calls.
voidpf OpenArchiveFile(voidpf opaque, const void* filename, int /*mode*/) {
  auto* open = static_cast<ArchiveOpen*>(opaque);
  const int fd = ::openat(open->dirFd, static_cast<const char*>(filename),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    open->error = errno;
    return nullptr;
  }
  // On success the FILE owns fd and closes it; on failure fd still has to be closed here.
  FILE* file = ::fdopen(fd, "wb");
  if (!file) {
    open->error = errno;
    ::close(fd);
  }
  return file;
}

}  // namespace

std::string ErrorNumberText(uint32_t error) { return "Error Num :" + std::to_string(error); }

// The state of one SaveTree call, passed by reference down the recursion. The options and the
// report belong to the caller.
struct FoundSaver::Walk {
  SaveOptions* options;
  SaveReport* report;
  // Archives and "Orphan Files" are created relative to this handle, the tree's folders and files
  // below outputFd.
  int destinationFd = -1;
  int outputFd = -1;
  std::string outputName;  // "Zediziz <n>"
  std::vector<uint8_t> buffer;
  bool stop = false;       // an error ended the walk
  bool archiveBroken = false;  // a write into the open archive failed
  // ZIP mode
  zipFile archive = nullptr;
  std::string archiveName;
  // Uncompressed bytes given to the current archive, including the file being added.
  uint64_t archiveTotal = 0;
  std::set<std::string> archiveNames;
  ArchiveOpen archiveOpen{};
  uint64_t selected = 0;
};

// An fd of -1 sends the bytes to the entry open in walk.archive. The first piece that fails ends
// the file.
bool FoundSaver::WriteContent(Walk& walk, FoundNode* file, int fd) {
  const uint32_t sectorSize = disk_.SectorSize();
  if (file->fragments.empty())
    return WriteRun(walk, file, fd, file->extents.empty() ? 0 : file->extents.front(), file->size);
  // A fragmented find: its pieces in order. They start on cluster
  // boundaries, so on sector boundaries too.
  for (const auto& [offset, length] : file->fragments)
    if (!WriteRun(walk, file, fd, offset / sectorSize, length)) return false;
  return true;
}

// Reads whole sectors but writes exact bytes: for 1000 bytes on 512-byte sectors, (1000 + 511) /
// 512 = 2 sectors are read and 1000 bytes written. A size of 0 writes nothing and succeeds. A stop
// also returns true, so true does not prove that the whole run was written.
bool FoundSaver::WriteRun(Walk& walk, FoundNode* file, int fd, uint64_t start, uint64_t size) {
  const uint32_t sectorSize = disk_.SectorSize();
  walk.buffer.resize(kPiece + sectorSize);
  for (uint64_t done = 0; done < size;) {
    if (!Running.load()) return true;  // stopped: keep what was written
    const uint64_t piece = std::min<uint64_t>(kPiece, size - done);
    const uint32_t sectors = static_cast<uint32_t>((piece + sectorSize - 1) / sectorSize);
    disk_.ReadSectors(start + done / sectorSize, sectors, walk.buffer.data());
    if (fd >= 0) {
      // write may take fewer bytes than asked, so the loop carries on from where it ended.
      for (uint64_t written = 0; written < piece;) {
        const ssize_t n = ::write(fd, walk.buffer.data() + written, piece - written);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 sets no errno, so it is reported as a full disk.
        if (n <= 0) {
          walk.report->error = "Could not write " + FoundTree::PathOf(file) + ": " +
                               std::strerror(n < 0 ? errno : ENOSPC);
          return false;
        }
        written += static_cast<uint64_t>(n);
      }
    } else if (zipWriteInFileInZip(walk.archive, walk.buffer.data(), static_cast<unsigned>(piece)) != ZIP_OK) {
      // Makes CloseArchive delete the archive instead of keeping one with a cut entry.
      walk.archiveBroken = true;
      walk.report->error = "Could not write " + FoundTree::PathOf(file) + " into " + walk.archiveName;
      return false;
    }
    done += piece;
  }
  return true;
}

bool FoundSaver::OpenArchive(Walk& walk) {
  // The counter runs on for the program's life; a name left by an earlier
  // run is passed over.
  for (uint32_t attempt = 0; attempt < kMaxNumberedNames; ++attempt) {
    const uint32_t counter = ++ArchiveCounter;
    // "Zediziz 0" and counter 1 give "Zediziz 01.zip"; with "." as the output name it is "Zediziz
    // 1.zip".
    const std::string name = (walk.outputName == "." ? std::string("Zediziz ") : walk.outputName) +
                             std::to_string(counter) + ".zip";
    zlib_filefunc64_def functions;
    // Has to come before zopen64_file is set, as it fills in all the callbacks and would undo the
    // replacement.
    fill_fopen64_filefunc(&functions);
    // Resets the error too, so an EEXIST from the last attempt is not taken for this one's.
    walk.archiveOpen = {walk.destinationFd, 0};
    functions.zopen64_file = OpenArchiveFile;
    functions.opaque = &walk.archiveOpen;
    walk.archive = zipOpen2_64(name.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
    if (walk.archive) {
      walk.archiveName = name;
      walk.archiveNames.clear();
      walk.report->archives.push_back(walk.options->destination + "/" + name);
      if (sink_) sink_->SaveDestination(walk.report->archives.back());
      return true;
    }
    // Only a taken name is worth trying the next number for.
    if (walk.archiveOpen.error != EEXIST) break;
  }
  walk.report->error = "Faild to create zip file.";
  if (sink_) sink_->Message(walk.report->error, "Error");
  return false;
}

// Returns true when no archive is open, so SaveTree can call it after a failed open. False means
// the archive was removed. An error text already in the report is kept, as it names the first
// cause.
bool FoundSaver::CloseArchive(Walk& walk) {
  if (!walk.archive) return true;
  // zipClose frees the handle even when it fails, so the pointer is cleared before the result is
  // looked at.
  const int result = zipClose(walk.archive, nullptr);
  walk.archive = nullptr;
  if (result != ZIP_OK && walk.report->error.empty()) walk.report->error = "Could not finish " + walk.archiveName;
  if (result != ZIP_OK || walk.archiveBroken) {
    // An archive without its central directory, or with an entry cut short,
    // would pass for a saved one: it goes, and is not reported. What it
    // held can be saved again from the source.
    ::unlinkat(walk.destinationFd, walk.archiveName.c_str(), 0);
    const std::string full = walk.options->destination + "/" + walk.archiveName;
    std::erase(walk.report->archives, full);
    walk.archiveBroken = false;
    return false;
  }
  return true;
}

bool FoundSaver::AddToArchive(Walk& walk, FoundNode* file) {
  // Counted before the check: with 3 GiB in the archive, a 2 GiB file makes 5 GiB, so the archive
  // is finished and the next one starts its total at 2 GiB.
  walk.archiveTotal += file->size;
  if (walk.archiveTotal > kArchiveLimit) {
    if (!CloseArchive(walk) || !OpenArchive(walk)) return false;
    walk.archiveTotal = file->size;
  }
  // Entries carry the file name only; two files of one name (the same
  // extension under two categories) get the numbered prefix.
  std::string name = file->name;
  // A first clash on "2048.jpg" gives "#02048.jpg", a second "#12048.jpg". OpenArchive empties the
  // set, so names may repeat between archives.
  for (uint32_t n = 0; walk.archiveNames.count(name) && n < kMaxNumberedNames; ++n) name = Numbered(n, file->name);
  walk.archiveNames.insert(name);

  zip_fileinfo info{};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Months count from 0 both in struct tm and in minizip, so only the year is adjusted: 124
  // becomes 2024.
  info.tmz_date = {static_cast<uInt>(local.tm_sec), static_cast<uInt>(local.tm_min), static_cast<uInt>(local.tm_hour),
                   static_cast<uInt>(local.tm_mday), static_cast<uInt>(local.tm_mon),
                   static_cast<uInt>(local.tm_year + 1900)};
  const bool stored = StoredInArchive(name);
  // Bit 11 of a ZIP entry's general purpose flags marks its name as UTF-8.
  constexpr uLong kUtf8Names = 1u << 11;
  // Negative window bits give raw deflate without a zlib header, as ZIP entries require. The last
  // argument asks for ZIP64 from 0xFFFFFFFF on, because the 32-bit size fields reserve that value
  // as the ZIP64 marker.
  if (zipOpenNewFileInZip4_64(walk.archive, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                              stored ? 0 : Z_DEFLATED, stored ? 0 : Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS,
                              DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0, kUtf8Names,
                              file->size >= 0xFFFFFFFFull ? 1 : 0) != ZIP_OK) {
    walk.archiveBroken = true;
    walk.report->error = "Could not add " + name + " to " + walk.archiveName;
    return false;
  }
  const bool ok = WriteContent(walk, file, -1);
  // The entry is closed even after a failed write, but then the result is ignored so that the
  // first error text stays.
  if (zipCloseFileInZip(walk.archive) != ZIP_OK && ok) {
    walk.archiveBroken = true;
    walk.report->error = "Could not add " + name + " to " + walk.archiveName;
    return false;
  }
  if (ok && sink_) sink_->FileSaved(file, walk.archiveName + "/" + name);
  return ok;
}

// A folder that already exists is reused, but a symbolic link of that name is refused. The caller
// has to close the returned handle; -1 means failure.
int FoundSaver::OrphanFolder(Walk& walk) {
  if (::mkdirat(walk.destinationFd, kOrphanFolder, 0755) != 0 && errno != EEXIST) return -1;
  return ::openat(walk.destinationFd, kOrphanFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Creates the file under a free name, then copies its content. If it cannot be created, false
// skips only the rest of its folder; if writing fails, walk.stop is set as well and the whole save
// ends.
bool FoundSaver::SaveFile(Walk& walk, FoundNode* file, int dirFd, const std::string& relative) {
  std::string name = file->name;
  int fd = -1;
  int targetFd = dirFd;
  std::string where = relative;
  int orphanFd = -1;
  for (uint32_t n = 0; n <= kMaxNumberedNames; ++n) {
    // With O_EXCL the create itself is the test for a taken name, so an existing file is not
    // overwritten.
    fd = ::openat(targetFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) break;
    const int error = errno;
    if (error == EEXIST) {
      // Built from file->name rather than the last try, so prefixes do not pile up.
      name = Numbered(n, file->name);
      continue;
    }
    if ((error == ENAMETOOLONG || error == ENOENT) && orphanFd < 0) {
      // The folder cannot take this name: the file goes to "Orphan Files"
      // in the destination folder (never outside it).
      orphanFd = OrphanFolder(walk);
      if (orphanFd < 0) break;
      targetFd = orphanFd;
      where = kOrphanFolder;
      std::string base = file->name;
      // The last 200 bytes keep the extension and leave room for the number. A name supplied by
      // the sink passes through SafeComponent, since it could hold a "/".
      if (base.size() >= 220) {
        std::string renamed = sink_ ? sink_->RenameRequest(base) : std::string();
        base = renamed.empty() ? base.substr(base.size() - 200) : SafeComponent(renamed);
      }
      name = Numbered(0, base);
      for (uint32_t m = 1; m < kMaxNumberedNames; ++m) {
        fd = ::openat(targetFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) break;
        name = Numbered(m, base);
      }
      break;
    }
    break;
  }
  if (fd < 0) {
    // Taken before close, which may change errno.
    const int error = errno;
    if (orphanFd >= 0) ::close(orphanFd);
    ++walk.report->failures;
    if (sink_) sink_->Message(ErrorNumberText(zr::win32::FromErrno(error)), "");
    return false;  // the rest of this folder is skipped
  }
  const bool ok = WriteContent(walk, file, fd);
  // close can report a write error that was held back until now, so its failure also counts as a
  // file not saved.
  if (::close(fd) != 0 && ok) walk.report->error = "Could not write " + FoundTree::PathOf(file);
  if (!ok || !walk.report->error.empty()) ::unlinkat(targetFd, name.c_str(), 0);  // cut short: not a saved file
  if (orphanFd >= 0) ::close(orphanFd);
  if (!ok || !walk.report->error.empty()) {
    ++walk.report->failures;
    walk.stop = true;
    if (sink_) sink_->Message(walk.report->error, "Error");
    return false;
  }
  ++walk.report->filesWritten;
  if (sink_) sink_->FileSaved(file, where + "/" + name);
  return true;
}

// Returning early leaves only this folder; the calling level goes on with its next node unless
// walk.stop is set or the save was stopped.
void FoundSaver::SaveChildren(Walk& walk, FoundNode* folder, int dirFd, const std::string& relative) {
  for (FoundNode* node = folder->firstChild; node; node = node->next) {
    while (Paused.load() && Running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Tested after the pause loop, so a stop during a pause takes effect before another node is
    // handled.
    if (!Running.load() || walk.stop) return;
    // Skips a folder with everything below it. This relies on SetChecked keeping a folder ticked
    // while any of its children is.
    if (!node->checked) continue;
    if (node->folder) {
      if (walk.options->compress) {
        // Archive entries carry no folders: nothing to create.
        SaveChildren(walk, node, dirFd, relative);
        continue;
      }
      // A folder already on disk is not merged into: if "jpg" exists, the new one becomes "#0jpg".
      std::string name = SafeComponent(node->name);
      int result = -1;
      for (uint32_t n = 0; n <= kMaxNumberedNames; ++n) {
        result = ::mkdirat(dirFd, name.c_str(), 0755);
        if (result == 0 || errno != EEXIST) break;
        name = Numbered(n, SafeComponent(node->name));
      }
      const int childFd =
          result == 0 ? ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
      if (childFd < 0) {
        ++walk.report->failures;
        if (sink_) sink_->Message(ErrorNumberText(zr::win32::FromErrno(errno)), "");
        return;  // the rest of this folder is skipped
      }
      SaveChildren(walk, node, childFd, relative + "/" + name);
      ::close(childFd);
    } else {
      bool ok;
      if (walk.options->compress) {
        ok = AddToArchive(walk, node);
        // SaveFile counts its own files, so only the archive branch counts here. A failed entry
        // stops the walk, as the archive can take no more.
        if (ok) ++walk.report->filesWritten;
        else walk.stop = true;
      } else {
        ok = SaveFile(walk, node, dirFd, relative);
      }
      Written.store(walk.report->filesWritten);
      if (sink_) sink_->SaveProgress(walk.report->filesWritten, walk.selected);
      if (!ok) return;
    }
  }
}

// Changes what the caller passed in: the report is reset, excluded files lose their tick, the
// extension list is emptied and trailing slashes are cut from the destination.
int FoundSaver::SaveTree(SaveOptions& options, SaveReport& report) {
  report = {};
  Walk walk;
  walk.options = &options;
  walk.report = &report;

  if (options.exclude) {
    std::vector<FoundNode*> stack{tree_.Root()};
    while (!stack.empty()) {
      FoundNode* n = stack.back();
      stack.pop_back();
      if (!n->folder && n->checked) {
        // Found files are named "<sector>.<ext>", so cutting at the first dot keeps an extension
        // such as "tar.gz" whole.
        const size_t dot = n->name.find('.');
        const std::string extension = dot == std::string::npos ? std::string() : n->name.substr(dot + 1);
        for (const std::string& excluded : options.excludedExtensions)
          if (EqualsIgnoreCase(extension, excluded)) {
            // Only the file: its folders keep their flags and are still created.
            n->checked = 0;
            break;
          }
      }
      for (FoundNode* c = n->firstChild; c; c = c->next) stack.push_back(c);
    }
  }
  options.excludedExtensions.clear();
  // Counted after the exclusion, so files unticked above are not part of the progress total.
  walk.selected = tree_.Totals().selectedFiles;
  Total.store(walk.selected);
  Written.store(0);

  while (options.destination.size() > 1 && options.destination.back() == '/') options.destination.pop_back();
  // The destination itself may be a symbolic link; O_NOFOLLOW applies to what is opened below it.
  walk.destinationFd = ::open(options.destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (walk.destinationFd < 0) {
    report.error = "Invalid path to save data.";
    if (sink_) sink_->Message(report.error, "Error");
    return 0;
  }
  // Opening "." below gives a second handle on the destination, so the walk needs no special case.
  if (options.intoDestination) walk.outputName = ".";
  // Creating the folder is the test for a free number: if "Zediziz 0" exists, "Zediziz 1" is tried
  // next.
  for (uint32_t n = 0; walk.outputName.empty() && n < kMaxNumberedNames; ++n) {
    const std::string name = "Zediziz " + std::to_string(n);
    if (::mkdirat(walk.destinationFd, name.c_str(), 0755) == 0) {
      walk.outputName = name;
      break;
    }
    if (errno != EEXIST) break;
  }
  if (walk.outputName.empty() ||
      (walk.outputFd = ::openat(walk.destinationFd, walk.outputName.c_str(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) < 0) {
    report.error = "Could not create the output folder in " + options.destination + ": " +
                   std::strerror(errno);
    if (sink_) sink_->Message(report.error, "Error");
    ::close(walk.destinationFd);
    return 0;
  }
  report.outputFolder = walk.outputName == "." ? options.destination : options.destination + "/" + walk.outputName;

  bool ok = true;
  try {
    if (options.compress) {
      ok = OpenArchive(walk);
    } else if (sink_) {
      sink_->SaveDestination(report.outputFolder);
    }
    if (ok) SaveChildren(walk, tree_.Root(), walk.outputFd, walk.outputName);
  } catch (const DiskDisconnected&) {
    // The exception comes up from ReadSectors through the whole recursion; the text set here makes
    // the call return 0.
    report.error = kDisconnectedText;
    if (sink_) sink_->Message(kDisconnectedText, "Error");
  }
  if (options.compress) {
    // The result can be ignored because a failure leaves its text in report.error, which is tested
    // below.
    CloseArchive(walk);
    // The folder only named the archives; in ZIP mode nothing was written into it.
    if (walk.outputName != ".") ::unlinkat(walk.destinationFd, walk.outputName.c_str(), AT_REMOVEDIR);
  }
  ::close(walk.outputFd);
  ::close(walk.destinationFd);
  // Items that could not be created only raise report.failures, so a walk that skipped some can
  // still return 1.
  if (!report.error.empty() || walk.stop) return 0;
  // A stop by the user gives 0 with an empty error.
  return Running.load() ? 1 : 0;
}

}  // namespace zz
