// --hash sha256|md5: the digest of each file a command lists or saves,
// computed with the engine's own SHA-256 and MD5 (engine/sha256.h,
// engine/md5.h) as the bytes go by.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/content_output.h"
#include "engine/md5.h"
#include "engine/sha256.h"

namespace CLI {
class App;
}

namespace cli {

enum class HashKind { None, Sha256, Md5 };

// Adds `--hash sha256|md5` to a command.
void AddHashOption(CLI::App* command, HashKind& kind);
// "sha256", "md5" (the JSON key and the text column's title).
const char* HashName(HashKind kind);

class FileHash {
 public:
  explicit FileHash(HashKind kind) : kind_(kind) {}
  void Update(const uint8_t* data, size_t count);
  // Lower-case hexadecimal; "" for HashKind::None. Once per object.
  std::string Hex();

 private:
  HashKind kind_;
  zr::Sha256 sha256_;
  zr::Md5 md5_;
};

// Hashes what passes through to `inner` (or, without one, only hashes).
// Reserve/Commit are passed on, the committed bytes hashed first.
class HashingOutput final : public ContentOutput {
 public:
  HashingOutput(FileHash& hash, ContentOutput* inner) : hash_(hash), inner_(inner) {}
  uint32_t Write(const uint8_t* data, size_t count) override;
  uint8_t* Reserve(size_t count) override;
  uint32_t Commit(size_t count) override;
  bool IsPreview() const override { return inner_ && inner_->IsPreview(); }

 private:
  FileHash& hash_;
  ContentOutput* inner_;
  uint8_t* reserved_ = nullptr;
};

}  // namespace cli
