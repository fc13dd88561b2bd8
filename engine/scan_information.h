// Scan information files: what a volume search or a scan found, saved so it
// can be loaded later without reading the disk again.
//
//   ".hmd" partition information: the drive description and the volume list
//   ".hmt" tree information: the same, then the three node-store files
//
// Layout (all little-endian):
//   u32 257                      format mark
//   u64 total bytes, u32 files, u32 folders (the controller's scan totals)
//   u64 disk size in bytes, u8 index of the current volume
//   u32 L, L bytes description (UTF-16LE, no terminator, at most 510 bytes)
//   u16 bytes per sector, u64 disk size in sectors
//   per volume: the common partition record (engine/partition.h) then the
//               reader's own fields; the last has its more-follow flag 0
//   tree only:  u32 0x01010101, u64 n + n bytes of "NSE.HMT",
//               u32 0x01010101, u64 n + n bytes of "NST.HMT",
//               u32 0x01010101, u64 n + n bytes of "NSN.HMT", u32 0x01010101
//   then, to the end of the file, extension records: u32 tag, u64 n + n
//               bytes, u32 0x01010101. Tag "TIME" (0x454D4954) holds
//               "NSW.HMT", the wide times. Readers of the layout above stop
//               after its last marker and never see them; a tag this
//               program does not know is passed over by its length.
// docs/formats/scan-information.md describes every field.
//
// CDiskController::Save / Load (engine/disk_controller.h) read and write
// everything after the mark; the functions here add the mark, the file, the
// process-log lines and the rules of the save and open dialogs.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

class CDiskController;

namespace scan_info {
inline constexpr uint32_t kFormatMark = 257;
inline constexpr uint32_t kStoreMarker = 0x01010101;
inline constexpr uint32_t kTimesTag = 0x454D4954;  // "TIME"
inline constexpr size_t kMaxExtensions = 64;
inline constexpr uint32_t kMaxDescriptionBytes = 510;
inline constexpr const char* kPartitionExtension = ".hmd";
inline constexpr const char* kTreeExtension = ".hmt";
}  // namespace scan_info

// The chosen file name with ".hmd" / ".hmt" appended unless it already ends
// with it (case-sensitive, as the save dialog does).
std::string ScanInformationPath(const std::string& chosen, bool tree);

// The names the save dialogs propose: "HM Scan Information # Tue, 15-Dec-2026"
// for partition information, "HM Scan Info# 15-Dec-2026.hmt" for trees.
std::string ProposedScanInformationName(bool tree, const std::tm& date);

// Writes partition (tree = false) or tree information to `path` (used as
// given) with the process-log lines of the design. On failure the partly
// written file is removed. True on success.
bool SaveScanInformation(CDiskController& disk, const std::string& path, bool tree);

// Loads a scan information file. `disk` is reset first (views cleared); on
// success a new controller (same sink and store folder) holds the loaded
// volume list, the current volume and, for a tree, the node store, with the
// source reopened from the description unless openSource is false. On
// failure the result is null and `disk` stays reset. Every outcome is
// logged through disk.sink.
std::unique_ptr<CDiskController> LoadScanInformation(CDiskController& disk, const std::string& path,
                                                     bool tree, bool openSource = true);
