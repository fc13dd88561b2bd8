#include "readers/raw/carvers.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <tuple>

#include "engine/byte_order.h"
#include "engine/disk_controller.h"
#include "engine/partition.h"
#include "readers/raw/raw_types.h"

// --- the volume as a sector device ---

zr::DeviceReadResult PartitionSectorDevice::ReadAt(void* buffer, uint32_t byteCount, uint64_t offset) {
  // Unreadable sectors come back as zeros (counted and logged by the
  // source); only a source that cannot be read at all is an error here.
  const uint32_t error = volume_.ReadBytes(buffer, byteCount, offset);
  return {error == 1117 ? 0u : error, false};
}

uint64_t PartitionSectorDevice::SizeInBytes() const { return volume_.SizeInBytes(); }

uint32_t PartitionSectorDevice::LogicalSectorSize() const {
  return volume_.bytesPerSector ? volume_.bytesPerSector : 512;
}

FileRunsSectorDevice::FileRunsSectorDevice(CPartition& volume, std::vector<DataRun> runs, uint64_t size)
    : volume_(volume), runs_(std::move(runs)), size_(size) {
  std::sort(runs_.begin(), runs_.end(), [](const DataRun& a, const DataRun& b) { return a.fileOffset < b.fileOffset; });
}

zr::DeviceReadResult FileRunsSectorDevice::ReadAt(void* buffer, uint32_t byteCount, uint64_t offset) {
  auto* out = static_cast<uint8_t*>(buffer);
  std::memset(out, 0, byteCount);
  const uint64_t end = std::min<uint64_t>(offset + byteCount, size_);
  auto run = std::upper_bound(runs_.begin(), runs_.end(), offset,
                              [](uint64_t value, const DataRun& r) { return value < r.fileOffset; });
  if (run != runs_.begin()) --run;
  for (; run != runs_.end() && run->fileOffset < end; ++run) {
    const uint64_t from = std::max(offset, run->fileOffset);
    const uint64_t to = std::min(end, run->fileOffset + run->length);
    if (from >= to || run->zeros) continue;
    const uint32_t error = volume_.ReadBytes(out + (from - offset), static_cast<uint32_t>(to - from),
                                             run->volumeOffset + (from - run->fileOffset));
    if (error != 0 && error != 1117) return {error, false};
  }
  return {0, false};
}

namespace raw_carvers {
namespace {

using zz::FinderContext;

uint64_t BytesToVolumeEnd(FinderContext& c) { return c.in.BytesToDiskEnd(); }

// Forward search in windows of 64 sectors that step by 63, so a pattern
// split across two windows is still seen. `test(window, position)` is called
// at every position of the first 63 sectors of each window whose first byte
// is `first`; true ends the search. Reads no further than `limit` bytes
// from the file's start or the volume's end.
template <class Test>
bool WindowSearch(FinderContext& c, uint64_t limit, uint8_t first, Test test) {
  const uint32_t sectorSize = c.in.SectorSize();
  const uint64_t step = uint64_t{63} * sectorSize;
  const uint64_t end = std::min(limit, BytesToVolumeEnd(c));
  for (uint64_t window = 0; window < end && c.Running(); window += step) {
    const uint8_t* bytes = c.in.At(window, 64 * sectorSize);
    const uint64_t span = std::min<uint64_t>(step, end - window);
    const uint8_t* p = bytes;
    const uint8_t* stop = bytes + span;
    while (p < stop) {
      p = static_cast<const uint8_t*>(std::memchr(p, first, stop - p));
      if (!p) break;
      if (test(bytes, static_cast<uint32_t>(p - bytes), window)) return true;
      ++p;
    }
  }
  return false;
}

bool Lowercase4(const uint8_t* p) {
  for (int i = 0; i < 4; ++i)
    if (p[i] < 'a' || p[i] > 'z') return false;
  return true;
}

}  // namespace

// ZIP: the end-of-central-directory record (PK 05 06) closes the archive,
// 22 bytes plus its comment. Its central-directory offset and size point
// back at itself in the archive it ends, which tells it from the end record
// of a stored archive inside this one. Zip64 records hold 0xFFFFFFFF there.
bool CarveZip(FinderContext& c, uint64_t defaultSize, Result& out) {
  uint64_t firstEnd = 0;
  uint64_t matchingEnd = 0;
  WindowSearch(c, std::max<uint64_t>(defaultSize, 1), 'P', [&](const uint8_t* w, uint32_t at, uint64_t window) {
    if (std::memcmp(w + at, "PK\5\6", 4) != 0) return false;
    const uint64_t position = window + at;
    const uint64_t end = position + 22 + zr::le16(w + at + 20);
    if (!firstEnd) firstEnd = end;
    const uint32_t directorySize = zr::le32(w + at + 12), directoryOffset = zr::le32(w + at + 16);
    if (directoryOffset == 0xFFFFFFFF || directorySize == 0xFFFFFFFF ||
        uint64_t{directoryOffset} + directorySize == position) {
      matchingEnd = end;
      return true;
    }
    return false;
  });
  const uint64_t end = matchingEnd ? matchingEnd : firstEnd;
  out.size = end ? end : std::min(defaultSize, BytesToVolumeEnd(c));
  return true;
}

// PDF without a stated length: the file ends after the trailer line "%%EOF"
// (and the line end that follows it). An incremental update appends more
// objects and another trailer directly after it, so the search goes on
// while the next line after a trailer starts an object ("12 0 obj") or a
// cross-reference section ("xref").
bool CarvePdfTrailer(FinderContext& c, uint64_t defaultSize, Result& out) {
  uint64_t end = 0;
  WindowSearch(c, std::max<uint64_t>(defaultSize, 1), '%', [&](const uint8_t* w, uint32_t at, uint64_t window) {
    if (at < 2 || std::memcmp(w + at, "%EOF", 4) != 0 || w[at - 1] != '%') return false;
    // The next window holds what follows: the position is at most 63
    // sectors into a 64-sector window, and a line end plus a few bytes is
    // all that is looked at.
    uint32_t after = at + 4;
    if (w[after] == '\r') ++after;
    if (w[after] == '\n') ++after;
    end = window + after;
    uint32_t next = after;
    while (next < after + 16 && (w[next] == ' ' || w[next] == '\r' || w[next] == '\n' || w[next] == '\t')) ++next;
    const bool update = (w[next] >= '1' && w[next] <= '9') || std::memcmp(w + next, "xref", 4) == 0;
    return !update;
  });
  out.size = end ? end : std::min(defaultSize, BytesToVolumeEnd(c));
  return true;
}

// RAR 1.5 to 4: a 7-byte marker block, then blocks of a 7-byte base header
// (CRC u16, type u8 0x72-0x7B, flags u16, header size u16) plus, when flag
// bit 15 is set, a u32 of data that follows the header. 0x7B ends the archive.
bool CarveRar(FinderContext& c, Result& out) {
  const uint64_t end = BytesToVolumeEnd(c);
  uint64_t pos = 7;
  const uint8_t* first = c.in.At(0, 16);
  if (first[9] < 0x72 || first[9] > 0x7B) {
    out.size = 7;
    return true;
  }
  for (uint32_t blocks = 0; c.Running(); ++blocks) {
    const uint8_t* b = c.in.At(pos, 11);
    const uint8_t type = b[2];
    if (type < 0x72 || type > 0x7B) {
      // The first block must be one; after it, something else means the
      // archive ended without an end block.
      if (blocks == 0) return false;
      break;
    }
    const uint64_t headSize = zr::le16(b + 5);
    const uint64_t added = (b[4] & 0x80) ? zr::le32(b + 7) : 0;
    // A header shorter than its own base fields cannot be walked past.
    if (headSize < 7) break;
    if (pos + headSize + added > end) break;
    pos += headSize + added;
    if (type == 0x7B) break;
  }
  out.size = pos;
  return true;
}

// Plain text: up to the first zero byte, sector by sector.
bool CarveText(FinderContext& c, uint64_t cap, Result& out) {
  const uint32_t sectorSize = c.in.SectorSize();
  const uint64_t end = std::min(cap ? cap : uint64_t{64} << 20, BytesToVolumeEnd(c));
  uint64_t total = 0;
  while (total < end && c.Running()) {
    const uint8_t* s = c.in.At(total, sectorSize);
    const uint64_t length = std::min<uint64_t>(sectorSize, end - total);
    const void* zero = std::memchr(s, 0, length);
    if (zero) {
      total += static_cast<const uint8_t*>(zero) - s;
      break;
    }
    total += length;
  }
  if (total == 0) return false;
  out.size = total;
  return true;
}

// IFF: "FORM", a big-endian size of what follows, the form type (AIFF ...).
bool CarveIff(FinderContext& c, Result& out) {
  const uint8_t* p = c.in.At(0, 12);
  if (std::memcmp(p, "FORM", 4) != 0) return false;
  out.size = uint64_t{zr::be32(p + 4)} + 8;
  if (std::memcmp(p + 8, "AIFF", 4) == 0) out.extension = "aif";
  else if (std::memcmp(p + 8, "AIFC", 4) == 0) out.extension = "aifc";
  return true;
}

bool CarveBeSize(FinderContext& c, Result& out) {
  out.size = zr::be32(c.in.At(0, 8) + 4);
  return true;
}

bool CarveAtoms(FinderContext& c, Result& out) {
  const uint64_t end = BytesToVolumeEnd(c);
  uint64_t pos = 0;
  // Real files have a handful of top-level atoms; a chain of a million is damage.
  for (int atoms = 0; atoms < 1000000 && c.Running(); ++atoms) {
    const uint8_t* h = c.in.At(pos, 16);
    if (!Lowercase4(h + 4)) break;
    uint64_t size = zr::be32(h);
    if (size == 1) size = zr::be64(h + 8);
    // Size 0 ("to the end of the file") says nothing about where that is.
    if (size < 8) break;
    if (size > end || pos > end - size) break;
    pos += size;
  }
  out.size = pos;
  return true;
}

bool CarveMp4(FinderContext& c, Result& out) {
  const uint8_t* p = c.in.At(0, 12);
  if (p[8] == '3' && p[9] == 'g') return false;
  std::string extension = "mp4";
  if (p[8] == 'M' && p[9] == '4' && p[10] == 'V') extension = "m4v";
  if (p[8] == 'M' && p[9] == '4' && p[10] == 'A') extension = "m4a";
  // QuickTime movies carry the brand "qt  " in the same header.
  if (std::memcmp(p + 8, "qt  ", 4) == 0) extension = "mov";
  CarveAtoms(c, out);
  out.extension = extension;
  return true;
}

namespace {
bool OccursNearStart(FinderContext& c, const char* text) {
  const uint32_t sectorSize = c.in.SectorSize();
  const uint8_t* head = c.in.At(0, 2 * sectorSize);
  const uint32_t window = std::min<uint32_t>(1012, 2 * sectorSize - 4);
  for (uint32_t i = 0; i < window; ++i)
    if (std::memcmp(head + i, text, 4) == 0) return true;
  return false;
}
constexpr uint8_t kCr2Mark[4] = {0x43, 0x52, 0x02, 0x00};
}  // namespace

bool TiffHeaderAccepts(FinderContext& c, uint32_t id) {
  switch (id) {
    case kCarveTiff:
      return !OccursNearStart(c, "NIKO") && !OccursNearStart(c, "SONY") &&
             std::memcmp(c.in.At(0, 12) + 8, kCr2Mark, 4) != 0;
    case kCarveCanonCr2: return std::memcmp(c.in.At(0, 12) + 8, kCr2Mark, 4) == 0;
    case kCarveNikonNef: return OccursNearStart(c, "NIKO");
    case kCarveSony: return OccursNearStart(c, "SONY");
    default: return true;
  }
}

}  // namespace raw_carvers

// --- TIFF-structured camera raws (Canon CR2, Nikon NEF, Sony SR2/SRF) ---
// Zediziz's TIFF finder measures plain TIFF; these raws keep their image
// data in sub-directories (tag 330) and come in either byte order, so they
// get the full walk here.
namespace {

constexpr uint32_t kElementSize[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
constexpr int kMaxDirectories = 1024;
constexpr size_t kQueueSlots = 32;

struct TiffWalk {
  zz::FinderContext& c;
  bool big;
  uint16_t U16(const uint8_t* p) const { return big ? zr::be16(p) : zr::le16(p); }
  uint32_t U32(const uint8_t* p) const { return big ? zr::be32(p) : zr::le32(p); }
};

bool OutsideEntry(uint16_t type, uint32_t count) {
  switch (type) {
    case 1: case 2: case 6: case 7: return count > 4;
    case 3: case 8: return count > 2;
    case 4: case 9: case 11: return count > 1;
    default: return true;
  }
}

// Furthest byte of a TIFF-structured file; 0 rejects.
uint64_t TiffExtent(zz::FinderContext& c, uint32_t id, bool& sawSubfileType) {
  const uint32_t sectorSize = c.in.SectorSize();
  const uint8_t* head = c.in.At(0, 8);
  static constexpr uint8_t kBig[4] = {0x4D, 0x4D, 0x00, 0x2A};
  TiffWalk w{c, id != kCarveTiffLittle && std::memcmp(head, kBig, 4) == 0};
  uint64_t directory = w.U32(head + 4);
  if (directory == 0 || directory % 2 != 0) return 0;
  const bool followSub = id == kCarveNikonNef || id == kCarveSony;
  const bool strict = id != kCarveCanonCr2;
  uint32_t queue[kQueueSlots] = {};
  size_t queued = 0, cursor = 0;
  std::set<uint64_t> seen;
  uint64_t extent = 0;
  const uint64_t volumeEnd = c.in.BytesToDiskEnd();
  for (int n = 0; n < kMaxDirectories && directory != 0 && c.Running(); ++n) {
    // A chain that comes back to a directory already read would loop.
    if (!seen.insert(directory).second) break;
    uint8_t entries[50 * 12 + 6];
    const uint16_t count = w.U16(c.in.At(directory, 2));
    if (count > 50) return 0;
    std::memcpy(entries, c.in.At(directory + 2, count * 12u + 4), count * 12u + 4);
    const uint64_t next = w.U32(entries + count * 12u);
    if (strict && (directory % 2 != 0 || next % 2 != 0)) return 0;
    uint64_t furthest = 0;
    uint64_t lastOffset = 0, lastCount = 0;
    for (uint32_t i = 0; i < count && c.Running(); ++i) {
      const uint8_t* e = entries + i * 12;
      const uint16_t tag = w.U16(e), type = w.U16(e + 2);
      const uint32_t elements = w.U32(e + 4), value = w.U32(e + 8);
      if (elements == 0 || type < 1 || type > 12) return 0;
      if (((type == 3 || type == 8) && elements > 2 && value % 2 != 0) ||
          ((type == 4 || type == 9) && elements > 1 && value % 2 != 0))
        return 0;
      if (tag == 254) sawSubfileType = true;
      if (OutsideEntry(type, elements) && value >= furthest)
        furthest = uint64_t{value} + uint64_t{elements} * kElementSize[type];
      if (followSub && tag == 330) {
        if (elements == 1) {
          if (queued < kQueueSlots) queue[queued++] = type == 3 ? w.U16(e + 8) : value;
        } else {
          const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(elements, kQueueSlots - queued));
          const uint8_t* offsets = c.in.At(value, take * 4);
          for (uint32_t k = 0; k < take; ++k) queue[queued++] = w.U32(offsets + 4 * k);
        }
      }
      if ((tag == 273 || tag == 279 || tag == 324 || tag == 325) && (type == 3 || type == 4)) {
        const uint32_t width = type == 3 ? 2 : 4;
        uint64_t last;
        if ((type == 3 && elements <= 2) || (type == 4 && elements == 1)) {
          last = type == 3 ? w.U16(e + 8 + (elements - 1) * 2) : value;
        } else {
          const uint64_t at = uint64_t{value} + uint64_t{elements - 1} * width;
          const uint8_t* p = c.in.At(at, width);
          last = width == 2 ? w.U16(p) : w.U32(p);
        }
        if (tag == 273 || tag == 324) lastOffset = last;
        else lastCount = last;
      }
    }
    extent = std::max({extent, furthest, lastOffset + lastCount});
    directory = next;
    if (directory == 0 && followSub && cursor < queued) directory = queue[cursor++];
  }
  (void)sectorSize;
  // A file cannot end beyond the volume that holds it.
  return std::min(extent, volumeEnd);
}

}  // namespace

namespace raw_carvers {
bool SonyHasSubfileType(zz::FinderContext& c) {
  bool saw = false;
  TiffExtent(c, kCarveSony, saw);
  return saw;
}
}  // namespace raw_carvers

// --- dispatch ---

bool IsCarverId(uint32_t id) { return (id >= 1 && id <= 28 && id != 7 && id != 22); }

CarverContext::CarverContext(CPartition& volume)
    : volume_(volume), disk_(std::make_unique<PartitionSectorDevice>(volume)) {}

CarverContext::CarverContext(CPartition& volume, std::unique_ptr<zr::SectorDevice> device)
    : volume_(volume), disk_(std::move(device)) {}

uint64_t MeasureFileFromStart(CPartition& volume, std::span<const DataRun> runs, uint64_t mapped) {
  constexpr uint32_t kSector = 512;
  if (mapped < kSector || runs.empty()) return 0;
  auto device = std::make_unique<FileRunsSectorDevice>(volume, std::vector<DataRun>(runs.begin(), runs.end()), mapped);
  uint8_t first[kSector];
  if (device->ReadAt(first, kSector, 0).error != 0) return 0;
  // The raw scan's order: signatures at lower offsets first, then shorter
  // ones, then table order (a plain TIFF before the camera raws built on it).
  static const std::vector<const Sig*> order = [] {
    std::vector<const Sig*> rows;
    for (const Sig& row : raw_types::Catalogue()) rows.push_back(&row);
    std::stable_sort(rows.begin(), rows.end(), [](const Sig* a, const Sig* b) {
      return std::tie(a->SigOffset, a->SigLength) < std::tie(b->SigOffset, b->SigLength);
    });
    return rows;
  }();
  CarverContext context(volume, std::move(device));
  for (const Sig* row : order) {
    if (row->CarverId == kCarveText || !IsCarverId(row->CarverId) || row->SigLength == 0 || row->SigLength > 8 ||
        size_t(row->SigOffset) + row->SigLength > kSector)
      continue;
    uint64_t value = 0;
    for (uint8_t k = 0; k < row->SigLength; ++k) value = value << 8 | first[row->SigOffset + k];
    if (value != row->SigValue) continue;
    Sig type = *row;
    if (context.CarveFile(type, zr::be16(first), 0) && type.CarvedSize) return type.CarvedSize;
  }
  return 0;
}

namespace {
// Size finder of Zediziz that measures the format of a carver id; 0 = none.
uint32_t SharedFinder(uint32_t id) {
  switch (id) {
    case kCarveOle2: return zz::kFinderCompound;
    case kCarveBmp: return zz::kFinderBmp;
    case kCarveJpeg: return zz::kFinderJpeg;
    case kCarveGif: return zz::kFinderGif;
    case kCarveTiff: return zz::kFinderTiffAny;
    case kCarvePng: return zz::kFinderPng;
    case kCarveSizedRaster: return zz::kFinderRasterBigEndian;
    case kCarveTiffLittle: return zz::kFinderTiffLittle;
    case kCarveWave: return zz::kFinderWave;
    case kCarveMidi: return zz::kFinderMidi;
    case kCarveMpegAudio: return zz::kFinderMp3;
    case kCarveLeSizePlus2048: return zz::kFinderLengthField;
    case kCarveProgramStream: return zz::kFinderMpegProgram;
    default: return 0;
  }
}
}  // namespace

int CarverContext::CarveFile(Sig& type, uint16_t firstTwoBytes, uint64_t relativeSector) {
  type.CarvedSize = 0;
  const uint32_t id = type.CarverId;
  if (!IsCarverId(id)) return 0;
  // MPEG audio without a fixed signature: only a tag, a RIFF header or a
  // frame sync can start it.
  if (id == kCarveMpegAudio && firstTwoBytes != 0x4944 && firstTwoBytes != 0x5249 && firstTwoBytes < 0xFFE0)
    return 0;
  if (relativeSector >= disk_.TotalSectors()) return 0;
  std::atomic<uint32_t> noController{1};
  const std::atomic<uint32_t>& run = volume_.Controller() ? volume_.Controller()->Running : noController;
  zz::FinderInput input(disk_, relativeSector);
  zz::FinderContext c{input, run, lists_};
  raw_carvers::Result result;
  bool accept = false;

  if (const uint32_t finder = SharedFinder(id)) {
    if ((id == kCarveTiff || id == kCarveTiffLittle) && !raw_carvers::TiffHeaderAccepts(c, id)) return 0;
    zz::SignatureRecord record;
    record.SetU32(zz::SignatureRecord::kDefaultSize, static_cast<uint32_t>(std::min<uint64_t>(type.DefaultSize, UINT32_MAX)));
    record.SetExtension(type.Extension);
    accept = zz::RunFinder(finder, c, record);
    if (accept) {
      result.size = record.FoundSize();
      if (id == kCarveOle2) result.extension = record.Extension();
    }
  } else {
    switch (id) {
      case kCarveCanonCr2:
      case kCarveNikonNef:
      case kCarveSony: {
        if (!raw_carvers::TiffHeaderAccepts(c, id)) return 0;
        bool subfileType = false;
        const uint64_t extent = TiffExtent(c, id, subfileType);
        if (extent == 0) return 0;
        result.size = extent;
        if (id == kCarveSony) {
          result.extension = subfileType ? "sr2" : "srf";
          // SRF keeps data the directories do not point at; a fifth more is
          // taken (32-bit arithmetic, as the format's sizes are).
          if (!subfileType) result.size = std::min<uint64_t>(static_cast<uint32_t>(extent) * 12ull / 10, input.BytesToDiskEnd());
        }
        accept = true;
        break;
      }
      case kCarveQuickTime:
      case kCarveAtoms:
      case kCarveAtomsToo: accept = raw_carvers::CarveAtoms(c, result); break;
      case kCarveMp4: accept = raw_carvers::CarveMp4(c, result); break;
      case kCarveBeSize: accept = raw_carvers::CarveBeSize(c, result); break;
      case kCarveZip: accept = raw_carvers::CarveZip(c, type.DefaultSize, result); break;
      case kCarveRar: accept = raw_carvers::CarveRar(c, result); break;
      case kCarvePdf: {
        // A linearized PDF states its length; any other ends at its trailer.
        zz::SignatureRecord record;
        if (zz::FindPdf(c, record) && record.FoundSize()) {
          result.size = record.FoundSize();
          accept = true;
        } else {
          accept = raw_carvers::CarvePdfTrailer(c, type.DefaultSize, result);
        }
        break;
      }
      case kCarveText: accept = raw_carvers::CarveText(c, type.DefaultSize, result); break;
      case kCarveIff: accept = raw_carvers::CarveIff(c, result); break;
      default: return 0;
    }
  }
  if (!accept) return 0;
  type.CarvedSize = result.size;
  if (!result.extension.empty()) type.SetExtension(result.extension);
  return 1;
}
