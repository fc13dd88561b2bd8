// The private folder of one run for the node store's scratch files.
//
// The store's files have fixed names; opened directly in a shared temporary
// folder, a link planted there by someone else would redirect the writes of
// a program that may run as root. Each run therefore makes its own folder
// ("zarorura-store-XXXXXX", mode 0700) under $TMPDIR (else /tmp), holds a
// lock on a file in it for as long as it lives, and removes it at the end.
// Folders left by a run that ended without cleaning up (a crash, a kill)
// are recognised by their lock no longer being held and swept at start.
#pragma once

#include <string>

namespace zr {

class StoreFolder {
 public:
  // Makes the folder; path() is empty when that failed.
  StoreFolder();
  ~StoreFolder();
  StoreFolder(const StoreFolder&) = delete;
  StoreFolder& operator=(const StoreFolder&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

  // A fresh subfolder ("scan-XXXXXX") for a second store next to the
  // current one; empty on failure.
  std::string NewSubfolder() const;

  // The base folder: $TMPDIR when set, else /tmp.
  static std::string Base();
  // Removes the folders of earlier runs in `base` that belong to this user
  // and whose lock nobody holds. Returns how many were removed.
  static int SweepStale(const std::string& base = Base());
  // Removes the store's files (and a lock file) from `folder`, then the
  // folder, without following links; subfolders "scan-*" likewise.
  static void Remove(const std::string& folder);

 private:
  std::string path_;
  int lockFd_ = -1;
};

}  // namespace zr
