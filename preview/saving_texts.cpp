/*
 * Holds the refused-character rule and the message texts, choosing the wording by the program
 * passed in; nothing here keeps state between calls.
 */
#include "preview/saving_texts.h"

namespace preview {

bool IsRefusedCharacter(Program program, QChar c) {
  // The space is settled before the shared list, which does not contain it: the name "a b" is
  // refused for Zarorura and accepted for the other program.
  if (c == ' ') return program == Program::Zarorura;
  return QStringLiteral("\\/:*?\"<>|").contains(c);
}

QString BadCharacterMessage(Program program) {
  return program == Program::Zarorura
             ? QStringLiteral("A file/ folder cannot contain following special characters:\n\\/ : * ? \" < > |<space>")
             : QStringLiteral("A file extension cannot contain following characters:\n\\/ : * ? \" < > |");
}

QString ExtensionLengthMessage(Program program) {
  return program == Program::Zarorura
             ? QStringLiteral("Please enter file extension length less than or equals to 219 characters.")
             : QStringLiteral("Please enter file extension length less then or equals to 219 characters.");
}

QString SameLocationWarning(Program program) {
  const QString common = QStringLiteral(
      "Please ensure that you are not saving data to\nthe same location from where you are recovering. "
      "\n\nSaving data to the same location would result in\npermanent data loss.\n");
  return common + (program == Program::Zarorura ? QStringLiteral("Do you want to continue?")
                                                : QStringLiteral("\nDo you want to continue?"));
}

QString CreateFolderQuestion(const QString& path) {
  return QStringLiteral("The folder %1 does not exist.\n\nDo you want to create it?").arg(path);
}

QString FolderNotCreatedMessage(const QString& path, const QString& reason) {
  // This form of arg fills both places in one pass, so a "%2" that happens to stand in the path
  // stays as it is instead of being replaced by the reason.
  return QStringLiteral("The folder %1 could not be created: %2").arg(path, reason);
}

}  // namespace preview
