/*
 * Answers what a volume is called and whether it is named at all, from the reader table's row for
 * its kind; a kind without a row is "unknown" and not listed.
 */
#include "engine/volume_names.h"

#include <atomic>
#include <cstdio>

#include "engine/reader_table.h"
#include "engine/volume_kind.h"

namespace zr {

namespace {
std::atomic<bool> nameEveryReadableKind{true};
}

const char* KindWord(uint32_t kind) {
  const ReaderRow* row = ReaderForKind(kind);
  return row ? row->word : "unknown";
}

bool KindLists(uint32_t kind) {
  const ReaderRow* row = ReaderForKind(kind);
  return row && row->lists;
}

void SetNameEveryReadableKind(bool on) { nameEveryReadableKind = on; }
bool NameEveryReadableKind() { return nameEveryReadableKind; }

bool DesktopNamesKind(uint32_t kind) {
  // XFS passes whatever the setting or the table's lists flag says; ext, for one, needs both.
  return kind == volume_kind::kXfs || (nameEveryReadableKind && KindLists(kind));
}

std::string DesktopVolumeName(uint32_t kind, int number) {
  return DesktopNamesKind(kind) ? VolumeDisplayName(kind, number) : std::string();
}

std::string VolumeDisplayName(uint32_t kind, int number) {
  const ReaderRow* row = ReaderForKind(kind);
  char text[96];
  // A kind without a row and number 3 give "Unknown logical drive 3".
  std::snprintf(text, sizeof text, "%s logical drive %d", row ? row->title : "Unknown", number);
  return text;
}

}  // namespace zr
