#include "cli/json_records.h"

#include <charconv>
#include <cmath>

#include "cli/scan_volume.h"
#include "engine/node_store.h"
#include "engine/partition.h"
#include "engine/volume_names.h"

namespace cli {
namespace {

size_t Utf8Length(std::string_view bytes, size_t i) {
  const unsigned char c = static_cast<unsigned char>(bytes[i]);
  const size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  bool ok = length > 0 && i + length <= bytes.size();
  for (size_t k = 1; ok && k < length; ++k) ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
  if (ok && length == 2) ok = c >= 0xC2;  // no overlong forms
  return ok ? length : 0;
}

}  // namespace

bool ValidUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const size_t length = Utf8Length(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

JsonRecord::JsonRecord(std::string_view type) {
  text_.reserve(256);
  text_ = "{\"schema\": ";
  text_ += std::to_string(kJsonSchema);
  text_ += ", \"type\": ";
  text_ += JsonString(type);
}

JsonRecord::JsonRecord(const RecordContext& context) {
  text_.reserve(256);
  text_ = "{\"schema\": ";
  text_ += std::to_string(kJsonSchema);
  Bytes("source", context.source);
  if (context.volume >= 0) Number("volume", context.volume);
}

JsonRecord::JsonRecord(std::string_view type, const RecordContext& context) : JsonRecord(type) {
  Bytes("source", context.source);
  if (context.volume >= 0) Number("volume", context.volume);
}

void JsonRecord::Key(std::string_view key) {
  text_ += ", \"";
  text_ += key;
  text_ += "\": ";
}

JsonRecord& JsonRecord::Text(std::string_view key, std::string_view value) {
  Key(key);
  text_ += JsonString(value);
  return *this;
}

JsonRecord& JsonRecord::Bytes(std::string_view key, const std::string& bytes) {
  Key(key);
  if (ValidUtf8(bytes)) {
    text_ += JsonString(bytes);
    return *this;
  }
  std::string valid;
  for (size_t i = 0; i < bytes.size();) {
    if (const size_t length = Utf8Length(bytes, i); length != 0) {
      valid.append(bytes, i, length);
      i += length;
    } else {
      const unsigned char c = static_cast<unsigned char>(bytes[i]);
      valid += static_cast<char>(0xC0 | c >> 6);
      valid += static_cast<char>(0x80 | (c & 0x3F));
      ++i;
    }
  }
  text_ += JsonString(valid);
  static const char kHex[] = "0123456789abcdef";
  Key(std::string(key) + "_hex");
  text_ += '"';
  for (unsigned char c : bytes) {
    text_ += kHex[c >> 4];
    text_ += kHex[c & 15];
  }
  text_ += '"';
  return *this;
}

JsonRecord& JsonRecord::Number(std::string_view key, int64_t value) {
  Key(key);
  char digits[24];
  text_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  return *this;
}

JsonRecord& JsonRecord::Unsigned(std::string_view key, uint64_t value) {
  Key(key);
  char digits[24];
  text_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  return *this;
}

JsonRecord& JsonRecord::Real(std::string_view key, double value, int decimals) {
  if (!std::isfinite(value)) return Null(key);
  Key(key);
  char digits[64];
  std::snprintf(digits, sizeof digits, "%.*f", decimals, value);
  text_ += digits;
  return *this;
}

JsonRecord& JsonRecord::Bool(std::string_view key, bool value) {
  Key(key);
  text_ += value ? "true" : "false";
  return *this;
}

JsonRecord& JsonRecord::Null(std::string_view key) {
  Key(key);
  text_ += "null";
  return *this;
}

const std::string& JsonRecord::Line() {
  if (!closed_) text_ += "}\n";
  closed_ = true;
  return text_;
}

void JsonRecord::Print(std::FILE* stream) {
  const std::string& line = Line();
  std::fwrite(line.data(), 1, line.size(), stream);
}

void PrintVolumeRecord(const RecordContext& context, int index, const CPartition& p) {
  JsonRecord record("volume", RecordContext{context.source, -1});
  record.Number("index", index)
      .Unsigned("kind", p.VolumeKind)
      .Text("kind_name", zr::KindWord(p.VolumeKind))
      .Text("name", zr::VolumeDisplayName(p.VolumeKind, index + 1))
      .Unsigned("found_location", p.foundLocation)
      .Unsigned("start", p.volumeStart)
      .Unsigned("size_sectors", p.size)
      .Unsigned("bytes_per_sector", p.bytesPerSector)
      .Unsigned("flags", p.PartitionFlags)
      .Bool("through_copy", (p.PartitionFlags & partition_flags::kThroughCopy) != 0)
      .Print();
}

void AppendTimes(JsonRecord& record, const NodeTimes& times) {
  // Whole seconds since 1970 (signed), and the nanoseconds within them.
  record.Number("mtime", times.modification.seconds)
      .Number("mtime_ns", times.modification.nanoseconds)
      .Number("ctime", times.creation.seconds)
      .Number("ctime_ns", times.creation.nanoseconds);
}

JsonRecord SummaryRecord(std::string_view command, const RecordContext& context, bool perVolume) {
  JsonRecord record(perVolume ? "volume_summary" : "summary", context);
  record.Text("command", command);
  return record;
}

void PrintAllVolumesSummary(std::string_view command, const std::string& source, uint64_t volumes,
                            uint64_t volumesNotClean, int exitStatus) {
  JsonRecord summary = SummaryRecord(command, RecordContext{source, -1});
  summary.Unsigned("volumes", volumes).Unsigned("volumes_not_clean", volumesNotClean);
  FinishSummary(summary, exitStatus);
}

void FinishSummary(JsonRecord& record, int exitStatus) {
  const int stopped = InterruptExitStatus();
  record.Bool("interrupted", stopped != 0).Number("exit_status", stopped != 0 ? stopped : exitStatus).Print();
  std::fflush(stdout);
}

}  // namespace cli
