// The JSON lines of the command line: every record any subcommand prints
// with --json (or --progress json) is built here, so that the keys of one
// record type are the same wherever it is printed. docs/formats/cli-json.md
// lists every record type and key.
//
// A record is one line: {"schema": 1, "type": "...", "source": "...", ...}.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/json.h"

class CDiskController;
class CPartition;
struct NodeRecord;
struct NodeTimes;

namespace cli {

// The version of the record layout; raised when a key changes meaning or
// goes away (new keys do not raise it).
inline constexpr int kJsonSchema = 1;

// The source and volume every record of a run names.
struct RecordContext {
  std::string source;  // as given on the command line (or saved in a tree file)
  long volume = -1;    // -1: no volume applies (the whole source)
};

// One record being built. Keys are appended in call order; the text is
// assembled by hand since `list` builds hundreds of thousands of them.
class JsonRecord {
 public:
  // {"schema": 1, "type": TYPE, "source": ..., "volume": ...} ("volume"
  // only when the context names one).
  JsonRecord(std::string_view type, const RecordContext& context);
  // {"schema": 1, "type": TYPE} (records about no source).
  explicit JsonRecord(std::string_view type);
  // {"schema": 1, "source": ..., "volume": ...}: the caller adds "type"
  // where it reads best (after "path" in entry records).
  explicit JsonRecord(const RecordContext& context);

  JsonRecord& Text(std::string_view key, std::string_view value);
  // Raw name bytes: valid UTF-8 as it is; otherwise each byte that is not
  // becomes its Latin-1 character and "KEY_hex" gives the exact bytes.
  JsonRecord& Bytes(std::string_view key, const std::string& bytes);
  JsonRecord& Number(std::string_view key, int64_t value);
  JsonRecord& Unsigned(std::string_view key, uint64_t value);
  JsonRecord& Real(std::string_view key, double value, int decimals = 1);
  JsonRecord& Bool(std::string_view key, bool value);
  JsonRecord& Null(std::string_view key);
  // An array of [a, b] pairs of unsigned numbers.
  JsonRecord& Pairs(std::string_view key, const std::vector<std::pair<uint64_t, uint64_t>>& pairs);

  // The line with its closing brace and newline.
  const std::string& Line();
  // Prints the line to `stream` (stdout when not given).
  void Print(std::FILE* stream = stdout);

 private:
  void Key(std::string_view key);
  std::string text_;
  bool closed_ = false;
};

bool ValidUtf8(std::string_view bytes);

// --- the record types ---

// A volume of the partition table or of a search ("volume").
void PrintVolumeRecord(const RecordContext& context, int index, const CPartition& volume);

// The digest --hash asks for: its key ("sha256", "md5"; empty without
// --hash: no key at all) and its value (empty: null, none could be made).
struct DigestKey {
  std::string_view key;
  std::string value;
};

// An entry of the folder tree, as `list` prints it: type "file", "dir",
// "symlink" or "stream" (an NTFS named data stream) after "path"; a symlink's "target" (null when `target` is
// null: it could not be read).
const std::string& EntryRecordLine(JsonRecord& record, const NodeRecord& node, const NodeTimes& times,
                                   const std::string& path, const std::string* target, const DigestKey& digest);
// A find of `carve` ("find"): `path` relative to --out, null when empty
// (not saved, or in an archive a failed save removed).
// A fragmented find lists its pieces ("fragments": [[disk byte offset, length], ...]).
void PrintFindRecord(const RecordContext& context, const std::string& path, uint64_t startSector, uint64_t size,
                     const std::string& extension, const std::string& category, bool exact, const DigestKey& digest,
                     const std::vector<std::pair<uint64_t, uint64_t>>& fragments = {});
// A file `recover` wrote whole ("saved"), `path` relative to --out.
void PrintSavedRecord(const RecordContext& context, const std::string& path, uint64_t size, uint64_t id, bool live,
                      const DigestKey& digest);

// A progress record on stderr ("progress"): `percent`, `rate` and
// `secondsLeft` are null when negative (not known).
void PrintProgressRecord(const RecordContext& context, const std::string& phase, uint64_t done, uint64_t total,
                         bool bytes, double percent, double rate, double secondsLeft, bool ended);

// The times of an entry, in one place so that new time keys join every
// record that carries times: "mtime", "ctime" (the creation time as the
// readers store it), seconds since 1970 UTC.
void AppendTimes(JsonRecord& record, const NodeTimes& times);

// The last record of every run ("summary"): what the command did, its
// counts (keys given by the command) and the exit status it ends with.
// Create it with SummaryRecord, add the counts, then FinishSummary.
// With --volume all each volume ends with a "volume_summary" of the same
// keys (perVolume), and the run with a "summary" of the volumes
// (AllVolumesSummary).
JsonRecord SummaryRecord(std::string_view command, const RecordContext& context, bool perVolume = false);
void PrintAllVolumesSummary(std::string_view command, const std::string& source, uint64_t volumes,
                            uint64_t volumesNotClean, int exitStatus);

// Each command's summary, its counts named here (docs/formats/cli-json.md).
struct ListCounts {
  uint64_t entries = 0, deleted = 0, files = 0, folders = 0, bytes = 0;
  uint64_t unreadableSectors = 0, damageReports = 0;
  bool hashed = false;  // --hash: the two counts below are given
  uint64_t filesHashed = 0, hashFailed = 0;
};
void PrintListSummary(const RecordContext& context, bool perVolume, const ListCounts& counts, int exitStatus);

struct RecoverCounts {
  std::string out;  // the folder the volume went into
  uint64_t files = 0, bytes = 0, folders = 0, failed = 0, damaged = 0, unreadableSectors = 0, skipped = 0, leftOut = 0;
  uint64_t scanUnreadableSectors = 0, scanDamageReports = 0;
  bool completed = false;
};
void PrintRecoverSummary(const RecordContext& context, bool perVolume, const RecoverCounts& counts, int exitStatus);

struct CarveCounts {
  uint64_t found = 0, bytes = 0, saved = 0, failures = 0;
  std::string out;
  bool scanCompleted = false, saveCompleted = false;
  bool hashed = false;
  uint64_t hashFailed = 0;
};
void PrintCarveSummary(const RecordContext& context, const CarveCounts& counts, int exitStatus);

struct SearchCounts {
  bool thorough = false;
  uint64_t firstSector = 0, lastSector = 0;
  int volumes = 0;
  bool completed = false;
};
void PrintSearchSummary(const RecordContext& context, const SearchCounts& counts, int exitStatus);

// `volumes`: the count and whether the whole source was probed as one, or
// (from saved partition information, current >= 0) the current volume.
void PrintVolumesSummary(const RecordContext& context, int volumes, bool wholeSource, int current, int exitStatus);
void FinishSummary(JsonRecord& record, int exitStatus);

// A run asked for JSON lines (BeginJsonRun, by the command) that ends
// without its summary, refused before it began (bad input: exit 2), still
// ends them with an "error" record of its command, source and exit status
// (EndJsonRun, by main); the reason is its line on stderr.
void BeginJsonRun(std::string_view command, const std::string& source);
void EndJsonRun(int exitStatus);

}  // namespace cli
