/*
 * Attaches a path to the controller as a sector device and then fills its volume list.
 * OpenSourceOrReport must succeed first, since BuildVolumeList reads through that device.
 */
#include "cli/source.h"

#include <cstdio>
#include <vector>

#include "platform/win32_error.h"

namespace cli {

bool OpenSourceOrReport(CDiskController& disk, const std::string& path) {
  uint32_t error = 0;
  auto device = zr::OpenSectorDevice(path, zr::OpenMode::Buffered, error);
  if (!device) {
    std::fprintf(stderr, "zarorura-cli: cannot open %s: %s\n", path.c_str(),
                 zr::win32::SystemText(error).c_str());
    return false;
  }
  // Taken before the device is moved away in the next call.
  const uint32_t sectorSize = device->LogicalSectorSize();
  disk.AttachDevice(std::move(device), WidenUtf8(path), sectorSize);
  return true;
}

bool BuildVolumeList(CDiskController& disk) {
  disk.Running = 1;
  disk.ReadPartitionTable(0);
  bool wholeSource = false;
  // A source of zero sectors gets no volume, so the list stays empty and the result is false.
  if (!disk.head && disk.diskSizeSectors > 0) {
    std::vector<uint8_t> sector(disk.bytesPerSector, 0);
    disk.ReadSectors(sector.data(), disk.bytesPerSector, 0);
    disk.AddPartition(disk.ProbeVolume(sector, 0));
    wholeSource = true;
  }
  disk.Running = 0;
  return wholeSource;
}

}  // namespace cli
