// The catalogue record of one known file type, and the catalogue file
// "Signature": a plain sequence of 848-byte records, little-endian, no header.
//
// | offset | width | field           |
// |--------|-------|-----------------|
// | 0      | 1     | reserved        |
// | 1      | 1     | Selected        |
// | 2      | 1     | SignatureLength |
// | 3      | 2     | SignatureOffset |
// | 5      | 256   | SignatureBytes  |
// | 261    | 257   | reserved        |
// | 518    | 256   | TypeName        |
// | 774    | 32    | Extension       |
// | 806    | 4     | DefaultSize     |
// | 810    | 4     | MaxSize         |
// | 814    | 4     | FoundSize       |
// | 818    | 4     | SkipSize        |
// | 822    | 1     | SizeExact       |
// | 823    | 1     | reserved        |
// | 824    | 16    | Category        |
// | 840    | 4     | TypeId          |
// | 844    | 4     | MoreFollows     |
#pragma once

#include <cstdint>
#include <list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zz {

inline constexpr size_t kSignatureRecordSize = 848;

// The record is kept in its on-disk bytes so that copying it (the engine
// works on a private copy per find) copies everything, reserved bytes too.
struct SignatureRecord {
  uint8_t bytes[kSignatureRecordSize] = {};

  static constexpr size_t kSelected = 1, kSignatureLength = 2, kSignatureOffset = 3, kSignatureBytes = 5,
                          kTypeName = 518, kExtension = 774, kDefaultSize = 806, kMaxSize = 810,
                          kFoundSize = 814, kSkipSize = 818, kSizeExact = 822, kCategory = 824, kTypeId = 840,
                          kMoreFollows = 844;
  static constexpr size_t kTypeNameWidth = 256, kExtensionWidth = 32, kCategoryWidth = 16;

  uint8_t Selected() const { return bytes[kSelected]; }
  void SetSelected(bool on) { bytes[kSelected] = on ? 1 : 0; }
  uint8_t SignatureLength() const { return bytes[kSignatureLength]; }
  uint16_t SignatureOffset() const;
  std::span<const uint8_t> Signature() const { return {bytes + kSignatureBytes, SignatureLength()}; }

  // Texts are NUL-terminated inside their field; an unterminated field ends at its width.
  std::string TypeName() const { return Text(kTypeName, kTypeNameWidth); }
  std::string Extension() const { return Text(kExtension, kExtensionWidth); }
  std::string Category() const { return Text(kCategory, kCategoryWidth); }
  void SetExtension(std::string_view text) { SetText(kExtension, kExtensionWidth, text); }

  uint32_t DefaultSize() const { return U32(kDefaultSize); }
  uint32_t MaxSize() const { return U32(kMaxSize); }
  uint32_t FoundSize() const { return U32(kFoundSize); }
  uint32_t SkipSize() const { return U32(kSkipSize); }
  uint8_t SizeExact() const { return bytes[kSizeExact]; }
  uint32_t TypeId() const { return U32(kTypeId); }
  uint32_t MoreFollows() const { return U32(kMoreFollows); }

  void SetMaxSize(uint32_t v) { SetU32(kMaxSize, v); }
  void SetFoundSize(uint32_t v) { SetU32(kFoundSize, v); }
  void SetSkipSize(uint32_t v) { SetU32(kSkipSize, v); }
  void SetSizeExact(uint8_t v) { bytes[kSizeExact] = v; }

  // Used by the catalogue generator.
  void SetText(size_t offset, size_t width, std::string_view text);
  void SetU32(size_t offset, uint32_t value);
  uint32_t U32(size_t offset) const;
  std::string Text(size_t offset, size_t width) const;
};
static_assert(sizeof(SignatureRecord) == kSignatureRecordSize);

// Reads records from the catalogue bytes until the first record whose
// MoreFollows is zero, or until the bytes end (a short last record is
// dropped: it cannot hold the fields the scan needs).
std::list<SignatureRecord> ParseCatalogue(std::span<const uint8_t> bytes);

// Loads the file; false when it cannot be opened or read ("Failed to retrieve signatures").
bool LoadCatalogue(const std::string& path, std::list<SignatureRecord>& out);

// The catalogue "Signature": beside the running program, else in the data
// folders of platform/data_paths.h; where none holds it, the path beside the
// program.
std::string FindCatalogue();

// Maximum file size of the selection page: the number times the unit. The
// largest accepted value, 4 GiB, does not fit the 32-bit MaxSize and is kept
// as 4 GiB - 1.
uint32_t MaxSizeField(uint64_t bytes);

// Commit: copies of the selected records, each with MaxSize set, in reverse
// catalogue order (that order decides which index the scan tries first).
std::list<SignatureRecord> CommitSelection(const std::list<SignatureRecord>& catalogue, uint32_t maxSize,
                                           uint32_t* selectedCount = nullptr);

// Case-insensitive ASCII comparison, used for extensions.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// Catalogue texts are 8-bit; they are widened byte for byte (Latin-1) into UTF-8.
std::string Latin1ToUtf8(std::string_view text);

}  // namespace zz
