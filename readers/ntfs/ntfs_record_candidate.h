// The $MFT and $MFTMirr file records that the thorough search collects, from
// which NTFS volumes whose boot sectors are lost are rebuilt.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zr {

struct NtfsRecordCandidate {
  uint64_t sector = 0;            // where the record starts
  uint64_t creationTime = 0;      // the four equal times of $STANDARD_INFORMATION
  uint64_t firstDataCluster = 0;  // first cluster of the record's unnamed $DATA
  uint32_t clusterSize = 0;       // bytes, from allocated size / clusters of a run-list attribute
  uint32_t recordSize = 0;        // bytes allocated per file record
  uint8_t sectorsPerRecord = 0;   // recordSize / bytes per sector
  uint8_t sectorsPerCluster = 0;  // clusterSize / bytes per sector
  bool paired = false;            // has produced or confirmed a volume
  std::vector<uint8_t> bytes;     // the record as read, to compare copies
};

enum class NtfsSystemRecord { None, Mft, MftMirr };

// The first-bytes gate: "FILE" and an update-sequence offset of 0x2A or 0x30.
inline bool LooksLikeFileRecord(const uint8_t* p) {
  return p[0] == 'F' && p[1] == 'I' && p[2] == 'L' && p[3] == 'E' && p[5] == 0 && (p[4] == 0x2A || p[4] == 0x30);
}

// The record size declared by a record that passed LooksLikeFileRecord, when
// it is usable: below 8,192, a whole number of sectors, and 1 or an even
// number of them. 0 otherwise.
uint32_t CandidateRecordSize(std::span<const uint8_t> sector, uint32_t bytesPerSector);

// Tests a whole record (recordSize bytes at `record`) as the $MFT's or the
// $MFTMirr's own record written at format time and fills `out` (all but
// sector and bytes). The record is parsed from a fixed-up copy; the input is
// not changed.
NtfsSystemRecord ParseSystemRecord(std::span<const uint8_t> record, uint32_t bytesPerSector,
                                   NtfsRecordCandidate& out);

// Applies the update-sequence fixups of a record in place; false when a
// sector's last two bytes do not carry the sequence number.
bool ApplyRecordFixups(std::span<uint8_t> record, uint32_t bytesPerSector);

}  // namespace zr
