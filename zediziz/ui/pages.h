// The pages of Zediziz and the window that shows one page at a time.
// Going forward closes the current page first; Back starts over at a new
// disk page; Cancel leaves the program.
#pragma once

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "zediziz/ui/session.h"

namespace zd {

enum class ProcessingMode { Scan = 0, Save = 1 };

class Navigator {
 public:
  virtual ~Navigator() = default;
  virtual Session& session() = 0;
  virtual void ShowDiskPage() = 0;
  virtual void ShowFileTypePage() = 0;
  virtual void ShowProcessingPage(ProcessingMode mode) = 0;
  virtual void ShowFoundPage(bool afterScan) = 0;
  // Cancel on the disk, file-type and found-data pages: notice 20, then exit.
  virtual void Leave() = 0;
};

// Lays out a page: the coloured header band across the top, and below it
// the returned layout for the page's own controls.
QVBoxLayout* PageLayout(QWidget* page, const QString& header);

}  // namespace zd
