#include "apps/Vesk/library/views/BrowseList.hpp"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "apps/Vesk/library/views/EmptyState.hpp"
#include "apps/Vesk/library/views/SearchHitList.hpp"
#include "apps/Vesk/library/views/SessionRows.hpp"
#include "apps/Vesk/library/views/Spinner.hpp"
#include "apps/Vesk/shared/TextUtilities.hpp"
#include "platform/app/desktop/QtSymbols.hpp"

namespace vesk {

namespace {

constexpr int sessionIdRole = Qt::UserRole;

// The search field's rounded, lightly filled background.
class SearchFieldFrame final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.06f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 7, 7);
  }
};

// A list with an empty state laid over it, in one grid cell.
QWidget* overlaid(QAbstractItemView* list, EmptyState* empty, QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* grid = new QGridLayout(holder);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(list, 0, 0);
  grid->addWidget(empty, 0, 0);
  return holder;
}

int rowWidth(QListWidget* list) { return list->viewport()->width() - 2 * list->spacing(); }

// A row is as tall as its wrapped text needs at the list's width.
void fitRow(QListWidget* list, QListWidgetItem* item) {
  QWidget* row = list->itemWidget(item);
  if (row == nullptr) return;
  const int width = rowWidth(list);
  const int height = row->hasHeightForWidth() ? row->heightForWidth(width) : row->sizeHint().height();
  item->setSizeHint(QSize(row->sizeHint().width(), height));
}

// Fits every row again whenever the list's width changes (the window or a column is resized).
class RowsFollowWidth final : public QObject {
 public:
  explicit RowsFollowWidth(QListWidget* list) : QObject(list), list_(list) {
    list->viewport()->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) {
      for (int i = 0; i < list_->count(); ++i) fitRow(list_, list_->item(i));
    }
    return false;
  }

 private:
  QListWidget* list_;
};

QListWidget* plainList(QWidget* parent) {
  auto* list = new QListWidget(parent);
  list->setFrameShape(QFrame::NoFrame);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list->setSpacing(1);
  new RowsFollowWidth(list);
  return list;
}

void addRow(QListWidget* list, QWidget* row) {
  // At its width from the start, so that its first layout is not one at a size it never
  // has (laying out wrapped text is costly).
  row->resize(rowWidth(list), row->height());
  auto* item = new QListWidgetItem(list);
  list->setItemWidget(item, row);
  fitRow(list, item);
}

}  // namespace

BrowseList::BrowseList(KnowledgeModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* field = new SearchFieldFrame(this);
  auto* fieldRow = new QHBoxLayout(field);
  fieldRow->setContentsMargins(8, 6, 8, 6);
  fieldRow->setSpacing(6);
  auto* glass = new QLabel(QString::fromUtf8("\u2315"), field);
  setSecondaryStyle(glass);
  fieldRow->addWidget(glass);
  searchField_ = new QLineEdit(field);
  searchField_->setFrame(false);
  searchField_->setPlaceholderText("Search transcripts");
  searchField_->setStyleSheet("QLineEdit { background: transparent; }");
  fieldRow->addWidget(searchField_, 1);
  spinner_ = new Spinner(field);
  fieldRow->addWidget(spinner_);
  clearButton_ = new QToolButton(field);
  clearButton_->setIcon(style()->standardIcon(QStyle::SP_LineEditClearButton));
  clearButton_->setAutoRaise(true);
  clearButton_->setAccessibleName("Clear search");
  clearButton_->setToolTip("Clear search");
  fieldRow->addWidget(clearButton_);
  auto* fieldPadding = new QVBoxLayout;
  fieldPadding->setContentsMargins(12, 0, 12, 8);
  fieldPadding->addWidget(field);
  layout->addLayout(fieldPadding);

  errorLine_ = new QLabel(this);
  errorLine_->setWordWrap(true);
  errorLine_->setTextFormat(Qt::PlainText);
  errorLine_->setStyleSheet("QLabel { color: rgb(255, 59, 48); }");
  scaleFont(errorLine_, 0.85);
  errorLine_->setContentsMargins(12, 0, 12, 4);
  layout->addWidget(errorLine_);

  unprocessedPanel_ = new QWidget(this);
  unprocessedRows_ = new QVBoxLayout(unprocessedPanel_);
  unprocessedRows_->setContentsMargins(12, 0, 12, 8);
  unprocessedRows_->setSpacing(6);
  unprocessedPanel_->setVisible(false);
  layout->addWidget(unprocessedPanel_);

  sessionList_ = plainList(this);
  sessionList_->setSelectionMode(QAbstractItemView::SingleSelection);
  // A pale tint, as on the selected session's hits, so that the rows' own colours stay readable.
  auto tinted = sessionList_->palette();
  auto tint = tinted.color(QPalette::Highlight);
  tint.setAlphaF(0.18f);
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    tinted.setColor(group, QPalette::Highlight, tint);
    tinted.setColor(group, QPalette::HighlightedText, tinted.color(QPalette::Text));
  }
  sessionList_->setPalette(tinted);
  sessionsEmpty_ = new EmptyState("Nothing Here Yet", "Dictations and meeting recordings will show up in this list.",
                                  platform::app::desktop::symbolIcon("tray"), this);
  hitList_ = new SearchHitList(this);
  hitsEmpty_ = new EmptyState("", "Check the spelling or try a new search.", {}, this);
  auto* listsHolder = new QWidget(this);
  lists_ = new QStackedLayout(listsHolder);
  lists_->addWidget(overlaid(sessionList_, sessionsEmpty_, listsHolder));
  lists_->addWidget(overlaid(hitList_, hitsEmpty_, listsHolder));
  layout->addWidget(listsHolder, 1);

  connect(searchField_, &QLineEdit::textEdited, this,
          [this](const QString& text) { model_.setSearchText(text.toStdString()); });
  connect(clearButton_, &QToolButton::clicked, this, [this] { model_.setSearchText(""); });
  connect(sessionList_, &QListWidget::itemSelectionChanged, this, [this] { sessionSelectionChanged(); });
  hitList_->onClick = [this](std::size_t row) {
    if (row < shownHits_.size()) model_.select(shownHits_[row]);
  };
  render();
}

void BrowseList::render() {
  const auto text = QString::fromStdString(model_.searchText());
  if (searchField_->text() != text) searchField_->setText(text);
  spinner_->setVisible(model_.isSearching());
  clearButton_->setVisible(!model_.isSearching() && !model_.searchText().empty());
  errorLine_->setVisible(model_.listError().has_value());
  errorLine_->setText(QString::fromStdString(model_.listError().value_or("")));
  const bool queryActive = !trimmedWhitespace(model_.searchText()).empty();
  lists_->setCurrentIndex(queryActive ? 1 : 0);
  renderUnprocessed();
  renderSessions();
  renderHits();
}

void BrowseList::renderUnprocessed() {
  auto recordings = model_.shownUnprocessedRecordings();
  if (recordings == shownUnprocessed_) return;
  while (auto* item = unprocessedRows_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (!recordings.empty()) {
    auto* heading = new QLabel("Not Yet Processed", unprocessedPanel_);
    scaleFont(heading, 0.85, QFont::DemiBold);
    setSecondaryStyle(heading);
    unprocessedRows_->addWidget(heading);
  }
  for (const auto& recording : recordings) {
    unprocessedRows_->addWidget(new UnprocessedRecordingRow(recording, unprocessedPanel_));
  }
  unprocessedPanel_->setVisible(!recordings.empty());
  shownUnprocessed_ = std::move(recordings);
}

void BrowseList::renderSessions() {
  const auto& sessions = model_.sessions();
  if (sessions != shownSessions_ || model_.canLoadMore() != shownCanLoadMore_) {
    renderingSelection_ = true;
    // A longer list that begins with what is shown (a further page) only appends.
    const bool extends = sessions.size() >= shownSessions_.size() &&
                         std::equal(shownSessions_.begin(), shownSessions_.end(), sessions.begin());
    if (!extends) {
      sessionList_->clear();
      shownSessions_.clear();
    } else if (shownCanLoadMore_) {
      delete sessionList_->takeItem(sessionList_->count() - 1);
    }
    for (auto i = shownSessions_.size(); i < sessions.size(); ++i) {
      auto* row = new SessionRow(sessions[i]);
      addRow(sessionList_, row);
      sessionList_->item(sessionList_->count() - 1)->setData(sessionIdRole, QVariant::fromValue(sessions[i].id));
    }
    if (model_.canLoadMore()) {
      auto* holder = new QWidget;
      auto* centred = new QHBoxLayout(holder);
      auto* more = new QPushButton("Load More", holder);
      more->setFlat(true);
      more->setCursor(Qt::PointingHandCursor);
      more->setStyleSheet("QPushButton { color: palette(link); border: none; }");
      centred->addStretch();
      centred->addWidget(more);
      centred->addStretch();
      connect(more, &QPushButton::clicked, this, [this] { model_.loadMoreSessions(); });
      addRow(sessionList_, holder);
      sessionList_->item(sessionList_->count() - 1)->setFlags(Qt::ItemIsEnabled);
    }
    shownSessions_ = sessions;
    shownCanLoadMore_ = model_.canLoadMore();
    renderingSelection_ = false;
  }
  renderingSelection_ = true;
  const auto selected = model_.selectedSessionId();
  const auto listed =
      selected ? std::ranges::find(shownSessions_, *selected, &KSessionSummary::id) : shownSessions_.end();
  if (listed != shownSessions_.end()) {
    auto* item = sessionList_->item(static_cast<int>(listed - shownSessions_.begin()));
    if (!item->isSelected()) sessionList_->setCurrentItem(item);
  } else {
    sessionList_->clearSelection();
  }
  renderingSelection_ = false;
  sessionsEmpty_->setVisible(sessions.empty() && !model_.listError());
}

void BrowseList::renderHits() {
  const auto& hits = model_.searchHits();
  const auto selected = model_.selectedSessionId();
  if (hits != shownHits_) {
    hitList_->setHits(hits, selected);
    shownHits_ = hits;
  } else {
    hitList_->setSelectedSession(selected);
  }
  hitsEmpty_->setTitle(QString::fromUtf8("No Results for \u201C") + QString::fromStdString(model_.searchText()) +
                       QString::fromUtf8("\u201D"));
  hitsEmpty_->setVisible(hits.empty() && !model_.isSearching());
}

void BrowseList::sessionSelectionChanged() {
  if (renderingSelection_) return;
  const auto items = sessionList_->selectedItems();
  if (items.isEmpty()) {
    model_.setSelectedSessionId(std::nullopt);
    return;
  }
  const auto id = items.front()->data(sessionIdRole);
  if (id.isValid()) model_.setSelectedSessionId(id.toLongLong());
}

}  // namespace vesk
