// "P&roperties" of one entry: a sheet with one tab, "Information", showing the
// name, type, size, dates and attribute boxes and, for a folder, what lies
// below it, counted on a thread of its own while the sheet is open.
#pragma once

#include <QDialog>
#include <QWidget>
#include <atomic>
#include <memory>
#include <thread>

#include "engine/properties.h"

class CFileNode;
class QCheckBox;
class QLabel;
class QLineEdit;
class TreeReader;

class CPropertiesTabCtrl : public QWidget {
  Q_OBJECT
 public:
  // The tab owns the node; tree is read by the counting thread while it runs.
  CPropertiesTabCtrl(TreeReader& tree, std::unique_ptr<CFileNode> node, QWidget* parent = nullptr);
  ~CPropertiesTabCtrl() override;

  // Asks a running count to stop; finished() follows once the thread ends.
  void StopCount();
  bool Counting() const { return counting_; }
  const CFileNode& Node() const { return *node_; }

  QLineEdit* nameEdit;
  QLabel* iconLabel;
  QLabel* typeText;
  QLabel* sizeText;
  QLabel* containsText = nullptr;
  QLabel* createdText;
  QLabel* modifiedText;
  QCheckBox* attributeBoxes[6];

 signals:
  void finished(bool stopped);  // the count ended (stopped: before the last folder)

 private:
  void ShowTotals(const FolderTotals& totals, bool counting);
  void CountEnded(const FolderTotals& totals, bool completed);

  TreeReader& tree_;
  std::unique_ptr<CFileNode> node_;
  std::atomic<bool> keepGoing_{true};
  bool counting_ = false;
  std::thread counter_;
};

class CPropertiesSheet : public QDialog {
  Q_OBJECT
 public:
  CPropertiesSheet(TreeReader& tree, std::unique_ptr<CFileNode> node, QWidget* parent = nullptr);
  CPropertiesTabCtrl* Tab() const { return tab_; }

 public slots:
  void reject() override;

 private:
  CPropertiesTabCtrl* tab_;
  bool closing_ = false;
};
