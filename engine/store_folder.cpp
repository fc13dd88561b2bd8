#include "engine/store_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/node_store.h"

namespace zr {
namespace {

constexpr const char* kPrefix = "zarorura-store-";
constexpr const char* kSubPrefix = "scan-";
constexpr const char* kLockName = "run.lock";
// The lock file is made and locked under this name first, and only then
// renamed to kLockName: a sweep of another run never finds a lock file that
// nobody holds yet.
constexpr const char* kNewLockName = "run.lock.new";

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Unlinks the files this program puts into a store folder, relative to the
// open folder `dir` (unlinkat never follows a link, it removes the link).
void RemoveKnownFiles(int dir) {
  for (const char* name :
       {node_store::kEntriesFile, node_store::kNamesFile, node_store::kChildrenFile, node_store::kTimesFile, kLockName,
        kNewLockName})
    unlinkat(dir, name, 0);
}

void RemoveIn(int parent, const char* name, int depth) {
  // O_NOFOLLOW makes this fail when name is a link, so the folder a link points to is not entered
  // or emptied.
  const int dir = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return;
  RemoveKnownFiles(dir);
  if (depth == 0) {
    // Names are gathered first, so the deletions don't disturb readdir. closedir closes only the
    // duplicate descriptor; dir is still needed below.
    std::vector<std::string> subfolders;
    if (DIR* listing = fdopendir(dup(dir))) {
      while (dirent* entry = readdir(listing))
        if (StartsWith(entry->d_name, kSubPrefix)) subfolders.emplace_back(entry->d_name);
      closedir(listing);
    }
    for (const std::string& sub : subfolders) RemoveIn(dir, sub.c_str(), 1);
  }
  close(dir);
  // Succeeds only on an empty folder; unknown contents keep it in place.
  unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace

std::string StoreFolder::Base() {
  const char* base = std::getenv("TMPDIR");
  return base && *base ? base : "/tmp";
}

StoreFolder::StoreFolder() {
  std::string pattern = Base() + "/" + kPrefix + "XXXXXX";
  if (!mkdtemp(pattern.data())) return;
  const std::string fresh = pattern + "/" + kNewLockName;
  lockFd_ = open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lockFd_ < 0 || flock(lockFd_, LOCK_EX | LOCK_NB) != 0 ||
      rename(fresh.c_str(), (pattern + "/" + kLockName).c_str()) != 0) {
    if (lockFd_ >= 0) close(lockFd_);
    lockFd_ = -1;
    Remove(pattern);
    return;
  }
  path_ = pattern;
}

StoreFolder::~StoreFolder() {
  if (path_.empty()) return;
  // The lock is given up only after the removal, so a sweep by another run can't claim the folder
  // halfway.
  Remove(path_);
  if (lockFd_ >= 0) close(lockFd_);
}

std::string StoreFolder::NewSubfolder() const {
  if (path_.empty()) return {};
  std::string pattern = path_ + "/" + kSubPrefix + "XXXXXX";
  return mkdtemp(pattern.data()) ? pattern : std::string();
}

void StoreFolder::Remove(const std::string& folder) {
  if (folder.empty()) return;
  const size_t slash = folder.find_last_of('/');
  // For "/tmp/scan-a1" the parent is "/tmp" and the name "scan-a1"; for "/scan-a1" the parent is
  // "/".
  const std::string parentPath = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
  const std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
  const int parent = open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return;
  RemoveIn(parent, name.c_str(), StartsWith(name.c_str(), kSubPrefix) ? 1 : 0);
  close(parent);
}

int StoreFolder::SweepStale(const std::string& base) {
  const int parent = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return 0;
  std::vector<std::string> candidates;
  if (DIR* listing = fdopendir(dup(parent))) {
    while (dirent* entry = readdir(listing))
      if (StartsWith(entry->d_name, kPrefix)) candidates.emplace_back(entry->d_name);
    closedir(listing);
  }
  int removed = 0;
  for (const std::string& name : candidates) {
    struct stat info {};
    if (fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != geteuid())
      continue;
    const int dir = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) continue;
    // Only a folder with a lock file that nobody holds is known to be left
    // over; one without (being made, or not ours) stays.
    const int lock = openat(dir, kLockName, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    close(dir);
    if (lock < 0) continue;
    // flock belongs to the open file description, so a folder held by this same process also
    // counts as in use. LOCK_NB returns at once instead of waiting for a running owner.
    const bool stale = flock(lock, LOCK_EX | LOCK_NB) == 0;
    close(lock);
    if (!stale) continue;
    RemoveIn(parent, name.c_str(), 0);
    ++removed;
  }
  close(parent);
  return removed;
}

}  // namespace zr
