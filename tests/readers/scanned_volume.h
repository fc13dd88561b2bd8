// A volume image scanned into a node store in a private folder, with its
// listing collected by path: what every reader's tests start from.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/content_output.h"
#include "engine/copy_report.h"
#include "engine/disk_controller.h"
#include "engine/message_sink.h"
#include "engine/node_store.h"
#include "engine/partition.h"
#include "engine/rename_rules.h"
#include "platform/sector_device.h"

namespace zr::test {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  Bytes bytes(in ? static_cast<size_t>(in.tellg()) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

struct ListedEntry {
  uint64_t index = 0;
  uint64_t id = 0;
  bool folder = false;
  bool live = false;
  uint64_t size = 0;
  uint32_t modificationTime = 0;
  uint16_t flags = 0;
};

enum class ScanKind { Normal, Deep, Turbo };
// Whether the volume is mounted before the scan: not at all (the scan does
// what it needs), mounted with the result kept, or required to mount (no
// scan otherwise).
enum class MountFirst { No, Yes, Required };

class ScannedVolume {
 public:
  // Probes sector 0 of the device as one volume of one of `kinds` and scans
  // it; `volume` stays null when the probe finds no such volume.
  // `sink`, when given, receives the log lines of the probe and the scan.
  ScannedVolume(std::unique_ptr<SectorDevice> device, uint32_t sectorSize, std::initializer_list<uint32_t> kinds,
                ScanKind scan = ScanKind::Normal, MountFirst mount = MountFirst::No, MessageSink* sink = nullptr) {
    std::string pattern = ::testing::TempDir() + "/reader-store-XXXXXX";
    if (!mkdtemp(pattern.data())) return;
    folder_ = pattern;
    disk.sink = sink;
    disk.AttachDevice(std::move(device), u"memory", sectorSize);
    disk.Running = 1;
    disk.sink = sink;  // the scan's log lines, when a test reads them
    Bytes sector(sectorSize);
    disk.ReadSectors(sector.data(), sectorSize, 0);
    disk.AddPartition(disk.ProbeVolume(sector, 0));
    disk.current = disk.head;
    if (!disk.current) return;
    bool wanted = false;
    for (uint32_t kind : kinds) wanted |= disk.current->VolumeKind == kind;
    if (!wanted) return;
    volume = disk.current;
    disk.storeFolder = folder_;
    if (mount != MountFirst::No) {
      mounted = volume->Mount();
      if (mount == MountFirst::Required && !mounted) return;
    }
    scanResult = scan == ScanKind::Turbo  ? disk.TurboScanCurrentPartition()
                 : scan == ScanKind::Deep ? disk.DeepScanCurrentPartition()
                                          : disk.ScanCurrentPartition();
    Collect();
  }
  // Scans the volume `make` lays over the source (a raw volume, which no
  // probe finds).
  template <class Make>
  ScannedVolume(std::unique_ptr<SectorDevice> device, uint32_t sectorSize, Make make) {
    std::string pattern = ::testing::TempDir() + "/reader-store-XXXXXX";
    if (!mkdtemp(pattern.data())) return;
    folder_ = pattern;
    disk.AttachDevice(std::move(device), u"memory", sectorSize);
    disk.Running = 1;
    volume = make(disk);
    disk.AppendPartition(volume);
    disk.current = volume;
    disk.storeFolder = folder_;
    scanResult = disk.ScanCurrentPartition();
    Collect();
  }
  ScannedVolume(Bytes image, uint32_t sectorSize, std::initializer_list<uint32_t> kinds,
                ScanKind scan = ScanKind::Normal, MountFirst mount = MountFirst::No, MessageSink* sink = nullptr)
      : ScannedVolume(std::make_unique<MemoryDevice>(std::move(image), sectorSize), sectorSize, kinds, scan, mount,
                      sink) {}
  ~ScannedVolume() {
    if (disk.store) disk.store->CloseStore();
    for (const char* name : {node_store::kEntriesFile, node_store::kNamesFile, node_store::kChildrenFile,
                             node_store::kTimesFile})
      unlink((folder_ + "/" + name).c_str());
    rmdir(folder_.c_str());
  }
  ScannedVolume(const ScannedVolume&) = delete;
  ScannedVolume& operator=(const ScannedVolume&) = delete;

  std::unique_ptr<CFileNode> Node(const std::string& path) {
    auto found = entries.find(path);
    if (found == entries.end()) {
      ADD_FAILURE() << "not listed: " << path;
      return nullptr;
    }
    return disk.store->GetfileInfo(found->second.index);
  }
  // File data through WriteContent; `ok` receives its result.
  Bytes Content(const std::string& path, int* ok = nullptr) {
    auto found = entries.find(path);
    if (found == entries.end()) {
      ADD_FAILURE() << "not listed: " << path;
      return {};
    }
    return ContentOf(found->second.index, ok);
  }
  Bytes ContentOf(uint64_t index, int* ok = nullptr) {
    std::unique_ptr<CFileNode> node = disk.store->GetfileInfo(index);
    if (!node) return {};
    MemoryOutput out;
    CopyReport report;
    const int result = node->Copy(out, report);
    if (ok) *ok = result;
    return out.bytes;
  }
  uint64_t Id(const std::string& path) const {
    auto found = entries.find(path);
    return found == entries.end() ? 0 : found->second.id;
  }

  CDiskController disk;
  CPartition* volume = nullptr;
  int mounted = -1;
  int scanResult = -1;
  std::map<std::string, ListedEntry> entries;  // "Root/..." -> entry

 private:
  // The tree below the top level, by path; a damaged store cannot make it
  // endless (entries and path lengths are capped).
  void Collect() {
    if (!disk.store) return;
    std::vector<std::pair<uint64_t, std::string>> pending;
    std::vector<uint64_t> top;
    disk.store->ReadChildIndices(0, top);
    for (uint64_t index : top) pending.push_back({index, ""});
    std::vector<uint64_t> children;
    while (!pending.empty()) {
      auto [index, prefix] = pending.back();
      pending.pop_back();
      std::unique_ptr<CFileNode> node = disk.store->GetfileInfo(index);
      if (!node || entries.size() > 1000000 || prefix.size() > 4096) continue;
      const std::string path = prefix + NameForLinux(node->name);
      if (!prefix.empty())
        entries[path] = {index,      node->id,   node->IsFolder(), (node->flags & NodeFlags::kLive) != 0,
                         node->size, node->modificationTime, node->flags};
      if (!node->IsFolder()) continue;
      children.clear();
      disk.store->ReadChildIndices(node->firstChildBlock, children);
      for (uint64_t child : children) pending.push_back({child, path + "/"});
    }
  }
  std::string folder_;
};

}  // namespace zr::test
