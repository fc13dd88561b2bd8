/*
 * Describes drives as text records, taken either from the kernel's sysfs attributes or from an
 * opened disk-image file. The small readers give an empty text or 0 for a missing attribute, and
 * EnumerateDrives answers that with a fallback or a default instead of an error. Both sources
 * share FillGeometry, so sizes are worked out the same way. ToDriveRecord goes the other way and
 * parses the number texts back, which is why they must stay plain digits.
 */
#include "app/drive_discovery.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app_texts.h"
#include "platform/image_container.h"
#include "platform/sector_device.h"

namespace fs = std::filesystem;

namespace {

// First line of a sysfs attribute, trimmed; empty when absent.
std::string ReadAttribute(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::string line;
  std::getline(in, line);
  // SCSI attributes are padded with blanks to a fixed width; only the ends are cut, blanks inside
  // a name stay.
  const auto first = line.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = line.find_last_not_of(" \t\r\n");
  return line.substr(first, last - first + 1);
}

// The number must fill the whole text: "512" gives 512, while "512 B", like a missing file, gives
// 0. Callers therefore treat 0 as not known.
uint64_t ReadNumber(const fs::path& path) {
  const std::string text = ReadAttribute(path);
  if (text.empty()) return 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  return end && *end == '\0' ? value : 0;
}

// characters is a set, not a prefix: with "_ " the text "__1.0 _" becomes "1.0". A text made up of
// such characters alone becomes empty.
std::string Trim(std::string text, const char* characters) {
  const auto first = text.find_first_not_of(characters);
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(characters);
  return text.substr(first, last - first + 1);
}

// The serial from a SCSI unit-serial-number page (0x80): a four-byte header
// whose last byte is the length of the text that follows.
std::string SerialFromVpdPage(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 4 || static_cast<uint8_t>(bytes[1]) != 0x80) return {};
  // The length byte may claim more than was read: 20 in a 16-byte file is cut to the 12 bytes
  // after the header.
  const size_t length = std::min<size_t>(static_cast<uint8_t>(bytes[3]), bytes.size() - 4);
  std::string serial;
  for (char c : bytes.substr(4, length))
    if (c >= 0x20 && c < 0x7F) serial.push_back(c);
  return Trim(serial, " ");
}

// The order of the tests decides when several would match. The bus is looked for in the resolved
// device path, so "sda" below ".../ata1/..." gives "IDE", while a disk on USB is "USB" whatever
// follows in its path. SCSI is what remains.
std::string InterfaceFor(const std::string& name, const std::string& devicePath) {
  if (name.rfind("nvme", 0) == 0 || devicePath.find("/nvme") != std::string::npos) return "NVMe";
  if (devicePath.find("/usb") != std::string::npos) return "USB";
  if (name.rfind("mmcblk", 0) == 0 || devicePath.find("/mmc") != std::string::npos) return "MMC";
  if (name.rfind("vd", 0) == 0 || devicePath.find("/virtio") != std::string::npos) return "VirtIO";
  if (devicePath.find("/ata") != std::string::npos) return "IDE";
  return "SCSI";
}

// Digits without grouping, so that strtoull can read them back; the longest 64-bit value has 20
// digits and fits.
std::string Decimal(uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRIu64, value);
  return text;
}

// A disk of 1000204886016 bytes with 512-byte sectors has 1953525168 sectors, and divided by 255 *
// 63 = 16065 that makes 121601 cylinders, the remainder dropped. A sector size of 0 gives 0
// sectors instead of a division by zero.
void FillGeometry(PHYSICALDRIVES& record, uint64_t sizeBytes, uint32_t bytesPerSector) {
  const uint64_t sectors = bytesPerSector ? sizeBytes / bytesPerSector : 0;
  record[PHYSICALDRIVES::kTotalSectors] = Decimal(sectors);
  // No drive reports a real geometry any more; cylinders and heads are those
  // of the translated 255-head, 63-sector layout every partition tool assumes.
  record[PHYSICALDRIVES::kTotalHeads] = "255";
  record[PHYSICALDRIVES::kTotalCylinders] = Decimal(sectors / (255 * 63));
  record[PHYSICALDRIVES::kDisplaySize] = app::DriveSizeText(sizeBytes);
  record[PHYSICALDRIVES::kBytesPerSector] = Decimal(bytesPerSector);
}

}  // namespace

// An empty or unreadable number text parses as 0. For the sector size that is replaced by 512, so
// later divisions by it are possible; a sector count of 0 is passed on.
DriveRecord PHYSICALDRIVES::ToDriveRecord() const {
  DriveRecord drive;
  drive.name = field[kName];
  drive.bytesPerSector = static_cast<uint32_t>(std::strtoul(field[kBytesPerSector].c_str(), nullptr, 10));
  if (drive.bytesPerSector == 0) drive.bytesPerSector = 512;
  drive.totalSectors = std::strtoull(field[kTotalSectors].c_str(), nullptr, 10);
  drive.model = field[kModel];
  drive.serial = field[kSerial];
  return drive;
}

std::vector<PHYSICALDRIVES> EnumerateDrives(const std::string& sysRoot) {
  std::vector<PHYSICALDRIVES> drives;
  std::error_code error;
  const fs::path blockRoot = fs::path(sysRoot) / "block";
  std::vector<std::string> names;
  // With the error code, a block folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(blockRoot, error)) names.push_back(entry.path().filename());
  // Directory order is not defined; sorting keeps the list the same from run to run. It goes by
  // text, so "sdaa" comes before "sdb".
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (name.rfind("loop", 0) == 0 || name.rfind("ram", 0) == 0 || name.rfind("zram", 0) == 0) continue;
    const fs::path base = blockRoot / name;
    // "size" counts 512-byte units whatever the sector size; 0 means no medium
    // (a card reader without a card), which is not listed.
    const uint64_t sizeBytes = ReadNumber(base / "size") * 512;
    if (sizeBytes == 0) continue;
    // Only the sector count depends on this: a "size" of 8000 is 4096000 bytes, which is 1000
    // sectors of 4096 bytes.
    uint32_t bytesPerSector = static_cast<uint32_t>(ReadNumber(base / "queue" / "logical_block_size"));
    if (bytesPerSector == 0) bytesPerSector = 512;

    PHYSICALDRIVES record;
    record[PHYSICALDRIVES::kName] = name;
    const bool removable = ReadNumber(base / "removable") != 0;
    record[PHYSICALDRIVES::kMediaType] = removable ? "Removable Media" : "Fixed hard disk media";
    // The entries in /sys/block are symbolic links; resolving one gives the path through the buses
    // that InterfaceFor searches. If that fails the path is empty and the name alone decides.
    const std::string devicePath = fs::weakly_canonical(base, error).string();
    record[PHYSICALDRIVES::kInterfaceType] = InterfaceFor(name, devicePath);
    FillGeometry(record, sizeBytes, bytesPerSector);

    const fs::path device = base / "device";
    std::string serial = ReadAttribute(device / "serial");
    if (serial.empty()) serial = SerialFromVpdPage(device / "vpd_pg80");
    record[PHYSICALDRIVES::kSerial] = serial.empty() ? "N/A" : serial;
    std::string firmware = ReadAttribute(device / "firmware_rev");
    if (firmware.empty()) firmware = ReadAttribute(device / "rev");
    // Keeps the last eight characters, so "ABCDEFGH1.00" becomes "EFGH1.00". Trimming comes after
    // the cut, because the cut can leave padding in front.
    if (firmware.size() > 8) firmware = firmware.substr(firmware.size() - 8);
    record[PHYSICALDRIVES::kFirmware] = Trim(firmware, "_ ");

    std::string model = ReadAttribute(device / "model");
    const std::string vendor = ReadAttribute(device / "vendor");
    // "ATA" says nothing, and virtio disks report a PCI vendor number.
    if (!vendor.empty() && vendor != "ATA" && vendor.rfind("0x", 0) != 0 && model.rfind(vendor, 0) != 0)
      model = model.empty() ? vendor : vendor + " " + model;
    // The name stands in when neither model nor vendor gave a text, so the field is not left
    // empty.
    if (model.empty()) model = name;
    for (char& c : model)
      if (c == '\t') c = ' ';
    // Tells equal models apart: on "sda" the model "Disk" becomes "Disk-a". name comes from a
    // directory entry and so is not empty, as back() requires.
    record[PHYSICALDRIVES::kModel] = model + "-" + name.back();
    drives.push_back(std::move(record));
  }
  return drives;
}

// On failure record keeps its old content, but container has already been emptied.
bool DescribeImageFile(const std::string& path, PHYSICALDRIVES& record, std::string* container, std::string* reason) {
  uint32_t error = 0;
  if (container) container->clear();
  auto device = zr::OpenSectorDevice(path, zr::OpenMode::Buffered, error, nullptr, reason);
  if (!device) return false;
  // Starts from empty fields, so nothing of an earlier drive stays; the firmware is not set below
  // and remains empty.
  record = PHYSICALDRIVES{};
  record[PHYSICALDRIVES::kName] = path;
  // Null for a plain image, which then gets the general media type and leaves container empty.
  const zr::ContainerInfo* info = device->Container();
  record[PHYSICALDRIVES::kMediaType] =
      info ? std::string(zr::ContainerKindName(info->kind)) + " image file" : "Disk image file";
  if (info && container) *container = zr::DescribeContainer(*info);
  record[PHYSICALDRIVES::kInterfaceType] = "File";
  FillGeometry(record, device->SizeInBytes(), device->LogicalSectorSize());
  record[PHYSICALDRIVES::kSerial] = "N/A";
  record[PHYSICALDRIVES::kModel] = fs::path(path).filename().string();
  return true;
}
