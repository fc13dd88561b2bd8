/*
 * Turns the drive list or an image file into the records the disk page shows, and opens and clears
 * the disk that the pages share. Physical drives and images both go through FromDrive, so they get
 * the same labels and size calculation.
 */
#include "zediziz/ui/session.h"

#include <cstdlib>

#include "app/drive_discovery.h"
#include "platform/sector_device.h"

namespace zd {

// A USB interface, in any letter case, replaces the model by "USB disk". With 2147483648 bytes
// that gives "USB disk (2.00 GB)".
QString ModelLabel(const QString& model, const QString& interfaceType, uint64_t size) {
  QString text = interfaceType.compare("USB", Qt::CaseInsensitive) == 0 ? QString("USB disk") : model;
  if (size == 0) return text;
  if (size < 1073741824ull) return QString::asprintf("%s (%-.2f MB)", qUtf8Printable(text), size / 1048576.0);
  return QString::asprintf("%s (%-.2f GB)", qUtf8Printable(text), size / 1073741824.0);
}

namespace {

DiskRecord FromDrive(const PHYSICALDRIVES& drive, int number, const std::string& devicePath) {
  DiskRecord record;
  record.name = QString("Disk # %1").arg(number);
  record.interfaceType = QString::fromStdString(drive[PHYSICALDRIVES::kInterfaceType]);
  // Text that is not a number converts to 0, which makes the size 0 and leaves the label without
  // one. 2097152 sectors of 512 bytes give 1073741824, shown as 1.00 GB.
  const uint64_t sectors = std::strtoull(drive[PHYSICALDRIVES::kTotalSectors].c_str(), nullptr, 10);
  const uint64_t bytesPerSector = std::strtoull(drive[PHYSICALDRIVES::kBytesPerSector].c_str(), nullptr, 10);
  record.size = sectors * bytesPerSector;
  // The main program's drive list appends "-<last letter of the device>" to
  // the model; Zediziz shows the model as the drive reports it.
  std::string model = drive[PHYSICALDRIVES::kModel];
  const std::string& name = drive[PHYSICALDRIVES::kName];
  // For a device named "sda", "ABC-a" becomes "ABC"; a model with a different ending is left
  // whole.
  if (!name.empty() && model.size() >= 2 && model.ends_with(std::string("-") + name.back()))
    model.resize(model.size() - 2);
  record.model = ModelLabel(QString::fromStdString(model), record.interfaceType, record.size);
  record.mediaType = QString::fromStdString(drive[PHYSICALDRIVES::kMediaType]).left(16);
  record.totalSectors = QString::fromStdString(drive[PHYSICALDRIVES::kTotalSectors]);
  record.bytesPerSector = QString::fromStdString(drive[PHYSICALDRIVES::kBytesPerSector]);
  record.totalCylinders = QString::fromStdString(drive[PHYSICALDRIVES::kTotalCylinders]);
  const QString serial = QString::fromStdString(drive[PHYSICALDRIVES::kSerial]);
  record.serial = serial.isEmpty() || serial == "N/A" ? QString("N\\A") : serial;
  record.devicePath = devicePath;
  return record;
}

}  // namespace

std::vector<DiskRecord> EnumerateDisks(const std::string& sysRoot) {
  std::vector<DiskRecord> disks;
  // The number is the count of records so far, taken before the new one is added, so numbering
  // starts at 0 without gaps.
  for (const PHYSICALDRIVES& drive : EnumerateDrives(sysRoot))
    disks.push_back(FromDrive(drive, static_cast<int>(disks.size()), "/dev/" + drive[PHYSICALDRIVES::kName]));
  return disks;
}

// record is written only on success; after a failure the caller still has its old contents.
bool DescribeImage(const std::string& path, int number, DiskRecord& record) {
  PHYSICALDRIVES drive;
  if (!DescribeImageFile(path, drive)) return false;
  record = FromDrive(drive, number, path);
  return true;
}

// Leaves the saving options, the added images and endLine alone, so they carry over to the next
// disk.
void Session::Reset() {
  disk.reset();
  diskPath.clear();
  diskName.clear();
  diskModel.clear();
  catalogue.clear();
  selected.clear();
  selectedTypes = 0;
  tree.Clear();
}

bool Session::OpenDisk(const std::string& path, uint32_t sectorSize) {
  uint32_t error = 0;
  auto device = zr::OpenSectorDevice(path, zr::OpenMode::Buffered, error);
  // Returning before anything is assigned keeps the previous disk and path in place when the new
  // one cannot be opened. diskName and diskModel are not set here.
  if (!device) return false;
  disk = std::make_unique<zz::CarveDisk>(std::move(device), sectorSize);
  diskPath = path;
  return true;
}

}  // namespace zd
