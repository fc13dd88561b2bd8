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
  // Pending paint and layout events are handled first, so the picture shows the current state. The
  // grab covers the whole top-level window, not just the widget passed in.
  QApplication::processEvents();
  const QString path = QDir(folder).filePath(name);
  const bool saved = widget->window()->grab().save(path);
  std::printf("%s %s\n", saved ? "saved" : "FAILED", qPrintable(path));
  std::fflush(stdout);
}

// Runs step after the event loop had time to paint.
void Later(int ms, std::function<void()> step) { QTimer::singleShot(ms, qApp, std::move(step)); }

TreeNode* FindChild(FolderTreeModel& model, TreeNode* node, const QString& name) {
  // Children must be loaded before they can be searched. Without a match the first child is
  // returned, so a null result means the node has no children at all, not that the name is
  // missing.
  model.LoadAll(node);
  for (auto& child : node->children)
    if (child->name == name) return child.get();
  return node->children.empty() ? nullptr : node->children.front().get();
}

void Fail(const char* what) {
  std::printf("FAILED %s\n", what);
  std::fflush(stdout);
  // Only asks the event loop to end with code 1; the caller must still return, which is why it is
  // used as "return Fail(...)".
  QApplication::exit(1);
}

void Say(const QString& what) {
  std::printf("walkthrough: %s\n", qPrintable(what));
  std::fflush(stdout);
}

// Waits until nothing runs, then goes on with `next`.
void WhenIdle(CMainFrame& frame, std::function<void()> next) {
  if (frame.Running() || frame.Busy()) {
    // Polls every 200 ms instead of blocking, because the user-interface thread has to stay free
    // for the work being waited for. next is moved along from one poll to the next.
    Later(200, [&frame, next = std::move(next)]() mutable { WhenIdle(frame, std::move(next)); });
    return;
  }
  // The finished worker is joined before next, which may start another operation. If nothing was
  // running, next is called directly, before WhenIdle returns.
  frame.JoinWorker();
  next();
}

QStringList RootNames(CMainFrame& frame) {
  FolderTreeModel& model = frame.TreeModel();
  QStringList names;
  if (!model.Top()) return names;
  // Lists two levels in tree order, for example "Root" followed by "Root/etc". Comparing two such
  // lists shows whether names or their order changed; deeper levels are not compared.
  model.LoadAll(model.Top());
  for (auto& child : model.Top()->children) {
    names << child->name;
    model.LoadAll(child.get());
    for (auto& grandchild : child->children) names << child->name + "/" + grandchild->name;
  }
  return names;
}

// Marks everything below "Root" (nothing else) and saves it into `into`.
void SaveRoot(CMainFrame& frame, const QString& into, std::function<void()> next) {
  FolderTreeModel& model = frame.TreeModel();
  TreeNode* top = model.Top();
  if (!top) return Fail("no tree to save");
  // Clears earlier marks. The second toggle runs only if the first left the top still marked in
  // some way, as can happen when it was partly marked.
  if (top->state != kUnchecked) model.Toggle(top);
  if (top->state != kUnchecked) model.Toggle(top);
  TreeNode* root = FindChild(model, top, "Root");
  if (!root) return Fail("no Root");
  model.Toggle(root);
  // The totals are refreshed after the toggle so that the pane text printed below describes this
  // selection.
  frame.RefreshMarkedTotals();
  QDir().mkpath(into);
  Say("saving Root into " + into + " (" + frame.PaneText(2) + ")");
  if (!frame.StartSave(into, model.MarkedList())) return Fail("save did not start");
  WhenIdle(frame, std::move(next));
}

// Scan (done), mark, save, save and load the tree information, save again,
// Turbo Scan, a wizard cancelled after it opened the drive: the saved files
// are compared by the script; here every step checks what the window shows.
void Walkthrough(CMainFrame& frame, const QString& shots, const QString& walk) {
  // A file of the list selected while the list has the focus.
  FolderTreeModel& model = frame.TreeModel();
  if (TreeNode* root = FindChild(model, model.Top(), "Root")) frame.TreeView().SelectNode(root);
  frame.ListView().ActiveView()->setFocus();
  // Highlights the first row that is not a folder; with folders only, nothing is highlighted.
  for (int row = 0; row < frame.Contents().rowCount(); ++row) {
    if (!frame.Contents().Entry(row).folder) {
      frame.ListView().Highlight(frame.Contents().RecordAt(row));
      break;
    }
  }
  Later(400, [&frame, shots, walk] {
    Save(&frame, shots, "06-names-and-selected-row.png");
    // The reference list: the tree must match it after loading the information, after the Turbo
    // Scan and after the cancelled wizard.
    const QStringList before = RootNames(frame);
    SaveRoot(frame, walk + "/first", [&frame, walk, before] {
      const QString info = walk + "/tree";
      if (!frame.SaveScanInformationTo(info, true)) return Fail("save tree info");
      // The save is given the name without ".hmt" and the load the name with it.
      if (!frame.LoadScanInformationFrom(info + ".hmt", true)) return Fail("load tree info");
      if (RootNames(frame) != before) return Fail("the loaded tree differs");
      Say("tree information saved and loaded");
      SaveRoot(frame, walk + "/second", [&frame, walk, before] {
        frame.TurboScan();
        WhenIdle(frame, [&frame, walk, before] {
          if (RootNames(frame) != before) return Fail("the tree changed after the Turbo Scan");
          Say("Turbo Scan ended, tree kept");
          // Taken before the wizard opens, for comparison once it has been cancelled.
          const QString marks = frame.PaneText(2);
          // Armed before RunWizard, which does not return until the wizard closes; only timers can
          // act in the meantime.
          Later(300, [&frame, walk, before, marks] {
            CWizardSheet* wizard = CWizardSheet::Active();
            if (!wizard) return Fail("no wizard");
            const QString image = qEnvironmentVariable("ZR_WALKTHROUGH_IMAGE");
            // AddImage selects the new entry, so next() passes the drive page's check, and its
            // validatePage resets the controller and opens the image. The cancel therefore comes
            // after the drive was changed, which is the case under test.
            if (!image.isEmpty() && wizard->DrivePage()->AddImage(image)) wizard->next();
            // This reject() asks for confirmation; the message hook answers Yes.
            Later(300, [wizard] { wizard->reject(); });
          });
          frame.RunWizard(false);
          if (RootNames(frame) != before || frame.PaneText(2) != marks) return Fail("the cancelled wizard changed the tree");
          Say("wizard cancelled, tree and marks kept");
          frame.close();
          QApplication::quit();
        });
      });
    });
  });
}

// One file system's walk: the main window after the scan into `shot`,
// everything marked from the top and saved into `into`; the script compares
// the saved bytes with the files the volume was made from.
void SaveEverything(CMainFrame& frame, const QString& folder, const QString& into, const QString& shot) {
  FolderTreeModel& model = frame.TreeModel();
  TreeNode* top = model.Top();
  if (!top) return Fail("no tree");
  Save(&frame, folder, qPrintable(shot));
  for (int turn = 0; turn < 3 && top->state != kChecked; ++turn) model.Toggle(top);
  if (top->state != kChecked) return Fail("the top would not mark");
  frame.RefreshMarkedTotals();
  QDir().mkpath(into);
  Say("marked " + frame.PaneText(2) + ", saving into " + into);
  if (!frame.StartSave(into, model.MarkedList())) return Fail("save did not start");
  WhenIdle(frame, [&frame] {
    Say("saved: " + frame.EndLineText());
    frame.close();
    QApplication::quit();
  });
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
  const QString saveInto = qEnvironmentVariable("ZR_WALK_SAVE");
  if (!saveInto.isEmpty()) {
    const QString shot = qEnvironmentVariable("ZR_WALK_SHOT", "walk-main-window.png");
    Later(400, [&frame, folder, saveInto, shot] { SaveEverything(frame, folder, saveInto, shot); });
    return;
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
        const QString walk = qEnvironmentVariable("ZR_WALKTHROUGH");
        if (!walk.isEmpty()) {
          Walkthrough(frame, folder, walk);
          return;
        }
        frame.close();
        QApplication::quit();
      });
    });
  });
}

}  // namespace

void StartScreenshotRun(CMainFrame& frame, const QString& image, const QString& folder) {
  QDir().mkpath(folder);
  // Installed before anything can open a message box, since nobody is there to answer one. The
  // wizard's closing question gets Yes, any other box that offers No gets No, and the rest get Ok.
  app::SetMessageHook([](const app::MessageRequest& request) {
    std::printf("message [%s] %s\n", qPrintable(request.caption), qPrintable(QString(request.text).replace('\n', ' ')));
    std::fflush(stdout);
    if (request.text == "Do you want to close wizard?") return QMessageBox::Yes;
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
        // The qualified call skips CWizardSheet::reject() and its closing question.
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
    // Blocks until the wizard closes, so AfterScan starts only after the timers above have worked
    // through its pages.
    frame.RunWizard(false);
    AfterScan(frame, folder);
  });
}
