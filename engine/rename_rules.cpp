/*
 * Builds replacement names for clashing files and turns answers meant for all later clashes into
 * switches.
 */
#include "engine/rename_rules.h"

bool IsNameTooLong(uint32_t error) { return error == 3 || error == 206; }

std::string RenamedName(const std::string& typed, const std::string& currentName) {
  const size_t dot = currentName.rfind('.');
  if (dot == std::string::npos) return typed;
  const std::string extension = currentName.substr(dot + 1);
  // With "abé" the cut at 3 would split the two-byte é, so keep drops to 2, giving "ab".
  size_t keep = extension.size() < 3 ? extension.size() : 3;
  // Never cut a UTF-8 sequence in two.
  while (keep > 0 && keep < extension.size() && (static_cast<unsigned char>(extension[keep]) & 0xC0) == 0x80) --keep;
  return typed + "." + extension.substr(0, keep);
}

void ApplyRenameAnswer(const RenameAnswer& answer, uint32_t error, RenameSwitches& switches) {
  if (answer.choice == RenameAnswer::RenameAll) {
    switches.RenameAll = 1;
  } else if (answer.choice == RenameAnswer::SkipAll) {
    // Any error other than 3 or 206 counts as an existing name.
    if (IsNameTooLong(error))
      switches.SkipAllTooLong = 1;
    else
      switches.SkipAllExisting = 1;
  }
}
