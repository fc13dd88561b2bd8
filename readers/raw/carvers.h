// The raw volume's carvers: given a sector whose signature matched, decide
// whether a file of the type really starts there and how long it is, with
// the carving library's finder of the type's format (the same one Zediziz
// uses), reading the volume through its own reads.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/file_data.h"

#include "readers/raw/sig.h"
#include "carving/carve_disk.h"
#include "carving/format.h"

class CPartition;

// Carver ids of the raw type catalogue: the carving library's format ids.
enum CarverId : uint32_t {
  kCarveOle2 = carving::kFinderCompound,
  kCarveBmp = carving::kFinderBmp,
  kCarveJpeg = carving::kFinderJpeg,
  kCarveGif = carving::kFinderGif,
  kCarveTiff = carving::kFinderPlainTiff,
  kCarvePng = carving::kFinderPng,
  kCarveCanonCr2 = carving::kFinderCanonRaw,
  kCarveNikonNef = carving::kFinderNikonRaw,
  kCarveSony = carving::kFinderSonyRaw,
  kCarveSizedRaster = carving::kFinderRasterBigEndian,
  kCarveTiffStructure = carving::kFinderTiffAny,
  kCarveWave = carving::kFinderWave,
  kCarveMidi = carving::kFinderMidi,
  kCarveMpegAudio = carving::kFinderMp3,
  kCarveMp4 = carving::kFinderAtoms,
  kCarveLeSizePlus2048 = carving::kFinderLengthField,
  kCarveProgramStream = carving::kFinderMpegProgram,
  kCarveBeSize = carving::kFinderBigEndianSize,
  kCarveZip = carving::kFinderZip,
  kCarveRar = carving::kFinderRar,
  kCarvePdf = carving::kFinderPdf,
  kCarveText = carving::kFinderText,
  kCarveIff = carving::kFinderAiff,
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
  // carver sets type.CarvedSize (0: the default size), type.CarvedClaims
  // and may set type.Extension.
  int CarveFile(Sig& type, uint16_t firstTwoBytes, uint64_t relativeSector);

  uint64_t VolumeLength() const { return disk_.TotalSectors(); }
  uint32_t CarveReadSize() const { return disk_.SectorSize(); }
  carving::CarveDisk& Disk() { return disk_; }

 private:
  CPartition& volume_;
  carving::CarveDisk disk_;
  carving::ScanLists lists_;
};

