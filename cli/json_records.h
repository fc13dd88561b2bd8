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
void FinishSummary(JsonRecord& record, int exitStatus);

}  // namespace cli
