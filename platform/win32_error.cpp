#include "platform/win32_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace zr::win32 {

uint32_t FromErrno(int errnoValue) {
  switch (errnoValue) {
    case 0: return kSuccess;
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    // Missing rights, a read-only file system and a directory in place of a file all become 5, so
    // callers cannot tell them apart by the number.
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kAccessDenied;
    case EBADF: return kInvalidHandle;
    case ENOMEM: return kNotEnoughMemory;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case EIO: return kIoDevice;
    case ENXIO:
    case ENODEV: return kNotReady;
    case ENOMEDIUM: return kNoMediaInDrive;
    // Becomes 183 whatever was being created; the other "name exists" number, 80, has a text below
    // but never comes from this mapping.
    case EEXIST: return kAlreadyExists;
    case EINVAL: return kInvalidParameter;
    // A used-up quota counts as a full disk, since the user can store no more there either way.
    case ENOSPC:
    case EDQUOT: return kDiskFull;
    // A limit on one file (a file-size rlimit, FAT's 4 GiB): the destination
    // still has room for others, so it must not read as a full disk.
    case EFBIG: return kFileTooLarge;
    case ENAMETOOLONG: return kFilenameExceedsRange;
    case EILSEQ: return kInvalidName;
    case ELOOP: return kCantResolveFilename;
    case ENOTEMPTY: return kDirNotEmpty;
    case EBUSY: return kBusy;
    case EPIPE: return kBrokenPipe;
    case EOVERFLOW: return kNegativeSeek;
    // On Linux ENOTSUP has the same value, so this label covers both and a second one would not
    // compile.
    case EOPNOTSUPP: return kNotSupported;
    case ECANCELED: return kOperationAborted;
    // An errno not listed becomes 31, never 0, so a failure cannot pass for success.
    default: return kGenFailure;
  }
}

int ErrnoOf(uint32_t code) {
  switch (code) {
    case kSuccess: return 0;
    case kInvalidFunction: return ENOTTY;
    case kFileNotFound: return ENOENT;
    case kPathNotFound: return ENOTDIR;
    case kTooManyOpenFiles: return EMFILE;
    case kAccessDenied: return EACCES;
    case kInvalidHandle: return EBADF;
    case kNotEnoughMemory: return ENOMEM;
    case kNotReady: return ENODEV;
    case kCrc:
    case kSectorNotFound:
    case kReadFault:
    case kGenFailure:
    case kIoDevice: return EIO;
    case kSharingViolation:
    case kBusy: return EBUSY;
    case kNotSupported: return EOPNOTSUPP;
    case kFileExists:
    case kAlreadyExists: return EEXIST;
    case kInvalidParameter:
    case kNegativeSeek:
    case kInvalidName: return EINVAL;
    case kBrokenPipe: return EPIPE;
    case kDiskFull: return ENOSPC;
    case kDirNotEmpty: return ENOTEMPTY;
    case kFilenameExceedsRange: return ENAMETOOLONG;
    case kFileTooLarge: return EFBIG;
    case kOperationAborted: return ECANCELED;
    case kNoMediaInDrive: return ENOMEDIUM;
    case kCantResolveFilename: return ELOOP;
    default: return -1;
  }
}

std::string SystemText(uint32_t code) {
  // The words this system uses for the cause (strerror), not another's:
  // the numbers stay the engine's, the text is what a Linux user reads.
  switch (code) {
    case kCrc: return "Input/output error (the data failed its checksum)";
    case kSectorNotFound: return "Input/output error (sector not found)";
    case kHandleEof: return "End of file";
    default: break;
  }
  const int number = ErrnoOf(code);
  if (number < 0) return "Unknown error " + std::to_string(code);
  char buffer[128];
  // GNU strerror_r returns the text (in buffer or a static string).
  const char* text = strerror_r(number, buffer, sizeof buffer);
  return text ? text : "Unknown error " + std::to_string(code);
}

}  // namespace zr::win32
