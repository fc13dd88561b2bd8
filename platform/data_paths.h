// Where the programs find the files they load at run time: the catalogue
// "Signature", the help pages, the tips of the day.
//
// Folders are searched in this order:
//   1. the folder of the running program (the build tree's bin/, and a
//      folder of programs and data copied as a whole);
//   2. <that folder>/../share/zarorura (an installed tree moved anywhere, such
//      as a package unpacked into a folder);
//   3. the data folder of the install prefix the build was configured for.
#pragma once

#include <string>
#include <vector>

namespace zr {

// Folder of the running program (from /proc/self/exe); empty when unknown.
std::string ProgramFolder();

// The folders above, in search order, for a program in `programFolder`;
// `dataSubfolder` is the data folder relative to the prefix
// ("share/zarorura"), `installedDataFolder` the configured one
// ("/usr/local/share/zarorura"). A folder already listed is not listed again;
// an empty program folder leaves only the installed one.
std::vector<std::string> DataFolders(const std::string& programFolder, const std::string& dataSubfolder,
                                     const std::string& installedDataFolder);

// The first "<folder>/<name>" that is a file (symbolic links followed);
// empty when no folder holds one. `name` may hold folders ("help/index.htm").
std::string FindIn(const std::vector<std::string>& folders, const std::string& name);

// FindIn over this build's folders. When none holds the file, the path beside
// the program, so that a message names where it was looked for first.
std::string FindDataFile(const std::string& name);

// This build's folders in search order (for messages that list them).
std::vector<std::string> DataSearchFolders();

}  // namespace zr
