// The XFS log read as history, from synthetic log areas built here byte by
// byte: records with their cycle stamping undone, items reassembled across
// operations and records, torn and cut records refused, both byte orders.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/byte_order.h"
#include "readers/xfs/ondisk/extent.h"
#include "readers/xfs/ondisk/log_records.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Op {
  uint32_t tid = 0x1234;
  uint8_t flags = 0;
  Bytes payload;
};

void Put16(uint8_t* p, uint16_t v, bool little) { little ? zr::put_le16(p, v) : zr::put_be16(p, v); }
void Put32(uint8_t* p, uint32_t v, bool little) { little ? zr::put_le32(p, v) : zr::put_be32(p, v); }
void Put64(uint8_t* p, uint64_t v, bool little) { little ? zr::put_le64(p, v) : zr::put_be64(p, v); }

// A log area of `sectors` sectors of zeros; Record writes one record at a
// sector as the kernel does: ops, then each data sector's first word moved
// into the header and replaced by the cycle.
struct LogArea {
  explicit LogArea(size_t sectors) : bytes(sectors * 512) {}
  Bytes bytes;
  bool little = true;
  // Returns the sector after the record.
  size_t Record(size_t at, uint32_t cycle, const std::vector<Op>& ops) {
    Bytes data;
    for (const Op& op : ops) {
      uint8_t h[12] = {};
      zr::put_be32(h, op.tid);
      zr::put_be32(h + 4, static_cast<uint32_t>(op.payload.size()));
      h[8] = 0x69;
      h[9] = op.flags;
      data.insert(data.end(), h, h + 12);
      data.insert(data.end(), op.payload.begin(), op.payload.end());
    }
    const size_t length = data.size();
    data.resize((length + 511) / 512 * 512);
    uint8_t* header = bytes.data() + at * 512;
    std::fill(header, header + 512, 0);
    zr::put_be32(header, kXfsLogRecordMagic);
    zr::put_be32(header + 4, cycle);
    zr::put_be32(header + 8, 2);
    zr::put_be32(header + 12, static_cast<uint32_t>(length));
    zr::put_be64(header + 16, (uint64_t(cycle) << 32) | at);
    zr::put_be32(header + 40, static_cast<uint32_t>(ops.size()));
    zr::put_be32(header + 300, little ? 1 : 2);
    zr::put_be32(header + 320, 32768);
    for (size_t i = 0; i < data.size() / 512; ++i) {
      std::copy_n(data.data() + i * 512, 4, header + 44 + 4 * i);
      zr::put_be32(data.data() + i * 512, cycle);
    }
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<ptrdiff_t>((at + 1) * 512));
    return at + 1 + data.size() / 512;
  }
};

Bytes TransactionHeader(bool little) {
  Bytes b(16);
  Put32(b.data(), 0x5452414e, little);
  return b;
}

Bytes InodeFormat(uint64_t ino, uint32_t fields, uint16_t regions, uint16_t dataBytes, bool little) {
  Bytes b(56);
  Put16(b.data(), kXfsLogInodeItem, little);
  Put16(b.data() + 2, regions, little);
  Put32(b.data() + 4, fields, little);
  Put16(b.data() + 10, dataBytes, little);
  Put64(b.data() + 16, ino, little);
  return b;
}

// A version 3 core of a regular file with legacy timestamps.
Bytes InodeCore(uint64_t ino, uint64_t size, uint32_t extents, bool little) {
  Bytes c(176);
  Put16(c.data(), 0x494e, little);
  Put16(c.data() + 2, 0100644, little);
  c[4] = 3;
  c[5] = 2;
  Put32(c.data() + 16, 1, little);
  Put32(c.data() + 40, 1700000000, little);
  Put32(c.data() + 44, 123456789, little);
  Put32(c.data() + 48, 1700000100, little);
  Put64(c.data() + 56, size, little);
  Put32(c.data() + 76, extents, little);
  Put32(c.data() + 92, 77, little);
  Put64(c.data() + 152, ino, little);
  return c;
}

// Extent records, as the disk holds them (big-endian).
Bytes Extents(const std::vector<XfsExtent>& list) {
  Bytes b(list.size() * 16);
  for (size_t i = 0; i < list.size(); ++i) {
    const XfsExtent& e = list[i];
    zr::put_be64(b.data() + 16 * i, (e.startOffset << 9) | (e.startBlock >> 43));
    zr::put_be64(b.data() + 16 * i + 8, (e.startBlock << 21) | e.blockCount);
  }
  return b;
}

// A buffer item for a folder block at `daddr`: chunks 0 and 2..3 changed.
std::vector<Op> FolderBuffer(uint64_t daddr, bool little) {
  Bytes format(28);
  Put16(format.data(), kXfsLogBufferItem, little);
  Put16(format.data() + 2, 3, little);
  Put16(format.data() + 4, uint16_t(kXfsLogBufferDirectoryData) << 11, little);
  Put16(format.data() + 6, 8, little);  // 4096 bytes
  Put64(format.data() + 8, daddr, little);
  Put32(format.data() + 16, 1, little);
  Put32(format.data() + 20, 0b1101, little);
  Bytes first(128, 0xA1), second(256, 0xB2);
  std::copy_n("XDD3", 4, first.begin());
  return {{0x1234, 0, format}, {0x1234, 0, first}, {0x1234, 0, second}};
}

const std::vector<XfsExtent> kMap = {{4, 100, 0, 0}, {2, 300, 4, 0}};  // {count, start block, offset, unwritten}

// One transaction: an inode item (core and extents) and a folder buffer.
std::vector<Op> Transaction(bool little) {
  std::vector<Op> ops = {{0x1234, 0x01, {}}, {0x1234, 0, TransactionHeader(little)},
                         {0x1234, 0, InodeFormat(4242, 0x5, 3, 32, little)},
                         {0x1234, 0, InodeCore(4242, 20000, 2, little)}, {0x1234, 0, Extents(kMap)}};
  for (Op& op : FolderBuffer(8888, little)) ops.push_back(op);
  ops.push_back({0x1234, 0x02, {}});
  return ops;
}

XfsLogScanner ScanAll(const Bytes& log) {
  XfsLogScanner scanner;
  scanner.Scan(log, 0, 0, log.size() / 512);
  return scanner;
}

void ExpectItems(const XfsLogScanner& s) {
  ASSERT_EQ(s.Inodes().size(), 1u);
  const XfsLoggedInode& i = s.Inodes()[0];
  EXPECT_EQ(i.inode, 4242u);
  EXPECT_EQ(i.coreInode, 4242u);
  EXPECT_EQ(i.Type(), 8);
  EXPECT_EQ(i.size, 20000u);
  EXPECT_EQ(i.extentCount, 2u);
  EXPECT_EQ(i.generation, 77u);
  EXPECT_EQ(i.modificationSeconds, 1700000000);
  EXPECT_EQ(i.modificationNanoseconds, 123456789u);
  EXPECT_EQ(i.changeSeconds, 1700000100);
  ASSERT_EQ(i.dataFork.size(), 32u);
  const XfsExtent second = DecodeXfsExtent(i.dataFork.data() + 16);
  EXPECT_EQ(second.startOffset, 4u);
  EXPECT_EQ(second.startBlock, 300u);
  EXPECT_EQ(second.blockCount, 2u);
  ASSERT_EQ(s.Buffers().size(), 1u);
  const XfsLoggedBuffer& b = s.Buffers()[0];
  EXPECT_EQ(b.sector, 8888u);
  EXPECT_EQ(b.length, 4096u);
  ASSERT_EQ(b.regions.size(), 2u);
  EXPECT_EQ(b.regions[0].offset, 0u);
  Bytes first(128, 0xA1);
  std::copy_n("XDD3", 4, first.begin());
  EXPECT_EQ(b.regions[0].bytes, first);
  EXPECT_EQ(b.regions[1].offset, 256u);
  EXPECT_EQ(b.regions[1].bytes, Bytes(256, 0xB2));
}

TEST(XfsLog, RecordsInBothByteOrdersGiveTheirItems) {
  for (const bool little : {true, false}) {
    SCOPED_TRACE(little ? "little-endian" : "big-endian");
    LogArea log(64);
    log.little = little;
    // The record spans several sectors: their first words come back from
    // the header (the core's and the buffer's bytes cross sector starts).
    EXPECT_GT(log.Record(0, 1, Transaction(little)), 2u);
    const XfsLogScanner s = ScanAll(log.bytes);
    EXPECT_EQ(s.Records(), 1u);
    ExpectItems(s);
  }
}

TEST(XfsLog, ItemsContinuedAcrossRecords) {
  // The extents region split over two records (continued / was continued),
  // and the buffer item's regions in a third record.
  std::vector<Op> all = Transaction(true);
  const Bytes fork = all[4].payload;
  std::vector<Op> first(all.begin(), all.begin() + 4);
  first.push_back({0x1234, 0x04, Bytes(fork.begin(), fork.begin() + 10)});
  std::vector<Op> second = {{0x1234, 0x08, Bytes(fork.begin() + 10, fork.end())}};
  std::vector<Op> third(all.begin() + 5, all.end());
  LogArea log(64);
  size_t at = log.Record(0, 1, first);
  at = log.Record(at, 1, second);
  log.Record(at, 1, third);
  const XfsLogScanner s = ScanAll(log.bytes);
  EXPECT_EQ(s.Records(), 3u);
  ExpectItems(s);
}

TEST(XfsLog, TornAndCutRecordsAreRefused) {
  LogArea log(64);
  const size_t end = log.Record(3, 5, Transaction(true));
  {
    // A data sector stamped with another cycle was written by a later record.
    Bytes torn = log.bytes;
    zr::put_be32(torn.data() + (end - 1) * 512, 6);
    const XfsLogScanner s = ScanAll(torn);
    EXPECT_EQ(s.Records(), 0u);
    EXPECT_EQ(s.RejectedRecords(), 1u);
    EXPECT_TRUE(s.Inodes().empty());
  }
  {
    // The window ends inside the record (the end of the log area without
    // its start appended): nothing of it is taken.
    const Bytes cut(log.bytes.begin(), log.bytes.begin() + static_cast<ptrdiff_t>((end - 1) * 512));
    const XfsLogScanner s = ScanAll(cut);
    EXPECT_EQ(s.Records(), 0u);
    EXPECT_TRUE(s.Inodes().empty());
  }
  {
    // A length past what any record can hold.
    Bytes damaged = log.bytes;
    zr::put_be32(damaged.data() + 3 * 512 + 12, 1u << 30);
    EXPECT_EQ(ScanAll(damaged).Records(), 0u);
  }
}

TEST(XfsLog, EveryCycleStillInTheAreaIsRead) {
  // A record of cycle 2 at the start and an older one of cycle 1 further
  // on, beyond where recovery would stop: both are history.
  LogArea log(64);
  std::vector<Op> later = Transaction(true);
  later[3].payload = InodeCore(4242, 30000, 2, true);
  log.Record(0, 2, later);
  log.Record(20, 1, Transaction(true));
  const XfsLogScanner s = ScanAll(log.bytes);
  EXPECT_EQ(s.Records(), 2u);
  ASSERT_EQ(s.Inodes().size(), 2u);
  EXPECT_EQ(s.Inodes()[0].size, 30000u);
  EXPECT_EQ(s.Inodes()[0].lsn >> 32, 2u);
  EXPECT_EQ(s.Inodes()[1].size, 20000u);
  EXPECT_EQ(s.Inodes()[1].lsn >> 32, 1u);
}

TEST(XfsLog, WindowsFindRecordsOnce) {
  // Scanning in windows that overlap finds each record once, however the
  // windows cut the area.
  LogArea log(200);
  size_t at = 0;
  for (int r = 0; r < 12; ++r) at = log.Record(at + 7, 1, Transaction(true));
  for (const uint64_t piece : {5u, 16u, 33u}) {
    XfsLogScanner s;
    uint64_t next = 0;
    const uint64_t total = log.bytes.size() / 512;
    while (next < total) {
      const uint64_t windowEnd = std::min<uint64_t>(total, next + piece + 16);
      const zr::ByteSpan window(log.bytes.data() + next * 512, (windowEnd - next) * 512);
      next = std::max(next + 1, s.Scan(window, next, next, piece));
    }
    EXPECT_EQ(s.Records(), 12u) << piece;
    EXPECT_EQ(s.Inodes().size(), 12u) << piece;
  }
}

TEST(XfsLog, LoggedRootBecomesTheInodeForm) {
  // The in-memory root: a 72-byte long block header, then keys and pointers
  // placed for the region's size (room for 2 records: keys at 72, pointers
  // at 72 + 2 x 8).
  Bytes region(72 + 32);
  zr::put_be16(region.data() + 4, 1);
  zr::put_be16(region.data() + 6, 1);
  zr::put_be64(region.data() + 72, 0);
  zr::put_be64(region.data() + 88, 133);
  const Bytes root = XfsLoggedRootToDiskRoot(region, 72);
  ASSERT_EQ(root.size(), 20u);
  EXPECT_EQ(zr::be16(root.data()), 1);
  EXPECT_EQ(zr::be16(root.data() + 2), 1);
  EXPECT_EQ(zr::be64(root.data() + 12), 133u);
  // More records than the region holds, or none: refused.
  zr::put_be16(region.data() + 6, 3);
  EXPECT_TRUE(XfsLoggedRootToDiskRoot(region, 72).empty());
  zr::put_be16(region.data() + 6, 0);
  EXPECT_TRUE(XfsLoggedRootToDiskRoot(region, 72).empty());
}

}  // namespace
