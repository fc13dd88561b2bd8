// Tools > Raw Scan's dialog: every type of the catalogue offered once and
// ticked, the ticked extensions turned into catalogue rows, and where to
// scan when there is no current volume.
#include <QtTest>

#include <QListWidget>

#include "app/raw_scan_dialog.h"
#include "readers/raw/raw_types.h"

class RawScanDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void offersEveryExtensionTicked() {
    CHMRawScanDialog dialog("The current volume (xfs)");
    const auto extensions = raw_types::Extensions(raw_types::Catalogue());
    QCOMPARE(dialog.typeList()->count(), static_cast<int>(extensions.size()));
    QCOMPARE(dialog.ChosenTypes().size(), raw_types::Catalogue().size());
    QVERIFY(!dialog.WholeDisk());
  }
  void tickedExtensionsGiveTheirRows() {
    CHMRawScanDialog dialog("The current volume (xfs)");
    dialog.TickOnly({"jpg", "pdf"});
    const std::vector<Sig> chosen = dialog.ChosenTypes();
    QCOMPARE(chosen.size(), size_t{5});  // four JPEG rows, one PDF row
    for (const Sig& sig : chosen) QVERIFY(sig.Extension == "jpg" || sig.Extension == "pdf");
  }
  void withoutAVolumeOnlyTheWholeDisk() {
    CHMRawScanDialog dialog(QString{});
    QVERIFY(dialog.WholeDisk());
  }
};

QTEST_MAIN(RawScanDialogTest)
#include "raw_scan_dialog_test.moc"
