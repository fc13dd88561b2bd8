/*
 * Turns the --hash word into a HashKind and feeds file bytes to the chosen digest on their way to
 * an output. Update takes the bytes in pieces of whatever size before the one Hex call, which
 * finalises the digest. On the buffered path a Reserve has to come before each Commit.
 */
#include "cli/file_hash.h"

#include <CLI/CLI.hpp>

namespace cli {

// `kind` is captured by reference and written while the command line is parsed, so it must outlive
// the parse.
void AddHashOption(CLI::App* command, HashKind& kind) {
  command
      ->add_option_function<std::string>(
          "--hash", [&kind](const std::string& word) { kind = word == "md5" ? HashKind::Md5 : HashKind::Sha256; },
          "Digest of every file: sha256 or md5 (a \"sha256\"/\"md5\" key in JSON; in text a column of `list`, "
          "\"DIGEST  PATH\" lines of `recover` and `carve`)")
      ->check(CLI::IsMember({"sha256", "md5"}));
}

const char* HashName(HashKind kind) {
  return kind == HashKind::Md5 ? "md5" : kind == HashKind::Sha256 ? "sha256" : "";
}

void FileHash::Update(const uint8_t* data, size_t count) {
  if (kind_ == HashKind::Sha256) sha256_.Update(data, count);
  else if (kind_ == HashKind::Md5) md5_.Update(data, count);
}

std::string FileHash::Hex() {
  if (kind_ == HashKind::Sha256) {
    const auto digest = sha256_.Final();
    return zr::HexDigits(digest.data(), digest.size());
  }
  if (kind_ == HashKind::Md5) {
    const auto digest = md5_.Final();
    return zr::HexDigits(digest.data(), digest.size());
  }
  return {};
}

uint32_t HashingOutput::Write(const uint8_t* data, size_t count) {
  hash_.Update(data, count);
  return inner_ ? inner_->Write(data, count) : 0;
}

uint8_t* HashingOutput::Reserve(size_t count) {
  reserved_ = inner_ ? inner_->Reserve(count) : nullptr;
  return reserved_;
}

uint32_t HashingOutput::Commit(size_t count) {
  if (!inner_ || !reserved_) return zr::win32::kInvalidFunction;
  hash_.Update(reserved_, count);
  // Forgetting the pointer makes a second Commit without a new Reserve fail instead of hashing the
  // same bytes twice.
  reserved_ = nullptr;
  return inner_->Commit(count);
}

}  // namespace cli
