/*
 * Recognises the file records that describe $MFT and $MFTMirr themselves and draws from them the
 * geometry of a volume. CandidateRecordSize needs just the header in one sector, so a caller can
 * learn how many bytes to read before handing the whole record to ParseSystemRecord. That function
 * tests the header on a stack copy, undoes the fixups there, then walks the attributes once to
 * gather the times, the name and the run lists. The results are combined after the walk, and no
 * state is kept between calls.
 */
#include "readers/ntfs/ntfs_record_candidate.h"

#include <array>
#include <cstring>

#include "engine/byte_order.h"

namespace zr {

namespace {

// An exclusive limit: 8192 itself is refused. It also sizes the stack copy in ParseSystemRecord,
// so the size test there has to precede the memcpy.
constexpr uint32_t kMaxRecordBytes = 8192;

// File record header.
constexpr size_t kUpdateSequenceOffset = 0x04;
constexpr size_t kUpdateSequenceCount = 0x06;
constexpr size_t kFirstAttributeOffset = 0x14;
constexpr size_t kBytesInUse = 0x18;
constexpr size_t kBytesAllocated = 0x1C;

// Attribute header.
constexpr uint32_t kEndMarker = 0xFFFFFFFF;
constexpr uint32_t kStandardInformation = 0x10;
constexpr uint32_t kFileName = 0x30;
constexpr uint32_t kData = 0x80;
constexpr uint32_t kBitmap = 0xB0;

bool IsPowerOfTwo(uint64_t v) { return v && (v & (v - 1)) == 0; }

// A resident attribute's value, or an empty span when it does not fit.
std::span<const uint8_t> ResidentValue(std::span<const uint8_t> attribute) {
  // A resident header takes 0x18 bytes, which covers both reads below; byte 8 is the non-resident
  // flag.
  if (attribute.size() < 0x18 || attribute[8] != 0) return {};
  const uint32_t length = le32(attribute, 0x10);
  const uint16_t offset = le16(attribute, 0x14);
  // Testing the offset first keeps the subtraction from going below zero, and avoids a sum that
  // could wrap for a huge length.
  if (offset > attribute.size() || length > attribute.size() - offset) return {};
  return attribute.subspan(offset, length);
}

struct RunInfo {
  bool valid = false;
  uint64_t firstCluster = 0;
  uint32_t clusterSize = 0;
};

// First cluster of a non-resident attribute's run list, and the cluster size
// its allocated size implies (allocated bytes / clusters mapped).
RunInfo NonResidentRuns(std::span<const uint8_t> attribute) {
  RunInfo info;
  if (attribute.size() < 0x40 || attribute[8] != 1) return info;
  const uint64_t firstVcn = le64(attribute, 0x10);
  const uint64_t lastVcn = le64(attribute, 0x18);
  const uint16_t runOffset = le16(attribute, 0x20);
  const uint64_t allocated = le64(attribute, 0x28);
  // Only a piece that starts at VCN 0 holds the attribute's first cluster. A last VCN of
  // UINT64_MAX would make the cluster count below wrap to 0 and divide by it.
  if (firstVcn != 0 || lastVcn < firstVcn || lastVcn == UINT64_MAX) return info;
  if (runOffset >= attribute.size()) return info;
  const uint8_t header = attribute[runOffset];
  // The low nibble counts the length bytes and the high nibble the offset bytes: 0x31 means one
  // and three. No offset bytes would mean a sparse run, which has no cluster to report.
  const unsigned lengthBytes = header & 0x0F, offsetBytes = header >> 4;
  if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes == 0 || offsetBytes > 8) return info;
  if (runOffset + 1u + lengthBytes + offsetBytes > attribute.size()) return info;
  // The run's length is skipped, since the VCN range already gives the cluster count. Offset bytes
  // 00 00 0C, lowest first, give cluster 0x0C0000 = 786432.
  const uint8_t* p = attribute.data() + runOffset + 1 + lengthBytes;
  uint64_t cluster = 0;
  for (unsigned i = 0; i < offsetBytes; ++i) cluster |= static_cast<uint64_t>(p[i]) << (8 * i);
  // The first run's offset is absolute, but is stored signed like the rest.
  if (offsetBytes < 8 && (p[offsetBytes - 1] & 0x80)) return info;
  if (cluster == 0) return info;
  const uint64_t clusters = lastVcn - firstVcn + 1;
  if (allocated % clusters != 0) return info;
  const uint64_t size = allocated / clusters;
  info.firstCluster = cluster;
  // The location counts as valid even if the size below is rejected; clusterSize then stays 0 and
  // the caller can take it from another attribute. For example, 262144 bytes allocated over VCNs 0
  // to 63 give 4096.
  info.valid = true;
  // NTFS clusters are 512 bytes to 2 MiB, powers of two.
  if (size >= 512 && size <= (2u << 20) && IsPowerOfTwo(size)) info.clusterSize = static_cast<uint32_t>(size);
  return info;
}

bool NameEquals(std::span<const uint8_t> fileName, const char* expected) {
  if (fileName.size() < 0x42) return false;
  const size_t length = fileName[0x40];
  // The length byte counts UTF-16 units, so "$MFT" needs 0x42 + 8 bytes. Requiring equal lengths
  // keeps "$MFT" from matching the start of "$MFTMirr".
  if (length != std::strlen(expected) || 0x42 + 2 * length > fileName.size()) return false;
  for (size_t i = 0; i < length; ++i)
    if (le16(fileName, 0x42 + 2 * i) != static_cast<uint8_t>(expected[i])) return false;
  return true;
}

}  // namespace

uint32_t CandidateRecordSize(std::span<const uint8_t> sector, uint32_t bytesPerSector) {
  if (sector.size() < 0x20 || bytesPerSector == 0) return 0;
  const uint32_t size = le32(sector, kBytesAllocated);
  if (size == 0 || size >= kMaxRecordBytes || size % bytesPerSector != 0) return 0;
  const uint32_t sectors = size / bytesPerSector;
  // The condition groups as (1 or even) ? size : 0. With 512-byte sectors, 1024 gives 2 and
  // passes, while 1536 gives 3 and yields 0.
  return sectors == 1 || sectors % 2 == 0 ? size : 0;
}

bool ApplyRecordFixups(std::span<uint8_t> record, uint32_t bytesPerSector) {
  if (record.size() < 0x30) return false;
  const uint16_t offset = le16(record, kUpdateSequenceOffset);
  const uint16_t count = le16(record, kUpdateSequenceCount);
  // The count includes the sequence number itself, so count - 1 sectors are covered; a count of 1
  // would divide by zero below.
  if (count < 2) return false;
  // The stride is 512 bytes on every NTFS written so far; accept the sector
  // size as well.
  const size_t stride = record.size() / (count - 1u);
  // The product exposes a division with a remainder: 1024 bytes with a count of 4 give a stride of
  // 341, and 3 * 341 is 1023.
  if (stride * (count - 1u) != record.size() || (stride != 512 && stride != bytesPerSector)) return false;
  if (offset + 2u * count > record.size()) return false;
  const uint16_t sequence = le16(record, offset);
  for (size_t i = 1; i < count; ++i) {
    uint8_t* tail = record.data() + i * stride - 2;
    // Tails are restored as the loop goes, so a mismatch in a later sector leaves the earlier ones
    // already changed. For 1024 bytes with a count of 3, the tails are at 510 and 1022.
    if (le16(tail) != sequence) return false;
    std::memcpy(tail, record.data() + offset + 2 * i, 2);
  }
  return true;
}

NtfsSystemRecord ParseSystemRecord(std::span<const uint8_t> raw, uint32_t bytesPerSector, NtfsRecordCandidate& out) {
  const size_t recordSize = raw.size();
  if (recordSize < 0x30 || recordSize >= kMaxRecordBytes || !LooksLikeFileRecord(raw.data())) return NtfsSystemRecord::None;
  std::array<uint8_t, kMaxRecordBytes> copy;
  std::memcpy(copy.data(), raw.data(), recordSize);
  std::span<uint8_t> record(copy.data(), recordSize);

  const uint16_t firstAttribute = le16(record, kFirstAttributeOffset);
  const uint32_t inUse = le32(record, kBytesInUse);
  const uint32_t allocated = le32(record, kBytesAllocated);
  if (firstAttribute % 8 != 0 || firstAttribute >= inUse) return NtfsSystemRecord::None;
  // Together with the copy's size, this keeps every offset below inUse inside the record, which
  // the attribute walk relies on.
  if (allocated < inUse || allocated != recordSize || inUse % 8 != 0 || allocated % 8 != 0) return NtfsSystemRecord::None;
  if (firstAttribute + 4u > inUse) return NtfsSystemRecord::None;
  const uint32_t firstType = le32(record, firstAttribute);
  if (firstType < 0x10 || firstType > 0x100 || firstType % 0x10 != 0) return NtfsSystemRecord::None;
  // The walk needs the restored bytes: until now the last two bytes of each stride hold the
  // sequence number in place of attribute data.
  if (!ApplyRecordFixups(record, bytesPerSector)) return NtfsSystemRecord::None;

  NtfsSystemRecord kind = NtfsSystemRecord::None;
  bool timesEqual = false;
  RunInfo data, bitmap;
  size_t position = firstAttribute;
  // Each attribute is at least 16 bytes, which bounds the walk.
  while (position + 8 <= inUse) {
    const uint32_t type = le32(record, position);
    if (type == kEndMarker) break;
    const uint32_t length = le32(record, position + 4);
    // The loop condition keeps position below inUse, so the subtraction cannot wrap. A bad length
    // rejects the whole record, whatever was found before it.
    if (length < 16 || length % 8 != 0 || length > inUse - position) return NtfsSystemRecord::None;
    const auto attribute = std::span<const uint8_t>(record).subspan(position, length);
    if (type == kStandardInformation) {
      const auto value = ResidentValue(attribute);
      if (value.size() < 32) return NtfsSystemRecord::None;
      // Records written by the formatter carry one time in all four fields.
      const uint64_t created = le64(value, 0);
      timesEqual = created == le64(value, 8) && created == le64(value, 16) && created == le64(value, 24);
      if (!timesEqual) return NtfsSystemRecord::None;
      // This is stored before the record is accepted, so `out` may be partly filled when the
      // result is None.
      out.creationTime = created;
    } else if (type == kFileName && kind == NtfsSystemRecord::None) {
      const auto value = ResidentValue(attribute);
      if (NameEquals(value, "$MFT"))
        kind = NtfsSystemRecord::Mft;
      else if (NameEquals(value, "$MFTMirr"))
        kind = NtfsSystemRecord::MftMirr;
    } else if (type == kData && attribute[9] == 0 && !data.valid) {
      // Byte 9 is the name length, so named streams are passed over. A failed parse leaves data
      // invalid and lets a later unnamed attribute supply the location.
      data = NonResidentRuns(attribute);
    } else if (type == kBitmap && attribute[9] == 0 && !bitmap.valid) {
      bitmap = NonResidentRuns(attribute);
    }
    position += length;
  }
  if (kind == NtfsSystemRecord::None || !timesEqual || !data.valid) return NtfsSystemRecord::None;
  // The bitmap serves only as a second source for the cluster size; the location must come from
  // the data attribute.
  const uint32_t clusterSize = data.clusterSize ? data.clusterSize : bitmap.clusterSize;
  if (clusterSize == 0 || bytesPerSector == 0 || clusterSize % bytesPerSector != 0) return NtfsSystemRecord::None;
  const uint32_t sectorsPerCluster = clusterSize / bytesPerSector;
  const uint32_t sectorsPerRecord = static_cast<uint32_t>(recordSize) / bytesPerSector;
  // The limit of 128 lets both counts fit their uint8_t fields. A record smaller than a sector,
  // such as 1024 bytes on 4096-byte sectors, gives 0 and is refused.
  if (sectorsPerCluster > 128 || sectorsPerRecord == 0 || sectorsPerRecord > 128) return NtfsSystemRecord::None;
  out.firstDataCluster = data.firstCluster;
  out.clusterSize = clusterSize;
  out.recordSize = static_cast<uint32_t>(recordSize);
  out.sectorsPerRecord = static_cast<uint8_t>(sectorsPerRecord);
  out.sectorsPerCluster = static_cast<uint8_t>(sectorsPerCluster);
  return kind;
}

}  // namespace zr
