/*
 * Runs a carving library finder within a catalogue record's size bounds and can squeeze the 64-bit
 * find into the record's 32-bit fields.
 */
#include "zediziz/engine/record_finders.h"

namespace zz {

bool RunFinder(uint32_t typeId, FinderContext& c, const SignatureRecord& r, Find& find) {
  c.maxSize = r.MaxSize();
  c.defaultSize = r.DefaultSize();
  find.extension = r.Extension();
  return carving::RunFinder(typeId, c, find);
}

bool RunFinder(uint32_t typeId, FinderContext& c, SignatureRecord& r) {
  Find find;
  const bool accepted = RunFinder(typeId, c, static_cast<const SignatureRecord&>(r), find);
  constexpr uint64_t kMax32 = 0xFFFFFFFFull;
  const bool fits = find.size <= kMax32;
  const uint32_t size = fits ? static_cast<uint32_t>(find.size) : 0xFFFFFFFFu;
  r.SetFoundSize(size);
  // A 5 GiB find is kept as 4294967295 with skip 0, so a capped size never moves a scan forward.
  r.SetSkipSize(find.Claims() && fits ? size : 0);
  r.SetSizeExact(find.exact && fits ? 1 : 0);
  if (!find.extension.empty()) r.SetExtension(find.extension);
  return accepted;
}

}  // namespace zz
