// What the rename dialog decides for a file that could not be created under
// its own name while saving, kept apart from the dialog so the save walk and
// the tests can use it without a window.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/message_sink.h"

// The error numbers that make the name too long (3 path not found, 206 name
// too long); 80 and 183 mean the name exists.
bool IsNameTooLong(uint32_t error);

// The new name from the typed text: the typed text, a dot and at most the
// first three characters of the current name's extension (after its last
// dot); the typed text alone when the current name has no dot.
std::string RenamedName(const std::string& typed, const std::string& currentName);

// The clash switches. Set by a rename answer ("R&ename All", "&Skip &All")
// or beforehand by whoever starts a save; read by the save walk and cleared
// when a save ends. The worker writes them while the window reads them, so
// they are atomics rather than plain flags.
//   RenameAll        an existing name gets the node's id appended
//   SkipAllExisting  an existing name (80, 183) is skipped without asking
//   SkipAllTooLong   a name too long (3, 206) is skipped without asking
struct RenameSwitches {
  std::atomic<uint32_t> RenameAll{0};
  std::atomic<uint32_t> SkipAllTooLong{0};
  std::atomic<uint32_t> SkipAllExisting{0};

  void Clear() {
    RenameAll = 0;
    SkipAllTooLong = 0;
    SkipAllExisting = 0;
  }
};

// The program-wide set: the one the save walk reads.
inline RenameSwitches ClashSwitches;

// Sets the switch an answer asks for: "R&ename All" sets RenameAll, "&Skip &All"
// the skip switch of the reason's kind. Other answers set nothing.
void ApplyRenameAnswer(const RenameAnswer& answer, uint32_t error, RenameSwitches& switches = ClashSwitches);
