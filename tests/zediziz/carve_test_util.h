// Helpers for the carving tests: records built in code, in-memory disks.
#pragma once

#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "platform/sector_device.h"
#include "zediziz/engine/carve_disk.h"
#include "zediziz/engine/disk_scan.h"
#include "zediziz/engine/signature_record.h"

namespace zz::test {

// Builds a selected record whose finder is chosen by typeId. The signature's size comes from the
// string, not from a terminator, so signatures holding zero bytes work if the caller passes an
// explicit length. It must fit the record's signature field, as the copy below does not check.
inline SignatureRecord Record(const std::string& extension, const std::string& signature, uint32_t typeId,
                              uint16_t offset = 0, const std::string& category = "Pictures",
                              uint32_t defaultSize = 0) {
  SignatureRecord r;
  using R = SignatureRecord;
  r.SetSelected(true);
  r.bytes[R::kSignatureLength] = static_cast<uint8_t>(signature.size());
  // Stored low byte first: offset 8 becomes 08 00.
  r.bytes[R::kSignatureOffset] = static_cast<uint8_t>(offset);
  r.bytes[R::kSignatureOffset + 1] = static_cast<uint8_t>(offset >> 8);
  std::memcpy(r.bytes + R::kSignatureBytes, signature.data(), signature.size());
  r.SetText(R::kTypeName, R::kTypeNameWidth, extension + " file");
  r.SetExtension(extension);
  r.SetText(R::kCategory, R::kCategoryWidth, category);
  r.SetU32(R::kDefaultSize, defaultSize);
  r.SetU32(R::kTypeId, typeId);
  r.SetU32(R::kMoreFollows, 1);
  return r;
}

// A disk of the given sectors held in memory.
struct MemoryDisk {
  explicit MemoryDisk(uint64_t sectors) : bytes(sectors * 512, 0) {}
  uint8_t* At(uint64_t sector, uint32_t byte = 0) { return bytes.data() + sector * 512 + byte; }
  // Data may span sectors but must end within the disk, since neither At nor the copy checks.
  void Put(uint64_t sector, const std::vector<uint8_t>& data) { std::memcpy(At(sector), data.data(), data.size()); }
  std::unique_ptr<CarveDisk> Open() const {
    return std::make_unique<CarveDisk>(std::make_unique<zr::MemoryDevice>(bytes));
  }
  std::vector<uint8_t> bytes;
};

// Runs a finder directly on a disk at a sector.
inline bool RunFinderAt(CarveDisk& disk, uint32_t typeId, uint64_t sector, SignatureRecord& record) {
  // The run flag, lists and input are locals that serve this one call. The finder's verdict is
  // returned, while the size it found is read from the caller's record afterwards.
  std::atomic<uint32_t> run{1};
  ScanLists lists;
  FinderInput input(disk, sector);
  FinderContext context{input, run, lists};
  return RunFinder(typeId, context, record);
}

std::vector<uint8_t> ReadFile(const std::string& path);

}  // namespace zz::test
