// The texts of the saving-options sheet and the rename dialog, which differ
// slightly between the two programs.
#pragma once

#include <QString>

#include "preview/program.h"

namespace preview {

inline constexpr int kMaxExtensionLength = 219;
inline constexpr int kMaxDestinationLength = 259;
inline constexpr int kMaxNewNameLength = 40;

// Characters no extension or new name may contain; Zarorura refuses the space too.
bool IsRefusedCharacter(Program program, QChar c);

QString BadCharacterMessage(Program program);
QString ExtensionLengthMessage(Program program);
QString SameLocationWarning(Program program);
// The destination folder does not exist yet: "The folder /x does not
// exist.\n\nDo you want to create it?"; and the error when it cannot be.
QString CreateFolderQuestion(const QString& path);
QString FolderNotCreatedMessage(const QString& path, const QString& reason);

inline constexpr const char* kDuplicateExtensionMessage = "Text box is empty or entered file type already exists";
inline constexpr const char* kSavingPathNotFound = "Saving path not found";
inline constexpr const char* kDestinationHint = "Enter path to save data";
inline constexpr const char* kBrowseTitle = "Please choose location to save data";
inline constexpr const char* kSavingHelpTopic = "::/hmfrsavedatatolocaldisk.htm";

}  // namespace preview
