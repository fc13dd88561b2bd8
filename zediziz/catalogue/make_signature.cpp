// Writes the binary catalogue "Signature" from the readable table, checking
// each row against the format its TypeId names.
//   make_signature TABLE.tsv OUTPUT
// Table: tab-separated, '#' starts a comment line; columns:
//   name, extension, category, signature (hex, spaces allowed), offset,
//   default size (bytes), TypeId, initial tick (0/1).
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "carving/format.h"
#include "zediziz/engine/signature_record.h"

namespace {

// An empty field between two tabs is kept, but one after the last tab is dropped: a row whose
// final column is empty yields 7 fields and fails the count in main.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream stream(line);
  std::string field;
  while (std::getline(stream, field, '\t')) fields.push_back(field);
  return fields;
}

// Appends to `out` without clearing it, so the caller passes an empty vector. "5A 5A 51" gives
// three bytes; an odd number of digits returns false, and a pair std::stoul cannot read throws,
// which main catches.
bool ParseHex(const std::string& text, std::vector<uint8_t>& out) {
  std::string digits;
  for (char c : text)
    if (c != ' ') digits += c;
  if (digits.size() % 2) return false;
  for (size_t i = 0; i < digits.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return true;
}

}  // namespace

// Returns 2 for wrong usage and 1 for any other failure. The output is opened only after the whole
// table has passed, so a bad row leaves an existing catalogue as it was.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_signature TABLE.tsv OUTPUT\n");
    return 2;
  }
  std::ifstream table(argv[1]);
  if (!table) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<zz::SignatureRecord> records;
  std::string line;
  int lineNumber = 0;
  while (std::getline(table, line)) {
    // Counted before comments and blank lines are skipped, so the number in a message matches the
    // line in the table.
    ++lineNumber;
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> f = Split(line);
    std::vector<uint8_t> signature;
    try {
      // The field count is tested first because the other tests index into `f`. A signature stops
      // at 255 bytes because its length is stored in one byte.
      if (f.size() != 8 || !ParseHex(f[3], signature) || signature.empty() || signature.size() > 255 ||
          f[1].size() > 31 || f[2].size() > 15 || f[0].size() > 255)
        throw std::invalid_argument("fields");
      zz::SignatureRecord& r = records.emplace_back();
      using R = zz::SignatureRecord;
      r.SetSelected(std::stoul(f[7]) != 0);
      r.bytes[R::kSignatureLength] = static_cast<uint8_t>(signature.size());
      const unsigned long offset = std::stoul(f[4]);
      // Low byte first: an offset of 600 is stored as 88, then 2.
      r.bytes[R::kSignatureOffset] = static_cast<uint8_t>(offset);
      r.bytes[R::kSignatureOffset + 1] = static_cast<uint8_t>(offset >> 8);
      for (size_t i = 0; i < signature.size(); ++i) r.bytes[R::kSignatureBytes + i] = signature[i];
      r.SetText(R::kTypeName, R::kTypeNameWidth, f[0]);
      r.SetText(R::kExtension, R::kExtensionWidth, f[1]);
      r.SetText(R::kCategory, R::kCategoryWidth, f[2]);
      r.SetU32(R::kDefaultSize, static_cast<uint32_t>(std::stoul(f[5])));
      r.SetU32(R::kTypeId, static_cast<uint32_t>(std::stoul(f[6])));
      // Set on every record for now; the last one is corrected once the table has been read.
      r.SetU32(R::kMoreFollows, 1);
      // The table is a view of the carving library's formats: a row that
      // names a format offers one of that format's signatures.
      const uint32_t typeId = r.TypeId();
      // TypeIds 0 and 1 name no format, so such rows are taken without a check against the
      // library.
      if (typeId > 1) {
        const carving::Format* format = carving::FormatById(typeId);
        if (!format) {
          std::fprintf(stderr, "%s:%d: TypeId %u names no format of the carving library\n", argv[1], lineNumber, typeId);
          return 1;
        }
        // The bytes and the offset must both fit: a known signature at another offset is refused.
        if (!carving::OffersSignature(*format, signature, static_cast<uint16_t>(offset))) {
          std::fprintf(stderr, "%s:%d: the signature %s at %lu is not one the format \"%s\" offers\n", argv[1],
                       lineNumber, f[3].c_str(), offset, std::string(format->name).c_str());
          return 1;
        }
      }
    } catch (const std::exception&) {
      std::fprintf(stderr, "%s:%d: expected 8 tab-separated fields (name, extension <= 31, category <= 15, "
                   "hex signature of 1..255 bytes, offset, default size, TypeId, tick)\n", argv[1], lineNumber);
      return 1;
    }
  }
  // Must come before back() below, which is undefined on an empty vector.
  if (records.empty()) {
    std::fprintf(stderr, "%s: no records\n", argv[1]);
    return 1;
  }
  // The cleared flag marks the end of the catalogue, since no record count is written.
  records.back().SetU32(zz::SignatureRecord::kMoreFollows, 0);
  // Binary mode keeps the bytes from being altered by newline translation. The records follow one
  // another at a fixed size, with no header.
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  for (const auto& r : records) out.write(reinterpret_cast<const char*>(r.bytes), sizeof r.bytes);
  // A failed open leaves the stream in error through the writes, so this one test covers both.
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
