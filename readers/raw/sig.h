// One wanted file type of the raw volume, and the list entry that refers to it.
#pragma once

#include <cstdint>
#include <string>

class Sig {
 public:
  Sig() = default;
  Sig(const Sig&) = default;
  Sig& operator=(const Sig&) = default;
  virtual ~Sig() = default;

  void SetCategory(const std::string& text) { Category = text; }
  void SetDescription(const std::string& text) { Description = text; }
  void SetExtension(const std::string& text) { Extension = text; }

  uint8_t SigLength = 0;    // 1 to 8 signature bytes
  uint16_t SigOffset = 0;   // where they stand inside a sector
  uint32_t CarverId = 0;    // selects the size rule
  uint64_t SigValue = 0;    // the signature bytes as one big-endian number
  uint64_t DefaultSize = 0; // bytes of a file whose carver sets no size
  uint64_t CarvedSize = 0;  // set by the carver for the file just accepted; 0 = none
  bool CarvedClaims = false;  // its structure held: the scan passes over its sectors
  std::string Category;     // top-level folder of the type's files
  std::string Description;
  std::string Extension;    // second-level folder and file-name extension
};

// An entry of the wanted-type list; the Sig is not owned.
struct WantedType {
  Sig* sig = nullptr;
};
