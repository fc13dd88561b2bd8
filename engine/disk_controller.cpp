#include "engine/disk_controller.h"

#include <utility>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <thread>

#include "engine/byte_order.h"
#include "engine/message_sink.h"
#include "engine/node_store.h"
#include "engine/partition.h"
#include "platform/win32_error.h"

namespace {
constexpr size_t kDescriptionUnits = 255;  // 256 with the terminator
}

std::u16string WidenUtf8(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    uint32_t c = static_cast<uint8_t>(text[i]);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
      out.push_back(static_cast<char16_t>(c));  // not UTF-8: widen the byte
      ++i;
      continue;
    }
    uint32_t code = length == 1 ? c : c & (0x7F >> length);
    bool valid = true;
    for (size_t k = 1; k < length; ++k) {
      uint8_t next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      code = code << 6 | (next & 0x3F);
    }
    if (!valid) {
      out.push_back(static_cast<char16_t>(c));
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += length;
  }
  return out;
}

std::string NarrowToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t code = text[i];
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | code >> 6));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | code >> 12));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | code >> 18));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return out;
}

CDiskController::CDiskController()
    : sleep([](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }) {}

CDiskController::~CDiskController() { Reset(); }

int CDiskController::Reset() {
  device_.reset();
  ClearPartitions();
  // The node store of the volume goes with the volume list.
  ClearDirectoryIndex();
  if (store) store->CloseStore();
  deviceDescription.clear();
  bytesPerSector = 0;
  diskSizeSectors = 0;
  diskSizeBytes = 0;
  currentIndex = 0;
  return 1;
}

void CDiskController::TakeOver(CDiskController& other) {
  if (&other == this) return;
  Reset();
  store.reset();
  device_ = std::move(other.device_);
  deviceDescription = std::move(other.deviceDescription);
  bytesPerSector = other.bytesPerSector;
  diskSizeSectors = other.diskSizeSectors;
  diskSizeBytes = other.diskSizeBytes;
  processDescription = std::move(other.processDescription);
  head = std::exchange(other.head, nullptr);
  tail = std::exchange(other.tail, nullptr);
  current = std::exchange(other.current, nullptr);
  currentIndex = std::exchange(other.currentIndex, uint8_t{0});
  for (CPartition* p = head; p; p = p->Next) p->owner = this;
  store = std::move(other.store);
  if (store) store->owner = this;
  totalBytes = other.totalBytes;
  totalFiles = other.totalFiles;
  totalFolders = other.totalFolders;
  HasTree = other.HasTree;
}

bool CDiskController::OpenDrive(const DriveRecord& drive) {
  Reset();
  if (sink) sink->ClearViews();
  const std::string path = drive.name.empty() || drive.name[0] == '/' ? drive.name : "/dev/" + drive.name;
  uint32_t error = 0;
  device_ = zr::OpenSectorDevice(path, zr::OpenMode::Buffered, error);
  if (!device_) {
    Reset();
    return false;
  }
  deviceDescription = WidenUtf8(path).substr(0, kDescriptionUnits);
  bytesPerSector = static_cast<uint16_t>(drive.bytesPerSector);
  diskSizeSectors = drive.totalSectors;
  diskSizeBytes = diskSizeSectors * bytesPerSector;
  char text[768];
  std::snprintf(text, sizeof text, "%s,  %s, Serial:%s", drive.name.c_str(), drive.model.c_str(),
                drive.serial.c_str());
  processDescription = text;
  return true;
}

bool CDiskController::OpenSource(const std::string& path) {
  Reset();
  if (sink) sink->ClearViews();
  uint32_t error = 0;
  auto device = zr::OpenSectorDevice(path, zr::OpenMode::Buffered, error);
  if (!device) return false;
  const uint32_t sectorSize = device->LogicalSectorSize();
  AttachDevice(std::move(device), WidenUtf8(path), sectorSize);
  processDescription = path;
  return true;
}

void CDiskController::AttachDevice(std::unique_ptr<zr::SectorDevice> device,
                                   std::u16string description, uint32_t sectorSize) {
  device_ = std::move(device);
  deviceDescription = description.substr(0, kDescriptionUnits);
  bytesPerSector = static_cast<uint16_t>(sectorSize);
  diskSizeBytes = device_->SizeInBytes();
  diskSizeSectors = sectorSize ? diskSizeBytes / sectorSize : 0;
}

bool CDiskController::ReopenSource(zr::OpenMode mode) {
  uint32_t error = 0;
  auto device = zr::OpenSectorDevice(DevicePath(), mode, error);
  if (!device) return false;
  device_ = std::move(device);
  return true;
}

void CDiskController::CloseSource() { device_.reset(); }

std::string CDiskController::DevicePath() const { return NarrowToUtf8(deviceDescription); }

uint32_t CDiskController::ReadSectors(void* buffer, uint32_t byteCount, uint64_t sector) {
  uint32_t result = ReadDevice(buffer, byteCount, sector);
  if (result == 0) return 0;
  // Read the request again sector by sector: a damaged area costs only the
  // sectors that are really unreadable, which stay as the caller zeroed them.
  auto* bytes = static_cast<uint8_t*>(buffer);
  const uint32_t step = bytesPerSector ? bytesPerSector : 512;
  for (uint32_t offset = 0; offset < byteCount; offset += step, ++sector) {
    if (Running.load(std::memory_order_relaxed) == 0) return 0;
    result = ReadDevice(bytes + offset, std::min(step, byteCount - offset), sector);
    if (result == 0) continue;
    if (result == zr::win32::kIoDevice) {
      sleep(std::chrono::milliseconds(1000));
      continue;
    }
    return result;
  }
  return result;
}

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

void CDiskController::Prefetch(uint64_t sector, uint64_t byteCount) {
  const uint32_t step = bytesPerSector ? bytesPerSector : 512;
  uint64_t offset = 0;
  if (!device_ || byteCount == 0 || zr::MulOverflows(sector, step, offset)) return;
  device_->Prefetch(offset, byteCount);
}

// --- volume list ---

void CDiskController::ClearPartitions() {
  for (CPartition* p = head; p;) {
    CPartition* next = p->Next;
    delete p;
    p = next;
  }
  head = tail = current = nullptr;
}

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

CPartition* CDiskController::PartitionAt(size_t index) const {
  CPartition* p = head;
  while (p && index--) p = p->Next;
  return p;
}
