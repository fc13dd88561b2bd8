// The names a save gives what it creates: the safe form of a recovered
// name, numbered names for clashes, and names as its log lines show them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace saved_name {

// Why a saved name is not the name on disk, for its log line.
inline constexpr const char* kUnusableName = "it cannot be a file name";
inline constexpr const char* kBlankedName = "characters a saved name may not hold became blanks";
inline constexpr const char* kTakenInSave = "an entry saved before it took the name";
inline constexpr const char* kHeldByFile = "a file or link in the destination holds the name";
inline constexpr const char* kLongName = "it is longer than the 255 bytes a file name may hold";
inline constexpr const char* kLongNameHere = "it is longer than a file name may be in the destination folder";
// Numbered names tried for one entry before it fails.
inline constexpr unsigned kNumberedNames = 1000;
inline constexpr size_t kNameMax = 255;  // bytes of one name on Linux file systems
inline constexpr size_t kNameTagBytes = 9;  // "~" and 8 hex digits

// A file's extension (its last dot and what follows), which a derived name
// keeps last so that the file still opens with the same program. A leading
// dot starts a name, and a long tail after a dot is no extension.
std::pair<std::string, std::string> SplitExtension(const std::string& name, bool folder);
// stem + insert + extension, the stem cut (never inside a UTF-8 sequence)
// so that the whole fits in `limit` bytes (the extension goes first when
// even the insert and the extension do not leave room).
std::string Fitted(std::string stem, const std::string& insert, const std::string& extension,
                   size_t limit = kNameMax);
// The bytes a name may hold in the folder `folderFd` (pathconf's
// _PC_NAME_MAX), kNameMax when the system cannot tell; never below 16.
size_t NameLimitOf(int folderFd);
// A short tag that stands for a whole name: "~" and 8 hex digits of its
// 32-bit FNV-1a hash. The same name always gets the same tag, so a save
// repeated gives the same file the same shortened name, and two names that
// shorten alike still differ.
std::string NameTag(std::string_view name);
// A name longer than `limit` bytes as it is saved: its stem cut on a UTF-8
// character boundary, then the tag of the whole name, then its extension
// (a folder's name has none): "ЖЖЖ…Ж~1a2b3c4d.dat". Shorter names as given.
std::string Shortened(const std::string& name, size_t limit, bool folder);
// The safe form of a name; `why` says why it differs from the name given
// (null when it does not). `limit` is what a name may hold where it goes.
std::string SafeBytes(std::string name, uint64_t id, const char** why = nullptr, size_t limit = kNameMax,
                      bool folder = false);
// A name for a log line: quotes and backslashes escaped, control bytes
// (and every byte of a name that is no UTF-8) as \xNN.
std::string Escaped(std::string_view name);

}  // namespace saved_name
