// What a format contributes to the fragment search: a walk of the file as a
// candidate layout lays it out, telling how far the structure held.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "carving/fragments/file_view.h"

namespace carving::fragments {

struct Verdict {
  bool recognised = true;  // false: not this format's header at all
  bool clean = false;      // walked to the format's end with every check passing
  uint64_t size = 0;       // clean: the file's length
  // Broken: every byte before progress is taken to be the file's, and the
  // damage shows by brokenBy; the fragment boundary lies in [heldTo, brokenBy].
  uint64_t heldTo = 0;
  uint64_t brokenBy = 0;
  uint64_t progress = 0;
  std::string what;  // the check that failed, for the note
};

class Validator {
 public:
  virtual ~Validator() = default;
  // Walks the file laid out by view. Bytes before trustedTo were accepted
  // earlier in the search and do not change between candidates; a validator
  // may resume there from the state Keep() saved.
  virtual Verdict Walk(FileView& view, uint64_t trustedTo, const std::atomic<uint32_t>& run) = 0;
  // The last walk's layout was accepted: keep its state to resume from.
  virtual void Keep() {}
  // Whether a cluster can hold the file's bytes at all: a cheap test that
  // spares a walk of candidates that cannot continue the file.
  virtual bool MayContinue(const uint8_t* /*bytes*/, size_t /*count*/) const { return true; }
  // How far past the split a candidate must hold to be taken: a decoder
  // notices damage some bytes after it, so a small hold proves nothing.
  virtual uint64_t MinimumHold() const { return 0; }
  // The cluster size the search works in.
  void SetClusterSize(uint32_t bytes) { clusterSize_ = bytes; }

 protected:
  uint32_t clusterSize_ = 4096;
};

// Whether bytes can be a piece of a JPEG's entropy-coded data.
bool EntropyLike(const uint8_t* bytes, size_t count);

// One validator per format, each in its own file.
struct ValidatorFormat {
  uint32_t formatId;
  const char* name;
  std::unique_ptr<Validator> (*make)();
};

extern const ValidatorFormat kJpegValidator;  // make is null without libjpeg
extern const ValidatorFormat kPngValidator;
extern const ValidatorFormat kZipValidator;

}  // namespace carving::fragments
