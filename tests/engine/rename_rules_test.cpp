/*
 * Checks two rules for name clashes when saving: how a new name takes over the old file's
 * extension, and which switch an answer turns on so that later clashes need no question.
 */
#include "engine/rename_rules.h"

#include <gtest/gtest.h>

namespace {

TEST(RenameRules, NewNameKeepsThreeCharactersOfTheExtension) {
  EXPECT_EQ(RenamedName("photo", "12345.jpeg"), "photo.jpe");
  // The extension is what follows the last dot.
  EXPECT_EQ(RenamedName("photo", "a.b.gz"), "photo.gz");
  EXPECT_EQ(RenamedName("notes", "readme"), "notes");
  EXPECT_EQ(RenamedName("x", "a.\xC3\xA9\xC3\xA9"), "x.\xC3\xA9");  // never half a character
}

// Under SkipAll the error picks the switch: 183 and 80 set SkipAllExisting, 206 and 3 set
// SkipAllTooLong.
TEST(RenameRules, AnswersSetTheSwitchOfTheirReason) {
  struct Case {
    RenameAnswer::Choice choice;
    uint32_t error;
    bool renameAll, skipTooLong, skipExisting;
  } cases[] = {
      {RenameAnswer::RenameAll, 183, true, false, false},
      {RenameAnswer::SkipAll, 183, false, false, true},
      {RenameAnswer::SkipAll, 80, false, false, true},
      {RenameAnswer::SkipAll, 206, false, true, false},
      {RenameAnswer::SkipAll, 3, false, true, false},
      {RenameAnswer::Skip, 183, false, false, false},
      {RenameAnswer::Rename, 206, false, false, false},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so no switch carries over.
    RenameSwitches switches;
    ApplyRenameAnswer(RenameAnswer{c.choice, {}}, c.error, switches);
    EXPECT_EQ(switches.RenameAll != 0, c.renameAll) << c.choice << " " << c.error;
    EXPECT_EQ(switches.SkipAllTooLong != 0, c.skipTooLong) << c.choice << " " << c.error;
    EXPECT_EQ(switches.SkipAllExisting != 0, c.skipExisting) << c.choice << " " << c.error;
  }
}

}  // namespace
