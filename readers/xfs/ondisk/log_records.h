// The XFS log area read as history: every record still in it, not only those
// recovery would replay, and from them the inode cores (with their forks)
// and the folder and map blocks that transactions logged. Read without I/O
// (docs/formats/xfs-log.md).
//
// A record is a 512-byte header (magic 0xFEEDBABE, cycle, length, LSN,
// count of operations, the saved first 4 bytes of each following sector)
// and, on logs with records over 32 KiB, extended header sectors; then its
// data, in which the first 4 bytes of every 512-byte sector were replaced by
// the cycle number. Operations (12-byte big-endian header: transaction id,
// length, client, flags) carry the regions of log items; a region too long
// for one record continues in an operation of the next. Item formats and
// inode cores are in the byte order of the machine that logged them, which
// the record header names; extent records, folder and map blocks are in
// their disk order (big-endian).
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "engine/byte_order.h"

constexpr uint32_t kXfsLogRecordMagic = 0xFEEDBABE;
constexpr uint16_t kXfsLogInodeItem = 0x123b;
constexpr uint16_t kXfsLogBufferItem = 0x123c;
// Which inode forks an inode item logged (its fields word).
constexpr uint32_t kXfsLogInodeCore = 0x001;
constexpr uint32_t kXfsLogDataLocal = 0x002;
constexpr uint32_t kXfsLogDataExtents = 0x004;
constexpr uint32_t kXfsLogDataBtreeRoot = 0x008;
// Buffer kinds kept (the type in a buffer item's flags, bits 11..15).
constexpr uint8_t kXfsLogBufferBtree = 4;
constexpr uint8_t kXfsLogBufferDirectoryBlock = 10;
constexpr uint8_t kXfsLogBufferDirectoryData = 11;

struct XfsLogRecordHeader {
  uint32_t cycle = 0;
  uint32_t version = 0;
  uint32_t length = 0;       // data bytes after the header sectors
  uint64_t lsn = 0;
  uint32_t operations = 0;
  bool littleEndian = true;  // the logging machine's byte order (h_fmt)
  uint32_t headerSectors = 1;
  uint32_t Sectors() const { return headerSectors + (length + 511) / 512; }
};

// A record header at the start of `sector` (512 bytes): magic, version 1 or
// 2, a length the record can hold (at most 256 KiB) and a cycle that is not
// the magic. False for anything else.
bool ParseXfsLogRecordHeader(zr::ByteSpan sector, XfsLogRecordHeader& out);

// One logged inode (an inode item with its core).
struct XfsLoggedInode {
  uint64_t lsn = 0;       // the record's: later records carry later states
  uint64_t sequence = 0;  // order of appearance, for items of one record
  uint64_t inode = 0;
  uint32_t fields = 0;    // which forks were logged (kXfsLogData...)
  uint16_t mode = 0;
  uint8_t version = 0;
  uint8_t format = 0;     // data fork format
  uint32_t linkCount = 0;
  uint32_t generation = 0;
  uint64_t size = 0;
  uint64_t extentCount = 0;
  uint8_t attributeForkOffset = 0;
  int64_t modificationSeconds = 0, changeSeconds = 0;
  uint32_t modificationNanoseconds = 0, changeNanoseconds = 0;
  uint64_t coreInode = 0;               // the core's own number (version 3), else 0
  std::vector<uint8_t> dataFork;        // the logged data fork region, as on disk
  uint16_t Type() const { return mode >> 12; }
};

// One logged buffer: the regions (128-byte chunks) a transaction changed.
struct XfsLoggedBuffer {
  uint64_t lsn = 0;
  uint64_t sequence = 0;
  uint64_t sector = 0;  // 512-byte unit of the volume (daddr)
  uint32_t length = 0;  // buffer bytes
  uint8_t kind = 0;     // kXfsLogBuffer...
  struct Region {
    uint32_t offset = 0;
    std::vector<uint8_t> bytes;
  };
  std::vector<Region> regions;
};

// Walks a log area handed over in consecutive windows of whole sectors
// (sector 0 = the first of the log). Every record whose header lies in the
// part of a window that `Scan` is told to search is decoded when all its
// sectors are in the window and each carries the header's cycle; the items
// its operations hold are reassembled across operations and records.
class XfsLogScanner {
 public:
  // Only inodes and buffers that `keep` accepts are kept: the caller's
  // filter bounds memory by what it can use.
  struct Limits {
    size_t maxInodes = size_t(1) << 20;
    size_t maxBuffers = size_t(1) << 16;
    size_t maxBytes = size_t(256) << 20;  // kept fork and buffer bytes in all
  };
  XfsLogScanner() = default;
  explicit XfsLogScanner(Limits limits) : limits_(limits) {}
  // Logged inodes that `keep` refuses (given all but the fork) are dropped.
  std::function<bool(const XfsLoggedInode&)> keep;

  // Searches headers in sectors [first, first + searchSectors) of `window`
  // (which starts at log sector `windowFirst`); records may run on past the
  // searched part, into the rest of the window. Returns the first log sector
  // not yet searched (past the end of the last record decoded).
  uint64_t Scan(zr::ByteSpan window, uint64_t windowFirst, uint64_t first, uint64_t searchSectors);

  const std::vector<XfsLoggedInode>& Inodes() const { return inodes_; }
  const std::vector<XfsLoggedBuffer>& Buffers() const { return buffers_; }
  size_t Records() const { return records_; }
  size_t RejectedRecords() const { return rejected_; }
  bool Truncated() const { return truncated_; }

 private:
  struct Item {
    std::vector<std::vector<uint8_t>> regions;
    uint32_t expected = 0;
    bool open = false;
  };
  struct Transaction {
    Item item;
    uint64_t lsn = 0;
    bool littleEndian = true;
  };
  void Record(zr::ByteSpan data, const XfsLogRecordHeader& header);
  void Finish(Transaction& t);
  void TakeInode(const Item& item, const Transaction& t);
  void TakeBuffer(const Item& item, const Transaction& t);
  bool Room(size_t bytes);

  Limits limits_;
  std::unordered_map<uint32_t, Transaction> transactions_;
  std::vector<XfsLoggedInode> inodes_;
  std::vector<XfsLoggedBuffer> buffers_;
  std::vector<uint8_t> data_;
  size_t keptBytes_ = 0;
  uint64_t sequence_ = 0;
  size_t records_ = 0, rejected_ = 0;
  bool truncated_ = false;
};

// A logged B+tree root (the in-memory block form: a long B+tree block header
// of `headerSize` bytes, keys, then pointers placed for the region's size)
// turned into the form an inode holds on disk (level, count, keys, pointers
// right after the keys). Empty when the region does not hold together.
std::vector<uint8_t> XfsLoggedRootToDiskRoot(zr::ByteSpan region, uint32_t headerSize);
