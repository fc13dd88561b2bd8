/*
 * Checks and decodes the structures of an NTFS file record that is already in memory. A raw record
 * goes through PrepareFileRecord first, which checks the header and restores the sector ends. The
 * header it fills then tells ParseAttributes where to walk. The attributes point back into the
 * record buffer, so that buffer must outlive them; their values feed ParseNtfsFileName and
 * ParseNtfsAttributeList, their run lists DecodeNtfsRunList. Refusals carry their reason as text,
 * and results are appended to the caller's vectors, so output gathered before damage survives.
 * ApplyNtfsFixups is the strict form of the sector restoration, which tolerates no mismatch.
 */
#include "readers/ntfs/ondisk/file_record.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "engine/byte_order.h"

namespace zr {

// Takes the lowest four bits first and puts each digit in front of the last, so 0x1A yields A,
// then 1. The loop tests at its end so that 0 still gives one digit, "0x0".
std::string NtfsHex(uint64_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value & 15]);
    value >>= 4;
  } while (value);
  return "0x" + text;
}

namespace {

std::string Signature(std::span<const uint8_t> r) {
  std::string text;
  for (size_t i = 0; i < 4 && i < r.size(); ++i) {
    const uint8_t c = r[i];
    // Unprintable bytes are written as \x and their hex digits, with the "0x" of NtfsHex cut off,
    // to keep the log line readable.
    text += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : "\\x" + NtfsHex(c).substr(2);
  }
  return text;
}

std::string Number(uint64_t value) { return std::to_string(value); }

}  // namespace

// The size test comes first because the fixed fields read below reach up to 0x28. Once the
// signature matches, the fields are filled in before they are judged, so a later refusal still
// leaves the values found in the header.
NtfsCheck CheckFileRecordHeader(std::span<const uint8_t> r, NtfsRecordHeader& h) {
  h = {};
  if (r.size() < 0x38) return NtfsCheck::Refused("record of " + Number(r.size()) + " bytes is shorter than a header");
  if (std::memcmp(r.data(), "FILE", 4) != 0) return NtfsCheck::Refused("signature \"" + Signature(r) + "\" is not FILE");
  h.updateSequenceOffset = le16(r, 0x04);
  h.updateSequenceCount = le16(r, 0x06);
  h.firstAttribute = le16(r, 0x14);
  h.flags = le16(r, 0x16);
  h.bytesInUse = le32(r, 0x18);
  h.bytesAllocated = le32(r, 0x1C);
  h.baseReference = le64(r, 0x20);
  // With the sequence at 0x2A, its own words can cover 0x2C, so the record number is read from
  // there only when the sequence starts at 0x30.
  h.hasOwnNumber = h.updateSequenceOffset == 0x30;
  h.ownNumber = h.hasOwnNumber ? le32(r, 0x2C) : 0;
  h.sequenceNumber = le16(r, 0x10);
  if (h.updateSequenceOffset != 0x2A && h.updateSequenceOffset != 0x30)
    return NtfsCheck::Refused("update sequence offset " + NtfsHex(h.updateSequenceOffset) + " is neither 0x2A nor 0x30");
  if (h.bytesAllocated != r.size())
    return NtfsCheck::Refused("bytes allocated " + Number(h.bytesAllocated) + " differ from the record size " +
                              Number(r.size()));
  if (h.bytesInUse % 8 != 0 || h.bytesInUse > h.bytesAllocated)
    return NtfsCheck::Refused("bytes in use " + Number(h.bytesInUse) + " are unaligned or exceed the " +
                              Number(h.bytesAllocated) + " allocated");
  // Together with the two checks before it, this puts the four bytes of the first attribute's type
  // inside the record, which the read of firstType relies on.
  if (h.firstAttribute % 8 != 0 || h.firstAttribute + 4u > h.bytesInUse)
    return NtfsCheck::Refused("first attribute offset " + NtfsHex(h.firstAttribute) +
                              " is unaligned or past the bytes in use " + Number(h.bytesInUse));
  // Two sectors need three words: at 0x30 they end at 0x36, so a first attribute at 0x38 passes.
  if (h.updateSequenceOffset + 2u * h.updateSequenceCount > h.firstAttribute)
    return NtfsCheck::Refused("update sequence of " + Number(h.updateSequenceCount) + " words at " +
                              NtfsHex(h.updateSequenceOffset) + " runs into the first attribute at " +
                              NtfsHex(h.firstAttribute));
  const uint32_t firstType = le32(r, h.firstAttribute);
  if (firstType == kNtfsEndMarker || (firstType >= 0x10 && firstType <= 0x100 && firstType % 0x10 == 0)) return {};
  return NtfsCheck::Refused("first attribute type " + NtfsHex(firstType) + " is unknown");
}

namespace {

// The stride of an update sequence of `count` words over `size` bytes; 0
// when it does not divide the block into 512-byte or sector-size strides.
size_t FixupStride(size_t size, uint16_t count, uint32_t sectorSize) {
  // The count includes the sequence number itself, so `count` words cover count - 1 strides. A
  // count of 1 would divide by zero below. 1024 bytes with 3 words give 1024 / 2 = 512; 4096 bytes
  // with 2 words give 4096, accepted only when that is the sector size.
  if (count < 2) return 0;
  const size_t stride = size / (count - 1u);
  if (stride * (count - 1u) != size || (stride != 512 && stride != sectorSize)) return 0;
  return stride;
}

// Shared by both fixup routines: once it passes, the words lie within the block and every stride
// end computed from `stride` does too.
NtfsCheck SequenceFits(std::span<uint8_t> r, uint16_t offset, uint16_t count, uint32_t sectorSize, size_t& stride) {
  if (offset + 2u * count > r.size())
    return NtfsCheck::Refused("update sequence of " + Number(count) + " words at " + NtfsHex(offset) +
                              " runs past the " + Number(r.size()) + " bytes");
  stride = FixupStride(r.size(), count, sectorSize);
  if (stride == 0)
    return NtfsCheck::Refused("update sequence count " + Number(count) + " does not split " + Number(r.size()) +
                              " bytes into 512-byte or " + Number(sectorSize) + "-byte sectors");
  return {};
}

}  // namespace

// Works in two passes: every stride end is compared before the first one is overwritten, which is
// what leaves a refused block unchanged.
NtfsCheck ApplyNtfsFixups(std::span<uint8_t> r, uint16_t offset, uint16_t count, uint32_t sectorSize) {
  size_t stride = 0;
  if (NtfsCheck fits = SequenceFits(r, offset, count, sectorSize, stride); !fits) return fits;
  const uint16_t sequence = le16(r, offset);
  // Word 0 is the sequence number, and word i belongs to the i-th stride, counted from 1. With a
  // stride of 512 and 3 words the ends lie at 510 and 1022.
  for (size_t i = 1; i < count; ++i)
    if (const uint16_t found = le16(r.data() + i * stride - 2); found != sequence)
      return NtfsCheck::Refused("sector " + Number(i - 1) + " ends with " + NtfsHex(found) +
                                ", not the update sequence number " + NtfsHex(sequence));
  for (size_t i = 1; i < count; ++i) std::memcpy(r.data() + i * stride - 2, r.data() + offset + 2 * i, 2);
  return {};
}

// Run this once per freshly read record. After it the sector ends hold data instead of the
// sequence number, so a second run would count them as torn.
NtfsCheck PrepareFileRecord(std::span<uint8_t> r, uint32_t sectorSize, NtfsRecordHeader& h) {
  if (NtfsCheck header = CheckFileRecordHeader(r, h); !header) return header;
  size_t stride = 0;
  if (NtfsCheck fits = SequenceFits(r, h.updateSequenceOffset, h.updateSequenceCount, sectorSize, stride); !fits)
    return fits;
  // A torn write leaves some sectors of the record older or newer than the
  // others: their check value no longer matches. The others are restored;
  // a torn sector is kept as read (its last two bytes are then the check
  // value, not the data), so the record is still read, and whoever uses it
  // is told whether the torn part holds its attributes.
  const uint16_t sequence = le16(r, h.updateSequenceOffset);
  h.sequenceCheck = sequence;
  for (size_t i = 1; i < h.updateSequenceCount; ++i) {
    uint8_t* tail = r.data() + i * stride - 2;
    if (const uint16_t found = le16(tail); found != sequence) {
      // The count is tested before it is raised, so the position and value kept are those of the
      // first torn sector alone.
      if (h.tornSectors++ == 0) {
        h.firstTornSector = static_cast<uint16_t>(i - 1);
        h.tornValue = found;
      }
      // The sector counts as torn in use when it overlaps the span from the first attribute to the
      // bytes in use. With attributes from 0x38 to 416 in a 1024-byte record, a torn first sector
      // sets the flag, while a torn second one, starting at 512, does not.
      const size_t from = (i - 1) * stride;
      if (from < h.bytesInUse && i * stride > h.firstAttribute) h.tornInUse = true;
      continue;
    }
    std::memcpy(tail, r.data() + h.updateSequenceOffset + 2 * i, 2);
  }
  return {};
}

NtfsCheck ParseAttributes(std::span<const uint8_t> r, const NtfsRecordHeader& h, std::vector<NtfsAttribute>& out) {
  size_t at = h.firstAttribute;
  // The smaller of the two bounds the walk, so it stays inside the span whatever header is passed
  // in.
  const size_t end = std::min<size_t>(h.bytesInUse, r.size());
  const auto refused = [&](const std::string& text) { return NtfsCheck::Refused("attribute at " + NtfsHex(at) + ": " + text); };
  // An attribute of a type no NTFS defines is damage (a bit of the type
  // flipped): it is passed over, the rest still read, and said.
  NtfsCheck unknown;
  while (at + 8 <= end) {
    const uint32_t type = le32(r, at);
    // `unknown` is empty, and so a pass, unless an attribute was passed over on the way here.
    if (type == kNtfsEndMarker) return unknown;
    const uint32_t length = le32(r, at + 4);
    // Each attribute takes at least 16 bytes, which bounds the walk.
    if (length < 16 || length % 8 != 0 || length > end - at)
      return refused("length " + Number(length) + " is unaligned, below 16 or exceeds the " + Number(end - at) +
                     " bytes left in use");
    if (type < 0x10 || type > 0x100 || type % 0x10 != 0) {
      // A check converts to true while it holds no reason, so only the first unknown type is
      // recorded. The length was checked before the type so that this skip lands on the next
      // attribute.
      if (unknown) unknown = refused("type " + NtfsHex(type) + " is no attribute type; passed over");
      at += length;
      continue;
    }
    // From here offsets are relative to the attribute. The minimum length of 16 covers the common
    // fields read next, up to the id at 0x0E.
    const auto a = r.subspan(at, length);
    NtfsAttribute attribute;
    attribute.type = type;
    attribute.nonResident = a[8] != 0;
    attribute.flags = le16(a, 0x0C);
    attribute.id = le16(a, 0x0E);
    const uint8_t nameLength = a[9];
    const uint16_t nameOffset = le16(a, 0x0A);
    if (nameLength) {
      if (nameOffset + 2u * nameLength > length)
        return refused("name of " + Number(nameLength) + " characters at " + NtfsHex(nameOffset) +
                       " runs past its length " + Number(length));
      attribute.name.resize(nameLength);
      for (size_t i = 0; i < nameLength; ++i) attribute.name[i] = static_cast<char16_t>(le16(a, nameOffset + 2 * i));
    }
    if (!attribute.nonResident) {
      if (length < 0x18) return refused("resident length " + Number(length) + " is below 24");
      const uint32_t valueLength = le32(a, 0x10);
      const uint16_t valueOffset = le16(a, 0x14);
      // The offset is tested first so that the subtraction cannot wrap, and subtracting avoids the
      // 32-bit overflow that adding a huge value length could cause.
      if (valueOffset > length || valueLength > length - valueOffset)
        return refused("value of " + Number(valueLength) + " bytes at " + NtfsHex(valueOffset) +
                       " runs past its length " + Number(length));
      attribute.value = a.subspan(valueOffset, valueLength);
    } else {
      // 64 bytes cover the fixed fields up to the initialized size at 0x38.
      if (length < 0x40) return refused("non-resident length " + Number(length) + " is below 64");
      attribute.firstVcn = le64(a, 0x10);
      attribute.lastVcn = le64(a, 0x18);
      const uint16_t runOffset = le16(a, 0x20);
      attribute.compressionUnit = le16(a, 0x22);
      attribute.allocatedSize = le64(a, 0x28);
      attribute.realSize = le64(a, 0x30);
      attribute.initializedSize = le64(a, 0x38);
      if (runOffset < 0x40 || runOffset > length)
        return refused("run list offset " + NtfsHex(runOffset) + " lies outside 0x40.." + NtfsHex(length));
      // The span runs to the attribute's end and may include padding; the decoder stops at the 0
      // header byte.
      attribute.runList = a.subspan(runOffset);
    }
    out.push_back(std::move(attribute));
    at += length;
  }
  // A record whose walk runs into its end without the marker is damaged,
  // but what it held is still read.
  return NtfsCheck::Refused("no end marker before the bytes in use end at " + NtfsHex(end));
}

namespace {
// The clusters an NTFS file can hold: the formats' cluster counts are 32-bit.
constexpr uint64_t kMaxFileClusters = uint64_t(1) << 32;
}  // namespace

// Each pair is a header byte, a length and a signed offset from the previous data run's cluster.
// From vcn 0, the bytes 11 08 20 11 04 F0 00 give 8 clusters at cluster 32, then 4 clusters at 32
// - 16 = 16 with vcn 8. The low half of the header sizes the length, the high half the offset.
NtfsCheck DecodeNtfsRunList(std::span<const uint8_t> p, uint64_t vcn, uint64_t clusterCount, std::vector<NtfsRun>& out,
                            size_t maxRuns) {
  size_t at = 0;
  // Carries the cluster of the last data run. A sparse run leaves it alone, so the next offset
  // still counts from the data run before the hole.
  int64_t lcn = 0;
  const auto refused = [&](const std::string& text) {
    return NtfsCheck::Refused("run " + Number(out.size()) + " (byte " + Number(at) + " of the pairs): " + text);
  };
  while (at < p.size()) {
    const uint8_t header = p[at];
    if (header == 0) return {};
    const unsigned lengthBytes = header & 0x0F, offsetBytes = header >> 4;
    if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes > 8)
      return refused("header " + NtfsHex(header) + " gives a length of " + Number(lengthBytes) + " and an offset of " +
                     Number(offsetBytes) + " bytes (1..8, 0..8)");
    // Checked before either number is read, so the byte loops below stay within the span.
    if (1u + lengthBytes + offsetBytes > p.size() - at)
      return refused("pairs end " + Number(p.size() - at) + " bytes in, before its " +
                     Number(1u + lengthBytes + offsetBytes));
    // Counts what `out` already held on entry, so the limit spans several calls that append to the
    // same vector.
    if (out.size() >= maxRuns) return refused("more runs than the limit of " + Number(maxRuns));
    uint64_t length = 0;
    for (unsigned i = 0; i < lengthBytes; ++i) length |= uint64_t(p[at + 1 + i]) << (8 * i);
    // A sparse run may be longer than the volume (a sparse file larger
    // than its volume); a data run may not.
    if (length == 0 || length > (uint64_t(1) << 48))
      return refused("length " + Number(length) + " clusters is 0 or above 2^48");
    NtfsRun run;
    run.vcn = vcn;
    run.length = length;
    if (offsetBytes == 0) {
      run.sparse = true;
    } else {
      // Bytes are gathered lowest first. A one-byte 0xF0 has its top bit set and is widened to
      // -16; a full eight-byte offset needs no widening, and shifting by 64 would be undefined.
      uint64_t raw = 0;
      for (unsigned i = 0; i < offsetBytes; ++i) raw |= uint64_t(p[at + 1 + lengthBytes + i]) << (8 * i);
      // Sign-extended from its top byte.
      if (offsetBytes < 8 && (raw >> (8 * offsetBytes - 1)) & 1) raw |= ~uint64_t(0) << (8 * offsetBytes);
      const int64_t delta = static_cast<int64_t>(raw);
      int64_t next = 0;
      // An eight-byte offset can be large enough to overflow the sum, so the addition itself is
      // checked before its sign.
      if (__builtin_add_overflow(lcn, delta, &next) || next < 0)
        return refused("offset " + std::to_string(delta) + " from cluster " + std::to_string(lcn) +
                       " leaves the volume below cluster 0");
      lcn = next;
      const uint64_t first = static_cast<uint64_t>(lcn);
      if (first >= clusterCount || length > clusterCount - first)
        return refused("clusters " + Number(first) + "+" + Number(length) + " reach past the volume's " +
                       Number(clusterCount) + " clusters");
      run.lcn = first;
    }
    if (vcn > kMaxFileClusters || length > kMaxFileClusters - vcn)
      return refused("file clusters " + Number(vcn) + "+" + Number(length) + " reach past file cluster 2^32");
    vcn += length;
    out.push_back(run);
    at += 1 + lengthBytes + offsetBytes;
  }
  return NtfsCheck::Refused("pairs end after " + Number(p.size()) + " bytes without their end byte");
}

// The name length counts UTF-16 units: 5 of them need 0x42 + 10 = 76 bytes. When the name does not
// fit, false is returned with the other fields already overwritten, so `out` is usable only on
// true.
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
  while (at + 0x1A <= v.size() && out.size() < maxEntries) {
    const uint16_t length = le16(v, at + 4);
    // The minimum length keeps the walk moving forward; a zero length would otherwise repeat the
    // same entry until the limit.
    if (length < 0x1A || length > v.size() - at) return;
    NtfsAttributeListEntry e;
    e.type = le32(v, at);
    e.named = v[at + 6] != 0;
    e.firstVcn = le64(v, at + 8);
    e.reference = le64(v, at + 0x10);
    e.id = le16(v, at + 0x18);
    out.push_back(e);
    at += length;
  }
}

// Dividing while the time is still unsigned keeps the remainder non-negative, also before 1970.
// 116444736000000005 gives second 0 and 500 nanoseconds; 0 gives second -11644473600.
NtfsUnixTime NtfsTimeToUnixTime(uint64_t time) {
  constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
  return {static_cast<int64_t>(time / 10000000) - kSecondsFrom1601To1970, static_cast<uint32_t>(time % 10000000) * 100};
}

// The signed result is returned in an unsigned type, so one second before 1970 comes back as
// 0xFFFFFFFF and callers must read it as signed. Time 0 clamps to 0x80000000.
uint32_t NtfsTimeToUnix(uint64_t time) {
  const int64_t seconds = NtfsTimeToUnixTime(time).seconds;
  return static_cast<uint32_t>(static_cast<int32_t>(std::clamp<int64_t>(seconds, INT32_MIN, INT32_MAX)));
}

}  // namespace zr
