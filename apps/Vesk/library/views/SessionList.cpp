/*
 * Shows sessions as painted rows, with a real button in an extra last row while more can be
 * loaded. The model keeps the summaries and their formatted texts side by side and works out
 * whether a new list extends the old one, so a further page is inserted without a reset. The
 * delegate lets the item view draw background and selection, then paints the texts from the
 * model's rows. Selection is Qt's own; a flag held during changes made by the program keeps them
 * from being reported as the user's choice.
 */
#include "apps/Vesk/library/views/SessionList.hpp"

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <algorithm>

#include "apps/Vesk/library/KFormat.hpp"
#include "apps/Vesk/library/SessionDisplay.hpp"
#include "apps/Vesk/library/views/SessionRows.hpp"

namespace vesk {

namespace {

constexpr int kPreviewLines = 2;
constexpr QMargins kSessionMargins(4, 3, 4, 3);
constexpr int kSessionLineGap = 3;    // between the title line, the preview and the details
constexpr int kSessionColumnGap = 6;  // between the title and the badge
// The role under which data() gives a row's session id, so the selection handler can get it from
// an index alone.
constexpr int kSessionIdRole = Qt::UserRole;

}  // namespace

// What a session's row shows, formatted once.
struct SessionRowText {
  explicit SessionRowText(const KSessionSummary& session)
      : id(session.id),
        kind(session.kind),
        title(toQString(sessionDisplayTitle(session.kind, session.title))),
        details(detailsOf(session)),
        preview(toQString(session.preview), kPreviewLines) {}

  // When it started, relative to now, and for a meeting how many spoke.
  static QString detailsOf(const KSessionSummary& session) {
    // Shared by the constructor and the model's timePassed, so a refreshed line has the same form
    // as the first one.
    QString details = toQString(KFormat::relativeString(session.startedAt));
    if (isMeetingKind(session.kind)) {
      details += QString::fromUtf8(" \u00B7 ") + toQString(speakerCountText(session.speakerCount));
    }
    return details;
  }

  std::int64_t id;
  std::string kind;
  QString title, details;
  ClampedText preview;
};

// sessions_ and rows_ run in parallel: row i is formatted from sessions_[i]. The "Load More" row,
// when present, comes right after them at row rows_.size() and has no entry in either.
class SessionListRows final : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

  // A longer list that begins with what is shown (a further page) only appends.
  void setSessions(const std::vector<KSessionSummary>& sessions, bool canLoadMore) {
    // With A, B shown, the list A, B, C extends it and only C is added; A, C or a changed B leads
    // to a reset. The size is tested first because std::equal reads as many new sessions as are
    // shown. An empty list is extended by whatever comes.
    const bool extends =
        sessions.size() >= sessions_.size() && std::equal(sessions_.begin(), sessions_.end(), sessions.begin());
    if (!extends) {
      beginResetModel();
      sessions_.clear();
      rows_.clear();
      // The extra row must go in the same reset, or rowCount would still be 1 with no sessions
      // left.
      canLoadMore_ = false;
      endResetModel();
    }
    // "Load More" is taken out before sessions are added, so that they go in at the end of the
    // list, and put back below them afterwards. After a reset this does nothing.
    setCanLoadMore(false);
    if (sessions.size() > sessions_.size()) {
      // The range includes both ends: from 20 to 30 sessions, rows 20 to 29 are announced.
      beginInsertRows({}, static_cast<int>(rows_.size()), static_cast<int>(sessions.size()) - 1);
      for (auto i = sessions_.size(); i < sessions.size(); ++i) rows_.emplace_back(sessions[i]);
      sessions_ = sessions;
      endInsertRows();
    }
    setCanLoadMore(canLoadMore);
  }

  void timePassed() {
    for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i].details = SessionRowText::detailsOf(sessions_[i]);
    if (!rows_.empty()) dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1));
  }

  // Compares the position only; an index at that row exists just while canLoadMore_ is set.
  bool isLoadMore(const QModelIndex& index) const { return index.row() == static_cast<int>(rows_.size()); }
  const SessionRowText& row(const QModelIndex& index) const { return rows_[static_cast<std::size_t>(index.row())]; }
  QModelIndex indexOf(std::int64_t session) const {
    const auto found = std::ranges::find(rows_, session, &SessionRowText::id);
    return found == rows_.end() ? QModelIndex() : index(static_cast<int>(found - rows_.begin()));
  }

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size()) + (canLoadMore_ ? 1 : 0);
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    // The extra row stays enabled but cannot be selected, so it never reaches onSelect as if it
    // were a session.
    if (!index.isValid() || isLoadMore(index)) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const auto& shown = row(index);
    if (role == kSessionIdRole) return QVariant::fromValue(shown.id);
    if (role != Qt::AccessibleTextRole) return {};
    QStringList parts{shown.title, toQString(kindLabel(shown.kind))};
    if (!shown.preview.text().isEmpty()) parts << shown.preview.text();
    parts << shown.details;
    return parts.join('\n');
  }

 private:
  // Adds or removes the single row after the sessions. The flag flips between the begin and end
  // calls, so that rowCount changes exactly when the view is told; with 20 sessions the row is 20.
  void setCanLoadMore(bool canLoadMore) {
    if (canLoadMore == canLoadMore_) return;
    const int row = static_cast<int>(rows_.size());
    if (canLoadMore) {
      beginInsertRows({}, row, row);
      canLoadMore_ = true;
      endInsertRows();
    } else {
      beginRemoveRows({}, row, row);
      canLoadMore_ = false;
      endRemoveRows();
    }
  }

  std::vector<KSessionSummary> sessions_;
  std::vector<SessionRowText> rows_;
  bool canLoadMore_ = false;
};

// Paints a session's row over the item view's own background, selection and focus.
class SessionListPainter final : public QStyledItemDelegate {
 public:
  SessionListPainter(const SessionListRows& rows, PaintedRowList& list)
      : QStyledItemDelegate(&list), rows_(rows), list_(list), fonts_(list) {}

  const QStringList& previewLines(const QModelIndex& index, int width) const {
    return rows_.row(index).preview.lines(fonts_.get().body, width - kSessionMargins.left() - kSessionMargins.right());
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    const int width = list_.rowWidth();
    // This row is as tall as the widget placed on it, and has no height until setSessions has set
    // one.
    if (rows_.isLoadMore(index)) {
      const QWidget* button = list_.indexWidget(index);
      return {width, button != nullptr ? button->sizeHint().height() : 0};
    }
    const auto& fonts = fonts_.get();
    const auto& shown = rows_.row(index);
    int height = kSessionMargins.top() + titleLineHeight(shown.kind, fonts) + kSessionLineGap + fonts.detailHeight +
                 kSessionMargins.bottom();
    // Without a preview both its lines and the gap after them are left out. With a title line of
    // 20, a detail line of 14 and body lines of 17, a row is 3 + 20 + 3 + 14 + 3 = 43 tall, and
    // two preview lines make it 43 + 34 + 3 = 80.
    if (!shown.preview.text().isEmpty()) {
      const auto lines = std::max<qsizetype>(1, previewLines(index, width).size());
      height += static_cast<int>(lines) * fonts.bodyLineSpacing + kSessionLineGap;
    }
    return {width, height};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The base class draws only background, selection and focus here, since data() gives it no
    // display text. It goes first so that the texts lie on top.
    QStyledItemDelegate::paint(painter, option, index);
    if (rows_.isLoadMore(index)) return;
    const auto& fonts = fonts_.get();
    const auto& shown = rows_.row(index);
    const RowColors colors(option);
    painter->save();
    const QRect area = option.rect.marginsRemoved(kSessionMargins);
    const QRect line(area.left(), area.top(), area.width(), titleLineHeight(shown.kind, fonts));
    const int badge = paintTrailingBadge(*painter, line, shown.kind, fonts);
    paintElidedTitle(
        *painter, QRect(line.left(), line.top(), std::max(0, badge - kSessionColumnGap - line.left()), line.height()),
        shown.title, fonts, colors.primary);
    // QRect::bottom() is the last row inside the rectangle, hence the 1: a line at 10 with height
    // 20 has its bottom at 29, and the next part counts from 30.
    int below = line.bottom() + 1;
    if (!shown.preview.text().isEmpty()) {
      below = paintBodyLines(*painter, area.adjusted(0, line.height() + kSessionLineGap, 0, 0),
                             previewLines(index, option.rect.width()), fonts, colors.secondary);
    }
    painter->setFont(fonts.detail);
    painter->setPen(colors.tertiary);
    painter->drawText(QRect(area.left(), below + kSessionLineGap, area.width(), fonts.detailHeight),
                      Qt::AlignLeft | Qt::AlignVCenter, shown.details);
    painter->restore();
  }

 private:
  const SessionListRows& rows_;
  PaintedRowList& list_;
  RowFontsOf fonts_;
};

SessionList::SessionList(QWidget* parent) : PaintedRowList(parent) {
  rows_ = new SessionListRows(this);
  painter_ = new SessionListPainter(*rows_, *this);
  setModel(rows_);
  setItemDelegate(painter_);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // A pale tint, as on the selected session's hits, so that the rows' own colours stay readable.
  auto tinted = palette();
  auto tint = tinted.color(QPalette::Highlight);
  tint.setAlphaF(0.18f);
  // Both groups get the tint, so a selected row looks the same when the window is not the active
  // one.
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    tinted.setColor(group, QPalette::Highlight, tint);
    tinted.setColor(group, QPalette::HighlightedText, tinted.color(QPalette::Text));
  }
  setPalette(tinted);
  // setModel gives the view its selection model, so this connection has to come after it.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (selecting_ || !onSelect) return;
    const auto selected = selectionModel()->selectedIndexes();
    onSelect(selected.isEmpty() ? std::nullopt
                                : std::optional<std::int64_t>(selected.front().data(kSessionIdRole).toLongLong()));
  });
}

// A reset leaves nothing selected; setSelectedSession has to be called afterwards if a session
// should be. selecting_ covers the model change, because removing or resetting rows can alter the
// selection without the user doing anything.
void SessionList::setSessions(const std::vector<KSessionSummary>& sessions, bool canLoadMore) {
  selecting_ = true;
  rows_->setSessions(sessions, canLoadMore);
  selecting_ = false;
  // With canLoadMore there is at least the extra row, and it is the last one. Otherwise `last` may
  // be a session or invalid, and is not used.
  const QModelIndex last = rows_->index(rows_->rowCount() - 1);
  if (canLoadMore && indexWidget(last) == nullptr) {
    auto* holder = new QWidget;
    auto* centred = new QHBoxLayout(holder);
    auto* more = new QPushButton("Load More", holder);
    more->setFlat(true);
    more->setCursor(Qt::PointingHandCursor);
    more->setStyleSheet("QPushButton { color: palette(link); border: none; }");
    centred->addStretch();
    centred->addWidget(more);
    centred->addStretch();
    connect(more, &QPushButton::clicked, this, [this] {
      if (onLoadMore) onLoadMore();
    });
    holder->resize(rowWidth(), holder->sizeHint().height());
    // The view takes ownership of the holder, which is why it is created without a parent.
    setIndexWidget(last, holder);
  }
}

void SessionList::setSelectedSession(std::optional<std::int64_t> session) {
  selecting_ = true;
  // No session and a session that is not listed both give an invalid index and clear the
  // selection. The selection signal comes during these calls, so selecting_ must stay set until
  // they are done.
  const QModelIndex listed = session ? rows_->indexOf(*session) : QModelIndex();
  if (listed.isValid()) {
    if (!selectionModel()->isSelected(listed)) setCurrentIndex(listed);
  } else {
    clearSelection();
  }
  selecting_ = false;
}

int SessionList::count() const { return rows_->rowCount(); }

void SessionList::timePassed() { rows_->timePassed(); }

QStringList SessionList::previewLines(int row) const {
  return painter_->previewLines(rows_->index(row), visualRect(rows_->index(row)).width());
}

}  // namespace vesk
