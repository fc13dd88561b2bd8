// Scanning a whole-image XFS volume into a node store, for tests that need a
// real tree (saving, scan information).
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/disk_controller.h"
#include "engine/partition.h"
#include "platform/sector_device.h"

namespace zr::test {

// A fresh folder under /tmp (the caller removes it).
inline std::filesystem::path MakeTempFolder(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

// Opens `image` (or takes `device` with a description that names no file),
// probes sector 0 as the one volume, mounts it and scans it into a store in
// storeFolder. Use with ASSERT_NO_FATAL_FAILURE.
inline void ScanWholeImage(CDiskController& disk, const std::string& image, const std::string& storeFolder,
                           std::unique_ptr<SectorDevice> device = nullptr) {
  std::u16string description = WidenUtf8(image);
  if (!device) {
    uint32_t error = 0;
    device = OpenSectorDevice(image, OpenMode::Buffered, error);
    ASSERT_TRUE(device) << image;
  } else {
    description = u"fault-injected";
  }
  disk.AttachDevice(std::move(device), description, 512);
  disk.sleep = [](std::chrono::milliseconds) {};
  std::vector<uint8_t> sector(512);
  disk.Running = 1;
  ASSERT_EQ(disk.ReadSectors(sector.data(), 512, 0), 0u);
  disk.AddPartition(disk.ProbeVolume(sector, 0));
  ASSERT_TRUE(disk.head);
  disk.current = disk.head;
  disk.currentIndex = 0;
  ASSERT_EQ(disk.current->Mount(), 1);
  disk.storeFolder = storeFolder;
  ASSERT_EQ(disk.ScanCurrentPartition(), 1);
  disk.Running = 0;
}

}  // namespace zr::test
