/*
 * Turns the blocks of an ext journal into lookup tables of earlier inode, folder and other
 * metadata copies. Build has to run first: it maps the journal inode into runs_, walks the log by
 * position, pairs data blocks with the descriptor tags that announced them, and hands the sound
 * ones to TakeData, which files them by home block. Copies that wrapped past the log's end wait
 * until headers_ is complete. Commits are fully known only after the pass, so inode and folder
 * copies are filtered at its end, while table and block copies are checked against committed_ at
 * lookup. The lookups deal in journal positions, which VolumeBlockOf turns into volume blocks.
 */
#include "readers/ext/ext_journal.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <string>

#include "engine/byte_order.h"
#include "engine/process_log.h"
#include "readers/ext/ext_controller.h"
#include "readers/ext/ext_file_node.h"
#include "readers/ext/ondisk/inode.h"

namespace {

// s_journal_inum and s_journal_dev in the volume superblock; has_journal in
// s_feature_compat.
constexpr size_t kJournalInodeField = 0xE0;
constexpr size_t kJournalDeviceField = 0xE4;
constexpr size_t kCompatField = 0x5C;
constexpr uint32_t kCompatHasJournal = 0x4;
// Journal blocks looked at: 2^22 blocks is 16 GiB of 4 KiB blocks, four
// times the largest journal mke2fs makes.
constexpr uint32_t kMaxJournalBlocks = uint32_t(1) << 22;
// Blocks per read of the sequential pass.
constexpr uint32_t kReadBlocks = 256;
// Copies remembered: beyond these the journal is damage or larger than any
// made by the tools.
constexpr size_t kMaxInodeCopies = size_t(1) << 23;
// Counted in blockCopies; once it is reached TakeData drops further ordinary blocks but still
// takes inode-table blocks.
constexpr size_t kMaxBlockCopies = size_t(1) << 22;

// Compares by signed difference so that the order survives the 32-bit counter wrapping: 2 comes
// after 0xFFFFFFFF, because the difference is 3. Equal numbers are not after each other. Sequences
// must not be compared with a plain < anywhere here.
bool SequenceAfter(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

}  // namespace

// Finds the first run that starts beyond the position and steps back one, so runs_ must be sorted
// by logical block. With a run of logical 8, count 4, physical 1000, position 10 gives block 1002,
// and position 12 is false unless another run covers it.
bool CExtJournal::VolumeBlockOf(uint32_t position, uint64_t& block) const {
  auto after = std::upper_bound(runs_.begin(), runs_.end(), uint64_t(position),
                                [](uint64_t p, const ExtMapping& m) { return p < m.logical; });
  if (after == runs_.begin()) return false;
  const ExtMapping& m = *(after - 1);
  if (position - m.logical >= m.count) return false;
  block = m.physical + (position - m.logical);
  return true;
}

// Returns the block as it stood before journaling: the magic is put back for positions that
// TakeData marked as escaped.
bool CExtJournal::ReadPosition(CExtController& volume, uint32_t position, uint8_t* out) {
  uint64_t block = 0;
  if (!VolumeBlockOf(position, block) || !volume.ReadBlocks(out, 1, block)) return false;
  if (escaped_.count(position)) zr::put_be32(out, kJournalMagic);
  return true;
}

// With 4096-byte blocks, 256-byte inodes and 8192 inodes per group, a table fills 512 blocks of 16
// inodes; the third block of group 1's table starts at inode 8192 + 2 * 16 + 1 = 8225. Inode
// numbers start at 1, which leaves 0 free to mean "not a table block".
uint64_t CExtJournal::FirstInodeOfTableBlock(const CExtController& volume, uint64_t home) const {
  // tables_ holds (first block, group), sorted by first block.
  auto after = std::upper_bound(tables_.begin(), tables_.end(), home,
                                [](uint64_t h, const std::pair<uint64_t, uint64_t>& t) { return h < t.first; });
  if (after == tables_.begin()) return 0;
  const auto [first, group] = *(after - 1);
  const uint64_t perBlock = volume.blockSize / volume.inodeSize;
  // Rounded up, so a last table block that is only partly filled still counts as part of the
  // table.
  const uint64_t tableBlocks = (uint64_t(volume.inodesPerGroup) + perBlock - 1) / perBlock;
  if (home - first >= tableBlocks) return 0;
  return group * volume.inodesPerGroup + (home - first) * perBlock + 1;
}

// Files one copy whose checksum has already been checked. It writes the magic into `block` when
// the tag says so, so CopySound has to see the bytes first, as they lie in the journal.
void CExtJournal::TakeData(CExtController& volume, uint64_t home, uint32_t sequence, uint32_t position,
                           uint32_t flags, std::vector<uint8_t>& block) {
  if (flags & kJournalTagEscaped) {
    zr::put_be32(block.data(), kJournalMagic);
    escaped_.insert(position);
  } else {
    // Clears a mark left by an earlier take of the same position, so ReadPosition follows the tag
    // taken last.
    escaped_.erase(position);
  }
  const uint64_t firstInode = FirstInodeOfTableBlock(volume, home);
  if (firstInode != 0) {
    // Counts table blocks, not the inodes inside them.
    ++inodeCopies;
    tableCopies_[position] = {home, sequence};
    const uint32_t perBlock = volume.blockSize / volume.inodeSize;
    for (uint32_t slot = 0; slot < perBlock && pendingInodes_.size() < kMaxInodeCopies; ++slot) {
      const uint64_t number = firstInode + slot;
      // The table can have more slots than the volume has inodes; the slots beyond the last inode
      // are ignored.
      if (number > volume.inodesCount) break;
      const auto bytes = std::span<const uint8_t>(block).subspan(size_t(slot) * volume.inodeSize, volume.inodeSize);
      ExtInode inode;
      // Unused slots (mode 0) and bytes that do not decode to a known file type give no copy.
      if (!volume.DecodeInode(bytes, inode) || inode.mode == 0 || !inode.HasKnownType()) continue;
      InodeCopy copy{sequence, position, zr::le32(bytes.data() + 0x64),
                     inode.linksCount == 0 || inode.deletionTime != 0, ExtInodeMapsData(bytes, inode)};
      // The commit block follows the copies in the log, so it is not yet known whether this
      // transaction finished; Build moves the committed ones to inodes_.
      pendingInodes_.emplace_back(number, copy);
    }
    return;
  }
  if (blockCopies >= kMaxBlockCopies) return;
  ++blockCopies;
  // Stored without knowing whether the transaction committed; ReadBlockCopy makes that check.
  copies_[home].push_back({sequence, position});
  uint64_t self = 0;
  if (volume.HoldsDirectoryChain(block, self)) folders_.push_back({home, sequence, position});
}

// Rebuilds a tag from the fields kept in Expected, so the main pass and the wrapped copies go
// through the same test.
bool CExtJournal::CopySound(uint64_t home, uint32_t flags, uint32_t checksum, uint32_t sequence,
                            std::span<const uint8_t> copy) {
  JournalTag tag;
  tag.block = home;
  tag.flags = flags;
  tag.checksum = checksum;
  if (JournalCopyChecksumMatches(super_, tag, sequence, copy)) return true;
  ++badChecksums;
  return false;
}

// The result is remembered even on failure, since built_ is set before the first check: a second
// call neither reads nor logs again. usable_ turns true only at the very end.
bool CExtJournal::Build(CExtController& volume) {
  if (built_) return usable_;
  built_ = true;
  const uint8_t* sb = volume.superblockCopy.data();
  if (!(zr::le32(sb + kCompatField) & kCompatHasJournal)) return false;
  const uint32_t journalInode = zr::le32(sb + kJournalInodeField);
  if (journalInode == 0 || zr::le32(sb + kJournalDeviceField) != 0) {
    volume.Log("Journal on another device", "ext: the journal's history of deleted files is not read", kLogInformation);
    return false;
  }
  std::unique_ptr<CExtFileNode> node = volume.ReadInode(journalInode);
  if (!node || !node->BuildMappings() || node->mappings.empty()) {
    volume.Log("Journal unreadable", "ext journal inode " + std::to_string(journalInode) + ": no block map",
               kLogError);
    return false;
  }
  // Must be set before the superblock is read, because ReadPosition finds block 0 through runs_.
  runs_ = node->mappings;
  const uint32_t bs = volume.blockSize;
  std::vector<uint8_t> block(bs);
  if (!ReadPosition(volume, 0, block.data()) || !ParseJournalSuperblock(block, super_) || super_.blockSize != bs) {
    volume.Log("Journal superblock unusable",
               "ext journal block 0: no journal superblock, or its block size is not the volume's", kLogError);
    return false;
  }
  const uint64_t mapped = runs_.back().logical + runs_.back().count;
  // The log wraps before the fast-commit area, whose blocks are no copies.
  const uint32_t logLength = super_.maxLength > super_.fastCommitBlocks ? super_.maxLength - super_.fastCommitBlocks : 0;
  // The smallest limit wins: a maxLength of 32768 with 256 fast-commit blocks and 32768 mapped
  // blocks gives 32512. Positions from here on are below this length.
  const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>({logLength, mapped, kMaxJournalBlocks}));
  if (length <= super_.first) {
    volume.Log("Journal superblock unusable",
               "ext journal: first log block " + std::to_string(super_.first) + " >= length " + std::to_string(length),
               kLogError);
    return false;
  }
  // Groups whose first inode has no byte offset are left out. The tables need not lie in group
  // order on the volume, hence the sort that the binary search in FirstInodeOfTableBlock relies
  // on.
  for (uint64_t g = 0; g < volume.groupCount; ++g) {
    uint64_t byte = 0;
    if (volume.InodeByteOffset(g * volume.inodesPerGroup + 1, byte)) tables_.emplace_back(byte / bs, g);
  }
  std::sort(tables_.begin(), tables_.end());

  // A copy announced by a descriptor tag but not yet taken: where it should lie in the journal,
  // which volume block it belongs to, and the descriptor's own position, needed to judge wrapped
  // copies.
  struct Expected {
    uint32_t position;
    uint64_t home;
    uint32_t sequence;
    uint32_t flags;
    uint32_t descriptor;
    uint32_t checksum;
  };
  std::deque<Expected> expected;
  // Copies whose place lies at or before their descriptor; the pass has already gone by them.
  std::vector<Expected> wrapped;
  std::vector<JournalTag> tags;
  std::vector<uint64_t> revokes;
  std::vector<uint8_t> chunk(size_t(kReadBlocks) * bs);
  const uint32_t ring = length - super_.first;
  // A stop request ends the pass early; what was gathered until then is still filtered and sorted
  // below.
  for (uint32_t at = super_.first; at < length && !volume.StopRequested();) {
    // One read per run of the journal that is contiguous on the volume.
    uint64_t physical = 0;
    // A hole in the journal's map holds nothing to read, so the pass moves on by one block.
    if (!VolumeBlockOf(at, physical)) {
      ++at;
      continue;
    }
    uint32_t count = 1;
    uint64_t next = 0;
    while (count < kReadBlocks && at + count < length && VolumeBlockOf(at + count, next) && next == physical + count)
      ++count;
    // When the read fails the whole run is skipped, and copies expected in it go unused.
    const bool read = volume.ReadBlocks(chunk.data(), count, physical);
    for (uint32_t i = 0; i < count && read; ++i) {
      const uint32_t position = at + i;
      std::span<uint8_t> bytes(chunk.data() + size_t(i) * bs, bs);
      JournalHeader header;
      if (ParseJournalHeader(bytes, header)) {
        // Recorded before the checksum test: even a damaged header shows that the log wrote here,
        // which is what the wrapped-copy test needs to know.
        headers_.emplace_back(position, header.sequence);
        // A header of another transaction where copies were expected: a
        // later pass of the log wrote over them.
        while (!expected.empty() && expected.front().sequence != header.sequence) expected.pop_front();
        // A descriptor or commit block that fails its own checksum is
        // damage: its copies, or its transaction, are not trusted.
        const bool sound = JournalBlockChecksumMatches(super_, bytes);
        if (!sound) ++badChecksums;
        if (header.type == kJournalDescriptor && sound) {
          tags.clear();
          ParseJournalDescriptor(bytes, super_.incompat, ring, tags);
          uint32_t target = position;
          for (const JournalTag& tag : tags) {
            // Copies follow their descriptor in tag order and jump from the log's end to its first
            // block. With first 1 and length 1000, a descriptor at 998 with three tags expects
            // 999, 1 and 2; 999 is still ahead, while 1 and 2 go to `wrapped`.
            target = target + 1 >= length ? super_.first : target + 1;
            const Expected e{target, tag.block, header.sequence, tag.flags, position, tag.checksum};
            if (target > position) expected.push_back(e);
            else wrapped.push_back(e);
          }
        } else if (header.type == kJournalCommit && sound) {
          // Lookups test whether the sequence is present, not the stored value.
          committed_[header.sequence] = true;
          ++transactions;
        } else if (header.type == kJournalRevoke) {
          revokes.clear();
          ParseJournalRevoke(bytes, super_.incompat, revokes);
          for (uint64_t b : revokes) {
            auto [it, added] = revoked_.emplace(b, header.sequence);
            // Position order is not time order in a log that wraps, so the newer sequence is kept
            // explicitly.
            if (!added && SequenceAfter(header.sequence, it->second)) it->second = header.sequence;
          }
        }
        // A data block that begins with the magic is stored escaped, so a block that parses as a
        // header is not treated as a copy.
        continue;
      }
      while (!expected.empty() && expected.front().position < position) expected.pop_front();
      // A block that no descriptor still claims has no known home and is passed over.
      if (expected.empty() || expected.front().position != position) continue;
      const Expected e = expected.front();
      expected.pop_front();
      if (!CopySound(e.home, e.flags, e.checksum, e.sequence, bytes)) continue;
      // TakeData may write the magic into its buffer, so it gets its own copy of the bytes.
      std::vector<uint8_t> copy(bytes.begin(), bytes.end());
      TakeData(volume, e.home, e.sequence, position, e.flags, copy);
    }
    at += count;
  }
  // Copies that wrapped round to the start of the log: valid while no
  // header of another transaction lies between the start and themselves,
  // nor past their descriptor. Headers are in log order: the headers from
  // the start up to the first of another transaction than the first one's
  // all share one transaction, as do those after the last of another
  // transaction than the last one's (each copy is then checked in log time).
  uint32_t leadingEnd = UINT32_MAX;  // position of the first header unlike the first
  uint32_t trailingStart = 0;        // position of the last header unlike the last
  bool trailingAll = true;           // every header is like the last
  for (const auto& [position, sequence] : headers_)
    if (sequence != headers_.front().second) {
      leadingEnd = position;
      break;
    }
  for (auto h = headers_.rbegin(); h != headers_.rend(); ++h)
    if (h->second != headers_.back().second) {
      trailingStart = h->first;
      trailingAll = false;
      break;
    }
  for (const Expected& e : wrapped) {
    if (volume.StopRequested()) break;
    // Example: a descriptor of transaction 20 at 998 has a copy at 2, its commit is at 3, and
    // transaction 21 starts at 4. No header lies at or before 2 and none past 998, so the copy
    // stands. A header of 21 at position 1 would set `before` and drop it. UINT32_MAX makes the
    // search step over a header at the very position asked for.
    const auto end = std::upper_bound(headers_.begin(), headers_.end(), std::make_pair(e.position, UINT32_MAX));
    const bool before = end != headers_.begin() && (headers_.front().second != e.sequence || e.position >= leadingEnd);
    const auto after = std::upper_bound(headers_.begin(), headers_.end(), std::make_pair(e.descriptor, UINT32_MAX));
    const bool past = after != headers_.end() &&
                      (headers_.back().second != e.sequence || (!trailingAll && e.descriptor < trailingStart));
    if (before || past || !ReadPosition(volume, e.position, block.data())) continue;
    JournalHeader header;
    // The position is read afresh here; a header in it means that the announced copy is no longer
    // there.
    if (ParseJournalHeader(block, header) || !CopySound(e.home, e.flags, e.checksum, e.sequence, block)) continue;
    TakeData(volume, e.home, e.sequence, e.position, e.flags, block);
  }
  // The newest committed copy of each inode that maps data, one from before
  // its deletion first.
  size_t withMap = 0;
  for (const auto& [number, copy] : pendingInodes_) {
    // Copies from transactions without a sound commit block are dropped here for good.
    if (!committed_.count(copy.sequence)) continue;
    std::vector<InodeCopy>& held = inodes_[number];
    // Counts an inode once, at its first copy with a map, however many follow.
    if (copy.maps && std::none_of(held.begin(), held.end(), [](const InodeCopy& c) { return c.maps; })) ++withMap;
    held.push_back(copy);
  }
  // Oldest first, by wrapping comparison; NewestMappedCopy depends on this order.
  for (auto& [number, held] : inodes_)
    std::sort(held.begin(), held.end(),
              [](const InodeCopy& a, const InodeCopy& b) { return SequenceAfter(b.sequence, a.sequence); });
  pendingInodes_.clear();
  pendingInodes_.shrink_to_fit();
  std::erase_if(folders_, [this](const FolderCopy& f) { return !committed_.count(f.sequence); });
  usable_ = true;
  if (badChecksums)
    volume.Log("Journal checksums", "ext journal: " + std::to_string(badChecksums) +
                                        " block(s) whose checksum does not match (csum v2/v3); not used", kLogError);
  volume.Log("Journal read", "ext journal: " + std::to_string(transactions) + " committed transaction(s), " +
                                 std::to_string(withMap) + " inode(s) with an earlier map",
             kLogInformation);
  return true;
}

// Works in two steps: `named` fixes the generation to accept, then the best copy of that
// generation is picked. The pointer leads into inodes_, which only Build changes.
const CExtJournal::InodeCopy* CExtJournal::NewestMappedCopy(uint64_t inode, uint32_t named) const {
  auto found = inodes_.find(inode);
  if (found == inodes_.end()) return nullptr;
  const std::vector<InodeCopy>& copies = found->second;  // oldest first
  bool anyGeneration = named == 0;
  uint32_t generation = 0;
  if (!anyGeneration) {
    // The copy nearest the name's transaction: the last one not after it,
    // else the first one after it.
    const InodeCopy* near = nullptr;
    // With copies at 10, 20 and 30, a name from 25 picks the copy at 20, and a name from 5 picks
    // the one at 10.
    for (const InodeCopy& c : copies) {
      if (SequenceAfter(c.sequence, named)) {
        if (!near) near = &c;
        break;
      }
      near = &c;
    }
    if (!near) return nullptr;
    generation = near->generation;
  }
  const InodeCopy* best = nullptr;
  for (const InodeCopy& c : copies) {
    if (!c.maps || (!anyGeneration && c.generation != generation)) continue;
    // Going from old to new, a later copy replaces one of the same state, and a live one replaces
    // a deleted one, but a deleted one does not replace a live one. Live at 10 and 20 and deleted
    // at 30 yields 20.
    if (!best || (best->deleted && !c.deleted) || best->deleted == c.deleted) best = &c;
  }
  return best;
}

// If position maps to volume block 5000 and its table block starts at inode 8225, inode 8230 lies
// at 5000 * 4096 + 5 * 256 = 20481280, with 4096-byte blocks and 256-byte inodes.
bool CExtJournal::InodeCopyByte(const CExtController& volume, uint64_t inode, uint32_t position,
                                uint64_t& byte) const {
  auto found = tableCopies_.find(position);
  if (found == tableCopies_.end() || !committed_.count(found->second.sequence)) return false;
  const uint64_t first = FirstInodeOfTableBlock(volume, found->second.home);
  const uint64_t perBlock = volume.blockSize / volume.inodeSize;
  uint64_t block = 0;
  // The position may hold a committed table block that covers other inodes, so the range is
  // checked too.
  if (first == 0 || inode < first || inode - first >= perBlock || !VolumeBlockOf(position, block)) return false;
  byte = block * volume.blockSize + (inode - first) * volume.inodeSize;
  return true;
}

bool CExtJournal::ReadInodeCopy(CExtController& volume, uint64_t inode, uint32_t position,
                                std::vector<uint8_t>& out) {
  uint64_t byte = 0;
  if (!InodeCopyByte(volume, inode, position, byte)) return false;
  out.resize(volume.inodeSize);
  return volume.ReadBytes(out.data(), volume.inodeSize, byte) == 0;
}

// The reverse of VolumeBlockOf. It scans every run because runs_ is sorted by logical block, not
// by place on the volume.
bool CExtJournal::PositionOfByte(const CExtController& volume, uint64_t byte, uint32_t& position) const {
  if (volume.blockSize == 0) return false;
  const uint64_t block = byte / volume.blockSize;
  for (const ExtMapping& m : runs_) {
    if (block >= m.physical && block - m.physical < m.count && m.logical + (block - m.physical) <= UINT32_MAX) {
      position = static_cast<uint32_t>(m.logical + (block - m.physical));
      return true;
    }
  }
  return false;
}

// 0 when no inode-table copy was taken at the position. A number does not say that the transaction
// committed.
uint32_t CExtJournal::SequenceAt(uint32_t position) const {
  auto found = tableCopies_.find(position);
  return found == tableCopies_.end() ? 0 : found->second.sequence;
}

// Copies were added in the order they were found, not by age, so each is compared with the best so
// far.
bool CExtJournal::ReadBlockCopy(CExtController& volume, uint64_t home, uint32_t sequence, uint8_t* out) {
  auto found = copies_.find(home);
  if (found == copies_.end()) return false;
  const BlockCopy* best = nullptr;
  for (const BlockCopy& c : found->second) {
    if (SequenceAfter(c.sequence, sequence) || !committed_.count(c.sequence)) continue;
    if (!best || SequenceAfter(c.sequence, best->sequence)) best = &c;
  }
  return best && ReadPosition(volume, best->position, out);
}

// A revoke in transaction `sequence` itself does not count, only a later one.
bool CExtJournal::RevokedAfter(uint64_t home, uint32_t sequence) const {
  auto found = revoked_.find(home);
  return found != revoked_.end() && SequenceAfter(found->second, sequence);
}
