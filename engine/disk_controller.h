// The sector source: the one object through which the program touches the
// disk under recovery. It owns the open source, the list of volumes found on
// it, the run-control flag and the status record of the last failed read.
// The source is only ever read.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/process_log.h"
#include "engine/progress.h"
#include "engine/store_host.h"
#include "engine/store_totals.h"
#include "engine/utf.h"
#include "platform/sector_device.h"

class CFileNode;
class CNodeStore;
namespace zr {
class StoreFolder;
}
class CPartition;
class ContentOutput;
class MessageSink;
struct NodeRecord;

// A physical drive as the drive list describes it.
struct DriveRecord {
  std::string name;  // "sdb", or the path of a disk-image file
  uint32_t bytesPerSector = 512;
  uint64_t totalSectors = 0;
  std::string model;
  std::string serial;
};

class CDiskController : public StoreHost {
 public:
  CDiskController();
  virtual ~CDiskController();
  CDiskController(const CDiskController&) = delete;
  CDiskController& operator=(const CDiskController&) = delete;

  virtual int Save(std::ostream& out);                                          // 0
  virtual int Load(std::istream& in);                                           // 1
  // Reads the extension records that follow a tree's store files (Load).
  void LoadExtensions(std::istream& in);
  virtual int ReadPartitionTable(uint64_t firstSector);                         // 3
  // Reads byteCount bytes from `sector` on. When the request fails as a
  // whole it is read around the bad area: good parts whole, failing parts
  // split down to single sectors, a long run of failing sectors skipped in
  // growing steps (a skipped step whose last sector also fails is taken as
  // unreadable throughout). Returns
  //   0      the request was read through: every sector arrived, except
  //          those the device reported unreadable (kIoDevice); these stay
  //          as the caller left them (zeroed), are added to
  //          unreadableSectors and logged through the sink, one line per
  //          run of adjacent sectors;
  //   error  the request could not be read through: no source, a position
  //          out of reach, an error that is not a sector's (the first one
  //          met ends the request), a stop (kOperationAborted), or a source
  //          given up (kNotReady). What was not reached stays as the
  //          caller left it and is not counted.
  // So a caller that needs every byte compares unreadableSectors before and
  // after; one that salvages what it can only looks at the result.
  virtual uint32_t ReadSectors(void* buffer, uint32_t byteCount, uint64_t sector);  // 4
  virtual uint32_t ReadDevice(void* buffer, uint32_t byteCount, uint64_t sector);   // 5
  // Tells the source that these sectors will be read soon (a hint that
  // cannot fail and never changes what ReadSectors returns). File content
  // read without the page cache profits when the hint is exactly the range
  // of the next ReadSectors.
  void Prefetch(uint64_t sector, uint64_t byteCount);
  // Whether the source knows these bytes read as zeros (a hole of a sparse
  // image file); false when it cannot tell.
  bool KnownHole(uint64_t byte, uint64_t byteCount) const;
  // Reads `byteCount` bytes at an absolute byte offset of the source, through
  // ReadSectors (so with its fallback): ranges off the source's sector
  // boundaries are read through the sectors that hold them, bytes past the
  // end of the source read as zeros. Returns ReadSectors' result.
  uint32_t ReadBytes(void* buffer, uint32_t byteCount, uint64_t byte);
  void PrefetchBytes(uint64_t byte, uint64_t byteCount);
  virtual int SearchSectorRange(uint64_t first, uint64_t last, int progressTag);   // 6
  virtual void ClassifyRecord(NodeRecord& record);                              // 9
  virtual void ClearPartitions();                                               // 10

  // --- the source ---
  // Opens a drive from the drive list: a block device name ("sdb" opens
  // /dev/sdb) or a path. The geometry comes from the record.
  bool OpenDrive(const DriveRecord& drive);
  // Opens a device or image path; geometry from the device itself.
  bool OpenSource(const std::string& path);
  // Takes an already opened device (tests, in-memory disks).
  void AttachDevice(std::unique_ptr<zr::SectorDevice> device, std::u16string description,
                    uint32_t bytesPerSector);
  // Reopens the source named by the description, bypassing the page cache
  // where possible (used before reading file content). Keeps the geometry.
  bool ReopenSource(zr::OpenMode mode = zr::OpenMode::Unbuffered);
  // Closes the device handle only.
  void CloseSource();
  bool IsOpen() const { return device_ != nullptr; }
  // What the open source's image container says about itself (kind, media
  // size, stored hashes); null for a device or a raw image.
  const zr::ContainerInfo* Container() const { return device_ ? device_->Container() : nullptr; }
  int Reset();
  // Takes over everything a freshly loaded controller holds (scan
  // information): source, geometry, volume list, node store and totals. The
  // volumes and the store are re-pointed at this controller; `other` is left
  // empty. Sink, store folder and Running stay this controller's.
  void TakeOver(CDiskController& other);

  // The path the source was opened with, as UTF-8 (the description keeps it
  // as UTF-16, as saved in scan information).
  std::string DevicePath() const;

  // The quick search for lost volumes: the first sectors one by one, then
  // two probes per cylinder. Returns Running (0 = stopped).
  int FindPartitions(uint64_t first, uint64_t last, int progressTag);

  // --- the volume list ---
  // `sector` is the probed sector's content, optionally followed by the
  // sectors after it: what it holds of sectors S+2 .. S+131 is used instead
  // of reading them.
  CPartition* ProbeVolume(std::span<const uint8_t> sector, uint64_t sectorNumber);
  void AddPartition(CPartition* partition);
  // Appends without the found-location check (loading a saved list).
  void AppendPartition(CPartition* partition);
  static CPartition* CreatePartition(uint32_t kind);
  size_t PartitionCount() const;
  CPartition* PartitionAt(size_t index) const;

  // --- the node store of the current volume (engine/node_store.h) ---
  // Scans the current volume into a new store in storeFolder. Returns the
  // reader's result (CPartition::Scan: 1 ran to its end, 0 stopped or the
  // store could not be opened; the volume's LastScan() says more).
  int ScanCurrentPartition();
  int TurboScanCurrentPartition();
  // The deep scan: the normal walk with the reader's search for lost
  // entries switched on.
  int DeepScanCurrentPartition();
  // A new empty node of the class that reads the current volume's kind.
  std::unique_ptr<CFileNode> CreateFileNode() override;
  // The rest of what the node store asks of its host.
  bool StoreStopRequested() const override;
  void StoreException(const std::string& text) override;
  bool StoredVolume(uint64_t& start, uint64_t& size, uint32_t& bytesPerSector) const override;
  NameForm StoredNameForm() const override;
  void LinkOrphanFolders(uint64_t nextIndex, FolderLoops* loops = nullptr);
  // Writes recovered data; false when the output refuses it.
  bool WriteOutput(ContentOutput* output, const void* buffer, uint32_t byteCount);
  void ClearDirectoryIndex();
  // The id of "Root" for the current volume's kind.
  uint64_t RootIdOfCurrent() const;
  // The id of "Lost Folders" for the current volume's kind.
  uint64_t LostFolderIdOfCurrent() const;

  // --- fields ---
  std::u16string deviceDescription;  // at most 255 units
  uint16_t bytesPerSector = 0;
  uint64_t diskSizeSectors = 0;
  uint64_t diskSizeBytes = 0;
  CPartition* head = nullptr;
  CPartition* tail = nullptr;
  CPartition* current = nullptr;
  uint8_t currentIndex = 0;

  std::atomic<uint32_t> Running{0};
  // How far the running operation (a scan, a search, a save) has come.
  Progress progress;
  // The lost-volume search and file copies wait while this is set (a stop
  // question is open).
  std::atomic<bool> Paused{false};
  // Waits while Paused (and not stopped); false once Running is 0.
  bool WaitWhilePaused() const;
  ProcessLogEntry statusRecord;
  std::string processDescription;  // "%s,  %s, Serial:%s" of the opened drive

  std::unique_ptr<CNodeStore> store;
  // Where the store files go. Left empty, the first scan or load makes a
  // private folder for this controller (engine/store_folder.h), removed
  // with it.
  std::string storeFolder;
  // storeFolder, made first when it is empty; empty when it cannot be made.
  const std::string& EnsureStoreFolder();
  // A scan option: the DOS code page FAT 8.3 names are read in
  // (readers/common/dos_codepages.h; 437 unless the user picks another).
  uint16_t dosCodePage = 437;
  // What the current store lists (zeros without one).
  StoreTotals Totals() const;

  // Set by the caller of Save / Load: 1 = tree information (the node store
  // follows the volume list), 0 = partition information.
  uint32_t HasTree = 0;

  MessageSink* sink = nullptr;  // never null while a worker runs; may be null in tests

  // How long ReadSectors waits after a sector fails with a device I/O error.
  // Replaceable so tests can observe the wait without spending it.
  std::function<void(std::chrono::milliseconds)> sleep;

  // --- damage accounting of the source ---
  // Sectors that ReadSectors found unreadable since this controller exists
  // (never decreases; reopening the source keeps it).
  std::atomic<uint64_t> unreadableSectors{0};
  // Damage a volume's reader reported (its error lines in the process log)
  // since this controller exists: structures it could not read past.
  std::atomic<uint64_t> damageReports{0};
  // A single sector that fails with kIoDevice is tried once more after
  // retryWait, at most once per request; the source has waitBudget such
  // waits, and a retry that succeeds gives its wait back.
  std::chrono::milliseconds retryWait{100};
  uint32_t waitBudget = 8;
  // This many failed device reads in a row, without one success between
  // them, give the source up: one log line, and from then on ReadSectors
  // fails at once with kNotReady instead of reading. Opening, attaching
  // or reopening the source takes it back.
  uint32_t giveUpAfterFailedReads = 128;
  bool SourceGivenUp() const { return givenUp_; }

 private:
  // ReadSectors after the request failed as a whole.
  uint32_t ReadAround(uint8_t* bytes, uint32_t byteCount, uint64_t sector, uint32_t firstError);
  // One device read that keeps the failure streak; gives the source up.
  uint32_t ReadCounted(void* buffer, uint32_t byteCount, uint64_t sector);
  void LogUnreadable(uint64_t sector, uint64_t count, uint32_t error);
  void ResetReadState();

  std::unique_ptr<zr::SectorDevice> device_;
  std::unique_ptr<zr::StoreFolder> privateFolder_;  // when this controller made storeFolder
  uint32_t failedInRow_ = 0;  // device reads that failed since the last success
  uint32_t waitsSpent_ = 0;  // of waitBudget
  bool givenUp_ = false;
};

