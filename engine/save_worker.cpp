#include "engine/save_worker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/content_output.h"
#include "engine/disk_controller.h"
#include "engine/message_sink.h"
#include "engine/node_store.h"
#include "engine/progress.h"
#include "platform/win32_error.h"

namespace {

namespace win32 = zr::win32;

constexpr int kFileAttempts = 3;
// A folder is retried until it exists or the clash answer says otherwise;
// the cap keeps a destination that keeps refusing (or a rename answer that
// keeps naming an existing folder) from looping for ever.
constexpr int kFolderAttempts = 256;
constexpr uint64_t kTickEvery = 64;  // files between progress messages

}  // namespace

// Writes the output files on a thread of its own, so that reading the next
// piece of a file from the source overlaps with writing (and the kernel's
// write-back throttling of) the previous one. One file at a time: Finish
// waits for its pieces and reports the first failed write.
class CSaver::BackgroundWriter {
 public:
  BackgroundWriter() : thread_([this] { Run(); }) {}
  ~BackgroundWriter() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // Queues a copy of the piece. A write that failed earlier in this file is
  // reported here, and nothing more is queued.
  uint32_t Write(int fd, const uint8_t* data, size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queue_.size() < kMaxQueued || error_ != 0; });
    if (error_ != 0) return error_;
    std::vector<uint8_t> bytes;
    if (!spare_.empty()) {
      bytes = std::move(spare_.back());
      spare_.pop_back();
    }
    bytes.assign(data, data + count);
    queue_.push_back({fd, std::move(bytes)});
    changed_.notify_all();
    return 0;
  }

  uint32_t Finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
    const uint32_t error = error_;
    error_ = 0;
    return error;
  }

 private:
  static constexpr size_t kMaxQueued = 8;
  struct Piece {
    int fd;
    std::vector<uint8_t> bytes;
  };

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping
      Piece piece = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      const bool failed = error_ != 0;
      lock.unlock();
      uint32_t result = 0;
      if (!failed) result = FileDescriptorOutput(piece.fd).Write(piece.bytes.data(), piece.bytes.size());
      lock.lock();
      if (result != 0 && error_ == 0) error_ = result;
      busy_ = false;
      if (spare_.size() < kMaxQueued) spare_.push_back(std::move(piece.bytes));
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Piece> queue_;
  std::vector<std::vector<uint8_t>> spare_;
  bool busy_ = false;
  bool stop_ = false;
  uint32_t error_ = 0;
  std::thread thread_;  // last: starts once everything above exists
};

namespace {

// Hands WriteContent's pieces to the background writer.
class QueuedOutput final : public ContentOutput {
 public:
  QueuedOutput(CSaver::BackgroundWriter& writer, int fd) : writer_(writer), fd_(fd) {}
  uint32_t Write(const uint8_t* data, size_t count) override { return writer_.Write(fd_, data, count); }

 private:
  CSaver::BackgroundWriter& writer_;
  int fd_;
};

bool IsMarker(uint64_t value) { return value == WholeFolder || value == EndOfFolder; }

std::string SafeBytes(std::string name, uint64_t id) {
  for (char& c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' ||
        c == '\\' || c == '|')
      c = ' ';
  }
  // "." and ".." would name the folder itself or its parent, and an empty
  // name the folder: none of them may be created or entered as a child.
  if (name.empty() || name == "." || name == "..") name = "#" + std::to_string(id);
  return name;
}

}  // namespace

CSaver::CSaver(CDiskController& disk, const MarkedList& marked) : disk_(disk), marked_(marked) {}

CSaver::~CSaver() {
  writer_.reset();
  CloseOutput();
  for (Folder& folder : folders_) ::close(folder.fd);
}

std::string CSaver::SafeName(const std::u16string& name, uint64_t id) {
  return SafeBytes(NameForLinux(name), id);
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
  folders_.push_back({fd, path});
  return true;
}

std::string CSaver::PathOf(const std::string& name) const {
  const std::string& base = CurrentPath();
  return base == "/" ? "/" + name : base + "/" + name;
}

bool CSaver::Enter(const std::string& name) {
  // O_NOFOLLOW: a symbolic link planted under the name is never entered.
  const int fd = ::openat(CurrentFd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  folders_.push_back({fd, PathOf(name)});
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
  PostLogLine(disk_.sink, first, description, icon);
}

void CSaver::LogCannotEnter(const std::string& name) {
  Log(PathOf(name), "Folder path too long, Files will be saved to parent folder", kLogError);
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
  ProgressDone.fetch_add(1);
  // Ticks follow the file count, not the byte counter WriteContent advances.
  if (++fileTicks_ % kTickEvery == 0 && disk_.sink) disk_.sink->ProgressTick();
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
  name = SafeName(node.name, node.id);
  const bool folder = node.IsFolder();
  const int attempts = folder ? kFolderAttempts : kFileAttempts;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    int fd = -1;
    if (folder) {
      if (::mkdirat(CurrentFd(), name.c_str(), 0777) == 0) {
        ++counters.foldersCreated;
        return true;
      }
    } else {
      // O_EXCL never opens an existing name and, with O_NOFOLLOW, never
      // writes through a symbolic link that sits under it.
      fd = ::openat(CurrentFd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd >= 0) {
        outputFd_ = fd;
        return true;
      }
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
        if (RenameAll.load()) {
          name += std::to_string(node.id);
          continue;
        }
        if (SkipAllExisting.load()) {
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
            name = SafeBytes(node.replacementName, node.id);
            continue;
          case RenameAnswer::RenameAll:
            RenameAll = 1;
            name += std::to_string(node.id);
            continue;
          case RenameAnswer::SkipAll:
            SkipAllExisting = 1;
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

bool CSaver::SaveNode(CFileNode& node, std::string& name) {
  if (!CreateOutput(node, name)) return false;
  if (!writer_) writer_ = std::make_unique<BackgroundWriter>();
  QueuedOutput output(*writer_, outputFd_);
  node.output = &output;
  const int written = node.WriteContent();
  node.output = nullptr;
  const uint32_t writeError = writer_->Finish();  // every piece is out before the file is closed
  if (!written || writeError != 0) {
    lastError = writeError != 0          ? writeError
                : disk_.Running == 0 ? win32::kOperationAborted
                                     : win32::kIoDevice;
    CloseOutput();
    return false;
  }
  // Last-write time from the node (signed 32-bit Unix seconds); the access
  // time stays as the system set it. Linux has no settable creation time.
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(static_cast<int32_t>(node.modificationTime));
  times[1].tv_nsec = 0;
  ::futimens(outputFd_, times);
  const int closed = ::close(outputFd_);
  outputFd_ = -1;
  if (closed != 0) {  // a delayed write error (NFS, quota) loses data: report it
    lastError = win32::FromErrno(errno);
    return false;
  }
  ++counters.filesSaved;
  counters.bytesSaved += node.size;
  return true;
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
      top.state = State::Opened;
      std::string name;
      const bool created = CreateOutput(*node, name);
      children.clear();
      disk_.store->ReadChildIndices(node->firstChildBlock, children);
      if (children.empty()) {
        stack.pop_back();
        if (!created) ++counters.foldersFailed;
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
        LogCannotEnter(name);
      }
      for (uint64_t child : children) stack.push_back({child, State::Pending});
      continue;
    }
    stack.pop_back();
    std::string name;
    if (!SaveNode(*node, name)) {
      if (lastSkipped_)
        ++counters.filesSkipped;
      else
        ++counters.filesFailed;
      char description[64];
      std::snprintf(description, sizeof description, "file saving failed, Error code = %d ",
                    static_cast<int>(lastError));
      Log(PathOf(name), description, kLogError);
    }
    FileDone();
  }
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
  // "#": created, or (after a skipped clash) the existing one is used.
  const bool created = CreateOutput(*start, name);
  if (!Enter(name)) {
    if (!created) ++counters.foldersFailed;
    LogCannotEnter(name);
  }

  if (cursor < marked_.size() && !IsMarker(marked_[cursor]) && cursor + 1 < marked_.size() &&
      marked_[cursor + 1] == WholeFolder) {
    auto first = disk_.store->GetfileInfo(marked_[cursor]);
    if (first && first->IsFolder()) {
      // The whole walk is this one folder's subtree, saved straight into
      // "#"; later items of the list are not visited.
      SaveSubtree(marked_[cursor]);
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
        std::string fileName;
        if (!SaveNode(*node, fileName)) {
          if (lastSkipped_)
            ++counters.filesSkipped;
          else
            ++counters.filesFailed;
          Log(PathOf(fileName), "file saving failed", kLogError);
        }
        FileDone();
      } else {
        std::string folderName;
        const bool made = CreateOutput(*node, folderName);
        const bool whole = cursor + 1 < marked_.size() && marked_[cursor + 1] == WholeFolder;
        if (!HasChildren(*node)) {
          if (!made) ++counters.foldersFailed;
          cursor += whole ? 2 : 1;
        } else {
          const size_t depth = folders_.size();
          // A folder that exists already (skipped clash) is entered as it
          // is; one that cannot be entered keeps its marked entries in the
          // parent, so nothing marked is dropped and the markers that close
          // it still match.
          if (!Enter(folderName)) {
            if (!made) ++counters.foldersFailed;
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
  GoUpTo(baseDepth);
  return static_cast<int>(disk_.Running.load());
}

int SaveWorker(CDiskController& disk, const std::string& destination, const MarkedList& marked,
               SaveCounters* counters) {
  disk.Running = 1;
  auto log = [&](const std::string& first, const std::string& description, uint8_t icon) {
    PostLogLine(disk.sink, first, description, icon);
  };
  log("Saving process started...", std::string(35, '-'), kLogInformation);

  // File content is read with the page cache bypassed; the ordinary source
  // comes back at the end so browsing goes on as before.
  const bool reopened = disk.ReopenSource(zr::OpenMode::Unbuffered);

  int result = 0;
  {
    CSaver saver(disk, marked);
    if (!disk.store || !disk.store->IsOpen()) {
      log(destination, "No scanned volume to save from", kLogError);
    } else if (!saver.OpenDestination(destination)) {
      log(destination, "Saving path not found", kLogError);
    } else {
      ProgressDone = 0;
      ProgressTotal = saver.MarkedTotal();
      if (disk.sink) disk.sink->ProgressCaption("Saving");
      if (disk.Running.load() == 1) {
        size_t cursor = 0;
        result = saver.SaveMarked(node_store::kTopIndex, cursor);
      }
    }
    if (counters) *counters = saver.counters;
  }

  if (result == 1)
    log("Saving process completed", "", kLogCompleted);
  else
    log("Saving process aborted", "", kLogError);
  if (disk.sink) disk.sink->OperationEnded(result);

  RenameAll = 0;
  SkipAllExisting = 0;
  if (reopened) disk.ReopenSource(zr::OpenMode::Buffered);
  disk.Running = 0;
  return result;
}
