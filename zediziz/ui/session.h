// What the pages of Zediziz hand on to each other: the chosen disk, the
// catalogue (or, once committed, the selected list), the found-data tree and
// the saving options. One session lives as long as the program.
#pragma once

#include <map>
#include <tuple>

#include <QString>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "zediziz/engine/carve_disk.h"
#include "zediziz/engine/found_tree.h"
#include "zediziz/engine/save_tree.h"
#include "zediziz/engine/signature_record.h"

namespace zd {

// One physical disk (or an added disk image) as the disk page lists it.
struct DiskRecord {
  QString name;            // "Disk # 0"
  QString model;           // model or "USB disk", then the size label
  QString interfaceType;
  uint64_t size = 0;       // bytes
  QString mediaType;
  QString totalSectors;
  QString bytesPerSector;
  QString totalCylinders;
  QString serial;
  std::string devicePath;  // /dev/sda or the image file
};

// "%s (%-.2f MB)" below 1 GiB, else "%s (%-.2f GB)"; the model alone for size 0.
QString ModelLabel(const QString& model, const QString& interfaceType, uint64_t size);

// The physical disks under sysRoot/block numbered from 0; disks of size 0 are left out.
std::vector<DiskRecord> EnumerateDisks(const std::string& sysRoot = "/sys");
// A disk-image file as a disk record numbered `number`; false when it cannot be opened.
bool DescribeImage(const std::string& path, int number, DiskRecord& record);

struct Session {
  // Disk information, zeroed by Reset.
  std::unique_ptr<zz::CarveDisk> disk;
  QString diskName, diskModel;
  std::string diskPath;  // what OpenDisk opened: the save asks before writing onto it

  std::list<zz::SignatureRecord> catalogue;  // while the file-type page runs
  std::list<zz::SignatureRecord> selected;   // after commit, reverse catalogue order
  uint32_t selectedTypes = 0;
  // The file types the user ticked or unticked (name, extension, category ->
  // ticked), kept for every later visit of the file-type page; Reset keeps
  // them too. Types not in it start as the catalogue says.
  std::map<std::tuple<std::string, std::string, std::string>, bool> typeTicks;

  zz::FoundTree tree;
  zz::SaveOptions saveOptions;
  std::vector<DiskRecord> addedImages;  // kept across disk pages
  // Whether the program file sits on a fixed drive; without one, preview and
  // "&Compress Data" are not offered. Set once at start-up.
  bool programOnFixedDrive = true;
  // The line the last scan or save ended with, shown on the found page
  // (instead of a box that only says it).
  QString endLine;

  // Where the catalogue is read from (beside the program unless a test says otherwise).
  std::string cataloguePath;
  // How disks are listed (the real /sys unless a test says otherwise).
  std::function<std::vector<DiskRecord>()> listDisks = [] { return EnumerateDisks(); };

  // Close the disk, drop the catalogue, the selected list and the found data.
  void Reset();
  // Opens the disk at path for reading; false when it cannot be opened.
  bool OpenDisk(const std::string& path, uint32_t sectorSize);
};

}  // namespace zd
