#include "app/screenshot_run.h"

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QTreeView>
#include <QWizard>
#include <cstdio>

#include "app/contents_model.h"
#include "app/folder_tree_model.h"
#include "app/folder_views.h"
#include "app/main_frame.h"
#include "app/message_box.h"
#include "app/wizard.h"
#include "engine/disk_controller.h"

namespace {

void Save(QWidget* widget, const QString& folder, const char* name) {
  QApplication::processEvents();
  const QString path = QDir(folder).filePath(name);
  const bool saved = widget->window()->grab().save(path);
  std::printf("%s %s\n", saved ? "saved" : "FAILED", qPrintable(path));
  std::fflush(stdout);
}

// Runs step after the event loop had time to paint.
void Later(int ms, std::function<void()> step) { QTimer::singleShot(ms, qApp, std::move(step)); }

TreeNode* FindChild(FolderTreeModel& model, TreeNode* node, const QString& name) {
  model.LoadAll(node);
  for (auto& child : node->children)
    if (child->name == name) return child.get();
  return node->children.empty() ? nullptr : node->children.front().get();
}

void AfterScan(CMainFrame& frame, const QString& folder) {
  if (frame.Running() || frame.Busy()) {
    Later(200, [&frame, folder] { AfterScan(frame, folder); });
    return;
  }
  FolderTreeModel& model = frame.TreeModel();
  CHMNTFSTreeView& tree = frame.TreeView();
  TreeNode* top = model.Top();
  if (!top) {
    std::printf("FAILED no tree\n");
    QApplication::exit(1);
    return;
  }
  TreeNode* root = FindChild(model, top, "Root");
  tree.expand(model.IndexOf(top));
  if (root) {
    tree.expand(model.IndexOf(root));
    tree.SelectNode(root);
  }
  Later(400, [&frame, folder, root] {
    Save(&frame, folder, "03-main-window.png");
    FolderTreeModel& model = frame.TreeModel();
    // Mark a folder and a few files, then show the marks.
    if (root) {
      model.LoadAll(root);
      if (!root->children.empty()) {
        TreeNode* first = root->children.front().get();
        model.Toggle(first);
        frame.TreeView().expand(model.IndexOf(first));
        if (root->children.size() > 1) {
          TreeNode* second = root->children[1].get();
          frame.TreeView().SelectNode(second);
          ContentsModel& contents = frame.Contents();
          for (int row = 0; row < std::min<int>(2, contents.rowCount()); ++row) contents.ToggleRow(row);
        }
      }
    }
    Later(400, [&frame, folder] {
      Save(&frame, folder, "04-marked-entries.png");
      frame.ListView().SetViewMode(command::kLargeIcons);
      Later(300, [&frame, folder] {
        Save(&frame, folder, "05-large-icons.png");
        frame.ListView().SetViewMode(command::kDetails);
        frame.close();
        QApplication::quit();
      });
    });
  });
}

}  // namespace

void StartScreenshotRun(CMainFrame& frame, const QString& image, const QString& folder) {
  QDir().mkpath(folder);
  app::SetMessageHook([](const app::MessageRequest& request) {
    std::printf("message [%s] %s\n", qPrintable(request.caption), qPrintable(QString(request.text).replace('\n', ' ')));
    std::fflush(stdout);
    if (request.buttons & QMessageBox::No) return QMessageBox::No;
    return QMessageBox::Ok;
  });
  Later(600, [&frame, image, folder] {
    // The wizard runs modally; its pages are driven from timers.
    Later(400, [&frame, image, folder] {
      CWizardSheet* wizard = CWizardSheet::Active();
      if (!wizard) return;
      if (!wizard->DrivePage()->AddImage(image)) {
        std::printf("FAILED cannot open %s\n", qPrintable(image));
        wizard->QWizard::reject();
        QApplication::exit(1);
        return;
      }
      Later(300, [wizard, folder] {
        Save(wizard, folder, "01-wizard-drive.png");
        wizard->next();
        Later(300, [wizard, folder] {
          wizard->VolumePage()->SelectRow(0);
          Later(300, [wizard, folder] {
            Save(wizard, folder, "02-wizard-volumes.png");
            wizard->button(QWizard::FinishButton)->click();
          });
        });
      });
    });
    frame.RunWizard(false);
    AfterScan(frame, folder);
  });
}
