// The carving library's finders as Zediziz's catalogue records see them: a
// record's TypeId is a format id, its MaxSize and DefaultSize bound the walk,
// and the find is written back into the record's 32-bit fields (FoundSize,
// SkipSize, SizeExact, Extension). The scan itself keeps the 64-bit find;
// this is for callers that hold only a record.
#pragma once

#include <cstdint>

#include "carving/format.h"
#include "zediziz/engine/carve_disk.h"
#include "zediziz/engine/signature_record.h"

namespace zz {
using namespace carving;

// The find before it is written back: MaxSize and DefaultSize of the record
// go into the context, the record's extension into the find.
bool RunFinder(uint32_t typeId, FinderContext& c, const SignatureRecord& r, Find& find);
// As above, then the find written into the record (sizes over 4 GiB - 1 are
// kept as 4 GiB - 1, not exact).
bool RunFinder(uint32_t typeId, FinderContext& c, SignatureRecord& r);

}  // namespace zz
