// The base of every volume reader. A volume is created by the probe (or empty
// for loading), lives in its drive's list and is destroyed only through it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "engine/progress.h"
#include "engine/volume_kind.h"

class CDiskController;
class CNodeStore;
struct NodeRecord;

// Which scan of a volume runs: the walk of its live tree, the walk with the
// reader's search for lost entries added (deep), or the Turbo Scan, which
// searches the whole volume for its file system's metadata.
enum class ScanMode : uint8_t { Normal, Deep, Turbo };

// What a scan came to. A reader's walk says Complete, Stopped or Unusable
// (nothing could be listed: the line saying why is already in the log); the
// skeleton turns a Complete walk that logged error lines into Damaged.
struct ScanOutcome {
  enum class Kind : uint8_t { Complete, Stopped, Unusable, Damaged };
  Kind kind = Kind::Complete;
  uint64_t damaged = 0;  // error lines the walk logged: structures it could not read past

  static ScanOutcome Complete() { return {}; }
  static ScanOutcome Stopped() { return {Kind::Stopped, 0}; }
  static ScanOutcome Unusable() { return {Kind::Unusable, 0}; }
  bool Finished() const { return kind == Kind::Complete || kind == Kind::Damaged; }
};

class CPartition {
 public:
  explicit CPartition(uint32_t kind);
  CPartition(CDiskController* owner, uint64_t volumeStart, uint32_t bytesPerSector, uint64_t size);
  CPartition(CDiskController* owner, uint64_t volumeStart, uint32_t bytesPerSector, uint64_t serial,
             uint64_t size, uint8_t sectorsPerCluster, uint8_t partitionFlags);
  CPartition(const CPartition&) = delete;
  CPartition& operator=(const CPartition&) = delete;

  virtual ~CPartition();
  // The one way a volume is scanned: resets what the last scan left, has
  // the reader walk the volume into the node store, then finishes the scan
  // (the folders whose parent never turned up go under "Lost Folders").
  // Returns 0 when a stop was requested, else 1 (the walk ran to its end,
  // whether it found damage or nothing it could use: LastScan() tells, and
  // the log holds the lines that say what and where).
  int Scan(ScanMode mode);
  const ScanOutcome& LastScan() const { return lastScan_; }
  virtual int Mount();
  virtual uint32_t GetBlockSize();                              // 5
  virtual CPartition* FindOverlapping(CPartition* head);        // 6
  virtual CPartition* FindDuplicate(CPartition* head);          // 7
  // 8, 9: the reader's own fields of a saved partition record. The
  // controller writes (and reads) the common record of every volume just
  // before, with SavePartitionCommon / LoadPartitionCommon, so each record
  // on disk is the common part followed by the reader's part.
  virtual void SavePartition(std::ostream& out);                // 8
  virtual void LoadPartition(std::istream& in);                 // 9
  virtual int GetAllocationTable(uint8_t** table);              // 10
  virtual uint32_t GetUnitBitmapBytes();                        // 11
  virtual uint32_t GetUnitCount();                              // 12
  virtual int IsUnitUsed(uint32_t unitLow, uint32_t unitHigh, int selector);                     // 13
  virtual void EnsureUnitBitmap(uint32_t unitLow, uint32_t unitHigh, uint32_t ignored, int skip);  // 14
  virtual uint8_t* GetUnitBitmap();                             // 15
  virtual uint8_t* GetSecondUnitBitmap();                       // 16

  // The common partition record of scan information (little-endian): kind
  // u32, sectors per cluster u8, bytes per sector u32, cluster size u32,
  // found location u64, volume start u64, size u64, serial u64, more-follow
  // flag u32, PartitionFlags u8. Load leaves the flag in moreFollow and
  // fails the stream when the record breaks an invariant.
  void SavePartitionCommon(std::ostream& out, bool moreFollowing) const;
  void LoadPartitionCommon(std::istream& in);
  uint32_t moreFollow = 0;

  // --- byte addressing: how every reader reaches its volume ---
  // volumeStart counts sectors of the source; size counts sectors of the
  // volume (bytesPerSector, which may differ from the source's: an XFS
  // volume with 4096-byte sectors inside a 512-byte-sector disk). Readers
  // address their volume in bytes from its start and never multiply a
  // sector number by a sector size themselves.
  uint64_t StartByte() const;
  uint64_t SizeInBytes() const;
  // Reads `length` bytes at a byte offset from the volume start. What lies
  // past the volume or the source, and sectors that cannot be read, read as
  // zeros. 0 when everything inside the volume was read, else the error
  // number of the first failing read.
  uint32_t ReadBytes(void* buffer, uint32_t length, uint64_t byteOffset);
  // The source sector holding a byte of the volume: what NodeRecord's data
  // start sector holds.
  uint64_t SourceSectorOf(uint64_t byteOffset) const;
  // The volume byte offset where a source sector starts; UINT64_MAX when
  // it lies before the volume (the inverse of SourceSectorOf).
  uint64_t ByteOfSourceSector(uint64_t sector) const;
  // Tells the source that these bytes of the volume will be read soon.
  void PrefetchBytes(uint64_t byteOffset, uint64_t length);
  // Whether the source knows these bytes of the volume read as zeros
  // without reading them (a hole of a sparse image); false when unknown.
  bool KnownZeros(uint64_t byteOffset, uint64_t length) const;

  // --- the narrow face a reader sees of the controller while it works ---
  bool StopRequested() const;
  // One process-log line: what happened and where. Damage that a reader
  // cannot read past is always said this way, never silently dropped: the
  // structure, the check it failed and the value found, with kLogError.
  void Log(const std::string& what, const std::string& description, uint8_t icon) const;
  void ProgressTick() const;
  // The node store a scan adds its entries to (null outside a scan).
  CNodeStore* Store() const;
  // Sets a record's condition bits (live, or what its reader's data check
  // says of a deleted entry) before it is added to the store.
  void Classify(NodeRecord& record) const;
  // The sector size and the size in bytes of the source the volume lies on.
  uint32_t SourceSectorSize() const;
  uint64_t SourceBytes() const;
  // Unreadable sectors the source has met so far (never decreases).
  uint64_t UnreadableSourceSectors() const;
  // The code page the scan reads DOS 8.3 names in (CDiskController::dosCodePage).
  uint16_t DosCodePage() const;
  // Whether the volume belongs to an opened source (a volume made for
  // loading scan information has none until it is attached).
  bool Attached() const { return owner != nullptr; }
  // The controller the volume belongs to. Only the engine and the nodes a
  // reader creates (which copy their data through it) take it; a reader
  // reaches the controller through the calls above.
  CDiskController* Controller() const { return owner; }
  void AttachTo(CDiskController* controller) { owner = controller; }

  uint64_t foundLocation = 0;  // sector where the volume was recognised; the list's key
  uint64_t volumeStart = 0;    // first sector of the volume
  uint64_t size = 0;           // in sectors
  uint64_t serial = 0;         // NTFS volume serial, else 0
  uint32_t clusterSize = 0;
  uint32_t VolumeKind = 0;
  CPartition* Next = nullptr;
  // The progress of the controller's running operation, counted by the
  // reader while it scans.
  ProgressCounter ProgressTotal{*this, true};
  ProgressCounter ProgressDone{*this, false};
  std::unique_ptr<uint8_t[]> primaryBitmap;
  std::unique_ptr<uint8_t[]> secondaryBitmap;
  uint32_t bytesPerSector = 0;
  uint8_t sectorsPerCluster = 0;
  uint8_t PartitionFlags = 0;
  // Where the partition table listed the volume (not kept in the saved
  // partition information: a loaded volume says Unknown).
  enum class TablePlace : uint8_t { Unknown, Primary, Logical, Gpt, Slice, WholeSource, Search };
  TablePlace tablePlace = TablePlace::Unknown;

 protected:
  // The reader's walk of the volume for one scan mode. It adds every entry
  // with CNodeStore::AddEntry and polls StopRequested(); it does not link
  // orphan folders (Scan does). A mode the reader has no search for walks
  // as Normal. The default lists nothing.
  virtual ScanOutcome Walk(ScanMode mode);

 private:
  CDiskController* owner = nullptr;
  ScanOutcome lastScan_;
};
