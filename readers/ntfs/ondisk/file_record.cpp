/*
 * Turns raw NTFS structures into checked values in stages. PrepareFileRecord comes first, because
 * ParseAttributes relies on the header it fills and on the restored sector tails. The resulting
 * attributes carry spans for the later steps: a run list goes to DecodeNtfsRunList, and a value to
 * the file name or attribute list parser. The parsers that fill a vector append to it without
 * clearing it, so a caller can gather several pieces in one.
 */
#include "readers/ntfs/ondisk/file_record.h"

#include <algorithm>
#include <cstring>

#include "engine/byte_order.h"

namespace zr {

bool CheckFileRecordHeader(std::span<const uint8_t> r, NtfsRecordHeader& h) {
  if (r.size() < 0x38 || std::memcmp(r.data(), "FILE", 4) != 0) return false;
  // The fields are stored before they are tested, so the header holds unchecked values when the
  // result is false.
  h.updateSequenceOffset = le16(r, 0x04);
  h.updateSequenceCount = le16(r, 0x06);
  h.firstAttribute = le16(r, 0x14);
  h.flags = le16(r, 0x16);
  h.bytesInUse = le32(r, 0x18);
  h.bytesAllocated = le32(r, 0x1C);
  h.baseReference = le64(r, 0x20);
  // An update sequence at 0x2A would itself cover 0x2C, so the record's own number can exist only
  // in the layout that starts at 0x30.
  h.hasOwnNumber = h.updateSequenceOffset == 0x30;
  h.ownNumber = h.hasOwnNumber ? le32(r, 0x2C) : 0;
  h.sequenceNumber = le16(r, 0x10);
  if (h.updateSequenceOffset != 0x2A && h.updateSequenceOffset != 0x30) return false;
  if (h.firstAttribute % 8 != 0 || h.bytesInUse % 8 != 0 || h.bytesAllocated != r.size()) return false;
  if (h.bytesInUse > h.bytesAllocated || h.firstAttribute + 4u > h.bytesInUse) return false;
  // The update sequence must end before the attributes: three words at 0x30 end at 0x36, which
  // fits below a first attribute at 0x38.
  if (h.updateSequenceOffset + 2u * h.updateSequenceCount > h.firstAttribute) return false;
  const uint32_t firstType = le32(r, h.firstAttribute);
  // The end marker is accepted here, so a record without attributes passes.
  return firstType == kNtfsEndMarker || (firstType >= 0x10 && firstType <= 0x100 && firstType % 0x10 == 0);
}

bool ApplyNtfsFixups(std::span<uint8_t> r, uint16_t offset, uint16_t count, uint32_t sectorSize) {
  if (count < 2 || offset + 2u * count > r.size()) return false;
  const size_t stride = r.size() / (count - 1u);
  if (stride * (count - 1u) != r.size() || (stride != 512 && stride != sectorSize)) return false;
  const uint16_t sequence = le16(r, offset);
  // All tails are compared before any is written, so a block that fails is left unchanged.
  for (size_t i = 1; i < count; ++i)
    if (le16(r.data() + i * stride - 2) != sequence) return false;
  for (size_t i = 1; i < count; ++i) std::memcpy(r.data() + i * stride - 2, r.data() + offset + 2 * i, 2);
  return true;
}

bool PrepareFileRecord(std::span<uint8_t> r, uint32_t sectorSize, NtfsRecordHeader& h) {
  // The order matters: the offset and count are used only after the header checks have passed.
  return CheckFileRecordHeader(r, h) && ApplyNtfsFixups(r, h.updateSequenceOffset, h.updateSequenceCount, sectorSize);
}

bool ParseAttributes(std::span<const uint8_t> r, const NtfsRecordHeader& h, std::vector<NtfsAttribute>& out) {
  size_t at = h.firstAttribute;
  const size_t end = std::min<size_t>(h.bytesInUse, r.size());
  while (at + 8 <= end) {
    const uint32_t type = le32(r, at);
    if (type == kNtfsEndMarker) return true;
    const uint32_t length = le32(r, at + 4);
    // Each attribute takes at least 16 bytes, which bounds the walk.
    if (length < 16 || length % 8 != 0 || length > end - at) return false;
    const auto a = r.subspan(at, length);
    NtfsAttribute attribute;
    attribute.type = type;
    attribute.nonResident = a[8] != 0;
    attribute.flags = le16(a, 0x0C);
    attribute.id = le16(a, 0x0E);
    const uint8_t nameLength = a[9];
    const uint16_t nameOffset = le16(a, 0x0A);
    if (nameLength) {
      // The name length counts UTF-16 units, hence two bytes for each.
      if (nameOffset + 2u * nameLength > length) return false;
      attribute.name.resize(nameLength);
      for (size_t i = 0; i < nameLength; ++i) attribute.name[i] = static_cast<char16_t>(le16(a, nameOffset + 2 * i));
    }
    if (!attribute.nonResident) {
      // The 16-byte minimum covers just the common header; each form needs its own, 0x18 bytes
      // when resident and 0x40 when not.
      if (length < 0x18) return false;
      const uint32_t valueLength = le32(a, 0x10);
      const uint16_t valueOffset = le16(a, 0x14);
      if (valueOffset > length || valueLength > length - valueOffset) return false;
      attribute.value = a.subspan(valueOffset, valueLength);
    } else {
      if (length < 0x40) return false;
      attribute.firstVcn = le64(a, 0x10);
      attribute.lastVcn = le64(a, 0x18);
      const uint16_t runOffset = le16(a, 0x20);
      attribute.compressionUnit = le16(a, 0x22);
      attribute.allocatedSize = le64(a, 0x28);
      attribute.realSize = le64(a, 0x30);
      attribute.initializedSize = le64(a, 0x38);
      if (runOffset < 0x40 || runOffset > length) return false;
      // The span runs to the end of the attribute and may include padding; the decoder stops at
      // the 0 header byte.
      attribute.runList = a.subspan(runOffset);
    }
    out.push_back(std::move(attribute));
    at += length;
  }
  // A record whose walk runs into its end without the marker is damaged,
  // but what it held is still read.
  return false;
}

bool DecodeNtfsRunList(std::span<const uint8_t> p, uint64_t vcn, uint64_t clusterCount, std::vector<NtfsRun>& out,
                       size_t maxRuns) {
  size_t at = 0;
  // Each offset is relative to the previous data run, and sparse runs leave this value alone.
  // Bytes 21 18 34 56 give 24 clusters at 0x5634 = 22068; a following 11 08 F0 gives 8 clusters at
  // 22068 - 16 = 22052.
  int64_t lcn = 0;
  while (at < p.size()) {
    const uint8_t header = p[at];
    if (header == 0) return true;
    const unsigned lengthBytes = header & 0x0F, offsetBytes = header >> 4;
    if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes > 8) return false;
    if (1u + lengthBytes + offsetBytes > p.size() - at) return false;
    // This is tested after the end marker, so a list of exactly maxRuns runs still succeeds.
    if (out.size() >= maxRuns) return false;
    uint64_t length = 0;
    for (unsigned i = 0; i < lengthBytes; ++i) length |= uint64_t(p[at + 1 + i]) << (8 * i);
    // A sparse run may be longer than the volume (a sparse file larger
    // than its volume); a data run may not.
    if (length == 0 || length > (uint64_t(1) << 48)) return false;
    NtfsRun run;
    run.vcn = vcn;
    run.length = length;
    if (offsetBytes == 0) {
      run.sparse = true;
    } else {
      uint64_t raw = 0;
      // Eight offset bytes already fill the value and skip the sign extension, where a shift by 64
      // would be undefined.
      for (unsigned i = 0; i < offsetBytes; ++i) raw |= uint64_t(p[at + 1 + lengthBytes + i]) << (8 * i);
      // Sign-extended from its top byte.
      if (offsetBytes < 8 && (raw >> (8 * offsetBytes - 1)) & 1) raw |= ~uint64_t(0) << (8 * offsetBytes);
      const int64_t delta = static_cast<int64_t>(raw);
      int64_t next = 0;
      if (__builtin_add_overflow(lcn, delta, &next) || next < 0) return false;
      lcn = next;
      const uint64_t first = static_cast<uint64_t>(lcn);
      // Comparing with the clusters left after `first` avoids a sum that could wrap.
      if (first >= clusterCount || length > clusterCount - first) return false;
      run.lcn = first;
    }
    if (vcn > UINT64_MAX - length) return false;
    vcn += length;
    out.push_back(run);
    at += 1 + lengthBytes + offsetBytes;
  }
  // Reaching the end of the span without a 0 header byte counts as damage, so an empty span also
  // gives false.
  return false;
}

bool ParseNtfsFileName(std::span<const uint8_t> v, NtfsFileName& out) {
  if (v.size() < 0x42) return false;
  out.parentReference = le64(v, 0);
  out.creationTime = le64(v, 0x08);
  out.modificationTime = le64(v, 0x10);
  out.attributes = le32(v, 0x38);
  const size_t length = v[0x40];
  out.nameSpace = v[0x41];
  if (0x42 + 2 * length > v.size()) return false;
  out.name.resize(length);
  for (size_t i = 0; i < length; ++i) out.name[i] = static_cast<char16_t>(le16(v, 0x42 + 2 * i));
  return true;
}

void ParseNtfsAttributeList(std::span<const uint8_t> v, std::vector<NtfsAttributeListEntry>& out, size_t maxEntries) {
  size_t at = 0;
  // An entry's fixed part takes 0x1A bytes. Requiring at least that length below also guarantees
  // that the walk advances.
  while (at + 0x1A <= v.size() && out.size() < maxEntries) {
    const uint16_t length = le16(v, at + 4);
    if (length < 0x1A || length > v.size() - at) return;
    NtfsAttributeListEntry e;
    e.type = le32(v, at);
    // Only the presence of a name is kept, not its text.
    e.named = v[at + 6] != 0;
    e.firstVcn = le64(v, at + 8);
    e.reference = le64(v, at + 0x10);
    e.id = le16(v, at + 0x18);
    out.push_back(e);
    at += length;
  }
}

uint32_t NtfsTimeToUnix(uint64_t time) {
  // Ten million units make a second, and 11644473600 seconds separate 1601 from 1970, so
  // 116444736000000000 becomes 0.
  return static_cast<uint32_t>(time / 10000000 - 11644473600ull);
}

}  // namespace zr
