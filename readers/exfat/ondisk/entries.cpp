/*
 * Decodes the 32-byte folder entries that describe a file: the file entry, its stream extension
 * and its name entries, together with their timestamps and checksums. ParseExfatFileSet drives the
 * rest, reading a set from its first entry and telling the caller through separate results what is
 * wrong, whether the set can still be used and how many entries it took. Live and deleted sets go
 * through the same code, since they differ in the top bit of each entry's type. The functions
 * share no state, but timestamps without a UTC offset depend on the machine's local time zone.
 */
#include "readers/exfat/ondisk/entries.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "engine/byte_order.h"

namespace zr {

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, so a leap day falls at the end of its year and needs no special
  // case below.
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 146097 is the days in 400 years, 719468 those from 1 March of year 0 to 1970-01-01. For
  // 1970-01-01 itself the era is 4 and dayOfEra 135080: 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

std::string Hex(uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

long LocalOffsetAt(int64_t at) {
  const time_t t = static_cast<time_t>(at);
  std::tm local{};
  // A time the library cannot convert is treated as UTC.
  if (!localtime_r(&t, &local)) return 0;
  return local.tm_gmtoff;
}

}  // namespace

bool ParseExfatStream(std::span<const uint8_t> e, ExfatStream& stream, bool* inUse) {
  // The mask drops the in-use bit, so live and deleted entries both match and inUse tells them
  // apart. On failure the stream is left as it was.
  if (e.size() < kExfatEntryBytes || (e[0] & 0x7F) != exfat_entry::kDeletedStream) return false;
  if (inUse) *inUse = (e[0] & exfat_entry::kInUse) != 0;
  stream.flags = e[1];
  stream.nameLength = e[3];
  stream.validLength = le64(e, 8);
  stream.firstCluster = le32(e, 20);
  stream.dataLength = le64(e, 24);
  return true;
}

uint16_t ExfatSetChecksum(std::span<const uint8_t> entries, size_t count) {
  uint16_t sum = 0;
  const size_t bytes = std::min(entries.size(), count * kExfatEntryBytes);
  for (size_t i = 0; i < bytes; ++i) {
    // Bytes 2 and 3 of the file entry hold the stored checksum itself.
    if (i == 2 || i == 3) continue;
    uint8_t b = entries[i];
    // Deleting clears the top bit of the type bytes; putting it back lets a deleted set match the
    // checksum stored while it was live.
    if (i % kExfatEntryBytes == 0) b |= exfat_entry::kInUse;
    sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + b);
  }
  return sum;
}

uint32_t ExfatUpcaseChecksum(std::span<const uint8_t> table) {
  uint32_t sum = 0;
  for (uint8_t b : table) sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + b;
  return sum;
}

int64_t ExfatTimeToUnix(uint32_t stamp, uint8_t tenMs, uint8_t utcOffset) {
  const unsigned day = (stamp >> 16) & 31, month = (stamp >> 21) & 15;
  const int64_t year = 1980 + (stamp >> 25);
  // An impossible date gives 0, the same value as 1970-01-01, while an impossible time of day
  // below falls back to midnight and keeps the date.
  if (day == 0 || month == 0 || month > 12) return 0;
  int64_t hours = (stamp >> 11) & 31, minutes = (stamp >> 5) & 63, seconds = (stamp & 31) * 2;
  if (hours > 23 || minutes > 59 || seconds > 59) hours = minutes = seconds = 0;
  if (tenMs >= 100 && tenMs < 200) seconds += 1;  // the odd second of the two a word counts
  // Days are added to the first of the month, so a day past its end rolls over: 30 February 2021
  // becomes 2 March.
  const int64_t fields = (DaysFromCivil(year, month, 1) + int64_t(day - 1)) * 86400 + hours * 3600 + minutes * 60 + seconds;
  if (utcOffset & 0x80) {
    // Seven bits, signed, in quarter hours east of UTC.
    const int quarters = (utcOffset & 0x40) ? int(utcOffset & 0x7F) - 128 : int(utcOffset & 0x7F);
    return fields - int64_t(quarters) * 15 * 60;
  }
  // The first lookup takes local fields as if they were UTC. Near a daylight saving change that
  // can give the wrong offset, so it is looked up again at the corrected moment.
  const long first = LocalOffsetAt(fields);
  int64_t t = fields - first;
  const long second = LocalOffsetAt(t);
  if (second != first) t = fields - second;
  return t;
}

// Just the part below a second: 199 gives 99 * 10 ms = 990000000 ns, and its full second is added
// by ExfatTimeToUnix.
uint32_t ExfatTenMsNanoseconds(uint8_t tenMs) { return tenMs < 200 ? uint32_t(tenMs % 100) * 10000000u : 0; }

std::string ParseExfatFileSet(std::span<const uint8_t> entries, ExfatFileSet& set, bool& usable, size_t& consumed) {
  usable = false;
  // Starts at 1 so that a caller stepping by it moves on even when the set is rejected.
  consumed = 1;
  set = ExfatFileSet{};
  const size_t available = entries.size() / kExfatEntryBytes;
  if (available == 0 || (entries[0] & 0x7F) != exfat_entry::kDeletedFile) return "no file entry";
  const uint8_t* f = entries.data();
  set.inUse = (f[0] & exfat_entry::kInUse) != 0;
  set.secondaryCount = f[1];
  set.storedChecksum = le16(f + 2);
  set.attributes = le16(f + 4);
  set.created = ExfatTimeToUnix(le32(f + 8), f[20], f[22]);
  set.modified = ExfatTimeToUnix(le32(f + 12), f[21], f[23]);
  set.createdNanoseconds = ExfatTenMsNanoseconds(f[20]);
  set.modifiedNanoseconds = ExfatTenMsNanoseconds(f[21]);
  if (set.secondaryCount < 2 || set.secondaryCount > kExfatMaxSecondaries)
    return "secondary count " + std::to_string(set.secondaryCount) + " outside 2.." + std::to_string(kExfatMaxSecondaries);
  // A secondary entry of the same state: in use (0xC0..0xFF) with an entry
  // in use, deleted (0x40..0x7F) with a deleted one.
  const uint8_t want = set.inUse ? 0xC0 : 0x40;
  bool inUse = false;
  // The state must match too, or a deleted file entry could be paired with the stream of a live
  // one.
  if (available < 2 || !ParseExfatStream(entries.subspan(kExfatEntryBytes), set.stream, &inUse) || inUse != set.inUse)
    return "entry 1 is no stream extension (type " + Hex(available < 2 ? 0 : f[32]) + ")";
  const uint32_t nameLength = set.stream.nameLength;
  // A name entry holds 15 characters, rounded up: 15 need one entry, 16 need two.
  const uint32_t nameEntries = (nameLength + 14) / 15;
  if (nameLength == 0) return "name length 0";
  // The 1 is the stream extension, which the secondary count includes.
  if (1 + nameEntries > set.secondaryCount)
    return "name length " + std::to_string(nameLength) + " needs " + std::to_string(nameEntries) +
           " name entries, secondary count " + std::to_string(set.secondaryCount) + " leaves room for " +
           std::to_string(set.secondaryCount - 1);
  const size_t total = size_t(1) + set.secondaryCount;
  if (available < 2 + nameEntries) return "the folder ends inside the set";
  for (uint32_t i = 0; i < nameEntries; ++i) {
    const uint8_t* n = f + (2 + i) * kExfatEntryBytes;
    if ((n[0] & 0xC0) != want || (n[0] & 0x3F) != (exfat_entry::kName & 0x3F))
      return "entry " + std::to_string(2 + i) + " is no name entry";
    for (uint32_t k = 0; k < 15 && set.name.size() < nameLength; ++k) set.name.push_back(static_cast<char16_t>(le16(n + 2 + 2 * k)));
  }
  // The stream and the name read whole: what follows is judged, and the set
  // stays usable whatever it says.
  usable = true;
  // Until the remaining entries prove to be secondary ones, just those read are consumed, so a
  // file entry lying inside the claimed count is not skipped.
  consumed = 2 + nameEntries;
  if (available < total) return "secondary count " + std::to_string(set.secondaryCount) + " runs past the folder's end";
  for (size_t i = 2 + nameEntries; i < total; ++i) {
    const uint8_t type = f[i * kExfatEntryBytes];
    if ((type & 0xC0) != want)
      return "secondary count " + std::to_string(set.secondaryCount) + ": entry " + std::to_string(i) + " (type " + Hex(type) +
             ") is no secondary entry";
  }
  consumed = total;
  // Summed last, as it needs all the entries present. A mismatch is reported but leaves the set
  // usable and consumed whole.
  set.computedChecksum = ExfatSetChecksum(entries, total);
  if (set.computedChecksum != set.storedChecksum) {
    char text[96];
    std::snprintf(text, sizeof text, "set checksum 0x%04X stored, its %zu entries sum to 0x%04X", set.storedChecksum, total,
                  set.computedChecksum);
    return text;
  }
  return {};
}

}  // namespace zr
