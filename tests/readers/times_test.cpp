// The time fields of every reader's parser: range (before 1970, past 2038)
// and the fraction of a second, from hand-made structures. The images of
// 48-times.sh check the same end to end (tests/cli/times_cli.sh).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/byte_order.h"
#include "engine/node_store.h"
#include "readers/ext/ondisk/inode.h"
#include "readers/fat/ondisk/fat_time.h"
#include "readers/hfs/ondisk/btree.h"
#include "readers/ntfs/ondisk/file_record.h"
#include "readers/ufs/ondisk/inode.h"
#include "readers/xfs/ondisk/inode.h"

namespace {

// One time lies past INT32_MAX (2147483647) but still fits 32 unsigned bits, the other is
// negative, so a parser that gets the sign or the width of a field wrong misses at least one of
// them.
constexpr int64_t k2040 = 2208988800;   // 2040-01-01 00:00:00 UTC
constexpr int64_t k1969 = -31536000;    // 1969-01-01 00:00:00 UTC

// The caller sizes the buffer; nothing here checks that `at` leaves room for the four bytes.
void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Writes the low `bytes` bytes of `v`, highest first, so a negative time cast to unsigned keeps
// its two's complement form at either width.
void PutBe(std::vector<uint8_t>& b, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

// The low two bits of the extra field count spans of 2^32 seconds to add to the signed base, the
// upper 30 are nanoseconds. 2040 is stored as base 2208988800, which reads as -2085978496 when
// signed; epoch 1 adds 4294967296 and gives 2208988800 again. Without the extra field the result
// stays at -2085978496.
TEST(Times, ExtExtraFields) {
  struct Case {
    const char* what;
    size_t inodeBytes;
    uint16_t extraSize;
    uint32_t base, extra;
    int64_t seconds;
    uint32_t nanoseconds;
  } cases[] = {
      {"2040: epoch bit 1 over a negative base", 256, 32, static_cast<uint32_t>(k2040), 1, k2040, 0},
      {"1969: negative base, epoch 0", 256, 32, static_cast<uint32_t>(k1969), 0, k1969, 0},
      {"nanoseconds in bits 31-2", 256, 32, 1614834367, 123456789u << 2, 1614834367, 123456789},
      {"epoch 3: the last year, 2446", 256, 32, 0x7FFFFFFF, 3, 0x7FFFFFFFll + (3ll << 32), 0},
      {"128-byte inode: no extra field", 128, 0, static_cast<uint32_t>(k2040), 1, k2040 - (1ll << 32), 0},
      {"extra size short of the mtime extra", 256, 8, static_cast<uint32_t>(k2040), 1, k2040 - (1ll << 32), 0},
      {"a fraction of a second past 10^9 is damage", 256, 32, 5, 0xFFFFFFFCu, 5, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> inode(c.inodeBytes);
    inode[0x01] = 0x81;  // regular file
    PutLe32(inode, 0x10, c.base);
    // A 128-byte inode ends at 0x80, so these writes would run past its buffer.
    if (c.inodeBytes > 128) {
      // The extra size counts from 0x80. The mtime extra takes 0x88 to 0x8B and so needs a size of
      // at least 12; with 8 its bytes are still written below, and the parser has to ignore them.
      inode[0x80] = static_cast<uint8_t>(c.extraSize);
      PutLe32(inode, 0x88, c.extra);
    }
    ExtInode parsed;
    ASSERT_TRUE(ParseExtInode(inode, parsed)) << c.what;
    EXPECT_EQ(parsed.modification.seconds, c.seconds) << c.what;
    EXPECT_EQ(parsed.modification.nanoseconds, c.nanoseconds) << c.what;
    EXPECT_EQ(parsed.modificationTime, c.base) << c.what << ": the base field as stored";
  }
}

TEST(Times, UfsInodes) {
  // Native stands for little-endian here and Swapped for big-endian, as `put` lays the bytes out.
  for (const auto order : {zr::UfsByteOrder::Native, zr::UfsByteOrder::Swapped}) {
    const bool big = order == zr::UfsByteOrder::Swapped;
    auto put = [&](std::vector<uint8_t>& b, size_t at, uint64_t v, int bytes) {
      if (big) {
        PutBe(b, at, v, bytes);
      } else {
        for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
      }
    };
    // UFS2: 64-bit seconds, nanoseconds at 64 (mtime) and 72 (ctime).
    std::vector<uint8_t> two(256);
    put(two, 40, static_cast<uint64_t>(k2040), 8);
    put(two, 48, static_cast<uint64_t>(k1969), 8);
    put(two, 64, 123456789, 4);
    put(two, 72, 5, 4);
    ExtInode parsed;
    ASSERT_TRUE(ParseUfsInode(two, {2, order}, parsed));
    EXPECT_EQ(parsed.modification.seconds, k2040);
    EXPECT_EQ(parsed.modification.nanoseconds, 123456789u);
    EXPECT_EQ(parsed.change.seconds, k1969) << "1969 stays 1969, not 1970";
    EXPECT_EQ(parsed.change.nanoseconds, 5u);
    // 2040 does not fit a signed 32-bit field and stops at 2147483647, while 1969 below fits and
    // passes unchanged.
    EXPECT_EQ(static_cast<int32_t>(parsed.modificationTime), INT32_MAX) << "the 32-bit field clamps";
    EXPECT_EQ(static_cast<int32_t>(parsed.changeTime), k1969);
    // UFS1: signed 32-bit seconds, nanoseconds after each.
    std::vector<uint8_t> one(128);
    // `parsed` still holds the UFS2 result, whose mtime was 2040 with another fraction, so values
    // left over from it could not satisfy these checks.
    put(one, 24, static_cast<uint32_t>(k1969), 4);
    put(one, 28, 999999999, 4);
    ASSERT_TRUE(ParseUfsInode(one, {1, order}, parsed));
    EXPECT_EQ(parsed.modification.seconds, k1969);
    EXPECT_EQ(parsed.modification.nanoseconds, 999999999u);
  }
}

// A bigtime field is one count of nanoseconds starting 2^31 seconds before 1970: 1969 is stored as
// (2147483648 - 31536000) * 10^9. A classic field holds the seconds in its upper 32 bits and the
// nanoseconds in its lower 32.
TEST(Times, XfsTimestamps) {
  XfsGeometry g;
  g.v5 = true;
  struct Case {
    const char* what;
    bool bigTime;
    uint64_t field;
    int64_t seconds;
    uint32_t nanoseconds;
  } cases[] = {
      {"bigtime 2040", true, static_cast<uint64_t>(k2040 + 2147483648LL) * 1000000000ULL + 42, k2040, 42},
      {"bigtime 1969", true, static_cast<uint64_t>(k1969 + 2147483648LL) * 1000000000ULL, k1969, 0},
      {"classic: signed seconds, then nanoseconds", false,
       (uint64_t(static_cast<uint32_t>(k1969)) << 32) | 123456789u, k1969, 123456789},
      {"classic: a fraction past 10^9 is damage", false, (uint64_t(7) << 32) | 1000000000u, 7, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> inode(512);
    inode[0] = 'I';
    inode[1] = 'N';
    inode[2] = 0x81;  // regular file
    // Inode version 3, the one that has the second flags field at byte 120.
    inode[4] = 3;
    // The flag alone tells the two forms apart, as both fill the same eight bytes at 40.
    if (c.bigTime) PutBe(inode, 120, 0x8, 8);  // di_flags2: bigtime
    PutBe(inode, 40, c.field, 8);
    XfsInodeCore core;
    ASSERT_TRUE(ParseXfsInodeCore(inode, g, core)) << c.what;
    EXPECT_EQ(core.modificationTime, c.seconds) << c.what;
    EXPECT_EQ(core.modificationNanoseconds, c.nanoseconds) << c.what;
  }
}

TEST(Times, NtfsFatHfs) {
  // NTFS: 100 ns since 1601, 64 bits.
  const uint64_t from1601 = 11644473600ULL;
  // The odd 1234567 units of 100 ns come out as 123456700 ns.
  auto ntfs = zr::NtfsTimeToUnixTime((k2040 + from1601) * 10000000ULL + 1234567);
  EXPECT_EQ(ntfs.seconds, k2040);
  EXPECT_EQ(ntfs.nanoseconds, 123456700u);
  // The sum is unsigned, but the negative time wraps back into range: 11644473600 - 31536000 =
  // 11612937600.
  ntfs = zr::NtfsTimeToUnixTime((k1969 + from1601) * 10000000ULL);
  EXPECT_EQ(ntfs.seconds, k1969);
  EXPECT_EQ(static_cast<int32_t>(zr::NtfsTimeToUnix((k2040 + from1601) * 10000000ULL)), INT32_MAX)
      << "the 32-bit form clamps instead of wrapping to 1903";

  // FAT: local time (UTC here), 1980 to 2107, the creation time's 10 ms units.
  const char* zone = std::getenv("TZ");
  // Copied because setenv may invalidate the string getenv returned.
  const std::string saved = zone ? zone : "";
  setenv("TZ", "UTC", 1);
  // The zone has to be read again after each change of TZ, before any FAT time is converted.
  zr::ReadLocalTimeZone();
  // Years since 1980 from bit 9, the month from bit 5, the day in the low five bits: 60 is 2040.
  const uint16_t date2040 = static_cast<uint16_t>((60 << 9) | (1 << 5) | 1);
  EXPECT_EQ(zr::FatTimeToUnixTime(date2040, 0).seconds, k2040);
  const uint16_t date2107 = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
  // Seconds are stored halved, so 29 means 58.
  const uint16_t lastTime = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
  EXPECT_EQ(zr::FatTimeToUnixTime(date2107, lastTime).seconds, 4354819198LL);  // 2107-12-31 23:59:58
  // 199 units of 10 ms are 1.99 s: one whole second is carried and 990000000 ns remain.
  const zr::FatUnixTime created = zr::FatTimeToUnixTime(date2040, 0, 199);
  EXPECT_EQ(created.seconds, k2040 + 1);
  EXPECT_EQ(created.nanoseconds, 990000000u);
  EXPECT_EQ(zr::FatTimeToUnixTime(date2040, 0, 200).nanoseconds, 0u) << "past 199 is damage";
  // An unset TZ is removed again, since an empty one would not mean the same. The checks above are
  // EXPECTs, so a failing one still gets here and later tests keep their zone.
  if (zone) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  zr::ReadLocalTimeZone();

  // HFS+: unsigned seconds since 1904, past 2038 up to 2040-02-06.
  EXPECT_EQ(zr::HfsToUnixSeconds(static_cast<uint32_t>(k2040 + zr::kHfsEpochOffset)), k2040);
  EXPECT_EQ(zr::HfsToUnixSeconds(0xFFFFFFFFu), 4294967295LL - zr::kHfsEpochOffset);
  // Zero is converted like any other value, to the start of 1904, and not taken as a missing time.
  EXPECT_EQ(zr::HfsToUnixSeconds(0), -zr::kHfsEpochOffset);
  // The largest HFS+ time lies in 2040, past the signed 32-bit range, so this form clamps where
  // the 64-bit one above does not.
  EXPECT_EQ(static_cast<int32_t>(zr::HfsToUnixTime(0xFFFFFFFFu)), INT32_MAX);
}

}  // namespace
