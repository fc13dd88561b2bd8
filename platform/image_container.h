// Disk images kept in a container format (E01/Ex01, VMDK, VHD, VHDX, qcow2)
// read through the libraries made for them (libewf, libvmdk, libvhdi,
// libqcow), behind the same SectorDevice every reader reads through. Each
// library is optional at build time; a container whose library this build
// lacks is recognised all the same and refused with a line naming it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/sector_device.h"

namespace zr {

enum class ContainerKind : uint8_t { None, Ewf, Ewf2, Vmdk, Vhd, Vhdx, Qcow };

// What a container says about itself.
struct ContainerInfo {
  ContainerKind kind = ContainerKind::None;
  uint64_t mediaSize = 0;      // bytes of the disk inside
  uint32_t segmentFiles = 1;   // E01: the .E01, .E02 ... files read
  std::string storedMd5;       // E01: the hashes stored at acquisition, lower-case hex
  std::string storedSha1;      //   (empty when the image holds none)
};

// "E01", "Ex01", "VMDK", "VHD", "VHDX", "qcow2"; "" for None.
const char* ContainerKindName(ContainerKind kind);
// "libewf" ... : the library that reads the kind.
const char* ContainerLibraryName(ContainerKind kind);
// "E01 in 3 segment files, media 20971520 bytes, MD5 ..., SHA1 ...": what
// `volumes` and the desktop drive page say of a container.
std::string DescribeContainer(const ContainerInfo& info);
// Whether this build can read the kind.
bool ContainerSupported(ContainerKind kind);

// The container a file is, from its first bytes and its last 512 (a fixed
// VHD is a raw disk followed by its footer); None for anything else.
ContainerKind RecogniseContainer(std::span<const uint8_t> head, std::span<const uint8_t> tail);

// Opens PATH, recognised as KIND, read-only. On failure returns null, sets
// error and systemError like OpenSectorDevice and puts into reason what went
// wrong in words ("this is an E01 image and this build has no libewf", or the
// library's own message).
std::unique_ptr<SectorDevice> OpenContainerDevice(ContainerKind kind, const std::string& path, uint32_t& error,
                                                  int* systemError, std::string* reason);

}  // namespace zr
