// What the rename dialog decides for a file that could not be created under
// its own name while saving, kept apart from the dialog so the save walk and
// the tests can use it without a window.
#pragma once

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

// The program-wide switches the save walk reads and clears.
struct RenameSwitches {
  bool RenameAll = false;
  bool SkipAllTooLong = false;
  bool SkipAllExisting = false;
};

// Sets the switch an answer asks for: "R&ename All" sets RenameAll, "&Skip &All"
// the skip switch of the reason's kind. Other answers set nothing.
void ApplyRenameAnswer(const RenameAnswer& answer, uint32_t error, RenameSwitches& switches);
