// Saving recovered files: the walk over the marked entries of the node store
// that recreates folders and files under a destination folder, copies each
// file's data with its node's WriteContent and restores its modification
// time. Every failing file or folder becomes a process-log line and the walk
// goes on; a file whose data had unreadable sectors is saved with them
// zero-filled and logged as damaged. A full destination, or a source given
// up as not answering, ends the walk.
//
// Use (any thread; one save at a time):
//
//   MarkedList marked = {node_store::kRootIndex, WholeFolder};
//   SaveCounters counters;
//   int finished = SaveWorker(disk, "/mnt/usb/recovered", marked, &counters);
//
// The destination gets a folder "#" (record 0) holding what was marked.
// Progress goes to disk.progress (engine/progress.h) and the
// sink's ProgressTick; a name clash asks the sink's RenameRequest unless
// ClashSwitches.RenameAll or .SkipAllExisting is set. Clearing disk.Running stops the walk
// inside the current file, whose partial data is kept as NAME.partial
// ("Saving process aborted"); while disk.Paused is set the walk and the copy
// wait. Each file is judged by its own copy report (engine/copy_report.h).
//
// Files are created relative to a directory descriptor the saver keeps
// (mkdirat / openat with O_EXCL and O_NOFOLLOW); the process's current
// directory is never changed and no symbolic link inside the destination is
// followed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/file_data.h"
#include "engine/node_store.h"
#include "engine/rename_rules.h"
#include "engine/save_names.h"

class CDiskController;
class CFileNode;

// --- the marked entries, built by the views from their check boxes ---
//
// A sequence of record indices and markers, read from the top level ("#",
// record 0) down:
//   index, WholeFolder         a folder saved with its whole subtree
//   index, <children...>, EndOfFolder
//                              a partly marked folder: its marked children
//                              (files, folders, nested sections) follow
//   index                      a marked file (or a folder without children)
//
// Note: when the first item is a whole folder, only that folder is saved and
// later items are not visited; the folder's children land directly in "#".
// MarkedSelection (engine/selection.h) builds lists that keep this in mind.
using MarkedList = std::vector<uint64_t>;
inline constexpr uint64_t WholeFolder = 0xFFFFFFFF;
inline constexpr uint64_t EndOfFolder = 0xFFFFFFFE;

// The clash switches (RenameAll, SkipAllExisting, SkipAllTooLong) are the
// program-wide ClashSwitches of engine/rename_rules.h; SaveWorker clears them
// when it ends.

// What the saving options leave out. Folders are still created as the path
// to what else is saved, except a deleted one saved as a whole.
struct SaveFilter {
  // "&Save deleted files". When clear, a file without NodeFlags::kLive is
  // not saved, nor is a folder without it that is saved as a whole (with
  // everything below it).
  bool saveDeleted = true;
  // Extensions (without the dot) of files not to save, compared without
  // regard to case with the text after the first dot of the file's name.
  std::vector<std::string> excludedExtensions;
  // Named streams (NodeFlags::kStream), saved as files of their own.
  bool saveStreams = true;
  // The file system's own files (NodeFlags::kSystem): left out unless asked
  // for, whether marked one by one or below a marked folder.
  bool saveSystemFiles = false;

  bool LeavesOutFile(const CFileNode& file) const;
  bool LeavesOutFolder(const CFileNode& folder) const;
};

// What a caller learns of each file a save writes, beside the counters (the
// command line's digests and DFXML). Called on the walk's thread.
class SaveObserver {
 public:
  virtual ~SaveObserver() = default;
  // A file's content begins to be copied.
  virtual void FileBegins(const CFileNode& /*node*/) {}
  // Each piece of its content, in order, as it is copied.
  virtual void FileBytes(const uint8_t* /*data*/, size_t /*count*/) {}
  // The copy into `path` ended and the file is handed to the writer;
  // `runs` are where its bytes lay on the source (engine/file_data.h), and
  // `runsComplete` false when some could not be told.
  virtual void FileCopied(const CFileNode& /*node*/, const std::string& /*path*/,
                          const std::vector<SourceRun>& /*runs*/, bool /*runsComplete*/) {}
  // The writer finished the file at `path`: written whole (ok), or failed.
  virtual void FileWritten(const std::string& /*path*/, bool /*ok*/) {}
};

// How a save is done beyond what it saves.
struct SaveHooks {
  // The name of the folder the top record ("#") becomes in the destination;
  // empty: "#", as the desktop programs save.
  std::string topFolderName;
  SaveObserver* observer = nullptr;
};

// What a save did, for summaries.
struct SaveCounters {
  uint64_t filesSaved = 0;
  uint64_t foldersCreated = 0;
  uint64_t bytesSaved = 0;
  uint64_t filesDamaged = 0;   // saved (and counted in filesSaved) with unreadable sectors zero-filled, or with a damaged size or map (logged)
  uint64_t sectorsLost = 0;    // the unreadable sectors of the damaged files
  uint64_t filesFailed = 0;    // content or creation failed (logged)
  uint64_t filesSkipped = 0;   // name existed and the clash answer was to skip (also logged)
  uint64_t foldersFailed = 0;  // could not be created nor entered
  uint64_t filesLeftOut = 0;   // left out by the SaveFilter (not logged)

  // What every summary of a save gives (the process log's last count line,
  // the command line's), from here alone so that they agree.
  uint64_t Failed() const { return filesFailed + foldersFailed; }
};

// "3 saved, 1 failed, 2 skipped, 1 damaged": the counts of the process
// log's summary line.
std::string SummaryCounts(const SaveCounters& counters);

// The whole save, as the worker thread runs it: log "Saving process
// started...", size the progress, walk, log "Saving process completed" (1)
// or "Saving process aborted" (0), tell the sink OperationEnded, clear the
// clash switches. Content is read through the source reopened unbuffered;
// the ordinary source is back when it returns.
int SaveWorker(CDiskController& disk, const std::string& destination, const MarkedList& marked,
               SaveCounters* counters = nullptr, const SaveFilter& filter = {}, const SaveHooks& hooks = {});

// The walk itself, for callers that need its pieces (tests, SaveWorker).
class CSaver {
 public:
  CSaver(CDiskController& disk, const MarkedList& marked);
  ~CSaver();
  CSaver(const CSaver&) = delete;
  CSaver& operator=(const CSaver&) = delete;

  // Makes `destination` the folder everything is created in. False when it
  // cannot be opened as a folder.
  bool OpenDestination(const std::string& destination);

  // Walks the marked list from record `startIndex` (0, "#"); `cursor` is the
  // position in the list. Returns Running at the end (1 completed, 0 stopped).
  int SaveMarked(uint64_t startIndex, size_t& cursor);
  // Saves every entry below folder record `folderIndex` into the current
  // folder. 1 when done, 0 when stopped or a folder could not be left.
  int SaveSubtree(uint64_t folderIndex);
  // Creates the node's folder or file in the current folder. `name` is the
  // name used (after the safe form, renames and clash answers). For a file
  // the descriptor stays open in outputFd(); false when nothing was created.
  bool CreateOutput(CFileNode& node, std::string& name);
  // Creates the file and hands its content to the background writer, which
  // sets its modification time and closes it. False when the file could not
  // be created or its content not be read (or written, as far as known by
  // then); a write that fails later is reported by the walk.
  bool SaveNode(CFileNode& node, std::string& name);
  // A symbolic link is made as a link to its target (never followed, never
  // a file holding the target).
  bool SaveLink(CFileNode& node, std::string& name);

  // The safe form of a recovered name: control characters and
  // " * / : < > ? \ | become blanks; a name that is then empty, "." or ".."
  // becomes "#<id>" so that it can never leave its folder; one longer than
  // a name may be (255 bytes) is cut, its extension kept, with a tag of the
  // whole name before it (saved_name::Shortened).
  static std::string SafeName(const std::u16string& name, uint64_t id, NameForm form = NameForm::Bytes);
  // The name that takes the place of `name` the n-th time it is already
  // taken in its folder: "dup (1)", "photo (1).jpg" (a file's extension,
  // after its last dot, stays last; a folder's name is kept whole), cut so
  // that it fits in `limit` bytes.
  static std::string NumberedName(const std::string& name, unsigned n, bool folder,
                                  size_t limit = saved_name::kNameMax);

  // Total bytes + file count of everything marked (the progress range).
  uint64_t MarkedTotal();

  class BackgroundWriter;

  SaveCounters counters;
  SaveFilter filter;
  SaveHooks hooks;
  uint32_t lastError = 0;  // engine error number of the last failed creation or write
  // True once the destination refused a write or a creation for want of
  // space (ENOSPC, EDQUOT): the walk was stopped with one log line, the
  // file being written removed, and no further file attempted.
  bool destinationFull = false;
  // Where the writer puts the output files' bytes; null: write(2) to the
  // descriptor. Tests replace it to make a destination run full.
  std::function<uint32_t(int fd, const uint8_t* data, size_t count)> writeFile;
  // The bytes a name may hold in a destination folder; null: pathconf's
  // answer (saved_name::NameLimitOf). Tests give a smaller one.
  std::function<size_t(int folderFd)> nameLimitOf;

 private:
  struct Folder {
    int fd;
    std::string path;  // for log lines
    // The names this save has created (or entered) in the folder: meeting
    // one again is a clash between two entries of the source, which gets a
    // numbered name, never a merge or a question.
    std::unordered_set<std::string> taken;
    size_t nameLimit = 0;  // bytes a name may hold here; 0 until asked
  };
  // The bytes a name may hold in the current folder.
  size_t CurrentNameLimit();
  int CurrentFd() const { return folders_.back().fd; }
  const std::string& CurrentPath() const { return folders_.back().path; }
  std::string PathOf(const std::string& name) const;
  bool Enter(const std::string& name);
  bool GoUp();
  void GoUpTo(size_t depth);
  bool HasChildren(const CFileNode& folder);
  void FileDone();
  // A file or a whole folder the filter leaves out: counted and taken off
  // the progress as if saved.
  bool LeaveOutFile(const CFileNode& file);
  bool LeaveOutFolder(const CFileNode& folder, uint64_t index);
  // SaveNode with the walk's failure line; withErrorCode picks the text.
  void SaveFile(CFileNode& node, bool withErrorCode);
  // Counts and logs the files the writer has finished since the last call.
  void ReportFinished();
  // Waits for the writer, then reports: before any other log line, and
  // when a walk ends.
  void Settle();
  void Log(const std::string& first, const std::string& description, uint8_t icon);
  // The errno that kept a folder from being entered (its creation's when
  // it was not made).
  int CannotEnterError(bool created) const;
  // A folder whose path is too long for the system: its entries go into
  // the parent, with one line saying so.
  void LogCannotEnter(const std::string& name);
  // A folder the destination refused for any other reason: its `files`
  // (of `bytes`) are counted failed, with one line in the system's words;
  // nothing of it is saved elsewhere.
  void FolderNotSaved(const std::string& name, int error, uint64_t files, uint64_t bytes);
  // Counts the files marked from `cursor` on: to the end of the section
  // that starts there when `section` (cursor just past the folder's
  // index), else to the end of the list. Leaves cursor after what it read.
  uint64_t MarkedFiles(size_t& cursor, bool section);
  // Counts and logs a folder without entries that could not be created.
  void FolderNotCreated(const std::string& name);
  // The line that says a name was saved under another than its own.
  void LogDerivedName(const std::string& original, const std::string& saved, const char* why);
  // Ends the walk on a full destination: `path` (the file being written,
  // empty for a creation) is removed; logged once.
  void DestinationFull(const std::string& path, bool created);
  // After a failed CreateOutput of `name`: true (and the walk ended) when
  // the destination refused it for want of space.
  bool CheckCreationError(const std::string& name);
  void CloseOutput();
  void SetAsidePartial(const std::string& name);

  CDiskController& disk_;
  const MarkedList& marked_;
  std::vector<Folder> folders_;
  int outputFd_ = -1;
  std::string linkTarget_;  // set while CreateOutput makes a symbolic link
  // Hard links (NodeFlags::kHardLink): the first saved copy of each file of
  // several names, by id, data start and stream, that later names link to.
  std::unordered_map<std::string, std::string> firstCopies_;
  // What became of those first copies (by path), told to their links.
  struct CopyOutcome {
    bool failed = false, mapDamaged = false, overwritten = false;
    uint64_t lostSectors = 0;
    std::vector<SourceRun> runs;  // for the observer's report of a link
    bool runsComplete = false;
  };
  std::unordered_map<std::string, CopyOutcome> copyOutcomes_;
  std::string hardLinkTo_;  // set while CreateOutput makes a hard link
  bool linked_ = false;     // the last CreateOutput made one
  std::unique_ptr<BackgroundWriter> writer_;  // started with the first file
  uint64_t fileTicks_ = 0;
  bool lastSkipped_ = false;  // the last CreateOutput failed because the user skipped a clash
  int enterError_ = 0;        // errno of the last folder that could not be entered
  int createErrno_ = 0;       // errno of the last creation that failed
  bool failureWithCode_ = false;  // the failure text of the file being saved
};
