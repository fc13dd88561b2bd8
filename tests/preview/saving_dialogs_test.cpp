/*
 * Drives the saving sheet, the list of excluded types and the rename dialog through their own
 * widgets, by clicks and key presses, and checks what they leave behind. Where a message is
 * expected, the test installs a preview::Ask hook that records caption and text and returns a
 * prepared button, so no message box blocks the run. The saving sheet writes into the
 * SavingOptions it was given, while the rename dialog holds its outcome in Answer(), which
 * ApplyRenameAnswer then turns into switches for the files that follow.
 */
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "engine/rename_rules.h"
#include "preview/excluded_list_dialog.h"
#include "preview/rename_dialog.h"
#include "preview/saving_sheet.h"
#include "preview/saving_texts.h"

using preview::Program;

namespace {

// Records what would have been shown and answers with a fixed button.
struct Answers {
  QStringList texts;
  QStringList captions;
  QMessageBox::StandardButton reply = QMessageBox::Yes;
  // The returned function captures this, so the Answers object must stay in place and outlive any
  // dialog that may still call the hook.
  preview::Ask Hook() {
    return [this](QWidget*, QMessageBox::Icon, const QString& caption, const QString& text,
                  QMessageBox::StandardButtons) {
      captions << caption;
      texts << text;
      return reply;
    };
  }
};

}  // namespace

// QtTest finds the tests through the meta-object and runs each private slot as one; a test
// declared elsewhere in the class would not run.
class SavingDialogsTest : public QObject {
  Q_OBJECT
 private slots:
  // Only empty against filled matters to the button here; whether the folder exists is looked at
  // when OK is clicked.
  void ok_follows_the_destination_box() {
    preview::SavingOptions options;
    preview::CZezovezariDataSavingSheet sheet(Program::Zarorura, options);
    QCOMPARE(sheet.windowTitle(), QStringLiteral("Save"));
    QVERIFY(!sheet.OkButton()->isEnabled());
    QCOMPARE(sheet.Page()->destinationEdit->placeholderText(), QStringLiteral("Enter path to save data"));
    sheet.Page()->destinationEdit->setText("/tmp");
    QVERIFY(sheet.OkButton()->isEnabled());
    sheet.Page()->destinationEdit->clear();
    QVERIFY(!sheet.OkButton()->isEnabled());
  }

  void excluded_extensions() {
    preview::SavingOptions options;
    preview::CZezovezariDataSavingSheet sheet(Program::Zarorura, options);
    Answers answers;
    sheet.SetAsk(answers.Hook());
    auto* page = sheet.Page();
    QVERIFY(!page->extensionEdit->isEnabled() && !page->addButton->isEnabled());
    page->ignoreBox->setChecked(true);
    // Ticking the box reaches the options at once, without waiting for OK.
    QVERIFY(options.exclude && page->extensionEdit->isEnabled() && page->clearButton->isEnabled());

    // Sets the whole text in one go, without key events, so these cases reach the checks behind
    // the Add button and not those made while typing.
    auto add = [&](const QString& text) {
      page->extensionEdit->setText(text);
      page->addButton->click();
    };
    add("doc");
    add("doc");
    QCOMPARE(answers.texts.value(0), QStringLiteral("Text box is empty or entered file type already exists"));
    add("DOC");  // the list compares exactly
    // 219 characters is the longest type accepted: it adds no message, while 220 brings up the
    // length message.
    add(QString(219, 'x'));
    QCOMPARE(answers.texts.size(), 1);
    add(QString(220, 'x'));
    QCOMPARE(answers.texts.value(1), preview::ExtensionLengthMessage(Program::Zarorura));
    add("");
    QCOMPARE(answers.texts.size(), 3);
    // New types go to the front: doc, then DOC before it, then the 219 x's before both. The
    // refused entries left no trace.
    QCOMPARE(options.excludedExtensions, (QStringList{QString(219, 'x'), "DOC", "doc"}));

    preview::CAvailableListDlg list(options.excludedExtensions);
    QCOMPARE(list.windowTitle(), QStringLiteral("Excluded File Types"));
    QCOMPARE(list.List()->item(1)->text(), QStringLiteral("DOC"));

    // A refused character typed as the last one is reported, and Zarorura refuses the space.
    page->extensionEdit->clear();
    page->extensionEdit->setFocus();
    QTest::keyClicks(page->extensionEdit, "d c");
    QCOMPARE(answers.texts.last(), preview::BadCharacterMessage(Program::Zarorura));
    QCOMPARE(answers.captions.last(), QStringLiteral("Error"));

    page->ignoreBox->setChecked(false);
    // Unticking also empties the list and the edit box, so types entered earlier cannot come back
    // when the box is ticked again.
    QVERIFY(!options.exclude && options.excludedExtensions.isEmpty() && page->extensionEdit->text().isEmpty());
  }

  // The folder is looked at first: one that is missing is offered to be
  // made (after the same-location warning, so No leaves nothing behind),
  // one that is a file is refused before anything is asked.
  void same_location_warning() {
    // Removes itself and the folders made inside it when the test ends, however it ends.
    QTemporaryDir dir;
    QFile file(dir.filePath("a-file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString warning = "Confirm|same location";
    struct Case {
      const char* name;
      Program program;
      QList<QMessageBox::StandardButton> replies;
      QString destination;
      QStringList asked;  // "caption|text" with "same location" for the warning
      bool confirmed;
      int result;  // QDialog result, -1 = still open
      bool madeFolder;
    } cases[] = {
        {"existing, warning refused", Program::Zarorura, {QMessageBox::No}, dir.path(), {warning}, false, QDialog::Accepted, false},
        {"existing", Program::Zarorura, {QMessageBox::Yes}, dir.path(), {warning}, true, QDialog::Accepted, false},
        {"missing, made", Program::Zarorura, {QMessageBox::Yes, QMessageBox::Yes}, dir.filePath("new/deeper"),
         {"Confirm|" + preview::CreateFolderQuestion(dir.filePath("new/deeper")), warning}, true, QDialog::Accepted, true},
        {"missing, not made", Program::Zarorura, {QMessageBox::No}, dir.filePath("missing"),
         {"Confirm|" + preview::CreateFolderQuestion(dir.filePath("missing"))}, false, -1, false},
        {"missing, warning refused", Program::Zarorura, {QMessageBox::Yes, QMessageBox::No}, dir.filePath("missing"),
         {"Confirm|" + preview::CreateFolderQuestion(dir.filePath("missing")), warning}, false, QDialog::Accepted, false},
        {"a file", Program::Zarorura, {QMessageBox::Yes}, dir.filePath("a-file"),
         {"Error|Saving path not found"}, false, -1, false},
        {"missing, Zediziz", Program::Zediziz, {QMessageBox::Yes, QMessageBox::Yes}, dir.filePath("zz"),
         {"Confirm|" + preview::CreateFolderQuestion(dir.filePath("zz")), warning}, true, QDialog::Accepted, true},
    };
    // The cases share one temporary folder, so their order and names matter: "missing" serves two
    // cases, which works only because neither of them makes it.
    for (const Case& c : cases) {
      preview::SavingOptions options;
      preview::CZezovezariDataSavingSheet sheet(c.program, options);
      QStringList asked;
      int next = 0;
      sheet.SetAsk([&](QWidget*, QMessageBox::Icon, const QString& caption, const QString& text,
                       QMessageBox::StandardButtons) {
        // The long warning is shortened to a fixed tag, which keeps the expected lists readable
        // and independent of the program's wording.
        asked << caption + "|" + (text == preview::SameLocationWarning(c.program) ? QString("same location") : text);
        // Replies are used up in order. A question beyond them gets Ok and is still recorded, so
        // it fails the comparison with the expected list.
        return next < c.replies.size() ? c.replies[next++] : QMessageBox::Ok;
      });
      // A new QDialog has result 0, the same as Rejected; -1 is neither that nor Accepted and so
      // shows that the sheet never closed.
      sheet.setResult(-1);
      sheet.Page()->destinationEdit->setText(c.destination);
      sheet.OkButton()->click();
      QCOMPARE(asked, c.asked);
      // Accepted does not mean go ahead: refusing the same-location warning closes the sheet with
      // Accepted but leaves confirmed false. A caller has to look at confirmed.
      QCOMPARE(options.confirmed, c.confirmed);
      QCOMPARE(sheet.result(), c.result);
      QCOMPARE(QFileInfo(c.destination).isDir(), c.madeFolder || c.destination == dir.path());
      if (c.confirmed) QCOMPARE(options.destination, c.destination);
    }
    QVERIFY(preview::SameLocationWarning(Program::Zediziz).endsWith("loss.\n\nDo you want to continue?"));
  }

  // One check box serves both programs under different captions. Its state is taken from
  // programOption when the sheet is built and written back on each change.
  void program_check_box() {
    preview::SavingOptions options;
    options.programOption = true;
    preview::CZezovezariDataSavingSheet zarorura(Program::Zarorura, options);
    QCOMPARE(zarorura.Page()->programBox->text(), QStringLiteral("&Save deleted files"));
    QVERIFY(zarorura.Page()->programBox->isChecked());
    zarorura.Page()->programBox->setChecked(false);
    QVERIFY(!options.programOption);

    preview::SavingOptions zedizizOptions;
    preview::CZezovezariDataSavingSheet zediziz(Program::Zediziz, zedizizOptions, /*programOptionEnabled=*/false);
    QCOMPARE(zediziz.windowTitle(), QStringLiteral("Saving Options"));
    QCOMPARE(zediziz.Page()->programBox->text(), QStringLiteral("&Compress Data"));
    QVERIFY(!zediziz.Page()->programBox->isEnabled());
  }

  void rename_outcomes_feed_the_switches() {
    struct Case {
      const char* button;
      // The reason decides which switch "skip all" sets: 183 sets SkipAllExisting and 206 sets
      // SkipAllTooLong. A plain skip sets none of them and so holds for one file only.
      uint32_t reason;
      RenameAnswer::Choice choice;
      bool renameAll, skipTooLong, skipExisting;
    } cases[] = {
        {"rename all", 183, RenameAnswer::RenameAll, true, false, false},
        {"skip all", 183, RenameAnswer::SkipAll, false, false, true},
        {"skip all", 206, RenameAnswer::SkipAll, false, true, false},
        {"skip", 80, RenameAnswer::Skip, false, false, false},
    };
    for (const Case& c : cases) {
      preview::CInputName dialog(Program::Zarorura, "12345.jpeg", c.reason);
      const QString button = c.button;
      (button == "skip"       ? dialog.skipButton
       : button == "skip all" ? dialog.skipAllButton
                              : dialog.renameAllButton)
          ->click();
      QCOMPARE(dialog.Answer().choice, c.choice);
      // Fresh switches for each case, so that one set by an earlier answer cannot hide a missing
      // one.
      RenameSwitches switches;
      ApplyRenameAnswer(dialog.Answer(), c.reason, switches);
      QCOMPARE(switches.RenameAll != 0, c.renameAll);
      QCOMPARE(switches.SkipAllTooLong != 0, c.skipTooLong);
      QCOMPARE(switches.SkipAllExisting != 0, c.skipExisting);
    }
  }

  void rename_typing_and_new_name() {
    preview::CInputName dialog(Program::Zarorura, "12345.jpeg", 206);
    Answers answers;
    dialog.ask = answers.Hook();
    QVERIFY(!dialog.renameButton->isEnabled());
    QCOMPARE(dialog.findChildren<QLabel*>().value(1)->text(), QStringLiteral("name too long to save, please provide new name."));
    dialog.nameEdit->setFocus();
    QTest::keyClicks(dialog.nameEdit, "pho ");
    QCOMPARE(answers.texts.value(0), preview::BadCharacterMessage(Program::Zarorura));
    QCOMPARE(dialog.nameEdit->text(), QStringLiteral("pho"));  // the space is taken out again
    QVERIFY(dialog.nameEdit->hasSelectedText());
    // After the refusal the text is left selected, and typing would replace it. End drops the
    // selection; without it the name would become "to" and not "photo".
    QTest::keyClick(dialog.nameEdit, Qt::Key_End);
    QTest::keyClicks(dialog.nameEdit, "to");
    QVERIFY(dialog.renameButton->isEnabled());
    dialog.renameButton->click();
    QCOMPARE(dialog.Answer().choice, RenameAnswer::Rename);
    // The typed name gets the old extension cut to three characters: "photo" and "12345.jpeg" give
    // "photo.jpe".
    QCOMPARE(dialog.Answer().newName, std::string("photo.jpe"));

    preview::CInputName zediziz(Program::Zediziz, "readme");
    zediziz.ask = answers.Hook();
    // This program's dialog has no skip button and the pointer is null, so code shared by both
    // programs must test it before use.
    QVERIFY(!zediziz.skipButton);
    zediziz.nameEdit->setFocus();
    QTest::keyClicks(zediziz.nameEdit, "a/");
    QCOMPARE(answers.texts.last(), preview::BadCharacterMessage(Program::Zediziz));
    QVERIFY(!zediziz.renameButton->isEnabled());
    // setText brings in a space that was not typed. The next key makes the text "a bc", and the
    // button has to stay off for the whole text, not just for the last character.
    zediziz.nameEdit->setText("a b");
    QTest::keyClicks(zediziz.nameEdit, "c");
    QVERIFY(!zediziz.renameButton->isEnabled());
    zediziz.nameEdit->clear();
    QTest::keyClicks(zediziz.nameEdit, "notes");
    zediziz.renameButton->click();
    // "readme" has no extension, so nothing is added to the new name.
    QCOMPARE(zediziz.Answer().newName, std::string("notes"));
    preview::CInputName closed(Program::Zediziz, "readme");
    // Closing the dialog without a button counts as Cancel, not as Skip.
    closed.reject();
    QCOMPARE(closed.Answer().choice, RenameAnswer::Cancel);
  }
};

QTEST_MAIN(SavingDialogsTest)
#include "saving_dialogs_test.moc"
