/*
 * Builds the whole column once in the constructor; after that render() copies the model's state
 * into the widgets. Typing, the clear button, row selection and clicks on hits go to the model and
 * change no widget directly, so their effect shows when render() next runs. The lists and the
 * unprocessed rows are costly to refill, so each is compared with a copy of what it last showed
 * and filled again only on a difference. Both list pages are kept up to date whichever is in
 * front, so switching between them needs no extra work.
 */
#include "apps/Vesk/library/views/BrowseList.hpp"

#include <QAbstractItemView>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStackedLayout>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "apps/Vesk/library/views/EmptyState.hpp"
#include "apps/Vesk/library/views/SearchHitList.hpp"
#include "apps/Vesk/library/views/SessionList.hpp"
#include "apps/Vesk/library/views/SessionRows.hpp"
#include "apps/Vesk/library/views/Spinner.hpp"
#include "apps/Vesk/shared/TextUtilities.hpp"
#include "platform/app/desktop/QtSymbols.hpp"

namespace vesk {

namespace {

// The search field's rounded, lightly filled background.
class SearchFieldFrame final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The fill is the theme's own text colour at 6 percent opacity, so it darkens a light theme
    // slightly and lightens a dark one.
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.06f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 7, 7);
  }
};

// A list with an empty state laid over it, in one grid cell.
QWidget* overlaid(QAbstractItemView* list, EmptyState* empty, QWidget* parent) {
  // Both widgets share cell (0, 0), so they get the same area. The empty state is added second and
  // therefore stacks above the list; in the other order the list could cover it.
  auto* holder = new QWidget(parent);
  auto* grid = new QGridLayout(holder);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(list, 0, 0);
  grid->addWidget(empty, 0, 0);
  return holder;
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
  // Plain text keeps Qt from reading characters such as "<" in a message as markup.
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

  sessionList_ = new SessionList(this);
  sessionsEmpty_ = new EmptyState("Nothing Here Yet", "Dictations and meeting recordings will show up in this list.",
                                  platform::app::desktop::symbolIcon("tray"), this);
  hitList_ = new SearchHitList(this);
  // The title starts blank because it quotes the search text; renderHits() fills it in.
  hitsEmpty_ = new EmptyState("", "Check the spelling or try a new search.", {}, this);
  auto* listsHolder = new QWidget(this);
  lists_ = new QStackedLayout(listsHolder);
  // The order of these two calls fixes the page numbers that render() uses: 0 for the sessions, 1
  // for the hits.
  lists_->addWidget(overlaid(sessionList_, sessionsEmpty_, listsHolder));
  lists_->addWidget(overlaid(hitList_, hitsEmpty_, listsHolder));
  layout->addWidget(listsHolder, 1);

  // textEdited fires for the user's typing but not for setText(), so the text that render() puts
  // into the field is not sent back to the model as a new search.
  connect(searchField_, &QLineEdit::textEdited, this,
          [this](const QString& text) { model_.setSearchText(text.toStdString()); });
  connect(clearButton_, &QToolButton::clicked, this, [this] { model_.setSearchText(""); });
  sessionList_->onSelect = [this](std::optional<std::int64_t> session) { model_.setSelectedSessionId(session); };
  sessionList_->onLoadMore = [this] { model_.loadMoreSessions(); };
  // The row counts into the hits last handed to the list, not the model's current ones, so a click
  // selects the hit the user saw even if newer hits are waiting for a render. A row beyond that
  // copy is ignored.
  hitList_->onClick = [this](std::size_t row) {
    if (row < shownHits_.size()) model_.select(shownHits_[row]);
  };
  // Comes last because it touches every widget and list created above.
  render();
}

void BrowseList::render() {
  const auto text = QString::fromStdString(model_.searchText());
  // setText() moves the cursor to the end, so it is skipped when both texts agree; otherwise a
  // render while the user edits mid-word would make the cursor jump.
  if (searchField_->text() != text) searchField_->setText(text);
  spinner_->setVisible(model_.isSearching());
  // The spinner and the clear button take turns: the button stays hidden while a search runs. It
  // goes by the raw text, so a field holding only blanks can still be cleared.
  clearButton_->setVisible(!model_.isSearching() && !model_.searchText().empty());
  errorLine_->setVisible(model_.listError().has_value());
  errorLine_->setText(QString::fromStdString(model_.listError().value_or("")));
  // Blanks alone do not count as a query: "  " leaves the sessions in front, "  plan" brings up
  // the hits.
  const bool queryActive = !trimmedWhitespace(model_.searchText()).empty();
  lists_->setCurrentIndex(queryActive ? 1 : 0);
  renderUnprocessed();
  renderSessions();
  renderHits();
}

void BrowseList::renderUnprocessed() {
  auto recordings = model_.shownUnprocessedRecordings();
  // Leaving early keeps the existing row widgets, so unrelated model changes do not rebuild them.
  if (recordings == shownUnprocessed_) return;
  // takeAt() hands over the layout item, but the widget still belongs to the panel, so both are
  // deleted, the widget first because it is reached through the item. The loop ends when takeAt()
  // returns null, and it removes the heading along with the rows.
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
  // Moved only at the end, since the lines above still read the recordings.
  shownUnprocessed_ = std::move(recordings);
}

void BrowseList::renderSessions() {
  const auto& sessions = model_.sessions();
  // The flag is compared as well as the rows, because "Load More" may have to come or go while the
  // sessions stay the same.
  if (sessions != shownSessions_ || model_.canLoadMore() != shownCanLoadMore_) {
    sessionList_->setSessions(sessions, model_.canLoadMore());
    shownSessions_ = sessions;
    shownCanLoadMore_ = model_.canLoadMore();
  }
  // Applied on every render and after any refill: the selection can change while the rows do not,
  // and new rows must exist before one can be marked.
  sessionList_->setSelectedSession(model_.selectedSessionId());
  // While the store has not answered there is nothing to show yet, which is not "nothing".
  const bool loading = model_.showsSessionsLoading();
  // One placeholder serves both the loading and the empty case, so its texts are set again each
  // time, before it is shown.
  sessionsEmpty_->setTitle(loading ? QString::fromUtf8("Loading\u2026") : QString("Nothing Here Yet"));
  sessionsEmpty_->setDescription(loading ? QString("Vesk is reading the history database.")
                                         : QString("Dictations and meeting recordings will show up in this list."));
  sessionsEmpty_->setVisible(loading || model_.showsNoSessions());
}

void BrowseList::renderHits() {
  const auto& hits = model_.searchHits();
  const auto selected = model_.selectedSessionId();
  // New hits go in together with the selection; when the hits are unchanged, only the mark moves
  // and the rows stay as they are.
  if (hits != shownHits_) {
    hitList_->setHits(hits, selected);
    shownHits_ = hits;
  } else {
    hitList_->setSelectedSession(selected);
  }
  // Quotes the text as typed, blanks included: searching for plan gives No Results for “plan”.
  hitsEmpty_->setTitle(QString::fromUtf8("No Results for \u201C") + QString::fromStdString(model_.searchText()) +
                       QString::fromUtf8("\u201D"));
  hitsEmpty_->setVisible(model_.showsNoResults());
}

}  // namespace vesk
