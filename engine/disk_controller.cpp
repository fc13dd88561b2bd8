/*
 * Reads sectors from the open source and owns the list of volumes found on it. ReadSectors goes
 * through ReadCounted, which tracks failures in a row, to ReadDevice, which does one read. When
 * that fails, ReadAround narrows the range down, and each lost run is logged and charged to the
 * thread's copy report. After giveUpAfterFailedReads failures in a row the source is given up, and
 * ReadSectors answers kNotReady until ResetReadState clears that. Clearing Running stops a long
 * read between two pieces.
 */
#include "engine/disk_controller.h"
#include "engine/store_folder.h"

#include <utility>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <thread>

#include "engine/byte_order.h"
#include "engine/copy_report.h"
#include "engine/message_sink.h"
#include "engine/node_store.h"
#include "engine/partition.h"
#include "platform/win32_error.h"

namespace {
constexpr size_t kDescriptionUnits = 255;  // 256 with the terminator
}

CDiskController::CDiskController()
    : sleep([](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }) {}

CDiskController::~CDiskController() {
  Reset();
  store.reset();  // its files go before the folder that holds them
  privateFolder_.reset();
}

// Creates the private folder on first need. A storeFolder that is already set is used as it is;
// when creation fails the path stays empty and the next call tries again.
const std::string& CDiskController::EnsureStoreFolder() {
  if (storeFolder.empty()) {
    auto folder = std::make_unique<zr::StoreFolder>();
    if (folder->ok()) {
      storeFolder = folder->path();
      privateFolder_ = std::move(folder);
    }
  }
  return storeFolder;
}

int CDiskController::Reset() {
  device_.reset();
  ClearPartitions();
  // The node store of the volume goes with the volume list.
  ClearDirectoryIndex();
  // The store object survives a Reset, closed; the destructor and TakeOver drop it themselves.
  if (store) store->CloseStore();
  deviceDescription.clear();
  bytesPerSector = 0;
  diskSizeSectors = 0;
  diskSizeBytes = 0;
  currentIndex = 0;
  return 1;
}

void CDiskController::TakeOver(CDiskController& other) {
  // Reset would otherwise delete the very volumes that are to be moved.
  if (&other == this) return;
  Reset();
  store.reset();
  device_ = std::move(other.device_);
  deviceDescription = std::move(other.deviceDescription);
  bytesPerSector = other.bytesPerSector;
  diskSizeSectors = other.diskSizeSectors;
  diskSizeBytes = other.diskSizeBytes;
  processDescription = std::move(other.processDescription);
  // exchange leaves the other controller with an empty list, so its own Reset cannot delete
  // volumes that now belong here.
  head = std::exchange(other.head, nullptr);
  tail = std::exchange(other.tail, nullptr);
  current = std::exchange(other.current, nullptr);
  currentIndex = std::exchange(other.currentIndex, uint8_t{0});
  for (CPartition* p = head; p; p = p->Next) p->AttachTo(this);
  store = std::move(other.store);
  // The store's host still points to the other controller, which may be destroyed before this one.
  if (store) store->host = this;
  HasTree = other.HasTree;
}

bool CDiskController::OpenDrive(const DriveRecord& drive) {
  Reset();
  if (sink) sink->ClearViews();
  // A bare name such as sda becomes /dev/sda; a name starting with a slash, or an empty one, is
  // left as it is.
  const std::string path = drive.name.empty() || drive.name[0] == '/' ? drive.name : "/dev/" + drive.name;
  uint32_t error = 0;
  device_ = zr::OpenSectorDevice(path, zr::OpenMode::Buffered, error);
  if (!device_) {
    Reset();
    return false;
  }
  ResetReadState();
  deviceDescription = WidenUtf8(path).substr(0, kDescriptionUnits);
  // The sector size and count come from the drive record here, whereas AttachDevice asks the
  // device for its size.
  bytesPerSector = static_cast<uint16_t>(drive.bytesPerSector);
  diskSizeSectors = drive.totalSectors;
  diskSizeBytes = diskSizeSectors * bytesPerSector;
  char text[768];
  std::snprintf(text, sizeof text, "%s,  %s, Serial:%s", drive.name.c_str(), drive.model.c_str(),
                drive.serial.c_str());
  processDescription = text;
  return true;
}

// The old source is gone even when the new one cannot be opened, because Reset comes first.
bool CDiskController::OpenSource(const std::string& path) {
  Reset();
  if (sink) sink->ClearViews();
  uint32_t error = 0;
  auto device = zr::OpenSectorDevice(path, zr::OpenMode::Buffered, error);
  if (!device) return false;
  // Fetched before the call: arguments are evaluated in no fixed order, and one of them moves
  // device away.
  const uint32_t sectorSize = device->LogicalSectorSize();
  AttachDevice(std::move(device), WidenUtf8(path), sectorSize);
  processDescription = path;
  return true;
}

// device must not be null, since its size is asked here. Earlier volumes are not cleared;
// OpenSource calls Reset first for that.
void CDiskController::AttachDevice(std::unique_ptr<zr::SectorDevice> device,
                                   std::u16string description, uint32_t sectorSize) {
  device_ = std::move(device);
  ResetReadState();
  deviceDescription = description.substr(0, kDescriptionUnits);
  bytesPerSector = static_cast<uint16_t>(sectorSize);
  diskSizeBytes = device_->SizeInBytes();
  // A partial last sector is not counted: 1,300 bytes at 512 give 2 sectors, while diskSizeBytes
  // stays 1,300.
  diskSizeSectors = sectorSize ? diskSizeBytes / sectorSize : 0;
}

// The path is taken back from deviceDescription, so this needs a source whose description is its
// path. The old device is replaced only once the new one is open; sizes, volumes and store stay.
bool CDiskController::ReopenSource(zr::OpenMode mode) {
  uint32_t error = 0;
  auto device = zr::OpenSectorDevice(DevicePath(), mode, error);
  if (!device) return false;
  device_ = std::move(device);
  ResetReadState();
  return true;
}

// Lets go of the device alone; the description stays, so ReopenSource can open the same path
// again.
void CDiskController::CloseSource() { device_.reset(); }

std::string CDiskController::DevicePath() const { return NarrowToUtf8(deviceDescription); }

namespace {
// Failing single sectors in a row after which the rest of a bad run is
// skipped in steps instead of tried sector by sector.
constexpr uint32_t kSkipAfter = 8;
// In sectors; ReadAround doubles the step after each failing probe.
constexpr uint64_t kFirstSkip = 8;
}  // namespace

void CDiskController::ResetReadState() {
  failedInRow_ = 0;
  waitsSpent_ = 0;
  givenUp_ = false;
}

uint32_t CDiskController::ReadCounted(void* buffer, uint32_t byteCount, uint64_t sector) {
  const uint32_t result = ReadDevice(buffer, byteCount, sector);
  if (result == 0) {
    failedInRow_ = 0;
    return 0;
  }
  // The count runs on across requests until a read succeeds. givenUp_ makes sure that crossing the
  // limit is logged and charged once.
  if (++failedInRow_ >= giveUpAfterFailedReads && !givenUp_) {
    givenUp_ = true;
    char text[200];
    std::snprintf(text, sizeof text,
                  "Source does not answer: %u reads in a row failed, the last @ sector =%llu (Code =%u); "
                  "no further reads",
                  failedInRow_, static_cast<unsigned long long>(sector), result);
    PostLogLine(sink, text, zr::win32::SystemText(result), kLogError);
    copy_report::ChargeReadError(zr::win32::kNotReady);
  }
  return result;
}

void CDiskController::LogUnreadable(uint64_t sector, uint64_t count, uint32_t error) {
  unreadableSectors.fetch_add(count, std::memory_order_relaxed);
  copy_report::ChargeUnreadable(count, bytesPerSector);
  char text[160];
  std::snprintf(text, sizeof text, "Unreadable sectors @ sector =%llu count =%llu (Code =%u)",
                static_cast<unsigned long long>(sector), static_cast<unsigned long long>(count), error);
  statusRecord.processName = text;
  statusRecord.description = zr::win32::SystemText(error);
  statusRecord.icon = kLogError;
  PostLogLine(sink, text, statusRecord.description, kLogError);
}

// Returns 0 even when sectors were lost, as long as the whole range was worked through; the loss
// shows in the log, the counters and the copy report. Another result means the request ended
// early. Nothing here fills the lost sectors in the buffer, which is why ReadBytes zeroes it
// beforehand.
uint32_t CDiskController::ReadSectors(void* buffer, uint32_t byteCount, uint64_t sector) {
  if (givenUp_) {
    statusRecord.processName = "Drive read error: the source was given up";
    statusRecord.description = zr::win32::SystemText(zr::win32::kNotReady);
    statusRecord.icon = kLogError;
    copy_report::ChargeReadError(zr::win32::kNotReady);
    return zr::win32::kNotReady;
  }
  const uint32_t result = ReadCounted(buffer, byteCount, sector);
  if (result == 0 || byteCount == 0) {
    copy_report::ChargeReadError(result);
    return result;
  }
  const uint32_t ending = ReadAround(static_cast<uint8_t*>(buffer), byteCount, sector, result);
  copy_report::ChargeReadError(ending);
  return ending;
}

// Halves a failing piece until a bad sector stands alone, and doubles the size on good ground.
// With 8 sectors and number 5 bad: 0 to 3 read, 4 to 7 fail, 4 to 5 fail, 4 reads, 5 to 6 fail, 5
// fails alone and is lost, then 6 and 7 read.
uint32_t CDiskController::ReadAround(uint8_t* bytes, uint32_t byteCount, uint64_t first, uint32_t firstError) {
  const uint64_t step = bytesPerSector ? bytesPerSector : 512;
  const uint64_t count = (byteCount + step - 1) / step;
  // Bytes of sectors [at, at + n) of the request (the last may be short).
  auto span = [&](uint64_t at, uint64_t n) {
    // The end is clamped to the request: of 1,300 bytes in 512-byte sectors, sector 2 has 276.
    return static_cast<uint32_t>(std::min<uint64_t>(byteCount, (at + n) * step) - at * step);
  };
  auto read = [&](uint64_t at, uint64_t n) { return ReadCounted(bytes + at * step, span(at, n), first + at); };

  // The unreadable run not yet logged: adjacent sectors make one line.
  uint64_t runStart = 0, runCount = 0;
  auto lose = [&](uint64_t at, uint64_t n) {
    if (runCount != 0 && runStart + runCount == at) {
      runCount += n;
      return;
    }
    if (runCount != 0) LogUnreadable(first + runStart, runCount, zr::win32::kIoDevice);
    runStart = at;
    runCount = n;
  };

  // A request that starts inside a long failing run (the reads before it
  // failed too) goes straight to skipping, with the whole request as the
  // first step: a dead area costs two reads per request.
  const bool inBadRun = failedInRow_ > kSkipAfter;
  uint32_t failingSingles = inBadRun ? kSkipAfter : 0;
  uint64_t skip = inBadRun ? count : kFirstSkip;
  bool retried = false;
  uint64_t size = (count + 1) / 2;  // the whole request failed already
  uint32_t ending = 0;              // an error that is not a sector's
  bool fresh = count == 1;          // a one-sector request has been read once: its result is firstError
  uint64_t at = 0;
  while (at < count && ending == 0) {
    if (Running.load(std::memory_order_relaxed) == 0) {
      ending = zr::win32::kOperationAborted;
      break;
    }
    if (givenUp_) {
      ending = zr::win32::kNotReady;
      break;
    }
    if (failingSingles >= kSkipAfter) {
      // Deep in a bad run: try the last sector of the next step. When it
      // fails too, the whole step is taken as unreadable; when it reads,
      // the run ends inside the step, which is searched as usual.
      const uint64_t n = std::min(skip, count - at);
      const uint32_t probe = fresh ? firstError : read(at + n - 1, 1);
      fresh = false;
      if (probe == zr::win32::kIoDevice) {
        lose(at, n);
        at += n;
        // From 8 the steps grow to 16, 32 and so on, up to 1,048,576 sectors, so a long dead area
        // takes few probes.
        skip = std::min<uint64_t>(skip * 2, uint64_t(1) << 20);
        continue;
      }
      if (probe != 0) {
        ending = probe;
        break;
      }
      failingSingles = 0;
      skip = kFirstSkip;
      // The probe was the whole step, so its data is already in the buffer.
      if (n == 1) {
        ++at;
        continue;
      }
      size = std::max<uint64_t>(1, n / 2);
    }
    const uint64_t n = std::min(size, count - at);
    const uint32_t result = fresh ? firstError : read(at, n);
    fresh = false;
    if (result == 0) {
      at += n;
      failingSingles = 0;
      size = std::min<uint64_t>(size * 2, count);  // good ground: larger steps again
      continue;
    }
    if (result != zr::win32::kIoDevice) {
      // An error that is not a sector's (the position, the device) would
      // only repeat for every smaller piece.
      if (n == 1) ending = result;
      else size = (n + 1) / 2;
      continue;
    }
    if (n > 1) {
      size = (n + 1) / 2;
      continue;
    }
    // One sector fails. A single transient error is worth one short wait
    // per request, as long as the source's budget of waits lasts.
    if (!retried && waitsSpent_ < waitBudget) {
      retried = true;
      ++waitsSpent_;
      sleep(retryWait);
      // Back at the top, the loop turns the stop into kOperationAborted; this sector is not
      // counted as lost.
      if (Running.load(std::memory_order_relaxed) == 0) continue;
      const uint32_t again = read(at, 1);
      if (again == 0) {
        --waitsSpent_;  // it helped: the wait is not spent
        ++at;
        continue;
      }
      if (again != zr::win32::kIoDevice) {
        ending = again;
        break;
      }
    }
    lose(at, 1);
    ++at;
    // Eight of these with no good read in between switch the loop to skipping: after sectors 10 to
    // 17 are lost, sector 25 is probed next, the last of a step of 8.
    ++failingSingles;
  }
  if (runCount != 0) {
    // Logging would replace the status record of an ending error.
    const ProcessLogEntry status = statusRecord;
    LogUnreadable(first + runStart, runCount, zr::win32::kIoDevice);
    if (ending != 0) statusRecord = status;
  }
  return ending;
}

// One read with no retry. A failure is described in statusRecord but not logged, which is left to
// the callers.
uint32_t CDiskController::ReadDevice(void* buffer, uint32_t byteCount, uint64_t sector) {
  if (!device_) {
    statusRecord.processName = "Drive read error: no source is open";
    statusRecord.description = zr::win32::SystemText(zr::win32::kInvalidHandle);
    statusRecord.icon = kLogError;
    return zr::win32::kInvalidHandle;
  }
  const uint32_t step = bytesPerSector ? bytesPerSector : 512;
  uint64_t offset = 0;
  zr::DeviceReadResult result;
  // A position beyond 64 bits is reported as a failed seek; wrapped round, it would read from a
  // wrong place on the source.
  if (zr::MulOverflows(sector, step, offset)) {
    result = {zr::win32::kNegativeSeek, true};
  } else {
    result = device_->ReadAt(buffer, byteCount, offset);
  }
  if (result.error == 0) return 0;
  char text[257];
  if (result.positioningFailed)
    std::snprintf(text, sizeof text, "Set file pointer fail @ sector =%llu (Code =%u)",
                  static_cast<unsigned long long>(sector), result.error);
  else
    std::snprintf(text, sizeof text, "Drive read error @ sector =%llu (Code =%u) size = %u",
                  static_cast<unsigned long long>(sector), result.error, byteCount);
  statusRecord.processName = text;
  statusRecord.description = zr::win32::SystemText(result.error);
  statusRecord.icon = kLogError;
  return result.error;
}

// Looks every 20 ms. A stop ends the wait even while Paused is still set; false tells the caller
// to stop, true to go on.
bool CDiskController::WaitWhilePaused() const {
  while (Paused.load(std::memory_order_relaxed) && Running.load(std::memory_order_relaxed) != 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return Running.load(std::memory_order_relaxed) != 0;
}

// Only a hint: an empty or overflowing range is dropped without an error.
void CDiskController::Prefetch(uint64_t sector, uint64_t byteCount) {
  const uint32_t step = bytesPerSector ? bytesPerSector : 512;
  uint64_t offset = 0;
  if (!device_ || byteCount == 0 || zr::MulOverflows(sector, step, offset)) return;
  device_->Prefetch(offset, byteCount);
}

// False also covers a closed source and an empty range, so it does not prove that data is there.
bool CDiskController::KnownHole(uint64_t byte, uint64_t byteCount) const {
  return device_ && byteCount != 0 && device_->KnownHole(byte, byteCount);
}

// --- volume list ---

void CDiskController::ClearPartitions() {
  for (CPartition* p = head; p;) {
    // Read before the delete frees the node that holds it.
    CPartition* next = p->Next;
    delete p;
    p = next;
  }
  head = tail = current = nullptr;
}

// Takes ownership: the volume is linked in, or deleted when one with the same foundLocation is
// listed already. The caller must not use the pointer afterwards without looking it up in the
// list.
void CDiskController::AddPartition(CPartition* partition) {
  if (!partition) return;
  for (CPartition* p = head; p; p = p->Next) {
    if (p->foundLocation == partition->foundLocation) {
      delete partition;
      return;
    }
  }
  AppendPartition(partition);
}

// Links at the tail without looking for duplicates. partition must not be null or already in the
// list.
void CDiskController::AppendPartition(CPartition* partition) {
  partition->Next = nullptr;
  if (tail)
    tail->Next = partition;
  else
    head = partition;
  tail = partition;
}

size_t CDiskController::PartitionCount() const {
  size_t count = 0;
  for (CPartition* p = head; p; p = p->Next) ++count;
  return count;
}

// Counts from 0 and gives nullptr when index is past the end.
CPartition* CDiskController::PartitionAt(size_t index) const {
  CPartition* p = head;
  while (p && index--) p = p->Next;
  return p;
}
