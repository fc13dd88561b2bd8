/*
 * Builds single-line JSON objects by appending to one string, then prints progress to stderr and
 * the other records to stdout. A constructor writes the opening brace and schema number, chained
 * setters each add a comma, a key and a value, and Line closes the object. Summaries start in
 * SummaryRecord, gain their counts and end in FinishSummary. That call also sets the flag in
 * jsonRun by which EndJsonRun decides whether an error record is still due, so BeginJsonRun has to
 * come first.
 */
#include "cli/json_records.h"

#include <charconv>
#include <cmath>

#include "cli/scan_volume.h"
#include "engine/node_store.h"
#include "engine/partition.h"
#include "engine/volume_names.h"
#include "readers/volume_identity.h"

namespace cli {
namespace {

// State of the current run, filled by BeginJsonRun. While `active` is false EndJsonRun prints
// nothing, so a run that never asked for JSON gets no stray record.
struct JsonRun {
  bool active = false;
  bool summaryPrinted = false;
  std::string command, source;
};
JsonRun jsonRun;

// Byte length of the UTF-8 sequence at `i`, or 0 when the lead byte, the bytes left or a
// continuation byte does not fit. `i` must be below bytes.size(), since bytes[i] is read first.
// The shifts test the lead byte's top bits: 0xE2 >> 4 is 14, so three bytes are expected, and E2
// 82 at the end of the text gives 0.
size_t Utf8Length(std::string_view bytes, size_t i) {
  const unsigned char c = static_cast<unsigned char>(bytes[i]);
  const size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  bool ok = length > 0 && i + length <= bytes.size();
  // Continuation bytes have the form 10xxxxxx. `ok` already implies that the whole sequence lies
  // inside the text, so i + k stays in range.
  for (size_t k = 1; ok && k < length; ++k) ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
  if (ok && length == 2) ok = c >= 0xC2;  // no overlong forms
  return ok ? length : 0;
}

}  // namespace

// Steps by whole sequences, so the first zero length ends the check. Empty input counts as valid.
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
  // Volume 0 is a real volume and is written; only a negative number drops the key.
  if (context.volume >= 0) Number("volume", context.volume);
}

JsonRecord::JsonRecord(std::string_view type, const RecordContext& context) : JsonRecord(type) {
  Bytes("source", context.source);
  if (context.volume >= 0) Number("volume", context.volume);
}

// The leading comma is right even for the first key added, because each constructor has already
// written "schema". The key is not escaped, so callers must pass plain words without quotes or
// backslashes.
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
    // Good sequences are copied whole, so only the bytes that break the encoding are changed in
    // the readable text.
    if (const size_t length = Utf8Length(bytes, i); length != 0) {
      valid.append(bytes, i, length);
      i += length;
    } else {
      // A byte that gets here is 0x80 or above, since ASCII has length 1, and so needs exactly two
      // UTF-8 bytes. For 0xE9: 0xC0 | 3 is C3 and 0x80 | 0x29 is A9, which is the character
      // U+00E9.
      const unsigned char c = static_cast<unsigned char>(bytes[i]);
      valid += static_cast<char>(0xC0 | c >> 6);
      valid += static_cast<char>(0x80 | (c & 0x3F));
      ++i;
    }
  }
  text_ += JsonString(valid);
  static const char kHex[] = "0123456789abcdef";
  // The hex covers the whole original string, good bytes included, so the exact name can be
  // rebuilt from this key alone: the bytes 61 E9 give "61e9".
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
  // The longest int64_t takes 20 characters with its sign, so to_chars cannot run out of room and
  // its error code needs no check. It writes no terminator, hence the append up to the returned
  // pointer.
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

JsonRecord& JsonRecord::Pairs(std::string_view key, const std::vector<std::pair<uint64_t, uint64_t>>& pairs) {
  Key(key);
  char digits[24];
  text_ += '[';
  for (size_t i = 0; i < pairs.size(); ++i) {
    // The separator goes before every pair but the first: {512, 4096} and {8192, 100} become
    // [[512, 4096], [8192, 100]], and no pairs give [].
    text_ += i ? ", [" : "[";
    text_.append(digits, std::to_chars(digits, digits + sizeof digits, pairs[i].first).ptr);
    text_ += ", ";
    text_.append(digits, std::to_chars(digits, digits + sizeof digits, pairs[i].second).ptr);
    text_ += ']';
  }
  text_ += ']';
  return *this;
}

JsonRecord& JsonRecord::Real(std::string_view key, double value, int decimals) {
  // JSON has no notation for NaN or infinity. The test comes before Key because Null writes the
  // key itself.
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

// Repeated calls return the same text, as the brace is added once. Keys appended after the first
// call would land behind the brace, so finish the record before asking for its line. The reference
// is to the record's own buffer and lasts no longer than the record.
const std::string& JsonRecord::Line() {
  if (!closed_) text_ += "}\n";
  closed_ = true;
  return text_;
}

void JsonRecord::Print(std::FILE* stream) {
  const std::string& line = Line();
  std::fwrite(line.data(), 1, line.size(), stream);
}

namespace {
const char* TablePlaceWord(CPartition::TablePlace place) {
  // There is no default label, so a compiler can warn when a new place is added without a word.
  // Values not matched by a case end as "unknown" too.
  switch (place) {
    case CPartition::TablePlace::Primary: return "primary";
    case CPartition::TablePlace::Logical: return "logical";
    case CPartition::TablePlace::Gpt: return "gpt";
    case CPartition::TablePlace::Slice: return "slice";
    case CPartition::TablePlace::WholeSource: return "whole-source";
    case CPartition::TablePlace::Search: return "search";
    case CPartition::TablePlace::Unknown: break;
  }
  return "unknown";
}
}  // namespace

void PrintVolumeRecord(const RecordContext& context, int index, const CPartition& p) {
  // The context's volume is replaced by -1 to leave out the "volume" key; this record names its
  // volume by "index" instead.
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
      .Bool("through_copy", (p.PartitionFlags & partition_flags::kThroughCopy) != 0);
  // The label and identifier as the volume's first structures give them, and
  // where the table listed it: what the desktop's volume page shows.
  const zr::VolumeIdentity identity = zr::ReadVolumeIdentity(p);
  // Label and identifier go through Text, which does no UTF-8 repair, unlike the Bytes used for
  // paths.
  record.Text("label", identity.label).Text("uuid", identity.uuid).Text("partition", TablePlaceWord(p.tablePlace));
  record.Print();
}

namespace {

// Three outcomes: no key at all without --hash, null when a digest was asked for but there is
// none, otherwise the digest text.
void AppendDigest(JsonRecord& record, const DigestKey& digest) {
  if (digest.key.empty()) return;
  if (digest.value.empty())
    record.Null(digest.key);
  else
    record.Text(digest.key, digest.value);
}

}  // namespace

// `record` should come from the constructor that takes only a context, because "type" is added
// here after "path"; another constructor would put it in twice. The returned line belongs to
// `record`.
const std::string& EntryRecordLine(JsonRecord& record, const NodeRecord& node, const NodeTimes& times,
                                   const std::string& path, const std::string* target, const DigestKey& digest) {
  // The flags are ranked: folder wins over symlink, and symlink over stream. An entry with both
  // the folder and symlink flags is therefore a "dir" and gets no "target" key.
  const bool folder = (node.flags & NodeFlags::kFolder) != 0;
  const bool link = !folder && (node.flags & NodeFlags::kSymlink) != 0;
  const bool live = (node.flags & NodeFlags::kLive) != 0;
  record.Bytes("path", path)
      .Text("type", folder                                ? "dir"
                    : link                                ? "symlink"
                    : (node.flags & NodeFlags::kStream) != 0 ? "stream"
                                                          : "file");
  if (link) {
    if (target)
      record.Bytes("target", *target);
    else
      record.Null("target");
  }
  record.Unsigned("size", node.size);
  AppendTimes(record, times);
  // A deleted entry: whether its size was read or estimated, and whether
  // part of its data now belongs to something else.
  record.Bool("live", live)
      .Bool("exact", live || (node.flags & NodeFlags::kSizeEstimated) == 0)
      .Bool("overwritten", !live && (node.flags & NodeFlags::kConditionPartial) != 0)
      .Unsigned("id", node.id)
      .Unsigned("record", static_cast<uint32_t>(node.index));
  AppendDigest(record, digest);
  return record.Line();
}

void PrintFindRecord(const RecordContext& context, const std::string& path, uint64_t startSector, uint64_t size,
                     const std::string& extension, const std::string& category, bool exact, const DigestKey& digest,
                     const std::vector<std::pair<uint64_t, uint64_t>>& fragments) {
  JsonRecord record("find", context);
  if (path.empty())
    record.Null("path");
  else
    record.Bytes("path", path);
  record.Unsigned("start_sector", startSector)
      .Unsigned("size", size)
      .Text("extension", extension)
      .Text("category", category)
      .Bool("exact", exact);
  // The key is left out, not written as an empty array, when no pieces are given.
  if (!fragments.empty()) record.Pairs("fragments", fragments);
  AppendDigest(record, digest);
  record.Print();
}

void PrintSavedRecord(const RecordContext& context, const std::string& path, uint64_t size, uint64_t id, bool live,
                      const DigestKey& digest) {
  JsonRecord record("saved", context);
  record.Bytes("path", path).Unsigned("size", size).Unsigned("id", id).Bool("live", live);
  AppendDigest(record, digest);
  record.Print();
}

void PrintProgressRecord(const RecordContext& context, const std::string& phase, uint64_t done, uint64_t total,
                         bool bytes, double percent, double rate, double secondsLeft, bool ended) {
  JsonRecord record("progress", context);
  record.Text("phase", phase).Unsigned("done", done).Unsigned("total", total).Text("unit", bytes ? "bytes" : "items");
  // Negative percent and time left mean not known, while 0 is a real value for both. A rate of 0
  // is written as null as well. The time left is rounded to whole seconds.
  if (percent >= 0) record.Real("percent", percent); else record.Null("percent");
  if (rate > 0) record.Real("rate", rate); else record.Null("rate");
  if (secondsLeft >= 0) record.Real("eta_seconds", secondsLeft, 0); else record.Null("eta_seconds");
  record.Bool("ended", ended).Print(stderr);
  std::fflush(stderr);
}

void AppendTimes(JsonRecord& record, const NodeTimes& times) {
  // Whole seconds since 1970 (signed), and the nanoseconds within them.
  record.Number("mtime", times.modification.seconds)
      .Number("mtime_ns", times.modification.nanoseconds)
      .Number("ctime", times.creation.seconds)
      .Number("ctime_ns", times.creation.nanoseconds);
}

JsonRecord SummaryRecord(std::string_view command, const RecordContext& context, bool perVolume) {
  // The type word is the only difference between the two kinds, so a reader can use the same code
  // for both.
  JsonRecord record(perVolume ? "volume_summary" : "summary", context);
  record.Text("command", command);
  return record;
}

void PrintAllVolumesSummary(std::string_view command, const std::string& source, uint64_t volumes,
                            uint64_t volumesNotClean, int exitStatus) {
  // Volume -1 keeps "volume" out, since these totals belong to the whole run.
  JsonRecord summary = SummaryRecord(command, RecordContext{source, -1});
  summary.Unsigned("volumes", volumes).Unsigned("volumes_not_clean", volumesNotClean);
  FinishSummary(summary, exitStatus);
}

void BeginJsonRun(std::string_view command, const std::string& source) {
  // Also resets summaryPrinted, so a summary from before this call cannot hide a later failure.
  jsonRun = {true, false, std::string(command), source};
}

void EndJsonRun(int exitStatus) {
  // A printed summary already carries the exit status, so an error record after it would end the
  // run twice.
  if (!jsonRun.active || jsonRun.summaryPrinted) return;
  JsonRecord record("error", RecordContext{jsonRun.source, -1});
  record.Text("command", jsonRun.command).Number("exit_status", exitStatus).Print();
  std::fflush(stdout);
}

void PrintListSummary(const RecordContext& context, bool perVolume, const ListCounts& c, int exitStatus) {
  JsonRecord summary = SummaryRecord("list", context, perVolume);
  summary.Unsigned("entries", c.entries)
      .Unsigned("deleted", c.deleted)
      .Unsigned("files", c.files)
      .Unsigned("folders", c.folders)
      .Unsigned("bytes", c.bytes)
      .Unsigned("unreadable_sectors", c.unreadableSectors)
      .Unsigned("damage_reports", c.damageReports);
  // Without --hash both keys are absent, which tells a reader that nothing was hashed; zeros would
  // look like a failed attempt.
  if (c.hashed) summary.Unsigned("hashed", c.filesHashed).Unsigned("hash_failed", c.hashFailed);
  FinishSummary(summary, exitStatus);
}

void PrintRecoverSummary(const RecordContext& context, bool perVolume, const RecoverCounts& c, int exitStatus) {
  JsonRecord summary = SummaryRecord("recover", context, perVolume);
  // The output folder is a path and may not be valid UTF-8, so it goes through Bytes and can bring
  // an "out_hex" key with it.
  summary.Bytes("out", c.out)
      .Unsigned("files", c.files)
      .Unsigned("bytes", c.bytes)
      .Unsigned("folders", c.folders)
      .Unsigned("failed", c.failed)
      .Unsigned("damaged", c.damaged)
      .Unsigned("unreadable_sectors", c.unreadableSectors)
      .Unsigned("skipped", c.skipped)
      .Unsigned("left_out", c.leftOut)
      .Unsigned("scan_unreadable_sectors", c.scanUnreadableSectors)
      .Unsigned("scan_damage_reports", c.scanDamageReports)
      .Bool("completed", c.completed);
  FinishSummary(summary, exitStatus);
}

void PrintCarveSummary(const RecordContext& context, const CarveCounts& c, int exitStatus) {
  // perVolume keeps its default of false, so the type here is "summary" whatever volume the
  // context names.
  JsonRecord summary = SummaryRecord("carve", context);
  summary.Unsigned("found", c.found)
      .Unsigned("bytes", c.bytes)
      .Unsigned("saved", c.saved)
      .Unsigned("failures", c.failures)
      .Bytes("out", c.out)
      .Bool("scan_completed", c.scanCompleted)
      .Bool("save_completed", c.saveCompleted);
  if (c.hashed) summary.Unsigned("hash_failed", c.hashFailed);
  FinishSummary(summary, exitStatus);
}

void PrintSearchSummary(const RecordContext& context, const SearchCounts& c, int exitStatus) {
  JsonRecord summary = SummaryRecord("search", context);
  summary.Text("method", c.thorough ? "thorough" : "quick")
      .Unsigned("first_sector", c.firstSector)
      .Unsigned("last_sector", c.lastSector)
      .Number("volumes", c.volumes)
      .Bool("completed", c.completed);
  FinishSummary(summary, exitStatus);
}

void PrintVolumesSummary(const RecordContext& context, int volumes, bool wholeSource, int current, int exitStatus) {
  JsonRecord summary = SummaryRecord("volumes", context);
  summary.Number("volumes", volumes);
  // Exactly one of the two keys appears: "current" for 0 and above, "whole_source" for a negative
  // value.
  if (current >= 0)
    summary.Number("current", current);
  else
    summary.Bool("whole_source", wholeSource);
  FinishSummary(summary, exitStatus);
}

// Call this last, after the counts: it adds the closing keys and prints the line, which closes the
// record.
void FinishSummary(JsonRecord& record, int exitStatus) {
  jsonRun.summaryPrinted = true;
  // Read once into a local so that both keys agree even if a signal arrives between them. A
  // signal's status replaces the command's own: 130 with an exitStatus of 0 gives "interrupted":
  // true and "exit_status": 130.
  const int stopped = InterruptExitStatus();
  record.Bool("interrupted", stopped != 0).Number("exit_status", stopped != 0 ? stopped : exitStatus).Print();
  std::fflush(stdout);
}

}  // namespace cli
