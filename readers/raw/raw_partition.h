// The raw volume: a stretch of sectors whose file system is not read at all.
// Its scan walks the volume in 4 MiB chunks and looks, in every sector, for
// the signatures of the wanted file types; where one matches, the type's
// carver decides whether a file starts there and how long it is. Found
// files are filed under a folder per category and one per extension.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/partition.h"
#include "readers/raw/sig.h"
#include "readers/raw/signature_tree.h"

class CarverContext;

// Ids of the raw volume's fixed folders.
namespace raw_ids {
inline constexpr uint64_t kRoot = 5;
inline constexpr uint64_t kLostFolders = 6;
// Category and extension folders get ids from this range, apart from every
// file id and from the fixed folders.
inline constexpr uint64_t kFolderBase = uint64_t{1} << 63;
}  // namespace raw_ids

#pragma pack(push, 1)
struct SignatureGroup {
  uint16_t SigOffset;
  uint8_t SigLength;
  uint32_t tree;  // index into the scan's trees
};
#pragma pack(pop)
static_assert(sizeof(SignatureGroup) == 7);

class CRawPartition : public CPartition {
 public:
  explicit CRawPartition(uint32_t kind = volume_kind::kRaw);
  CRawPartition(CDiskController* owner, uint64_t volumeStart, uint32_t bytesPerSector, uint64_t size);
  ~CRawPartition() override;

  uint32_t GetBlockSize() override;
  void SavePartition(std::ostream& out) override;
  void LoadPartition(std::istream& in) override;
  uint32_t GetUnitBitmapBytes() override;

  // A raw volume over `volume` (in the source's sectors), or over the whole
  // source when `volume` is null.
  static CRawPartition* Over(CDiskController& disk, const CPartition* volume);

  // Copies the types into the volume and lists them as wanted (in order).
  void SetWantedTypes(const std::vector<Sig>& types);

  // --- the steps of a scan, public for tests ---
  void BuildSignatureGroups();
  static uint64_t SignatureKey(const uint8_t* sector, uint16_t offset, uint8_t length);
  // A text-message page of a phone message database (SQLite table leaf page).
  static int DetectSmsPage(const uint8_t* page, uint32_t pageSize, Sig& type);
  void AddCarvedFile(uint64_t absoluteSector, uint64_t key, Sig& type);

  uint32_t SmsScan = 0;
  uint32_t MessageDbPageSize = 0;
  std::vector<SignatureGroup> Groups;
  std::vector<WantedType*> WantedTypes;
  std::map<std::pair<uint16_t, uint8_t>, uint32_t> GroupMap;
  std::map<std::string, uint64_t> ExtensionFolders;
  std::map<std::string, uint64_t> CategoryFolders;

 protected:
  // Every sector of the volume, in 4 MiB chunks, looked up in the wanted
  // types' signatures; the mode makes no difference.
  ScanOutcome Walk(ScanMode mode) override;

 private:
  struct FolderRef {
    uint64_t id;
    uint64_t index;
  };
  // Returns the next sector to look at: past the file when its structure
  // held, else the next one.
  uint64_t ScanSector(const uint8_t* sector, uint64_t relativeSector, uint64_t blockIndex, CarverContext& carver);
  // A find whose structure did not hold waits here until the next find: a
  // file that starts inside its span cuts it there (the scan's finds are
  // added in start order either way).
  struct PendingFind {
    uint64_t absoluteSector = 0;
    uint64_t key = 0;
    Sig type;
  };
  std::optional<PendingFind> pending_;
  void AddFind(uint64_t absoluteSector, uint64_t key, Sig& type);
  void FlushPending(uint64_t nextAbsoluteSector);
  uint64_t FolderFor(std::map<std::string, uint64_t>& folders, const std::string& name, uint64_t parentId,
                     uint64_t& index);

  std::vector<std::unique_ptr<CBinaryTree>> trees_;
  // Per tree, which first signature bytes it holds: most sectors of a disk
  // start no signature, and one bit test spares them the tree lookups.
  std::vector<std::array<uint64_t, 4>> firstBytes_;
  std::vector<std::unique_ptr<Sig>> ownedTypes_;
  std::vector<std::unique_ptr<WantedType>> ownedWanted_;
  std::map<std::string, uint64_t> extensionFolderIndex_;  // record index of each extension folder
};
