/*
 * Translates POSIX errno values into the engine's Win32 error numbers, and those numbers into
 * English text. The two steps are separate: FromErrno yields the number that code can compare, and
 * SystemText turns such a number into words. Several errno values share one number, so the errno
 * cannot be recovered from the result. Neither function keeps state, and both answer for every
 * input, with a general failure or a numbered text where nothing closer is listed.
 */
#include "platform/win32_error.h"

#include <cerrno>
#include <cstdio>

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

std::string SystemText(uint32_t code) {
  switch (code) {
    case kSuccess: return "The operation completed successfully.";
    case kInvalidFunction: return "Incorrect function.";
    case kFileNotFound: return "The system cannot find the file specified.";
    case kPathNotFound: return "The system cannot find the path specified.";
    case kTooManyOpenFiles: return "The system cannot open the file.";
    case kAccessDenied: return "Access is denied.";
    case kInvalidHandle: return "The handle is invalid.";
    case kNotEnoughMemory: return "Not enough memory resources are available to process this command.";
    case kNotReady: return "The device is not ready.";
    case kCrc: return "Data error (cyclic redundancy check).";
    case kSectorNotFound: return "The drive cannot find the sector requested.";
    case kReadFault: return "The system cannot read from the specified device.";
    case kGenFailure: return "A device attached to the system is not functioning.";
    case kSharingViolation: return "The process cannot access the file because it is being used by another process.";
    case kHandleEof: return "Reached the end of the file.";
    case kNotSupported: return "The request is not supported.";
    case kFileExists: return "The file exists.";
    case kInvalidParameter: return "The parameter is incorrect.";
    case kBrokenPipe: return "The pipe has been ended.";
    case kDiskFull: return "There is not enough space on the disk.";
    case kInvalidName: return "The filename, directory name, or volume label syntax is incorrect.";
    case kNegativeSeek: return "An attempt was made to move the file pointer before the beginning of the file.";
    case kDirNotEmpty: return "The directory is not empty.";
    case kBusy: return "The requested resource is in use.";
    case kAlreadyExists: return "Cannot create a file when that file already exists.";
    case kFilenameExceedsRange: return "The filename or extension is too long.";
    case kFileTooLarge: return "The file size exceeds the limit allowed and cannot be saved.";
    case kOperationAborted: return "The I/O operation has been aborted because of either a thread exit or an application request.";
    case kNoMediaInDrive: return "No media in drive.";
    case kIoDevice: return "The request could not be performed because of an I/O device error.";
    case kCantResolveFilename: return "The name of the file cannot be resolved by the system.";
    // Keeps the number visible when no text is known. The longest result, for 4294967295, is 27
    // characters and fits the buffer. A constant added to the header ends up here until it gets
    // its own case.
    default: {
      char text[64];
      std::snprintf(text, sizeof text, "Unknown error (%u).", code);
      return text;
    }
  }
}

}  // namespace zr::win32
