/*
 * Builds a top-level window around a CHexView and, for Zarorura, puts a fixed header bar above it
 * whose column widths also place the view's guide lines. The constructor creates the children and
 * then calls Layout, which resizeEvent repeats when the size changes.
 */
#include "preview/preview_window.h"

#include <QFontDatabase>
#include <QHeaderView>
#include <QStandardItemModel>

#include "preview/hex_view.h"

namespace preview {

namespace {
constexpr int kHeaderHeight = 25;
}

CPreviewWnd::CPreviewWnd(Program program, const QString& name, std::span<const uint8_t> data,
                         std::function<void()> release, QWidget* parent)
    : QWidget(parent, Qt::Window), program_(program) {
  // Closing the window runs delete on it, so it has to be created with new.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(program == Program::Zarorura ? QStringLiteral("%1 hex view").arg(name) : name);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, Qt::white);
  setPalette(colours);
  setAutoFillBackground(true);

  view_ = new CHexView(program, data, std::move(release), this);
  view_->setFrameShape(QFrame::NoFrame);
  if (program == Program::Zarorura) {
    headerModel_ = new QStandardItemModel(0, 3, this);
    headerModel_->setHorizontalHeaderLabels({"Offset", "Binary", "ANSI"});
    header_ = new QHeaderView(Qt::Horizontal, this);
    header_->setModel(headerModel_);
    header_->setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    header_->setSectionsClickable(false);
    header_->setSectionResizeMode(QHeaderView::Fixed);
    header_->setContextMenuPolicy(Qt::NoContextMenu);
    header_->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Widths scale with the screen: at 96 dpi they are 86, 432 and 144 pixels, with guide lines at
    // 86 and 518.
    const double dpi = logicalDpiX();
    const int widths[3] = {static_cast<int>(0.9 * dpi), static_cast<int>(4.5 * dpi), static_cast<int>(1.5 * dpi)};
    for (int i = 0; i < 3; ++i) header_->resizeSection(i, widths[i]);
    view_->SetGuideLines(widths[0], widths[0] + widths[1]);
  }
  resize(900, 600);
  // A hidden widget gets its resize event only when shown, so the children are placed here
  // already.
  Layout();
}

// The child view still exists while receivers run, because QWidget's destructor deletes the
// children later.
CPreviewWnd::~CPreviewWnd() { emit closed(); }

void CPreviewWnd::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Layout();
}

void CPreviewWnd::Layout() {
  int top = 0;
  if (header_) {
    header_->setGeometry(0, 0, width(), kHeaderHeight);
    top = kHeaderHeight;
  }
  view_->setGeometry(0, top, width(), std::max(0, height() - top));
}

}  // namespace preview
