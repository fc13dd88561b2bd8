// Putting fragmented finds back together: bifragment gap carving with
// validation, extended to a few fragments. A find whose structure breaks
// part-way is taken to be cut at a cluster boundary before the break and to
// go on some clusters later; every (split, gap) pair is tried, smallest gap
// first, and the joined bytes are checked by the format's own structure
// (CRCs, decoding, offsets that must agree). The first candidate that holds
// past the split is kept, and the search repeats from the next break, up to
// a few fragments.
//
// Bounded: the gap is at most Limits::maxGapBytes, the work per find at most
// Limits::maxWalks validations and maxSeconds, and the run flag stops it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "carving/carve_disk.h"
#include "carving/finder.h"

namespace carving::fragments {

// One piece of a file on the disk.
struct Fragment {
  uint64_t offset = 0;  // disk byte offset
  uint64_t length = 0;
  bool operator==(const Fragment&) const = default;
};

struct Limits {
  // 0: try 4096-byte clusters first, then the disk's sector size.
  uint32_t clusterSize = 0;
  // The farthest a continuation may start after the end of a fragment.
  uint64_t maxGapBytes = uint64_t{64} << 20;
  uint32_t maxFragments = 4;
  // Validations of joined candidates per find (each a structure walk).
  uint64_t maxWalks = 200000;
  // A find that never validates spends the whole budget when what follows
  // it looks like its data (another photo's entropy-coded data decodes for
  // a while): 1 s bounds what a disk of broken photos costs.
  double maxSeconds = 1.0;
};

struct Reassembly {
  // In file order. A file that validated as it lies has one fragment.
  std::vector<Fragment> fragments;
  // The joined bytes walked to the format's clean end.
  bool clean = false;
  // Walks spent (the work budget's unit).
  uint64_t walks = 0;
  // The cluster size the fragments were found with.
  uint32_t clusterSize = 0;
  // Why the search stopped short; empty when clean.
  std::string note;
  uint64_t Size() const {
    uint64_t total = 0;
    for (const Fragment& f : fragments) total += f.length;
    return total;
  }
};

// True when the format (a carving::FinderId) has a validator here.
bool HasValidator(uint32_t formatId);

// Reassembles the file of the given format that starts at disk byte offset
// start (a cluster boundary).
Reassembly Reassemble(CarveDisk& disk, uint64_t start, uint32_t formatId, const Limits& limits,
                      const std::atomic<uint32_t>& run);

// Whether a scan's find is worth the search: its format has a validator and
// the finder did not walk it to a clean end (a PNG whose walk stopped short
// of IEND counts as not walked).
bool WorthSearching(CarveDisk& disk, uint64_t start, uint32_t formatId, const Find& find);

// For the scan: the search with the default limits when it is worth it.
// Returns the fragments of a find that came back clean in more than one
// piece, nothing otherwise.
std::vector<Fragment> PutBack(CarveDisk& disk, uint64_t start, uint32_t formatId, const Find& find,
                              const std::atomic<uint32_t>& run);

}  // namespace carving::fragments
