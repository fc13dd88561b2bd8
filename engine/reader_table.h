// The table of file-system readers. Each reader lives in its own folder under
// readers/ and is one row here; the engine knows readers only through their
// rows. The row order is the probe order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

class CDiskController;
class CFileNode;
enum class NameForm;
class CPartition;

namespace zr {

// What a probe looks at: the candidate volume starting at source sector
// `sector`. `content` holds the first bytes of the candidate (at least one
// source sector, and whatever the caller had read beyond it).
class ProbeInput {
 public:
  ProbeInput(CDiskController& disk, std::span<const uint8_t> content, uint64_t sector);

  CDiskController& disk;
  std::span<const uint8_t> content;
  uint64_t sector;           // where the candidate starts, in source sectors
  uint64_t diskSectors;      // the source's size in its sectors
  uint32_t sectorSize;       // the source's bytes per sector

  // `length` bytes at a byte offset from the candidate's start: from
  // `content` when it holds them, else read from the source (unreadable
  // sectors as zeros). Empty when the range reaches past the source. The
  // span stays valid as long as this object.
  std::span<const uint8_t> BytesAt(uint64_t offset, size_t length);
  // Whether a volume of `bytes` bytes starting here ends within the source.
  bool Fits(uint64_t bytes) const;

 private:
  std::vector<std::vector<uint8_t>> reads_;
};

// A magic the lost-volume search looks for: `length` bytes at a byte offset
// from the start of a volume. A sector of the disk that carries it marks the
// sector where its volume would start as worth a full probe.
struct SearchMark {
  uint32_t offset;
  uint8_t length;
  uint8_t bytes[4];
};

// A reader's own way of finding volumes whose first sectors are lost: from
// metadata records met during the thorough search (NTFS rebuilds a volume
// from its $MFT and $MFTMirr records).
inline constexpr uint32_t kMaxSearchRecordBytes = 8192;
class VolumeRecordSearch {
 public:
  virtual ~VolumeRecordSearch() = default;
  // The bytes of a record starting at this sector (at most
  // kMaxSearchRecordBytes), or 0 when the sector starts none.
  virtual uint32_t RecordSize(std::span<const uint8_t> sector) = 0;
  virtual void Offer(std::span<const uint8_t> record, uint64_t sector) = 0;
  // At the end of the search: hands each rebuilt volume to the search.
  virtual void Rebuild() = 0;
};
// Appends a volume to the list and reports it; false (and the volume is
// destroyed) when the list has one found at the same sector.
using AppendVolume = std::function<bool(CPartition*)>;

struct ReaderRow {
  uint32_t kind;                    // VolumeKind
  uint32_t aliases[2];              // further codes of the kind in loaded files (0 = none)
  const char* word;                 // for scripts: "xfs"
  const char* title;                // in volume names: "SGI (XFS)"
  uint64_t lostFolderId;            // id of "Lost Folders"
  bool lists;                       // the normal scan lists the volume
  bool turboScan;                   // TurboScan searches for lost metadata
  bool deepScan;                    // the deep scan adds lost entries
  // Recognises a volume starting at the probed sector, or returns null. A
  // row without a probe is recognised by another row's (UFS byte-swapped).
  CPartition* (*probe)(ProbeInput& input);
  // An empty volume of this kind, filled by LoadPartition.
  CPartition* (*create)(uint32_t kind);
  // A node of this reader's class for a volume; null: the base node.
  std::unique_ptr<CFileNode> (*createNode)(CPartition& volume);
  // The id of "Root"; null: `rootId`.
  uint64_t (*rootIdOf)(const CPartition& volume);
  uint64_t rootId;
  std::span<const SearchMark> marks;
  // Null: the reader finds lost volumes only by its probe.
  std::unique_ptr<VolumeRecordSearch> (*recordSearch)(CDiskController& disk, AppendVolume append) = nullptr;
  // Recognises a copy of the volume's first structures kept further into
  // the volume (an XFS superblock copy heading a later allocation group) at
  // the probed sector and returns the volume at its true start, or null.
  // Lets the search find a volume whose first sectors are gone; each volume
  // is offered once however many copies it meets. Null: none.
  CPartition* (*probeCopy)(ProbeInput& input) = nullptr;
  // Where the quick search, which probes only likely volume starts, tries
  // probeCopy around each start it probes: byte offsets from that start (a
  // FAT32 backup boot sector lies 6 sectors past a volume start; an ext
  // backup heading a 4 KiB-block group lies on a boundary itself, 1,024
  // bytes past the sector its probe is handed). Empty: the start itself.
  std::span<const int32_t> copyOffsets = {};
  // Names are kept as UTF-16 on the volume (FAT long names, NTFS, HFS+),
  // not as bytes widened one by one.
  bool unicodeNames = false;
  // A name may hold NUL or '/' (HFS+: its hard-link folder's name starts
  // with NULs, and '/' is the ':' the Finder shows). Elsewhere a live
  // entry's name holding one is damage, and the scan says so.
  bool namesMayHoldNulOrSlash = false;
};

// Defined with the readers (readers/reader_table.cpp).
std::span<const ReaderRow> ReaderRows();

// The row of a kind (or of one of its aliases); null for an unknown kind.
const ReaderRow* ReaderForKind(uint32_t kind);

// How the current volume's reader stores names (NameForLinux).
NameForm NameFormOf(const CDiskController& disk);

}  // namespace zr
