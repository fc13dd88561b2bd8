/*
 * Builds the ordered list of data folders from the running program's location and the configured
 * install folder, then probes them for a file. ProgramFolder feeds DataFolders, whose list FindIn
 * walks to the first regular file. FindDataFile adds a fallback path, so a result from it does not
 * prove that the file exists. Nothing is cached: a lookup reads the program's link and the disk
 * again.
 */
#include "platform/data_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

// Set by the build from the project name and the install prefix.
#ifndef ZR_DATA_SUBFOLDER
#define ZR_DATA_SUBFOLDER "share/zarorura"
#endif
#ifndef ZR_INSTALLED_DATA_FOLDER
#define ZR_INSTALLED_DATA_FOLDER "/usr/local/share/zarorura"
#endif

namespace zr {

std::string ProgramFolder() {
  char path[4096];
  // readlink adds no terminating zero, so the string below is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  const std::string self(path, static_cast<size_t>(n));
  const size_t slash = self.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : self.substr(0, slash);
}

std::vector<std::string> DataFolders(const std::string& programFolder, const std::string& dataSubfolder,
                                     const std::string& installedDataFolder) {
  std::vector<std::string> folders;
  auto add = [&folders](std::string folder) {
    if (folder.empty()) return;
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
  };
  if (!programFolder.empty()) {
    add(programFolder);
    // The program's own path has no "." or ".." (the kernel's), so its
    // parent is taken by name: /usr/bin gives /usr/share/zarorura.
    const std::filesystem::path folder(programFolder);
    // A trailing slash leaves an empty last component, so one more step up is taken: "/opt/x/bin"
    // and "/opt/x/bin/" both give "/opt/x".
    std::filesystem::path prefix = folder.has_filename() ? folder.parent_path() : folder.parent_path().parent_path();
    add((prefix / dataSubfolder).lexically_normal().string());
  }
  add(installedDataFolder);
  return folders;
}

std::string FindIn(const std::vector<std::string>& folders, const std::string& name) {
  for (const std::string& folder : folders) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    // A failing stat (no such folder, no permission) counts as not found, and the search goes on.
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) return path;
  }
  return {};
}

std::vector<std::string> DataSearchFolders() {
  return DataFolders(ProgramFolder(), ZR_DATA_SUBFOLDER, ZR_INSTALLED_DATA_FOLDER);
}

std::string FindDataFile(const std::string& name) {
  const std::vector<std::string> folders = DataSearchFolders();
  if (std::string found = FindIn(folders, name); !found.empty()) return found;
  const std::string program = ProgramFolder();
  return (program.empty() ? std::string(".") : program) + "/" + name;
}

}  // namespace zr
