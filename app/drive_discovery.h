// The drives the recovery wizard offers: block devices from /sys/block with a
// medium, plus disk-image files the user adds.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/disk_controller.h"

// Eleven text fields, in the designed order.
struct PHYSICALDRIVES {
  enum Field {
    kName = 0,        // "sda", or the path of an image file
    kMediaType,       // "Fixed hard disk media", "Removable Media", "Disk image file"
    kInterfaceType,   // "IDE", "SCSI", "USB", "NVMe", "MMC", "VirtIO", "File"
    kTotalSectors,
    kTotalCylinders,
    kTotalHeads,
    kDisplaySize,     // "%.2f MB" / "%.2f GB"
    kSerial,          // or "N/A"
    kFirmware,
    kModel,           // model + "-" + last character of the drive name
    kBytesPerSector,
    kFieldCount
  };
  std::array<std::string, kFieldCount> field;

  const std::string& operator[](Field f) const { return field[f]; }
  std::string& operator[](Field f) { return field[f]; }
  // The record the sector source opens.
  DriveRecord ToDriveRecord() const;
};

// Lists the block devices under sysRoot ("/sys" normally): every entry of
// sysRoot/block with a non-zero size; loop, ram and zram devices are left
// out (an attached image is added as an image instead).
std::vector<PHYSICALDRIVES> EnumerateDrives(const std::string& sysRoot = "/sys");

// A disk-image file as a drive record; false when it cannot be opened (and
// then, when given, reason says why in words where the system's error does
// not: a container this build cannot read). An image container (E01, VMDK
// ...) is a drive of the media inside; container, when given, gets what it
// says of itself (zr::DescribeContainer), else is left empty.
bool DescribeImageFile(const std::string& path, PHYSICALDRIVES& record, std::string* container = nullptr,
                       std::string* reason = nullptr);

// The file filter of "Add disk image...": raw images and the containers the
// sector source reads (it recognises them by content, whatever the name).
inline constexpr char kDiskImageFilter[] =
    "Disk images (*.img *.dd *.raw *.bin *.iso *.E01 *.e01 *.Ex01 *.ex01 *.vmdk *.vhd *.vhdx *.qcow2 *.qcow);;"
    "All files (*)";
