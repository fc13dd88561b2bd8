// NTFS volume reader. It does not walk the directory tree: it reads every
// file record of the master file table in order and hands each to the node
// store with its parent's record number, which rebuilds the tree with the
// deleted records in it. The Turbo Scan searches the whole volume for file
// records instead, for volumes whose $MFT is lost.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/file_data.h"
#include "engine/partition.h"
#include "readers/ntfs/ntfs_record_candidate.h"
#include "readers/ntfs/ondisk/file_record.h"

class CNTFSFileNode;
using NtfsRecordHeader = zr::NtfsRecordHeader;

// One file gathered from its base record and the extension records its
// attribute list names. The attributes' spans point into `records`.
struct NtfsFile {
  NtfsRecordHeader header;
  std::vector<std::vector<uint8_t>> records;
  std::vector<zr::NtfsAttribute> attributes;
  bool damaged = false;  // an attribute walk or an extension record failed
  std::string damage;    // the first of those, in words (structure, check, value)
};

// Where an unnamed $DATA's bytes lie, with its sizes.
struct NtfsDataLayout {
  bool present = false;
  bool resident = false;
  bool compressed = false;
  bool complete = true;  // every piece's run list decoded to its end
  std::string damage;    // why not, in words
  std::span<const uint8_t> residentValue;
  uint64_t realSize = 0;
  uint64_t allocatedSize = 0;
  uint64_t initializedSize = 0;
  uint32_t compressionUnitClusters = 0;
  std::vector<zr::NtfsRun> runs;  // in VCN order
};

class CNTFS : public CPartition {
 public:
  explicit CNTFS(uint32_t kind = volume_kind::kNtfs);
  // From a boot sector found at bootSectorNumber.
  CNTFS(CDiskController* owner, uint64_t bootSectorNumber, std::span<const uint8_t> bootSector);
  // From two copies of the $MFT's own record: the one inside the $MFT and the
  // one inside $MFTMirr (the search decides which is which). Flags 0x02.
  CNTFS(CDiskController* owner, const zr::NtfsRecordCandidate& mftCopy,
        const zr::NtfsRecordCandidate& mirrorCopy);
  // From the $MFT's record and the $MFTMirr's record.
  CNTFS(CDiskController* owner, const zr::NtfsRecordCandidate& mft, const zr::NtfsRecordCandidate& mirror,
        uint8_t partitionFlags);
  ~CNTFS() override;

  int Mount() override;
  CPartition* FindOverlapping(CPartition* head) override;
  CPartition* FindDuplicate(CPartition* head) override;
  void SavePartition(std::ostream& out) override;
  void LoadPartition(std::istream& in) override;
  uint32_t GetUnitBitmapBytes() override { return BitmapBytes; }
  uint32_t GetUnitCount() override { return static_cast<uint32_t>(std::min<uint64_t>(8ull * BitmapBytes, UINT32_MAX)); }
  uint8_t* GetUnitBitmap() override { return primaryBitmap.get(); }
  // 1 when the cluster is in use, or when no bitmap tells (nothing is then
  // promised intact).
  int IsUnitUsed(uint32_t unitLow, uint32_t unitHigh, int selector) override;

  // --- used by the file node ---
  uint64_t ClusterBytes() const { return clusterBytes_; }
  uint64_t ClusterCount() const;
  // Reads file record `number` through the $MFT's run list into `out`
  // (FileRecordSize bytes), fixed up; false when it cannot be located or
  // read, or is no file record (`why` then says which).
  bool ReadRecord(uint64_t number, std::vector<uint8_t>& out, NtfsRecordHeader& header, std::string* why = nullptr);
  // Reads and fixes up the record at a volume byte offset.
  bool ReadRecordAt(uint64_t byte, std::vector<uint8_t>& out, NtfsRecordHeader& header, std::string* why = nullptr);
  // Why a gathered file's records cannot be read whole (a torn sector in
  // its attributes, a refused attribute, extension record or run list);
  // empty when they can.
  std::string DamageOf(const NtfsFile& file, const NtfsDataLayout* data = nullptr) const;
  // Why a named file record holding no $DATA at all is damaged; empty when
  // it holds one, or is a folder, a view index or nameless.
  static std::string MissingData(const NtfsFile& file);
  // While the walk classifies a record, its layout (so the node's condition
  // check does not read the record again); null otherwise.
  const NtfsDataLayout* LayoutBeingListed(uint64_t id, uint64_t dataStartSector) const {
    return listing_.data && listing_.id == id && listing_.sector == dataStartSector ? listing_.data : nullptr;
  }
  // The record's attributes and those of the extension records its
  // attribute list names (found by number, or, with `nearByte`, next to
  // the base record when the $MFT cannot be mapped).
  void Gather(std::vector<uint8_t> base, const NtfsRecordHeader& header, uint64_t number, NtfsFile& out,
              uint64_t nearByte = UINT64_MAX);
  // The $DATA of a gathered file named `stream` (empty: the unnamed one),
  // its pieces joined in VCN order.
  NtfsDataLayout DataOf(const NtfsFile& file, const std::u16string& stream = {}) const;
  // The target of a symbolic link or junction (a reparse point) or of an
  // Interix link (`data`: the file's unnamed $DATA), in UTF-8; empty when
  // the file is none of them.
  std::string LinkTargetOf(const NtfsFile& file, const NtfsDataLayout& data);
  // The volume byte offset of file record `number`; false when unmapped.
  bool RecordByte(uint64_t number, uint64_t& byte) const;
  bool Mounted() const { return !mftMap_.empty(); }

  // False when the candidates could not place the volume on the disk (its
  // start would lie before sector 0 or at or beyond the disk's end).
  bool placed = true;

  uint64_t MftStartSector = 0;
  uint64_t MftCluster = 0;
  uint64_t MftMirrCluster = 0;
  uint32_t IndexRecordSize = 0;
  uint32_t MftRecordCount = 0;
  uint32_t FileRecordSize = 0;
  uint32_t BitmapBytes = 0;
  uint8_t SectorsPerFileRecord = 0;
  uint8_t SectorsPerIndexRecord = 0;

 private:
  void SetClusterBytes(uint64_t bytes);
  bool GeometryUsable() const;
  // Reads `length` bytes of the $MFT's data from byte `offset`; holes and
  // what lies past the mapped data read as zeros. False on a read error.
  bool ReadMftBytes(uint8_t* buffer, uint32_t length, uint64_t offset);
  // Empty when the record maps the $MFT, else why not.
  std::string MapMftFrom(std::vector<uint8_t> record, const NtfsRecordHeader& header);
  // Empty when the boot sector's geometry is usable, else which field is not.
  std::string GeometryProblem() const;
  void LoadBitmap(const NtfsFile& bitmapFile);
  // Normal and deep: every record of the $MFT, live and deleted (the
  // normal walk already reads every record, so the deep one lists the same).
  // Turbo: the whole volume searched for file records.
  ScanOutcome Walk(ScanMode mode) override;
  ScanOutcome ScanMft();
  ScanOutcome SearchRecords();
  // One gathered record as node records; false when it is left out.
  // `data`: the file's $DATA layout when the caller has it already.
  bool AddFile(const NtfsFile& file, uint64_t id, uint64_t recordByte, const NtfsDataLayout* data = nullptr);
  // During the $MFT walk: the id a name is filed under. The parent's record
  // number when that record is a folder whose sequence number matches the
  // reference; else an id no record has, so the entry goes under "Lost
  // Folders" (in a folder named after the parent's number).
  uint64_t ParentOf(uint64_t reference, uint64_t number, bool live);
  // One line per damaged file record, up to a limit; the rest counted.
  void RecordDamage(uint64_t number, const std::string& what, const std::string& description, bool error);
  void AddIndexDirectories(std::span<const uint8_t> block);

  uint64_t clusterBytes_ = 0;
  uint64_t mftByte_ = 0;  // the $MFT's first record, from the volume start
  // The $MFT's data: file offsets in the MFT, volume offsets, lengths.
  std::vector<DataRun> mftMap_;
  uint64_t mftBytes_ = 0;
  // The $MFT walk's view of the folders met so far (record number ->
  // sequence number, in-use and folder bits), for the parent check.
  struct ParentState {
    uint16_t sequence = 0;
    bool readable = false;
    bool folder = false;
    bool inUse = false;
  };
  std::unordered_map<uint64_t, ParentState> parents_;
  // The system folders met by the walk ($Extend and the folders below it).
  std::unordered_set<uint64_t> systemFolders_;
  std::unordered_set<uint64_t> systemRecordsListed_;  // the system records (below 24) listed
  bool checkParents_ = false;
  struct Listing {
    const NtfsDataLayout* data = nullptr;
    uint64_t id = 0, sector = 0;
  } listing_;
  uint64_t lostLive_ = 0, lostDeleted_ = 0, lostFirstParent_ = 0;
  uint64_t damageLines_ = 0, damageUnnamed_ = 0, damageUnnamedErrors_ = 0;
};
