/*
 * Scans a volume for file signatures and files what the carvers accept. Walk groups the wanted
 * signatures by offset and length, reads the volume in chunks and hands each sector not skipped to
 * ScanSector, which looks up the groups and asks the CarverContext about a match. A find with a
 * held structure is stored at once and its sectors are skipped; another waits in pending_ until
 * the next find or the end of the volume limits its length. Sectors are relative to the volume
 * inside the scan and absolute once they reach AddFind. SetWantedTypes must run before each scan,
 * because Walk empties the wanted list when it ends.
 */
#include "readers/raw/raw_partition.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/byte_order.h"
#include "engine/disk_controller.h"
#include "engine/node_store.h"
#include "engine/process_log.h"
#include "readers/raw/carvers.h"

namespace {
constexpr uint32_t kChunkBytes = 4 * 1024 * 1024;
constexpr uint64_t kSmsKey = 13;
}  // namespace

CRawPartition::CRawPartition(uint32_t kind) : CPartition(kind) {}

CRawPartition::CRawPartition(CDiskController* owner, uint64_t volumeStart, uint32_t bytesPerSector, uint64_t size)
    : CPartition(owner, volumeStart, bytesPerSector, size) {
  VolumeKind = volume_kind::kRaw;
}

CRawPartition::~CRawPartition() = default;

// Makes a new volume that the caller owns. The size is converted to the disk's sectors and cut at
// the disk's end; a start beyond that end gives a size of 0, as the subtraction would otherwise
// wrap around.
CRawPartition* CRawPartition::Over(CDiskController& disk, const CPartition* volume) {
  const uint32_t sectorBytes = disk.bytesPerSector ? disk.bytesPerSector : 512;
  uint64_t start = 0, sectors = disk.diskSizeSectors;
  if (volume) {
    start = volume->volumeStart;
    sectors = start >= disk.diskSizeSectors
                  ? 0
                  : std::min<uint64_t>(volume->SizeInBytes() / sectorBytes, disk.diskSizeSectors - start);
  }
  auto* raw = new CRawPartition(&disk, start, sectorBytes, sectors);
  raw->foundLocation = start;
  return raw;
}

uint32_t CRawPartition::GetBlockSize() {
  if (clusterSize) return clusterSize;
  return bytesPerSector ? bytesPerSector : 512;
}

uint32_t CRawPartition::GetUnitBitmapBytes() { return 8 * GetBlockSize(); }

// A raw volume keeps nothing of its own beyond the common record.
void CRawPartition::SavePartition(std::ostream&) {}
void CRawPartition::LoadPartition(std::istream&) {}

// WantedTypes holds plain pointers into ownedWanted_, whose entries point into ownedTypes_. Each
// object has its own allocation, so the pointers stay valid while the vectors grow.
void CRawPartition::SetWantedTypes(const std::vector<Sig>& types) {
  WantedTypes.clear();
  ownedWanted_.clear();
  ownedTypes_.clear();
  for (const Sig& type : types) {
    ownedTypes_.push_back(std::make_unique<Sig>(type));
    ownedWanted_.push_back(std::make_unique<WantedType>(WantedType{ownedTypes_.back().get()}));
    WantedTypes.push_back(ownedWanted_.back().get());
  }
}

// The first byte becomes the highest one, so FF D8 FF gives 0xFFD8FF. Signature values must be
// written in the same order, and more than 8 bytes would push the first ones out.
uint64_t CRawPartition::SignatureKey(const uint8_t* sector, uint16_t offset, uint8_t length) {
  uint64_t key = 0;
  for (uint8_t i = 0; i < length; ++i) key = key << 8 | sector[offset + i];
  return key;
}

void CRawPartition::BuildSignatureGroups() {
  Groups.clear();
  trees_.clear();
  firstBytes_.clear();
  GroupMap.clear();
  SmsScan = 0;
  const uint32_t sectorBytes = bytesPerSector ? bytesPerSector : 512;
  for (WantedType* wanted : WantedTypes) {
    if (!wanted || !wanted->sig) continue;
    Sig& sig = *wanted->sig;
    // Set before the signature check, so a type of this category turns on the message search even
    // when it has no usable signature.
    if (sig.Category == "Cellular Data") SmsScan = 1;
    // A signature must lie inside the sector it is looked up in.
    if (sig.SigLength < 1 || sig.SigLength > 8 || uint32_t{sig.SigOffset} + sig.SigLength > sectorBytes) continue;
    // Types with the same offset and length share a tree, since one key read from the sector
    // serves them all.
    auto [at, added] = GroupMap.try_emplace({sig.SigOffset, sig.SigLength}, static_cast<uint32_t>(trees_.size()));
    if (added) {
      trees_.push_back(std::make_unique<CBinaryTree>());
      firstBytes_.push_back({});
    }
    trees_[at->second]->Insert(std::make_unique<CItemType>(sig.SigValue, wanted));
    // Marks the signature's first byte in a 256-bit set. For 0xFFD8FF of length 3 the shift by 16
    // leaves 0xFF, which is bit 63 of word 3.
    const uint8_t first = static_cast<uint8_t>(sig.SigValue >> (8 * (sig.SigLength - 1)));
    firstBytes_[at->second][first >> 6] |= uint64_t{1} << (first & 63);
  }
  // The map yields its keys sorted, so ScanSector tries lower offsets first and then shorter
  // signatures. Trees keep their creation order, which is why each group carries an index.
  for (const auto& [key, tree] : GroupMap) Groups.push_back(SignatureGroup{key.first, key.second, tree});
  GroupMap.clear();
}

uint64_t CRawPartition::FolderFor(std::map<std::string, uint64_t>& folders, const std::string& name,
                                  uint64_t parentId, uint64_t& index) {
  CNodeStore* store = Store();
  auto found = folders.find(name);
  if (found != folders.end()) {
    // A folder's id is its record index with the top bit set, so clearing that bit gives the index
    // back without another lookup.
    index = found->second & ~raw_ids::kFolderBase;
    return found->second;
  }
  NodeRecord record;
  record.flags = NodeFlags::kFolder;
  record.parentId = parentId;
  // Read before AddEntry, because the id is built from the index this record is about to take.
  index = store->nextIndex;
  record.id = raw_ids::kFolderBase | index;
  Classify(record);
  store->AddEntry(record, std::u16string(name.begin(), name.end()));
  folders.emplace(name, record.id);
  return record.id;
}

void CRawPartition::AddCarvedFile(uint64_t absoluteSector, uint64_t key, Sig& type) {
  CNodeStore* store = Store();
  if (!Attached() || !store || !store->IsOpen()) return;
  // Names are 8-bit texts widened byte for byte; an empty one would make
  // a nameless folder.
  const std::string category = type.Category.empty() ? "Other" : type.Category;
  const std::string extension = type.Extension.empty() ? "dat" : type.Extension;
  uint64_t categoryIndex = 0, extensionIndex = 0;
  const uint64_t categoryId = FolderFor(CategoryFolders, category, raw_ids::kRoot, categoryIndex);
  const uint64_t extensionId = FolderFor(ExtensionFolders, extension, categoryId, extensionIndex);

  // The absolute sector counts from the start of the source, while the size limit below is
  // relative to the volume.
  const uint64_t relative = absoluteSector - volumeStart;
  const uint64_t sectorBytes = bytesPerSector ? bytesPerSector : 512;
  uint64_t fileBytes = type.CarvedSize ? type.CarvedSize : type.DefaultSize;
  // No file reaches past the end of the volume it was found in.
  const uint64_t room = size > relative ? (size - relative) * sectorBytes : 0;
  fileBytes = std::min(fileBytes, room);

  NodeRecord record;
  record.size = fileBytes;
  record.dataStartSector = SourceSectorOf(relative * sectorBytes);
  const uint64_t index = store->nextIndex;
  record.id = index + key;
  record.parentId = extensionId;
  record.flags = 0;
  char name[256];
  // The number is the distance from the extension folder's record, so a file stored right after
  // its new folder is File1.
  std::snprintf(name, sizeof name, "File%lld.%s", static_cast<long long>(index - extensionIndex), extension.c_str());
  const std::string text(name);
  Classify(record);
  store->AddEntry(record, std::u16string(text.begin(), text.end()));
}

// SQLite varint: up to 9 bytes, 7 bits each for the first eight, 8 for the
// ninth; kept in 32 bits. `length` 0 when the varint would leave the page.
static uint32_t Varint(const uint8_t* page, uint32_t pageSize, uint32_t at, uint32_t& length) {
  uint32_t value = 0;
  length = 0;
  for (uint32_t i = 0; i < 9; ++i) {
    if (at + i >= pageSize) {
      length = 0;
      return 0;
    }
    const uint8_t b = page[at + i];
    length = i + 1;
    if (i == 8) return value << 8 | b;
    // Bytes 0x81 0x00 give 1, then 1 * 128 + 0 = 128, with length 2; a clear top bit ends the
    // number.
    value = value << 7 | (b & 0x7F);
    if (!(b & 0x80)) return value;
  }
  return value;
}

// Tries every offset as the start of a table leaf cell: payload size, row id, then a record header
// made of its own size and one serial type per column. The page is accepted on the first cell
// whose column types have the expected mix; no text is read.
int CRawPartition::DetectSmsPage(const uint8_t* page, uint32_t pageSize, Sig& type) {
  // Also keeps the unsigned pageSize - 32 below from wrapping.
  if (pageSize <= 32) return 0;
  for (uint32_t p = 0; p < pageSize - 32; ++p) {
    uint32_t b = 0;
    const uint32_t payload = Varint(page, pageSize, p, b);
    const uint64_t q = uint64_t{p} + b;
    if (b == 0 || q >= pageSize || q + payload >= pageSize) continue;
    uint32_t k = 0;
    Varint(page, pageSize, static_cast<uint32_t>(q), k);
    const uint64_t r = q + k;
    if (k == 0 || r >= pageSize) continue;
    uint32_t hLength = 0;
    const uint32_t h = Varint(page, pageSize, static_cast<uint32_t>(r), hLength);
    if (h < 18 || h > 99 || hLength == 0) continue;
    uint32_t columns = 0, texts = 0, walked = 0;
    bool integer = false, rejected = false;
    uint64_t pos = r;
    // The first step has to pass the header's size field; later steps pass the serial type just
    // read.
    uint32_t previous = hLength;
    while (true) {
      pos += previous;
      // Stops while the longest varint, 9 bytes, still fits in the page.
      if (pos + 9 >= pageSize || previous == 0) break;
      uint32_t length = 0;
      const uint32_t e = Varint(page, pageSize, static_cast<uint32_t>(pos), length);
      if (length == 0) break;
      // Serial types up to 8 are null, numbers or the constant 0, so a first column holding text
      // or a blob rules the cell out.
      if (columns == 0 && e > 8) {
        rejected = true;
        break;
      }
      // These types are the numbers stored in 4, 6 or 8 bytes.
      if (e >= 4 && e <= 7) integer = true;
      if (e >= 13 && (e & 1)) {
        // Odd types from 13 up are texts of (e - 13) / 2 bytes, so 41 allows 14. A longer first
        // text ends the walk with no text counted, and the cell fails the test below.
        if (texts == 0 && e > 41) break;
        ++texts;
      }
      ++columns;
      walked += length;
      previous = length;
      // The header size counts its own field, normally one byte. A header of 18 therefore leaves
      // 17 bytes of types, just enough for the 17 columns required.
      if (walked >= h - 1) break;
    }
    if (rejected) continue;
    if (columns >= 17 && columns <= 34 && texts >= 3 && texts <= 5 && integer) {
      type.DefaultSize = pageSize;
      return 1;
    }
  }
  return 0;
}

void CRawPartition::FlushPending(uint64_t nextAbsoluteSector) {
  if (!pending_) return;
  PendingFind find = std::move(*pending_);
  pending_.reset();
  const uint64_t sectorBytes = bytesPerSector ? bytesPerSector : 512;
  uint64_t bytes = find.type.CarvedSize ? find.type.CarvedSize : find.type.DefaultSize;
  // A waiting file at sector 100 with 10240 bytes is cut to 4096 when the next find is at sector
  // 108 (512-byte sectors). A find at the same sector does not shorten it.
  if (nextAbsoluteSector > find.absoluteSector && (nextAbsoluteSector - find.absoluteSector) * sectorBytes < bytes)
    bytes = (nextAbsoluteSector - find.absoluteSector) * sectorBytes;
  find.type.CarvedSize = bytes;
  AddCarvedFile(find.absoluteSector, find.key, find.type);
}

void CRawPartition::AddFind(uint64_t absoluteSector, uint64_t key, Sig& type) {
  // The earlier find goes first, so files reach the store in start order, and its length is
  // settled by where this one begins.
  FlushPending(absoluteSector);
  if (type.CarvedClaims) AddCarvedFile(absoluteSector, key, type);
  else pending_ = PendingFind{absoluteSector, key, type};
}

uint64_t CRawPartition::ScanSector(const uint8_t* sector, uint64_t relativeSector, uint64_t blockIndex,
                                   CarverContext& carver) {
  const uint32_t sectorBytes = bytesPerSector ? bytesPerSector : 512;
  uint64_t next = relativeSector + 1;
  for (const SignatureGroup& group : Groups) {
    if (StopRequested()) return next;
    const uint8_t first = sector[group.SigOffset];
    // Groups whose signatures cannot begin with this byte are passed without building the key.
    if (!(firstBytes_[group.tree][first >> 6] >> (first & 63) & 1)) continue;
    const uint64_t key = SignatureKey(sector, group.SigOffset, group.SigLength);
    CItemType* item = trees_[group.tree]->Find(key);
    if (!item) continue;
    if (!item->wanted || !item->wanted->sig) break;
    // The carver works on a copy: what it decides for this file (its size,
    // an extension from the file's own header) must not stick to the type.
    Sig work = *item->wanted->sig;
    // A refusal by the carver leaves the other groups their chance; the first accepted file ends
    // the search for this sector.
    if (!carver.CarveFile(work, zr::be16(sector), relativeSector)) continue;
    // Rounds up to whole sectors: 1300 bytes at 512 give 3. At least 1 is added, so a find without
    // a size still moves the scan on.
    if (work.CarvedClaims) next = relativeSector + std::max<uint64_t>(1, (work.CarvedSize + sectorBytes - 1) / sectorBytes);
    AddFind(volumeStart + relativeSector, key, work);
    break;
  }
  if (!SmsScan) return next;
  // Message pages are looked for only after a SQLite header has told the page size, and that size
  // then holds for the rest of the scan.
  if (MessageDbPageSize == 0) {
    if (sector[0] != 'S' || std::memcmp(sector, "SQLite format 3", 15) != 0) return next;
    // The header stores the page size big-endian in 2 bytes at offset 16, where 1 means 65536.
    // Zero fails the comparison with the sector size below, so the search for a header goes on.
    uint32_t pageSize = zr::be16(sector + 16);
    if (pageSize == 1) pageSize = 65536;
    // A page smaller than a sector cannot be told apart by sector.
    if ((pageSize & (pageSize - 1)) != 0 || pageSize % 512 != 0 || pageSize < sectorBytes) pageSize = 0;
    MessageDbPageSize = pageSize;
    return next;
  }
  const uint32_t sectorsPerPage = MessageDbPageSize / sectorBytes;
  // Page starts are counted from the start of the chunk: 4096-byte pages in 512-byte sectors are
  // tested at sectors 0, 8, 16 and so on. 0x0D marks a SQLite table leaf page.
  if ((blockIndex - 1) % sectorsPerPage != 0 || sector[0] != 0x0D) return next;
  const uint64_t pageBytes = MessageDbPageSize;
  std::vector<uint8_t> page(pageBytes);
  if (ReadBytes(page.data(), static_cast<uint32_t>(pageBytes), relativeSector * sectorBytes) != 0) return next;
  Sig message;
  message.SetDescription("Text Message");
  message.SetExtension("SMS");
  message.SetCategory("Cellular");
  if (DetectSmsPage(page.data(), MessageDbPageSize, message)) {
    // A waiting find must be stored, and cut at this page, before the page is added.
    FlushPending(volumeStart + relativeSector);
    AddCarvedFile(volumeStart + relativeSector, kSmsKey, message);
  }
  return next;
}

ScanOutcome CRawPartition::Walk(ScanMode) {
  // A new scan fills a fresh store: the folder ids of an earlier one mean nothing there.
  CategoryFolders.clear();
  ExtensionFolders.clear();
  MessageDbPageSize = 0;
  BuildSignatureGroups();
  const uint32_t sectorBytes = bytesPerSector ? bytesPerSector : 512;
  const uint64_t chunkSectors = std::max<uint64_t>(1, kChunkBytes / sectorBytes);
  const uint32_t chunkBytes = static_cast<uint32_t>(chunkSectors * sectorBytes);
  // A failed allocation gives null here instead of an exception, so it is logged and the cleanup
  // at the end still runs.
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[chunkBytes]);
  if (!buffer) {
    Log("Raw scan", "Not enough memory for the scan buffer", kLogError);
  } else {
    // One context serves the whole scan, so the lists of claimed audio frames and packs carry over
    // from file to file.
    CarverContext carver(*this);
    uint64_t done = 0;
    uint64_t skipTo = 0;
    try {
      for (uint64_t chunk = 0; chunk < size && !StopRequested(); chunk += chunkSectors) {
        done += chunkSectors;
        // Ticks each time the count passes a multiple of 131072 sectors: with 512-byte sectors a
        // chunk has 8192, so every 16 chunks or 64 MiB.
        if ((done & 0x1FFFF) == 0 || chunk == 0) ProgressTick();
        // A file whose structure held covers this whole chunk: nothing to read.
        if (skipTo >= chunk + chunkSectors) continue;
        // What lies past the volume, and sectors that cannot be read, read
        // as zeros: a damaged sector costs only the files it holds.
        ReadBytes(buffer.get(), chunkBytes, chunk * sectorBytes);
        // The last chunk may be shorter; the buffer beyond the volume's end is not searched.
        const uint64_t sectors = std::min(chunkSectors, size - chunk);
        for (uint64_t i = 0; i < sectors && !StopRequested(); ++i) {
          if (chunk + i < skipTo) continue;
          skipTo = ScanSector(buffer.get() + i * sectorBytes, chunk + i, i + 1, carver);
        }
      }
    } catch (const carving::DiskDisconnected&) {
      Log("Raw scan", "The source could not be read any more", kLogError);
    } catch (const std::bad_alloc&) {
      Log("Raw scan", "Not enough memory to go on", kLogError);
    }
  }
  // The last waiting find has no successor, so the volume's end limits it. This also runs after a
  // stop or a caught error, so that find is still stored.
  FlushPending(volumeStart + size);
  Groups.clear();
  trees_.clear();
  firstBytes_.clear();
  WantedTypes.clear();
  return StopRequested() ? ScanOutcome::Stopped() : ScanOutcome::Complete();
}
