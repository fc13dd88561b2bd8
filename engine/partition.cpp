/*
 * Gives every volume reader its shared ground: default answers for what a reader does not
 * override, byte addressing within the volume, and the frame of a scan. Reads, hole queries and
 * prefetches take offsets from the volume start, are checked against the volume's size, then
 * shifted by StartByte() and handed to the controller. Scan() resets progress, runs the reader's
 * Walk(), then settles the outcome from a stop request and the controller's damage counter, which
 * Log() raises. Progress, damage and the running flag live in the controller, so a volume without
 * one falls back to fixed values.
 */
#include "engine/partition.h"

#include <algorithm>
#include <cstring>

#include "engine/byte_order.h"
#include "engine/copy_report.h"
#include "engine/disk_controller.h"
#include "engine/message_sink.h"
#include "engine/node_store.h"
#include "engine/process_log.h"
#include "engine/progress.h"
#include "engine/reader_table.h"
#include "platform/win32_error.h"

// Leaves the volume without a controller, so reads give zeros and Scan() returns 0 until
// AttachTo() supplies one.
CPartition::CPartition(uint32_t kind) : VolumeKind(kind) {}

CPartition::CPartition(CDiskController* owner_, uint64_t volumeStart_, uint32_t bytesPerSector_,
                       uint64_t size_)
    : foundLocation(volumeStart_),
      volumeStart(volumeStart_),
      size(size_),
      bytesPerSector(bytesPerSector_),
      owner(owner_) {}

// The cluster size is derived here: 512-byte sectors with 8 per cluster give 4096. The shorter
// constructor leaves it 0.
CPartition::CPartition(CDiskController* owner_, uint64_t volumeStart_, uint32_t bytesPerSector_,
                       uint64_t serial_, uint64_t size_, uint8_t sectorsPerCluster_,
                       uint8_t partitionFlags_)
    : foundLocation(volumeStart_),
      volumeStart(volumeStart_),
      size(size_),
      serial(serial_),
      clusterSize(bytesPerSector_ * sectorsPerCluster_),
      bytesPerSector(bytesPerSector_),
      sectorsPerCluster(sectorsPerCluster_),
      PartitionFlags(partitionFlags_),
      owner(owner_) {}

CPartition::~CPartition() = default;

ScanOutcome CPartition::Walk(ScanMode) { return ScanOutcome::Unusable(); }
int CPartition::Mount() { return 1; }
uint32_t CPartition::GetBlockSize() { return 512; }
CPartition* CPartition::FindOverlapping(CPartition*) { return nullptr; }
CPartition* CPartition::FindDuplicate(CPartition*) { return nullptr; }
void CPartition::SavePartition(std::ostream&) {}
void CPartition::LoadPartition(std::istream&) {}
int CPartition::GetAllocationTable(uint8_t**) { return 0; }
uint32_t CPartition::GetUnitBitmapBytes() { return 0; }
uint32_t CPartition::GetUnitCount() { return 0; }

int CPartition::IsUnitUsed(uint32_t unitLow, uint32_t unitHigh, int selector) {
  // A unit without bitmap information counts as in use.
  if (unitHigh != 0) return 1;
  if (selector == 0) {
    // Bits run from the lowest upward in each byte: unit 13 is bit 5 of byte 1. Both the unit
    // count and the byte count are checked, as a reader supplies them separately.
    if (!primaryBitmap || unitLow >= GetUnitCount() || unitLow / 8 >= GetUnitBitmapBytes()) return 1;
    return (primaryBitmap[unitLow / 8] >> (unitLow % 8)) & 1;
  }
  if (!secondaryBitmap || unitLow >= GetUnitCount()) return 1;
  return (secondaryBitmap[unitLow / 8] >> (unitLow % 8)) & 1;
}

void CPartition::EnsureUnitBitmap(uint32_t unitLow, uint32_t unitHigh, uint32_t, int skip) {
  // An existing bitmap is kept, so repeated calls do not wipe bits already set.
  if (skip || unitHigh != 0 || unitLow >= GetUnitCount() || primaryBitmap) return;
  const uint32_t bytes = GetUnitBitmapBytes();
  if (bytes == 0) return;
  // From here on a unit inside the bitmap reads as free until its bit is set, whereas without a
  // bitmap it counted as in use.
  primaryBitmap = std::make_unique<uint8_t[]>(bytes);  // zeroed
}

uint8_t* CPartition::GetUnitBitmap() { return primaryBitmap.get(); }
uint8_t* CPartition::GetSecondUnitBitmap() { return secondaryBitmap.get(); }

// --- byte addressing ---

uint64_t CPartition::StartByte() const {
  const uint32_t sourceSector = owner && owner->bytesPerSector ? owner->bytesPerSector : 512;
  uint64_t byte = 0;
  // Saturating instead of wrapping makes a later addition of any nonzero offset overflow too,
  // which the callers detect, so a huge start cannot turn into a low address.
  return zr::MulOverflows(volumeStart, sourceSector, byte) ? UINT64_MAX : byte;
}

uint64_t CPartition::SizeInBytes() const {
  uint64_t bytes = 0;
  // Uses the volume's own sector size, unlike StartByte(): 1000 sectors of 4096 bytes are
  // 4,096,000 bytes even on a source with 512-byte sectors.
  return zr::MulOverflows(size, bytesPerSector ? bytesPerSector : 512, bytes) ? UINT64_MAX : bytes;
}

uint32_t CPartition::ReadBytes(void* buffer, uint32_t length, uint64_t byteOffset) {
  auto* out = static_cast<uint8_t*>(buffer);
  const uint64_t volumeBytes = SizeInBytes();
  // Starting at or past the end is not an error: the buffer is zeroed and 0 returned. Only a
  // missing controller gives an error number here.
  if (!owner || byteOffset >= volumeBytes) {
    std::memset(out, 0, length);
    return owner ? 0 : zr::win32::kInvalidHandle;
  }
  // The subtraction cannot wrap after the check above, and the result fits 32 bits because it
  // never exceeds length. In a volume of 1,000,000 bytes, 512 bytes at offset 999,900 split into
  // 100 to read and 412 to zero.
  const uint32_t inside = static_cast<uint32_t>(std::min<uint64_t>(length, volumeBytes - byteOffset));
  if (inside < length) std::memset(out + inside, 0, length - inside);
  uint64_t absolute = 0;
  if (zr::AddOverflows(StartByte(), byteOffset, absolute)) {
    std::memset(out, 0, inside);
    return zr::win32::kNegativeSeek;
  }
  return owner->ReadBytes(out, inside, absolute);
}

uint64_t CPartition::SourceSectorOf(uint64_t byteOffset) const {
  const uint32_t sourceSector = owner && owner->bytesPerSector ? owner->bytesPerSector : 512;
  uint64_t absolute = 0;
  // Overflow gives sector 0, which is also a valid sector number, so the result alone does not
  // reveal it.
  if (zr::AddOverflows(StartByte(), byteOffset, absolute)) return 0;
  return absolute / sourceSector;
}

uint64_t CPartition::ByteOfSourceSector(uint64_t sector) const {
  const uint32_t sourceSector = owner && owner->bytesPerSector ? owner->bytesPerSector : 512;
  uint64_t absolute = 0;
  // For a volume starting at sector 2048 of 512 bytes, offset 5000 lies in source sector 2057, and
  // that sector maps back to 4608, its first byte, not to 5000.
  if (zr::MulOverflows(sector, sourceSector, absolute) || absolute < StartByte()) return UINT64_MAX;
  return absolute - StartByte();
}

bool CPartition::KnownZeros(uint64_t byteOffset, uint64_t length) const {
  uint64_t absolute = 0, end = 0;
  // The whole range must lie inside the volume; unlike a prefetch it is not shortened, since the
  // answer has to hold for every byte asked about.
  if (!owner || length == 0 || zr::AddOverflows(StartByte(), byteOffset, absolute) ||
      zr::AddOverflows(byteOffset, length, end) || end > SizeInBytes())
    return false;
  return owner->KnownHole(absolute, length);
}

void CPartition::PrefetchBytes(uint64_t byteOffset, uint64_t length) {
  if (!owner || length == 0) return;
  const uint64_t volumeBytes = SizeInBytes();
  if (byteOffset >= volumeBytes) return;
  length = std::min(length, volumeBytes - byteOffset);
  uint64_t absolute = 0;
  if (zr::AddOverflows(StartByte(), byteOffset, absolute)) return;
  owner->PrefetchBytes(absolute, length);
}

// A volume without a controller reports a stop, so a polling loop ends instead of running on.
bool CPartition::StopRequested() const { return !owner || owner->Running.load(std::memory_order_relaxed) == 0; }

void CPartition::Log(const std::string& what, const std::string& description, uint8_t icon) const {
  if (!owner) return;
  // Scan() measures damage by this counter, so an error logged through here during a walk is what
  // turns Complete into Damaged.
  if (icon == kLogError) {
    owner->damageReports.fetch_add(1, std::memory_order_relaxed);
    copy_report::ChargeDamageLine();
  }
  PostLogLine(owner->sink, what, description, icon);
}

void CPartition::ProgressTick() const {
  if (owner && owner->sink) owner->sink->ProgressTick();
}

CNodeStore* CPartition::Store() const { return owner ? owner->store.get() : nullptr; }

void CPartition::Classify(NodeRecord& record) const {
  if (owner) owner->ClassifyRecord(record);
}

uint32_t CPartition::SourceSectorSize() const {
  return owner && owner->bytesPerSector ? owner->bytesPerSector : 512;
}

uint64_t CPartition::SourceBytes() const { return owner ? owner->diskSizeBytes : 0; }

uint16_t CPartition::DosCodePage() const { return owner ? owner->dosCodePage : 437; }

uint64_t CPartition::UnreadableSourceSectors() const {
  return owner ? owner->unreadableSectors.load(std::memory_order_relaxed) : 0;
}

int CPartition::Scan(ScanMode mode) {
  // Set first so that the early return below does not leave the previous scan's result in
  // LastScan().
  lastScan_ = ScanOutcome::Unusable();
  if (!owner || !Store()) return 0;
  ProgressTotal = 0;
  ProgressDone = 0;
  // The counter belongs to the controller and is not reset here, so the scan's own share is a
  // difference: 3 before and 5 after means 2.
  const uint64_t damageBefore = owner->damageReports.load(std::memory_order_relaxed);
  Store()->liveNamesWithNulOrSlash = 0;
  ScanOutcome outcome = Walk(mode);
  // No system writes NUL or '/' into a name where names cannot hold them:
  // such a live name is a damaged entry (saved with blanks in their place).
  const zr::ReaderRow* row = zr::ReaderForKind(VolumeKind);
  // However many names are affected, this adds one error line, and so one to the damage count. A
  // kind with no reader row is not checked.
  if (CNodeStore* store = Store(); store && row && !row->namesMayHoldNulOrSlash &&
                                   store->liveNamesWithNulOrSlash != 0)
    Log("Damaged names",
        std::to_string(store->liveNamesWithNulOrSlash) +
            " name(s) hold a NUL or '/' character, which no name on this file system can hold (the first: id " +
            std::to_string(store->firstNulOrSlashId) + "); saved with blanks in their place",
        kLogError);
  // A stop overrides Complete, but Unusable stays, so such a scan still returns 1.
  if (StopRequested() && outcome.kind != ScanOutcome::Kind::Unusable) outcome = ScanOutcome::Stopped();
  FolderLoops loops;
  // Runs after stopped walks too, so folders listed before the stop still get linked.
  if (CNodeStore* store = Store()) owner->LinkOrphanFolders(store->nextIndex, &loops);
  if (loops.count)
    Log("Folders inside themselves",
        std::to_string(loops.count) + " folder(s) are filed below their own subfolders (the first: id " +
            std::to_string(loops.firstId) + "); each is listed under Lost Folders with what it holds",
        kLogError);
  // Taken after the name and loop checks, because their error lines count as damage as well.
  outcome.damaged = owner->damageReports.load(std::memory_order_relaxed) - damageBefore;
  if (outcome.kind == ScanOutcome::Kind::Unusable && outcome.damaged == 0) {
    // A walk that could use nothing of the volume always says so.
    Log("Critical structures not found", "the volume's file system could not be read; nothing was listed", kLogError);
    // The difference was taken before this line was logged, so the count is set by hand.
    outcome.damaged = 1;
  }
  // A stopped scan keeps its kind even with damage, as the return value depends on it; the count
  // still records the damage.
  if (outcome.kind == ScanOutcome::Kind::Complete && outcome.damaged != 0) outcome.kind = ScanOutcome::Kind::Damaged;
  lastScan_ = outcome;
  return outcome.kind == ScanOutcome::Kind::Stopped ? 0 : 1;
}

std::atomic<uint64_t>* ProgressCounter::Target() const {
  // Looked up on every use, so a controller attached later takes effect. The counters of all
  // volumes on one controller share the same two atomics; without a controller, writes are dropped
  // and load() gives 0.
  CDiskController* owner = volume_.Controller();
  if (!owner) return nullptr;
  return total_ ? &owner->progress.total : &owner->progress.done;
}

ProgressCounter& ProgressCounter::operator=(uint64_t value) {
  if (std::atomic<uint64_t>* target = Target()) target->store(value, std::memory_order_relaxed);
  return *this;
}

ProgressCounter& ProgressCounter::operator+=(uint64_t value) {
  if (std::atomic<uint64_t>* target = Target()) target->fetch_add(value, std::memory_order_relaxed);
  return *this;
}

uint64_t ProgressCounter::load() const {
  const std::atomic<uint64_t>* target = Target();
  return target ? target->load(std::memory_order_relaxed) : 0;
}
