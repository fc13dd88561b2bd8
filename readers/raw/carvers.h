// The raw volume's carvers: given a sector whose signature matched, decide
// whether a file of the type really starts there and how long it is.
// Formats that Zediziz also carves are measured by its size finders (one
// place per format); the rest are here.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/file_data.h"

#include "readers/raw/sig.h"
#include "zediziz/engine/carve_disk.h"
#include "zediziz/engine/finders/finders.h"

class CPartition;

// Carver ids of the raw type catalogue.
enum CarverId : uint32_t {
  kCarveOle2 = 1,
  kCarveBmp = 2,
  kCarveJpeg = 3,
  kCarveGif = 4,
  kCarveTiff = 5,
  kCarvePng = 6,
  kCarveCanonCr2 = 8,
  kCarveNikonNef = 9,
  kCarveSony = 10,
  kCarveSizedRaster = 11,
  kCarveTiffLittle = 12,
  kCarveWave = 13,
  kCarveMidi = 14,
  kCarveQuickTime = 15,
  kCarveMpegAudio = 16,
  kCarveMp4 = 17,
  kCarveLeSizePlus2048 = 18,
  kCarveProgramStream = 19,
  kCarveBeSize = 20,
  kCarveZip = 21,
  kCarveRar = 23,
  kCarvePdf = 24,
  kCarveText = 25,
  kCarveAtoms = 26,
  kCarveAtomsToo = 27,
  kCarveIff = 28,
};

bool IsCarverId(uint32_t id);

// The volume as the finders see it: a sector device whose reads go through
// CPartition::ReadBytes (so through the source's fallback around bad
// sectors), sized to the volume, so no walk reads past the volume's end.
class PartitionSectorDevice final : public zr::SectorDevice {
 public:
  explicit PartitionSectorDevice(CPartition& volume) : volume_(volume) {}
  zr::DeviceReadResult ReadAt(void* buffer, uint32_t byteCount, uint64_t offset) override;
  uint64_t SizeInBytes() const override;
  uint32_t LogicalSectorSize() const override;

 private:
  CPartition& volume_;
};

// The bytes of one file as the carvers see them, in file order: its runs of
// the volume's bytes, zeros where no run maps (holes, runs marked zeros,
// blocks that are no longer the file's) and past `size`.
class FileRunsSectorDevice final : public zr::SectorDevice {
 public:
  FileRunsSectorDevice(CPartition& volume, std::vector<DataRun> runs, uint64_t size);
  zr::DeviceReadResult ReadAt(void* buffer, uint32_t byteCount, uint64_t offset) override;
  uint64_t SizeInBytes() const override { return size_; }
  uint32_t LogicalSectorSize() const override { return 512; }

 private:
  CPartition& volume_;
  std::vector<DataRun> runs_;  // sorted by file offset
  uint64_t size_;
};

// The length of the file that `runs` (in file order, `mapped` bytes from
// offset 0) hold, measured by the carver of the raw catalogue's types whose
// signature its first sector carries (tried as the raw scan tries them), the
// same size finders both programs use; 0 when no type matches or none of
// their carvers can tell where the file ends. Text is never measured: its
// end is only where the text stops.
uint64_t MeasureFileFromStart(CPartition& volume, std::span<const DataRun> runs, uint64_t mapped);

// The one object through which carvers read, pointed at the volume being
// scanned. The claimed lists (sectors at which MPEG audio frames and
// program-stream packs of files already carved begin) live for one scan.
class CarverContext {
 public:
  explicit CarverContext(CPartition& volume);
  // Carves what `device` holds (sector 0 = its first byte) instead of the
  // volume itself; the volume gives the run flag.
  CarverContext(CPartition& volume, std::unique_ptr<zr::SectorDevice> device);

  // Nonzero when a file of `type` starts at this sector of the volume; the
  // carver may set type.CarvedSize and type.Extension.
  int CarveFile(Sig& type, uint16_t firstTwoBytes, uint64_t relativeSector);

  uint64_t VolumeLength() const { return disk_.TotalSectors(); }
  uint32_t CarveReadSize() const { return disk_.SectorSize(); }
  zz::CarveDisk& Disk() { return disk_; }

 private:
  CPartition& volume_;
  zz::CarveDisk disk_;
  zz::ScanLists lists_;
};

// The rules with no Zediziz finder, on the reading interface the finders
// use. Each returns false to reject, else sets `size` (0 = the type's
// default size) and may change `extension`.
namespace raw_carvers {
struct Result {
  uint64_t size = 0;
  std::string extension;
};
bool CarveZip(zz::FinderContext& c, uint64_t defaultSize, Result& out);
bool CarvePdfTrailer(zz::FinderContext& c, uint64_t defaultSize, Result& out);
bool CarveRar(zz::FinderContext& c, Result& out);
bool CarveText(zz::FinderContext& c, uint64_t cap, Result& out);
bool CarveIff(zz::FinderContext& c, Result& out);
bool CarveBeSize(zz::FinderContext& c, Result& out);
// Atom chains (QuickTime, MP4): 32-bit sizes, and 64-bit ones where the
// 32-bit field is 1.
bool CarveAtoms(zz::FinderContext& c, Result& out);
bool CarveMp4(zz::FinderContext& c, Result& out);
// The header tests of the TIFF-structured ids before the shared TIFF walk.
bool TiffHeaderAccepts(zz::FinderContext& c, uint32_t id);
// Sony: "sr2" when the first directory holds tag 254, else "srf".
bool SonyHasSubfileType(zz::FinderContext& c);
}  // namespace raw_carvers
