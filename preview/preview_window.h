// The window around a hex preview. Zarorura's build is titled "<name> hex
// view" and carries a header bar ("Offset", "Binary", "ANSI") whose column
// boundaries the view repeats as guide lines; Zediziz's build is a plain
// frame titled with the found file's name. The window deletes itself when
// closed and reports that with closed(), so its owner can open another.
#pragma once

#include <QWidget>
#include <functional>
#include <span>

#include "preview/program.h"

class QHeaderView;
class QStandardItemModel;

namespace preview {

class CHexView;

class CPreviewWnd : public QWidget {
  Q_OBJECT
 public:
  CPreviewWnd(Program program, const QString& name, std::span<const uint8_t> data,
              std::function<void()> release = {}, QWidget* parent = nullptr);
  ~CPreviewWnd() override;

  CHexView* View() const { return view_; }
  QHeaderView* Header() const { return header_; }

 signals:
  void closed();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Layout();

  Program program_;
  QHeaderView* header_ = nullptr;
  QStandardItemModel* headerModel_ = nullptr;
  CHexView* view_ = nullptr;
};

}  // namespace preview
