/*
 * Shows the model's projects and sidebar selection as a two-column tree and sends the user's
 * choices back to the model. The constructor builds the section headings and the fixed rows once;
 * render() then compares the model with what is on screen and changes what differs: project rows,
 * selection, new-project sheet and delete confirmation. Rows carry their SidebarItem as item data,
 * which links a click to the model and the model's selection to a row. While render() changes the
 * tree, rendering_ keeps those changes from flowing back as user choices.
 */
#include "apps/Vesk/library/views/SidebarView.hpp"

#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "apps/Vesk/library/views/NewProjectSheet.hpp"
#include "apps/Vesk/library/views/ScrollBarBands.hpp"
#include "apps/Vesk/library/views/SessionRows.hpp"
#include "apps/Vesk/library/views/WindowAlert.hpp"
#include "platform/app/desktop/QtSymbols.hpp"

namespace vesk {

namespace {

constexpr int kindRole = Qt::UserRole;
constexpr int projectIdRole = Qt::UserRole + 1;

void tag(QTreeWidgetItem* item, const SidebarItem& value) {
  item->setData(0, kindRole, static_cast<int>(value.kind));
  item->setData(0, projectIdRole, QVariant::fromValue(value.projectId));
}

// Section headings and the "New Project…" row are not tagged, so their kind is invalid and they
// yield no value; callers use that to pass over them.
std::optional<SidebarItem> tagOf(const QTreeWidgetItem* item) {
  const auto kind = item->data(0, kindRole);
  if (!kind.isValid()) return std::nullopt;
  return SidebarItem{static_cast<SidebarItem::Kind>(kind.toInt()), item->data(0, projectIdRole).toLongLong()};
}

QTreeWidgetItem* section(QTreeWidget* tree, const QString& title) {
  auto* item = new QTreeWidgetItem(tree, {title});
  // Enabled but without Qt::ItemIsSelectable, so a heading cannot become the selection.
  item->setFlags(Qt::ItemIsEnabled);
  QFont font = tree->font();
  font.setPointSizeF(font.pointSizeF() * 0.85);
  font.setBold(true);
  item->setFont(0, font);
  item->setForeground(0, tree->palette().color(QPalette::PlaceholderText));
  // The user cannot expand items in this tree, so a section left collapsed here would keep its
  // rows out of reach.
  item->setExpanded(true);
  return item;
}

}  // namespace

SidebarView::SidebarView(KnowledgeModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  tree_ = new QTreeWidget(this);
  paintScrollBarInBands(*tree_);
  tree_->setColumnCount(2);
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(false);
  tree_->setItemsExpandable(false);
  tree_->setIndentation(8);
  tree_->setFrameShape(QFrame::NoFrame);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  // The focus frame goes round the whole row, not round its first column alone.
  tree_->setAllColumnsShowFocus(true);
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  tree_->header()->setStretchLastSection(false);
  tree_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  tree_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  tree_->setBackgroundRole(QPalette::Window);
  tree_->setAutoFillBackground(false);
  layout->addWidget(tree_);

  auto* library = section(tree_, "Library");
  const struct {
    const char* text;
    const char* symbol;
    SidebarItem value;
  } rows[] = {{"All", "tray.full", SidebarItem::all()},
              {"Dictations", "mic", SidebarItem::dictations()},
              {"Meetings", "person.2.wave.2", SidebarItem::meetings()}};
  for (const auto& row : rows) {
    auto* item = new QTreeWidgetItem(library, {row.text});
    item->setIcon(0, platform::app::desktop::symbolIcon(row.symbol));
    tag(item, row.value);
  }
  projectsSection_ = section(tree_, "Projects");

  connect(tree_, &QTreeWidget::itemSelectionChanged, this, [this] { selectionChanged(); });
  connect(tree_, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint& position) { showContextMenu(position); });
  render();
}

// The project rows come first, because renderSelection() can only find a project whose row exists.
// rendering_ covers both steps: removing a selected row or moving the selection emits
// itemSelectionChanged, which would otherwise overwrite the model's selection with a passing
// state.
void SidebarView::render() {
  rendering_ = true;
  renderProjects();
  renderSelection();
  rendering_ = false;
  renderSheet();
  renderConfirmation();
}

void SidebarView::renderProjects() {
  const auto& projects = model_.projects();
  // With no projects the first call compares two empty lists, so the null check on newProjectRow_
  // is what lets it through to add the "New Project…" row.
  if (projects == shownProjects_ && newProjectRow_ != nullptr) return;
  // This takes out the "New Project…" row too, so newProjectRow_ is stale until it is created
  // again below.
  qDeleteAll(projectsSection_->takeChildren());
  for (const auto& project : projects) {
    auto* item =
        new QTreeWidgetItem(projectsSection_, {toQString(project.name), QString::number(project.sessionCount)});
    item->setIcon(0, platform::app::desktop::symbolIcon("folder"));
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    QFont count = tree_->font();
    count.setPointSizeF(count.pointSizeF() * 0.85);
    count.setFamily("DejaVu Sans Mono");
    item->setFont(1, count);
    item->setForeground(1, tree_->palette().color(QPalette::PlaceholderText));
    const auto help = toQString(project.description.value_or(project.name));
    item->setToolTip(0, help);
    item->setToolTip(1, help);
    tag(item, SidebarItem::project(project.id));
  }
  newProjectRow_ = new QTreeWidgetItem(projectsSection_);
  newProjectRow_->setFlags(Qt::ItemIsEnabled);
  auto* button = new QPushButton(platform::app::desktop::symbolIcon("plus.circle"), "New Project…");
  button->setFlat(true);
  button->setStyleSheet("QPushButton { text-align: left; border: none; padding: 2px 0; }");
  connect(button, &QPushButton::clicked, this, [this] { model_.setShowNewProjectSheet(true); });
  tree_->setItemWidget(newProjectRow_, 0, button);
  shownProjects_ = projects;
}

void SidebarView::renderSelection() {
  const auto& selection = model_.sidebarSelection();
  QTreeWidgetItem* match = nullptr;
  // Without a selection the loop body does not run and the tree's selection is cleared; the same
  // happens when the selected project has no row. Either way rendering_ leaves the model's
  // selection as it is.
  for (QTreeWidgetItemIterator it(tree_); *it != nullptr && selection; ++it) {
    if (tagOf(*it) == selection) match = *it;
  }
  if (match == nullptr) {
    tree_->clearSelection();
  } else if (!match->isSelected()) {
    tree_->setCurrentItem(match);
  }
}

void SidebarView::selectionChanged() {
  if (rendering_) return;
  const auto items = tree_->selectedItems();
  model_.setSidebarSelection(items.isEmpty() ? std::nullopt : tagOf(items.front()));
}

void SidebarView::showContextMenu(const QPoint& position) {
  auto* item = tree_->itemAt(position);
  if (item == nullptr) return;
  const auto value = tagOf(item);
  if (!value || value->kind != SidebarItem::Kind::project) return;
  const auto project = std::ranges::find(model_.projects(), value->projectId, &KProject::id);
  if (project == model_.projects().end()) return;
  QMenu menu(this);
  auto* remove = menu.addAction("Delete Project…");
  // The action holds a copy of the project: exec() runs an event loop of its own, during which the
  // model's list may change. Triggering it only marks the project as pending; the deletion waits
  // for the confirmation.
  connect(remove, &QAction::triggered, this, [this, pending = *project] { model_.setProjectPendingDelete(pending); });
  menu.exec(tree_->viewport()->mapToGlobal(position));
}

void SidebarView::renderSheet() {
  if (model_.showNewProjectSheet() && sheet_ == nullptr) {
    sheet_ = new NewProjectSheet(model_, window());
    sheet_->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet_, &QDialog::finished, this, [this] {
      // Cleared before the model is told, so that a render() reached from the setter does not
      // reject a sheet that has already finished.
      sheet_ = nullptr;
      model_.setShowNewProjectSheet(false);
    });
    sheet_->open();
  } else if (!model_.showNewProjectSheet() && sheet_ != nullptr) {
    sheet_->reject();
  }
}

void SidebarView::renderConfirmation() {
  const auto& pending = model_.projectPendingDelete();
  if (pending && confirmation_ == nullptr) {
    const auto title = QString::fromUtf8("Delete \u201C") + toQString(pending->name) + QString::fromUtf8("\u201D?");
    confirmation_ = makeWindowAlert(
        this, title, QString::fromUtf8("Its sessions aren't deleted \u2014 they go back to being unassigned."));
    auto* remove = confirmation_->addButton("Delete", QMessageBox::DestructiveRole);
    confirmation_->setEscapeButton(confirmation_->addButton("Cancel", QMessageBox::RejectRole));
    connect(confirmation_, &QMessageBox::finished, this, [this, remove] {
      // Read while confirmation_ still points to the box. When renderConfirmation() rejects the
      // box itself, no button was clicked, so this is false and the pending project is merely
      // cleared.
      const bool confirmed = confirmation_->clickedButton() == remove;
      confirmation_ = nullptr;
      if (confirmed) {
        model_.confirmProjectDelete();
      } else {
        model_.setProjectPendingDelete(std::nullopt);
      }
    });
    confirmation_->open();
  } else if (!pending && confirmation_ != nullptr) {
    confirmation_->reject();
  }
}

}  // namespace vesk
