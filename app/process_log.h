// The process log: one line per step of every long operation and per failing
// read, file or folder. The newest line is highlighted.
#pragma once

#include <QTreeWidget>
#include <vector>

#include "engine/process_log.h"

class CHMProcessList : public QTreeWidget {
  Q_OBJECT
 public:
  explicit CHMProcessList(QWidget* parent = nullptr);

  // Adds a line; the time text is set here from the current local time.
  void AddLine(const ProcessLogEntry& entry);
  // Several lines at once: the view is scrolled and highlighted once.
  void AddLines(const std::vector<ProcessLogEntry>& entries);
  void ClearAll();
  bool IsEmpty() const { return topLevelItemCount() == 0; }
  std::vector<ProcessLogEntry> Lines() const;
  // Writes the log to a file; false when the file cannot be created.
  bool SaveToFile(const QString& path) const;
  // Asks for a file name and saves, with the designed error box.
  void SaveWithDialog();

  static const QColor kHighlight;

 signals:
  void tabToTree();

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Highlight();
};
