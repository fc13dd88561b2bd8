// Symbolic links on NTFS, parsed from byte spans (no I/O).
//
// A reparse point ($REPARSE_POINT, attribute 0xC0):
//   offset width field
//   0      4     tag (0xA000000C symbolic link, 0xA0000003 mount point or junction)
//   4      2     bytes of data after the 8-byte header
//   8      2     substitute name: offset into the path buffer
//   10     2     substitute name: bytes
//   12     2     print name: offset into the path buffer
//   14     2     print name: bytes
//   16     4     flags, symbolic links only (1: the target is relative)
//   20 / 16      the path buffer, UTF-16LE (symbolic link / mount point)
//
// An Interix link, as the Linux driver writes one by default: a file with
// the system attribute whose unnamed $DATA is "IntxLNK\x01" followed by the
// target in UTF-16LE, without terminator.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zr {

inline constexpr uint32_t kNtfsReparsePoint = 0xC0;
inline constexpr uint32_t kNtfsTagSymlink = 0xA000000C;
inline constexpr uint32_t kNtfsTagMountPoint = 0xA0000003;
inline constexpr uint32_t kNtfsSystemAttribute = 0x0004;  // $STANDARD_INFORMATION file attributes
inline constexpr size_t kInterixHeaderBytes = 8;

// The target a symbolic-link or mount-point reparse point names: its print
// name, or its substitute name when that is all it holds. A relative
// target gets '/' for '\' (it names a path below the link's folder); an
// absolute one stays as Windows wrote it ("C:\Users", "\??\C:\Users").
// False for another tag, or data that does not hold its names.
bool ParseNtfsReparseLink(std::span<const uint8_t> value, std::u16string& target);

// Whether unnamed $DATA opens with the Interix link header.
bool IsInterixLink(std::span<const uint8_t> data);
// The target after the header ('/' separators, as the link was made);
// false when the data holds no whole UTF-16 target.
bool ParseInterixLink(std::span<const uint8_t> data, std::u16string& target);

}  // namespace zr
