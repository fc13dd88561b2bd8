/*
 * Turns raw log sectors into logged inodes and buffers. Scan finds record headers, restores the
 * stamped words in data_ and hands the result to Record, which splits it into operations and
 * collects item regions per transaction id. Finish passes complete items to TakeInode or
 * TakeBuffer, which store them within the limits. transactions_ outlives a record and a Scan call,
 * so windows have to come in log order for split items to be rejoined. XfsLoggedRootToDiskRoot is
 * separate and works on a fork region already extracted.
 */
#include "readers/xfs/ondisk/log_records.h"

#include <algorithm>

using zr::be16;
using zr::be32;
using zr::be64;

namespace {

constexpr size_t kSector = 512;
constexpr uint32_t kMaxRecordBytes = 256u << 10;
// Each header sector keeps the saved first words of 64 data sectors (32 KiB).
constexpr uint32_t kCycleWordsPerHeader = 64;
constexpr size_t kOperationHeader = 12;
constexpr uint8_t kClientTransaction = 0x69;
constexpr uint8_t kClientLog = 0xaa;
// Operation flags are bits and can be combined: a middle piece of a long region carries 0x04 and
// 0x08 together.
constexpr uint8_t kStartTransaction = 0x01;
constexpr uint8_t kCommitTransaction = 0x02;
constexpr uint8_t kContinuesInNext = 0x04;
constexpr uint8_t kContinuedFromLast = 0x08;
constexpr uint8_t kUnmountRecord = 0x20;
constexpr uint32_t kTransactionHeaderMagic = 0x5452414e;  // "TRAN"
// An item's regions: a buffer item has one per run of changed 128-byte
// chunks (a 64 KiB folder block at most 256 runs) and the runs split at
// memory page boundaries.
constexpr uint32_t kMaxItemRegions = 1024;
constexpr uint16_t kBufferCancelled = 0x0002;

// These serve item formats and inode cores, whose order varies with the logging machine. Record
// and operation headers are read with be32 directly.
uint16_t Order16(const uint8_t* p, bool little) { return little ? zr::le16(p) : be16(p); }
uint32_t Order32(const uint8_t* p, bool little) { return little ? zr::le32(p) : be32(p); }
uint64_t Order64(const uint8_t* p, bool little) { return little ? zr::le64(p) : be64(p); }

}  // namespace

// Resets out first, then fills it while checking, so after false it may hold part of a refused
// header.
bool ParseXfsLogRecordHeader(zr::ByteSpan sector, XfsLogRecordHeader& out) {
  out = XfsLogRecordHeader();
  if (sector.size() < kSector || be32(sector, 0) != kXfsLogRecordMagic) return false;
  out.cycle = be32(sector, 4);
  out.version = be32(sector, 8);
  out.length = be32(sector, 12);
  out.lsn = be64(sector, 16);
  out.operations = be32(sector, 40);
  if (out.cycle == 0 || out.cycle == kXfsLogRecordMagic || (out.version != 1 && out.version != 2)) return false;
  // The high half of an LSN is the cycle: with cycle 5, an LSN of 0x0000000500000040 passes.
  if (out.length > kMaxRecordBytes || (out.lsn >> 32) != out.cycle) return false;
  // Every operation takes at least its 12-byte header.
  if (uint64_t(out.operations) * kOperationHeader > out.length) return false;
  const uint32_t format = be32(sector, 300);
  // Only 2 and 3 select big-endian; other values, 0 included, are read as little-endian.
  out.littleEndian = format != 2 && format != 3;
  if (out.version == 2) {
    const uint32_t iclogSize = be32(sector, 320);
    if (iclogSize > kMaxRecordBytes) return false;
    const uint32_t perHeader = kCycleWordsPerHeader * kSector;
    // One header sector covers 32 KiB, so a size of 256 KiB gives 8 and anything up to 32 KiB
    // keeps the default of 1.
    if (iclogSize > perHeader) out.headerSectors = (iclogSize + perHeader - 1) / perHeader;
  }
  // The saved words must cover every data sector.
  const uint32_t dataSectors = (out.length + kSector - 1) / kSector;
  // For example, 33000 bytes take 65 sectors and fail with one header sector, which saves 64
  // words. Scan depends on this to index saved words without a bounds check.
  return dataSectors <= out.headerSectors * kCycleWordsPerHeader;
}

// Charges bytes against the limit shared by inodes and buffers. A refusal charges nothing but
// marks the result as truncated.
bool XfsLogScanner::Room(size_t bytes) {
  if (keptBytes_ + bytes > limits_.maxBytes) {
    truncated_ = true;
    return false;
  }
  keptBytes_ += bytes;
  return true;
}

// The result can lie beyond the searched part when the last record runs past it. Passing it as the
// next call's first keeps that record's sectors from being searched again.
uint64_t XfsLogScanner::Scan(zr::ByteSpan window, uint64_t windowFirst, uint64_t first, uint64_t searchSectors) {
  const uint64_t windowSectors = window.size() / kSector;
  if (first < windowFirst) first = windowFirst;
  uint64_t at = first - windowFirst;
  const uint64_t end = std::min(windowSectors, at + searchSectors);
  while (at < end) {
    XfsLogRecordHeader header;
    if (!ParseXfsLogRecordHeader(window.subspan(at * kSector, kSector), header)) {
      ++at;
      continue;
    }
    const uint64_t sectors = header.Sectors();
    if (at + sectors > windowSectors) {
      // Not all in the window: a record cut by the end of the log area (the
      // caller puts its start after the end) or a damaged length.
      ++rejected_;
      ++at;
      continue;
    }
    // Undo the cycle stamping; a sector whose stamp is not the record's
    // cycle was written by another record (or never): the record is torn.
    const uint8_t* headers = window.data() + at * kSector;
    // Extended header sectors start with the cycle number too, followed by their 64 saved words.
    bool whole = true;
    for (uint32_t h = 1; h < header.headerSectors && whole; ++h)
      whole = be32(headers + h * kSector) == header.cycle;
    const uint32_t dataSectors = (header.length + kSector - 1) / kSector;
    // The words are restored in a copy, so the caller's window stays unchanged.
    data_.assign(headers + header.headerSectors * kSector, headers + header.headerSectors * kSector + dataSectors * kSector);
    for (uint32_t i = 0; i < dataSectors && whole; ++i) {
      uint8_t* word = data_.data() + i * kSector;
      // The stamp has to be compared before the saved word overwrites it.
      if (be32(word) != header.cycle) {
        whole = false;
        break;
      }
      // Sector 5 has its word at byte 44 + 20 = 64 of the first header. Sector 70 gives h = 1 and
      // k = 6, so its word is at byte 4 + 24 = 28 of the first extended header.
      const uint32_t h = i / kCycleWordsPerHeader, k = i % kCycleWordsPerHeader;
      const uint8_t* saved = h == 0 ? headers + 44 + 4 * k : headers + h * kSector + 4 + 4 * k;
      std::copy(saved, saved + 4, word);
    }
    // Only one sector is skipped, not the record's length, since a newer record may begin inside
    // the torn one.
    if (!whole) {
      ++rejected_;
      ++at;
      continue;
    }
    ++records_;
    // The span ends at the record's length, leaving out the padding of the last sector. It points
    // into data_, which the next record overwrites, so Record copies the regions it keeps.
    Record(zr::ByteSpan(data_.data(), header.length), header);
    at += sectors;
  }
  return windowFirst + at;
}

void XfsLogScanner::Record(zr::ByteSpan data, const XfsLogRecordHeader& header) {
  size_t at = 0;
  for (uint32_t n = 0; n < header.operations && at + kOperationHeader <= data.size(); ++n) {
    const uint32_t tid = be32(data, at);
    const uint32_t length = be32(data, at + 4);
    const uint8_t client = data[at + 8];
    const uint8_t flags = data[at + 9];
    at += kOperationHeader;
    // The loop condition left room for the operation header, so data.size() - at cannot wrap. Open
    // items of all transactions are dropped, because their continuations may be in the part that
    // cannot be split.
    if (length > data.size() - at || (client != kClientTransaction && client != kClientLog)) {
      // Damage inside the record: what follows cannot be split.
      for (auto& [id, t] : transactions_) t.item = Item();
      return;
    }
    const zr::ByteSpan payload = data.subspan(at, length);
    at += length;
    // A start replaces any transaction still held under the same id, along with its unfinished
    // item.
    if (flags & kStartTransaction) {
      Transaction fresh;
      fresh.lsn = header.lsn;
      fresh.littleEndian = header.littleEndian;
      // A damaged log of starts without commits must not grow the map
      // without end, as items of unknown transactions do not.
      if (transactions_.size() >= 4096 && !transactions_.count(tid)) transactions_.clear();
      transactions_[tid] = std::move(fresh);
      continue;
    }
    auto found = transactions_.find(tid);
    if (found == transactions_.end()) {
      // Its start lies in a record overwritten since (or before this
      // window): only items that start here can be read.
      if (flags & (kContinuedFromLast | kCommitTransaction | kUnmountRecord)) continue;
      if (transactions_.size() >= 4096) transactions_.clear();
      Transaction fresh;
      fresh.lsn = header.lsn;
      fresh.littleEndian = header.littleEndian;
      found = transactions_.emplace(tid, std::move(fresh)).first;
    }
    Transaction& t = found->second;
    Item& item = t.item;
    // A continuation extends the last region and does not count as a new one. Without an open
    // item, or without room, the item is dropped, and further continuations then find nothing
    // open.
    if (flags & kContinuedFromLast) {
      if (item.open && !item.regions.empty() && Room(payload.size()))
        item.regions.back().insert(item.regions.back().end(), payload.begin(), payload.end());
      else
        item = Item();
    } else if (!payload.empty()) {
      if (item.open && item.regions.size() < item.expected) {
        item.regions.emplace_back(payload.begin(), payload.end());
      } else {
        // Finish comes before the LSN changes, so that a pending item keeps its own. An item thus
        // carries the LSN of the record holding its first region, even when it ends in a later
        // record. Finish also leaves the item empty for the fields set below.
        Finish(t);
        t.lsn = header.lsn;
        const bool little = t.littleEndian;
        if (payload.size() >= 16 && Order32(payload.data(), little) == kTransactionHeaderMagic) {
          // The transaction header: no item.
        } else if (payload.size() >= 4) {
          // An item's first region starts with its type and then its region count, which includes
          // that first region. An inode item with format, core and data fork has a count of 3.
          const uint16_t count = Order16(payload.data() + 2, little);
          if (count >= 1 && count <= kMaxItemRegions) {
            item.open = true;
            item.expected = count;
            item.regions.emplace_back(payload.begin(), payload.end());
          }
        }
      }
    }
    // Reaching the count is not enough while the last region continues in the next record:
    // decoding now would cut it short.
    if (item.open && item.regions.size() >= item.expected && !(flags & kContinuesInNext)) Finish(t);
    // This has to stay last, because erasing the transaction invalidates t and item. An item still
    // short of its regions is discarded.
    if (flags & (kCommitTransaction | kUnmountRecord)) {
      Finish(t);
      transactions_.erase(found);
    }
  }
}

// Decodes the item if it has all its regions and a known type, and clears it in either case, so
// calling it with nothing open does no harm.
void XfsLogScanner::Finish(Transaction& t) {
  Item& item = t.item;
  if (item.open && !item.regions.empty() && item.regions.size() >= item.expected &&
      item.regions.front().size() >= 4) {
    const uint16_t type = Order16(item.regions.front().data(), t.littleEndian);
    if (type == kXfsLogInodeItem) TakeInode(item, t);
    if (type == kXfsLogBufferItem) TakeBuffer(item, t);
  }
  item = Item();
}

void XfsLogScanner::TakeInode(const Item& item, const Transaction& t) {
  const bool little = t.littleEndian;
  const std::vector<uint8_t>& format = item.regions[0];
  // The 64-bit layout (56 bytes, inode number at 16) or the packed one of
  // 32-bit machines (52 bytes, at 12).
  size_t inoAt = 0;
  if (format.size() == 56) inoAt = 16;
  else if (format.size() == 52) inoAt = 12;
  else return;
  // Truncation is reported only when a core was present, meaning that the limit and not the item
  // caused the loss.
  if (item.regions.size() < 2 || inodes_.size() >= limits_.maxInodes) {
    if (item.regions.size() >= 2) truncated_ = true;
    return;
  }
  XfsLoggedInode out;
  out.lsn = t.lsn;
  // Inodes and buffers draw on the same counter, so their relative order can be compared. Items
  // dropped later leave gaps.
  out.sequence = sequence_++;
  out.fields = Order32(format.data() + 4, little);
  out.inode = Order64(format.data() + inoAt, little);
  const std::vector<uint8_t>& core = item.regions[1];
  // Version 3 cores are 176 bytes; versions 1 and 2 end before the unlinked
  // pointer, at 96.
  if (core.size() < 96 || Order16(core.data(), little) != 0x494e) return;
  const uint8_t* c = core.data();
  out.mode = Order16(c + 2, little);
  out.version = c[4];
  out.format = c[5];
  // The version 3 fields read below reach byte 160, past the 96 bytes checked so far.
  if (out.version == 3 && core.size() < 176) return;
  out.linkCount = Order32(c + 16, little);
  out.size = Order64(c + 56, little);
  out.attributeForkOffset = c[82];
  out.generation = Order32(c + 92, little);
  // Zero for older versions selects the 32-bit extent count and the old timestamp layout below.
  const uint64_t flags2 = out.version == 3 ? Order64(c + 120, little) : 0;
  out.extentCount = (flags2 & 0x10) ? Order64(c + 24, little) : Order32(c + 76, little);
  // With the 0x8 flag, a count of 2147483648500000000 gives second 0 and 500000000 nanoseconds.
  auto time = [&](size_t at, int64_t& seconds, uint32_t& nanoseconds) {
    if (flags2 & 0x8) {
      // Nanoseconds since 1901-12-13 20:45:52 UTC.
      const uint64_t ns = Order64(c + at, little);
      seconds = int64_t(ns / 1000000000) - (int64_t(1) << 31);
      nanoseconds = uint32_t(ns % 1000000000);
    } else {
      seconds = int32_t(Order32(c + at, little));
      nanoseconds = Order32(c + at + 4, little);
      if (nanoseconds >= 1000000000) nanoseconds = 0;
    }
  };
  time(40, out.modificationSeconds, out.modificationNanoseconds);
  time(48, out.changeSeconds, out.changeNanoseconds);
  if (out.version == 3) out.coreInode = Order64(c + 152, little);
  // The filter runs before any fork bytes are charged, so refused inodes use none of the limit. An
  // unset keep accepts everything.
  if (keep && !keep(out)) return;
  // Region 2 is the data fork only if one of these bits is set; otherwise it can be the attribute
  // fork. If the fork does not fit, the whole inode is dropped, not stored without it.
  if ((out.fields & (kXfsLogDataLocal | kXfsLogDataExtents | kXfsLogDataBtreeRoot)) && item.regions.size() >= 3) {
    const std::vector<uint8_t>& fork = item.regions[2];
    if (!Room(fork.size())) return;
    out.dataFork = fork;
  }
  inodes_.push_back(std::move(out));
}

void XfsLogScanner::TakeBuffer(const Item& item, const Transaction& t) {
  const bool little = t.littleEndian;
  const std::vector<uint8_t>& format = item.regions[0];
  if (format.size() < 20 || item.regions.size() < 2) return;
  const uint16_t flags = Order16(format.data() + 4, little);
  // The kind is the top five bits: flags of 0x5000 give 10, a directory block.
  const uint8_t kind = uint8_t(flags >> 11);
  if ((flags & kBufferCancelled) ||
      (kind != kXfsLogBufferBtree && kind != kXfsLogBufferDirectoryBlock && kind != kXfsLogBufferDirectoryData))
    return;
  XfsLoggedBuffer out;
  out.lsn = t.lsn;
  out.sequence = sequence_++;
  out.kind = kind;
  out.length = uint32_t(Order16(format.data() + 6, little)) * 512;
  out.sector = Order64(format.data() + 8, little);
  // The map is limited to the words present in the format region, then to the buffer's length:
  // 4096 bytes have 32 chunks, one map word.
  const uint32_t mapWords = std::min<uint32_t>(Order32(format.data() + 16, little), uint32_t((format.size() - 20) / 4));
  const uint32_t bits = std::min<uint32_t>(mapWords * 32, out.length / 128);
  auto set = [&](uint32_t bit) { return (Order32(format.data() + 20 + 4 * (bit / 32), little) >> (bit % 32)) & 1; };
  // Each region holds the next changed chunks, in order.
  uint32_t bit = 0;
  // With bits 0, 1 and 5 set, a first region of 256 bytes gets offset 0 and moves bit to 2; the
  // next region then gets 5 x 128 = 640. A region that does not fit ends the walk, and those
  // before it are kept.
  for (size_t r = 1; r < item.regions.size(); ++r) {
    while (bit < bits && !set(bit)) ++bit;
    if (bit >= bits) break;
    const std::vector<uint8_t>& bytes = item.regions[r];
    const uint32_t offset = bit * 128;
    if (bytes.empty() || offset + bytes.size() > out.length) break;
    out.regions.push_back({offset, bytes});
    bit += uint32_t((bytes.size() + 127) / 128);
  }
  if (out.regions.empty()) return;
  // Map blocks are kept only for inodes' maps, not the volume's other trees.
  if (kind == kXfsLogBufferBtree) {
    // The magic is visible only if the block's first chunk was logged, so a change further in
    // alone is not kept. It is big-endian whatever the machine's order.
    const auto& first = out.regions.front();
    if (first.offset != 0 || first.bytes.size() < 4 ||
        (be32(first.bytes.data()) != 0x424d4133 && be32(first.bytes.data()) != 0x424d4150))
      return;
  }
  size_t bytes = 0;
  for (const auto& r : out.regions) bytes += r.bytes.size();
  // The count is tested first, so a buffer refused for it is not charged. A buffer is stored with
  // all its collected regions or not at all.
  if (buffers_.size() >= limits_.maxBuffers || !Room(bytes)) {
    truncated_ = true;
    return;
  }
  buffers_.push_back(std::move(out));
}

// The pointers' place follows from the region's capacity, not its record count. A 152-byte region
// with a 24-byte header holds 8 records; with 3 in use, keys start at 24 and pointers at 24 + 64 =
// 88. The result is 52 bytes, with keys at 4 and pointers at 28.
std::vector<uint8_t> XfsLoggedRootToDiskRoot(zr::ByteSpan region, uint32_t headerSize) {
  if (region.size() < headerSize + 16 || region.size() > 65536) return {};
  const uint16_t level = be16(region, 4);
  const uint16_t records = be16(region, 6);
  const size_t maxRecords = (region.size() - headerSize) / 16;
  // Level 0 would be a leaf, which has no child pointers to move. The record limit keeps both
  // copies inside the region.
  if (level == 0 || level > 8 || records == 0 || records > maxRecords) return {};
  std::vector<uint8_t> out(4 + size_t(records) * 16);
  zr::put_be16(out.data(), level);
  zr::put_be16(out.data() + 2, records);
  std::copy_n(region.data() + headerSize, size_t(records) * 8, out.data() + 4);
  std::copy_n(region.data() + headerSize + maxRecords * 8, size_t(records) * 8, out.data() + 4 + size_t(records) * 8);
  return out;
}
