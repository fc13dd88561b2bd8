// The file-type page: Next enabling, ticking, categories and the commit order.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/zediziz_ui/ui_test_util.h"
#include "zediziz/ui/file_type_page.h"

using namespace zd;

// Runs the real page over small catalogue files written to a temporary folder and checks what the
// widgets and the navigator's state show afterwards. Most tests write a catalogue, put its path
// into a RecordingNavigator's state and only then build the page, because the list is already
// expected to be filled when the constructor returns. Ticks, units and sizes are then changed from
// code, and the results are read from the Next button, the collected message texts, the records in
// the state and the calls the navigator recorded.
class FileTypePageTest : public QObject {
  Q_OBJECT

  QTemporaryDir folder_;
  // Set once before the first test. The tests that need records rewrite this same file, so each
  // has to write its own records before it builds a page.
  QString catalogue_;

  // Writes the records as a catalogue file (the last one ends the list).
  void WriteCatalogue(std::vector<zz::SignatureRecord> records) {
    // The list must not be empty. It is taken by value, so ending it here leaves the caller's
    // records alone. Reading stops after the record whose MoreFollows is 0.
    records.back().SetU32(zz::SignatureRecord::kMoreFollows, 0);
    QFile file(catalogue_);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The records lie back to back as raw bytes with nothing between them. The file is closed when
    // it goes out of scope, so the data is on disk before a page reads it.
    for (const auto& r : records) file.write(reinterpret_cast<const char*>(r.bytes), sizeof r.bytes);
  }

  // Nothing is ticked here, so Next starts off. The order jpg, png, pdf, mp3 matters to
  // commitOrder, which expects the ticked ones back in reverse.
  void Standard() {
    WriteCatalogue({test::Record("JPEG image", "jpg", "Pictures", "\xff\xd8", false),
                    test::Record("PNG image", "png", "Pictures", "\x89PNG", false),
                    test::Record("PDF document", "pdf", "Documents", "%PDF", false),
                    test::Record("MP3 audio", "mp3", "Audio", "ID", false)});
  }

  // Finds a row by its name in the order shown on screen. nth is only counted down on a matching
  // name, since && stops at a mismatch: with nth 1 the first "Doc" is passed over and the second
  // returned.
  QTreeWidgetItem* Row(CZezovezariKnownFileTypes& page, const QString& name, int nth = 0) {
    for (int i = 0; i < page.list()->topLevelItemCount(); ++i)
      if (page.list()->topLevelItem(i)->text(0) == name && nth-- == 0) return page.list()->topLevelItem(i);
    // Reached when the name is not in the list, for instance because another category is chosen.
    // The callers use the result without a check, so the row has to be visible.
    return nullptr;
  }

 private slots:
  void initTestCase() { catalogue_ = folder_.filePath("Signature"); }

  void fills() {
    WriteCatalogue({test::Record("JPEG image", "jpg", "Pictures", "\xff\xd8", true),
                    test::Record("PNG image", "png", "Pictures", "\x89PNG", false),
                    test::Record("PDF document", "pdf", "Documents", "%PDF", false)});
    test::RecordingNavigator navigator;
    navigator.state.cataloguePath = catalogue_.toStdString();
    CZezovezariKnownFileTypes page(navigator);
    QCOMPARE(page.list()->topLevelItemCount(), 3);
    QCOMPARE(Row(page, "JPEG image")->checkState(0), Qt::Checked);
    QCOMPARE(Row(page, "PNG image")->checkState(0), Qt::Unchecked);
    QCOMPARE(Row(page, "PDF document")->text(2), QString("Documents"));
    QStringList categories;
    for (int i = 0; i < page.categories()->count(); ++i) categories << page.categories()->itemText(i);
    // Categories come in the order they first appear in the catalogue, each once although two
    // records share Pictures, with "All" after them.
    QCOMPARE(categories, (QStringList{"Pictures", "Documents", "All"}));
    QCOMPARE(page.categories()->currentText(), QString("All"));
    QCOMPARE(page.sizeBox()->text(), QString());  // each type's own size
    QCOMPARE(page.units()->currentText(), QString("KB"));
    QVERIFY(page.nextButton()->isEnabled());  // a type ticked in the file

    page.ChooseCategory("Documents");
    page.categories()->setCurrentText("Documents");
    QCOMPARE(page.list()->topLevelItemCount(), 1);
  }

  void missingCatalogue() {
    test::RecordingNavigator navigator;
    navigator.state.cataloguePath = folder_.filePath("absent").toStdString();
    // Has to exist before the page, as the failure is expected to be reported while the page is
    // being built.
    test::Messages messages;
    CZezovezariKnownFileTypes page(navigator);
    QCOMPARE(messages.Texts(), QStringList{"Failed to retrieve signatures"});
    QCOMPARE(page.list()->topLevelItemCount(), 0);
    QVERIFY(!page.nextButton()->isEnabled());
  }

  void sizeRange_data() {
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    // The rows sit on both sides of the limits. 4194304 KB, 4096 MB and 4 GB are the same
    // 4294967296 bytes, so each is the largest accepted number in its unit and the next one up is
    // refused.
    QTest::newRow("1 KB") << "KB" << "1" << true;
    QTest::newRow("4194304 KB (4 GiB)") << "KB" << "4194304" << true;
    QTest::newRow("4194305 KB") << "KB" << "4194305" << false;
    QTest::newRow("0 KB") << "KB" << "0" << false;
    QTest::newRow("4096 MB") << "MB" << "4096" << true;
    QTest::newRow("4097 MB") << "MB" << "4097" << false;
    QTest::newRow("4 GB") << "GB" << "4" << true;
    QTest::newRow("5 GB") << "GB" << "5" << false;
  }

  // Next needs a ticked type and a size from 1 byte to 4 GiB; a bad size says so.
  void sizeRange() {
    QFETCH(QString, unit);
    QFETCH(QString, text);
    QFETCH(bool, valid);
    Standard();
    test::RecordingNavigator navigator;
    navigator.state.cataloguePath = catalogue_.toStdString();
    test::Messages messages;
    CZezovezariKnownFileTypes page(navigator);
    QVERIFY(!page.nextButton()->isEnabled());
    // Ticked first, so that from here on only the size can turn Next off.
    page.ToggleRow(Row(page, "PDF document"));
    QVERIFY(page.nextButton()->isEnabled());
    // Any valid number other than 1 would do: the change to 1 below then shows that the unit
    // change reset it. KB is already the current unit, so in the KB rows nothing changes and the 7
    // stays.
    page.sizeBox()->setText("7");
    page.units()->setCurrentText(unit);
    if (unit != "KB") QCOMPARE(page.sizeBox()->text(), QString("1"));  // a new unit starts again at 1
    page.sizeBox()->setText(text);
    QCOMPARE(page.nextButton()->isEnabled(), valid);
    // An invalid row gives exactly one message, so the 7 and the 1 passed through on the way must
    // not raise any. The text is compared character by character.
    QCOMPARE(messages.Texts(), valid ? QStringList{} : QStringList{"Please provide value in range of1KB to 4GB."});
    // A valid size without any tick still leaves Next off.
    page.sizeBox()->setText("1");
    // The second toggle of the same row clears its tick.
    page.ToggleRow(Row(page, "PDF document"));
    QVERIFY(!page.nextButton()->isEnabled());
  }

  void unitDigits() {
    Standard();
    test::RecordingNavigator navigator;
    navigator.state.cataloguePath = catalogue_.toStdString();
    CZezovezariKnownFileTypes page(navigator);
    // Just enough digits for the largest accepted number in each unit: 4194304 KB has seven, 4096
    // MB four and 4 GB one.
    const int digits[] = {7, 4, 1};
    for (int unit = 0; unit < 3; ++unit) {
      page.units()->setCurrentIndex(unit);
      QCOMPARE(page.sizeBox()->maxLength(), digits[unit]);
    }
  }

  // Rows with the same three texts stand for the first such record only.
  void duplicatedRowChangesFirstRecord() {
    // The two "Doc" records differ only in their signatures, AA and BB, which the row texts do not
    // show.
    WriteCatalogue({test::Record("Doc", "doc", "Documents", "AA", false),
                    test::Record("Doc", "doc", "Documents", "BB", false),
                    test::Record("Other", "oth", "Documents", "CC", false)});
    test::RecordingNavigator navigator;
    navigator.state.cataloguePath = catalogue_.toStdString();
    CZezovezariKnownFileTypes page(navigator);
    // A reference to the list in the state, so the flags read below are the ones the page has just
    // changed.
    auto& catalogue = navigator.state.catalogue;
    QCOMPARE(catalogue.size(), size_t(3));
    page.ToggleRow(Row(page, "Doc", 1));  // the second row on screen
    QCOMPARE(int(catalogue.front().Selected()), 1);
    QCOMPARE(int(std::next(catalogue.begin())->Selected()), 0);
    QVERIFY(page.nextButton()->isEnabled());
    // Clearing has to reach the same record as ticking did. If it went to the second one, the
    // first would stay ticked and Next would stay on.
    page.ToggleRow(Row(page, "Doc", 1));  // and cleared again
    QCOMPARE(int(catalogue.front().Selected()), 0);
    QCOMPARE(int(std::next(catalogue.begin())->Selected()), 0);
    QVERIFY(!page.nextButton()->isEnabled());
  }

  // Select/Deselect all act on the chosen category; Next stays on while
  // another category still has a tick.
  void categoryButtons() {
    Standard();
    test::RecordingNavigator navigator;
    navigator.state.cataloguePath = catalogue_.toStdString();
    CZezovezariKnownFileTypes page(navigator);
    page.categories()->setCurrentText("Pictures");
    page.SelectAllInCategory(true);
    QVERIFY(page.nextButton()->isEnabled());
    page.categories()->setCurrentText("Audio");
    page.SelectAllInCategory(true);
    // Audio is ticked and cleared again while the two Pictures ticks stay, so Next must look at
    // the whole catalogue and not just at the rows on screen.
    page.SelectAllInCategory(false);
    QVERIFY(page.nextButton()->isEnabled());
    // Back to "All" before rows are looked up, since with a category chosen the list holds only
    // that category's rows.
    page.categories()->setCurrentText("All");
    QCOMPARE(Row(page, "JPEG image")->checkState(0), Qt::Checked);
    QCOMPARE(Row(page, "MP3 audio")->checkState(0), Qt::Unchecked);
    page.SelectAllInCategory(false);
    QVERIFY(!page.nextButton()->isEnabled());
  }

  // The selected list is in reverse catalogue order, each with the maximum size.
  void commitOrder() {
    Standard();
    test::RecordingNavigator navigator;
    navigator.state.cataloguePath = catalogue_.toStdString();
    CZezovezariKnownFileTypes page(navigator);
    // Sorting the view does not change the catalogue order.
    page.list()->sortByColumn(0, Qt::DescendingOrder);
    // Sorted downwards the ticked rows stand as PDF, MP3, JPEG. The expected mp3, pdf, jpg is a
    // different order, so a commit that followed the screen would fail.
    page.ToggleRow(Row(page, "JPEG image"));
    page.ToggleRow(Row(page, "PDF document"));
    page.ToggleRow(Row(page, "MP3 audio"));
    // The unit goes first: changing it after typing would put the size back to 1.
    page.units()->setCurrentText("MB");
    page.sizeBox()->setText("20");
    page.Commit();
    QCOMPARE(navigator.calls, QStringList{"scan"});
    QCOMPARE(navigator.state.selectedTypes, 3u);
    QStringList order;
    for (const auto& r : navigator.state.selected) {
      order << QString::fromStdString(r.Extension());
      QCOMPARE(r.MaxSize(), 20u * 1048576u);
    }
    QCOMPARE(order, (QStringList{"mp3", "pdf", "jpg"}));
    // Commit leaves the catalogue list empty, so whatever runs after it has to work from
    // state.selected.
    QVERIFY(navigator.state.catalogue.empty());
  }

  // Ticks made on the page come back on the next visit of the page.
  void ticksSurviveAnotherVisit() {
    Standard();
    test::RecordingNavigator navigator;
    navigator.state.cataloguePath = catalogue_.toStdString();
    {
      // The inner block destroys the first page before the state is reset, so the second page
      // cannot take the ticks from living widgets.
      CZezovezariKnownFileTypes page(navigator);
      page.ToggleRow(Row(page, "PDF document"));
      page.ToggleRow(Row(page, "JPEG image"));
      QCOMPARE(Row(page, "PDF document")->checkState(0), Qt::Checked);
    }
    // The path is not set again, so the second page depends on what Reset leaves in the state.
    navigator.state.Reset();  // "Back" to the disk page
    CZezovezariKnownFileTypes again(navigator);
    QCOMPARE(Row(again, "PDF document")->checkState(0), Qt::Checked);
    QCOMPARE(Row(again, "JPEG image")->checkState(0), Qt::Checked);
    QCOMPARE(Row(again, "MP3 audio")->checkState(0), Qt::Unchecked);
  }

  // Without a size typed, every type keeps its own default size: nothing
  // is cut to a maximum the user never set.
  void untouchedSizeKeepsEachTypesOwn() {
    Standard();
    test::RecordingNavigator navigator;
    navigator.state.cataloguePath = catalogue_.toStdString();
    CZezovezariKnownFileTypes page(navigator);
    page.ToggleRow(Row(page, "PDF document"));
    // An empty box stays empty when the unit changes, unlike in sizeRange, where a typed 7 turns
    // into 1.
    page.units()->setCurrentText("MB");
    QCOMPARE(page.sizeBox()->text(), QString());
    QVERIFY(page.nextButton()->isEnabled());
    page.Commit();
    QCOMPARE(navigator.calls, QStringList{"scan"});
    QCOMPARE(navigator.state.selected.size(), size_t(1));
    // With a maximum of 0 the scan falls through to the type's default size. A stray 1 MB here
    // would cut every find of this type.
    QCOMPARE(navigator.state.selected.front().MaxSize(), 0u);
  }
};

QTEST_MAIN(FileTypePageTest)
#include "file_type_page_test.moc"
