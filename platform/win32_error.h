// The engine's error domain. The recovery algorithms were designed around the
// Win32 error numbers (1117 = device I/O error is tolerated sector by sector,
// 80/183 mean "name exists", 3/5/112/123/206 mean "cannot create here" ...),
// so the engine keeps those numbers and this layer maps errno onto them.
#pragma once

#include <cstdint>
#include <string>

namespace zr::win32 {

inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kInvalidFunction = 1;
inline constexpr uint32_t kFileNotFound = 2;
inline constexpr uint32_t kPathNotFound = 3;
inline constexpr uint32_t kTooManyOpenFiles = 4;
inline constexpr uint32_t kAccessDenied = 5;
inline constexpr uint32_t kInvalidHandle = 6;
inline constexpr uint32_t kNotEnoughMemory = 8;
inline constexpr uint32_t kNotReady = 21;
inline constexpr uint32_t kCrc = 23;
inline constexpr uint32_t kSectorNotFound = 27;
inline constexpr uint32_t kReadFault = 30;
inline constexpr uint32_t kGenFailure = 31;
inline constexpr uint32_t kSharingViolation = 32;
inline constexpr uint32_t kHandleEof = 38;
inline constexpr uint32_t kNotSupported = 50;
inline constexpr uint32_t kFileExists = 80;
inline constexpr uint32_t kInvalidParameter = 87;
inline constexpr uint32_t kBrokenPipe = 109;
inline constexpr uint32_t kDiskFull = 112;
inline constexpr uint32_t kInvalidName = 123;
inline constexpr uint32_t kNegativeSeek = 131;
inline constexpr uint32_t kDirNotEmpty = 145;
inline constexpr uint32_t kBusy = 170;
inline constexpr uint32_t kAlreadyExists = 183;
inline constexpr uint32_t kFilenameExceedsRange = 206;
inline constexpr uint32_t kFileTooLarge = 223;
inline constexpr uint32_t kOperationAborted = 995;
inline constexpr uint32_t kIoDevice = 1117;
inline constexpr uint32_t kNoMediaInDrive = 1112;
inline constexpr uint32_t kCantResolveFilename = 1921;

// Maps a POSIX errno value onto the engine's error numbers.
uint32_t FromErrno(int errnoValue);

// The errno value an engine error number stands for (-1: none).
int ErrnoOf(uint32_t code);
// The system's own words for an error number (strerror of its errno), without
// a trailing line break.
std::string SystemText(uint32_t code);

}  // namespace zr::win32
