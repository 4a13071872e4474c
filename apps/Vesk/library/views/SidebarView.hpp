#pragma once
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <vector>

#include "apps/Vesk/library/KnowledgeModel.hpp"
#include "apps/Vesk/library/views/NewProjectSheet.hpp"

class QTreeWidget;
class QTreeWidgetItem;

namespace vesk {

// The first column: the "Library" section (All, Dictations, Meetings) and the
// "Projects" section (one row per project with its session count, "Delete
// Project…" in its context menu, then "New Project…"). The selection is the
// model's sidebar selection. The new-project sheet and the delete confirmation
// are shown while the model asks for them.
class SidebarView final : public QWidget {
 public:
  explicit SidebarView(KnowledgeModel& model, QWidget* parent = nullptr);
  void render();

  QTreeWidget* tree() const { return tree_; }
  // The open sheet or confirmation, null when none is.
  NewProjectSheet* newProjectSheet() const { return sheet_; }
  QMessageBox* deleteConfirmation() const { return confirmation_; }

 private:
  void renderProjects();
  void renderSelection();
  void renderSheet();
  void renderConfirmation();
  void selectionChanged();
  void showContextMenu(const QPoint& position);

  KnowledgeModel& model_;
  QTreeWidget* tree_;
  QTreeWidgetItem* projectsSection_;
  QTreeWidgetItem* newProjectRow_ = nullptr;
  std::vector<KProject> shownProjects_;
  bool rendering_ = false;
  QPointer<NewProjectSheet> sheet_;
  QPointer<QMessageBox> confirmation_;
};

}  // namespace vesk
