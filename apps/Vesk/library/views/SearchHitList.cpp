/*
 * Turns search hits into list rows that a delegate paints. Setting the hits formats each one once
 * into a HitRow kept by the model, and the delegate reads those rows directly by index; data()
 * answers only for the accessible text. Measuring and painting share the same title height and the
 * same wrapped snippet lines, so a row is as tall as what is drawn in it. The selected session is
 * held in the model and shown as a tint, apart from Qt's own selection, which is switched off.
 * Clicks leave through onClick as a row number.
 */
#include "apps/Vesk/library/views/SearchHitList.hpp"

#include <QAbstractItemDelegate>
#include <QAbstractListModel>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "apps/Vesk/library/KFormat.hpp"
#include "apps/Vesk/library/SessionDisplay.hpp"
#include "apps/Vesk/library/views/SessionRows.hpp"

namespace vesk {

namespace {

constexpr int kSnippetLines = 3;
constexpr QMargins kHitMargins(6, 4, 6, 4);
constexpr int kHitLineGap = 3;    // between the title line, the snippet and the date
constexpr int kHitColumnGap = 6;  // between the parts of the title line

}  // namespace

// What a hit's row shows, formatted once.
struct HitRow {
  explicit HitRow(const KSearchHit& hit)
      : sessionId(hit.sessionId),
        kind(hit.kind),
        startedAt(hit.startedAt),
        title(toQString(sessionDisplayTitle(hit.kind, hit.title))),
        offset("[" + toQString(offsetClock(hit.tStartMs)) + "]"),
        speaker(toQString(hit.speaker.value_or(""))),
        started(toQString(KFormat::relativeString(hit.startedAt))),
        snippet(toQString(hit.snippet), kSnippetLines) {}

  std::int64_t sessionId;
  // startedAt stays unformatted beside the shown `started`, so that timePassed can format it again
  // against the current time.
  std::string kind, startedAt;
  QString title, offset, speaker, started;
  ClampedText snippet;
};

class SearchHitRows final : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

  // Replaces all rows within one model reset. The selection is stored before the reset ends, so
  // the first painting already has the right tint and no dataChanged is needed.
  void setHits(const std::vector<KSearchHit>& hits, std::optional<std::int64_t> selectedSession) {
    beginResetModel();
    rows_.clear();
    rows_.reserve(hits.size());
    for (const auto& hit : hits) rows_.emplace_back(hit);
    selectedSession_ = selectedSession;
    endResetModel();
  }

  // Writes only the relative times again; the snippets and the lines they keep stay as they are.
  // An empty list is left out because it has no first and last index to report.
  void timePassed() {
    for (auto& row : rows_) row.started = toQString(KFormat::relativeString(row.startedAt));
    if (!rows_.empty()) dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1));
  }

  void setSelectedSession(std::optional<std::int64_t> selectedSession) {
    if (selectedSession == selectedSession_) return;
    const auto before = selectedSession_;
    selectedSession_ = selectedSession;
    for (int i = 0; i < rowCount(); ++i) {
      const auto id = rows_[static_cast<std::size_t>(i)].sessionId;
      // Only rows whose tint flips are reported. Going from session 7 to 9, a row of 7 compares
      // true then false and is repainted, while a row of 5 compares false both times. An empty
      // selection equals no id.
      if ((before == id) != (selectedSession == id)) dataChanged(index(i), index(i));
    }
  }

  const HitRow& row(const QModelIndex& index) const { return rows_[static_cast<std::size_t>(index.row())]; }
  bool isSelected(const QModelIndex& index) const { return selectedSession_ == row(index).sessionId; }

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::AccessibleTextRole) return {};
    const auto& shown = row(index);
    QStringList parts{shown.title, shown.offset};
    if (!shown.speaker.isEmpty()) parts << shown.speaker;
    parts << toQString(kindLabel(shown.kind)) << shown.snippet.text() << shown.started;
    return parts.join('\n');
  }

 private:
  std::vector<HitRow> rows_;
  std::optional<std::int64_t> selectedSession_;
};

class SearchHitPainter final : public QAbstractItemDelegate {
 public:
  SearchHitPainter(const SearchHitRows& rows, PaintedRowList& list)
      : QAbstractItemDelegate(&list), rows_(rows), list_(list), fonts_(list) {}

  // The width is the whole row's; the side margins are taken off here, so that sizeHint and paint
  // wrap alike. The reference points into the lines the row keeps, so use it before asking that
  // row for lines again.
  const QStringList& snippetLines(const QModelIndex& index, int width) const {
    return rows_.row(index).snippet.lines(fonts_.get().body, width - kHitMargins.left() - kHitMargins.right());
  }

  // Adds up the same parts, in the same order, that paint draws. With a title line of 20, three
  // snippet lines of 17 and a date line of 14 the height is 4 + 20 + 3 + 51 + 3 + 14 + 4 = 99. A
  // snippet without lines still counts as one, as paintBodyLines leaves one line's height for it.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    const auto& fonts = fonts_.get();
    const int width = list_.rowWidth();
    const auto snippet = std::max<qsizetype>(1, snippetLines(index, width).size());
    return {width, kHitMargins.top() + titleHeight(index) + kHitLineGap +
                       static_cast<int>(snippet) * fonts.bodyLineSpacing + kHitLineGap + fonts.detailHeight +
                       kHitMargins.bottom()};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto& fonts = fonts_.get();
    const auto& shown = rows_.row(index);
    const RowColors colors(option);
    painter->save();
    if (rows_.isSelected(index)) {
      painter->setRenderHint(QPainter::Antialiasing);
      QColor tint = option.palette.color(QPalette::Highlight);
      tint.setAlphaF(0.12f);
      QPainterPath shape;
      shape.addRoundedRect(QRectF(option.rect), 6, 6);
      painter->fillPath(shape, tint);
    }
    const QRect area = option.rect.marginsRemoved(kHitMargins);

    // The title line from the trailing edge: badge, speaker, offset; the title takes the rest.
    const QRect line(area.left(), area.top(), area.width(), titleHeight(index));
    // `right` is the left edge of what has been placed so far, and each part moves it further
    // left. With the badge at 300, a speaker 40 wide starts at 254 and an offset 50 wide at 198,
    // which leaves the title the space up to 192. The order of the calls is therefore the order on
    // screen, read from the right.
    int right = paintTrailingBadge(*painter, line, shown.kind, fonts);
    const auto part = [&](const QString& label, const QFont& font) {
      const int width = labelWidth(font, label);
      right -= kHitColumnGap + width;
      painter->setFont(font);
      painter->setPen(colors.secondary);
      painter->drawText(QRect(right, line.top(), width, line.height()), Qt::AlignLeft | Qt::AlignVCenter, label);
    };
    if (!shown.speaker.isEmpty()) part(shown.speaker, fonts.detail);
    part(shown.offset, fonts.offset);
    // In a narrow list the parts can use up the whole line; the title's width then stops at 0
    // instead of going negative.
    paintElidedTitle(*painter,
                     QRect(line.left(), line.top(), std::max(0, right - kHitColumnGap - line.left()), line.height()),
                     shown.title, fonts, colors.primary);

    // The snippet's lines, then when the session started.
    const int below = paintBodyLines(*painter, area.adjusted(0, line.height() + kHitLineGap, 0, 0),
                                     snippetLines(index, option.rect.width()), fonts, colors.secondary);
    painter->setFont(fonts.detail);
    painter->setPen(colors.tertiary);
    painter->drawText(QRect(area.left(), below + kHitLineGap, area.width(), fonts.detailHeight),
                      Qt::AlignLeft | Qt::AlignVCenter, shown.started);
    painter->restore();
  }

 private:
  // The tallest part decides, and the speaker counts only when there is one. Both sizeHint and
  // paint take the height from here; separate sums could let the snippet drift out of the measured
  // row.
  int titleHeight(const QModelIndex& index) const {
    const auto& fonts = fonts_.get();
    const auto& shown = rows_.row(index);
    int height = std::max(titleLineHeight(shown.kind, fonts), fonts.offsetHeight);
    if (!shown.speaker.isEmpty()) height = std::max(height, fonts.detailHeight);
    return height;
  }

  const SearchHitRows& rows_;
  PaintedRowList& list_;
  RowFontsOf fonts_;
};

SearchHitList::SearchHitList(QWidget* parent) : PaintedRowList(parent) {
  // The model comes first because the painter keeps a reference to it. Both are children of the
  // list and go with it.
  rows_ = new SearchHitRows(this);
  painter_ = new SearchHitPainter(*rows_, *this);
  setModel(rows_);
  setItemDelegate(painter_);
  setSelectionMode(QAbstractItemView::NoSelection);
  setFocusPolicy(Qt::NoFocus);
  connect(this, &QListView::clicked, this, [this](const QModelIndex& index) {
    // The row number is also the hit's position in the vector last given to setHits, since rows
    // keep that order.
    if (index.isValid() && onClick) onClick(static_cast<std::size_t>(index.row()));
  });
}

void SearchHitList::setHits(const std::vector<KSearchHit>& hits, std::optional<std::int64_t> selectedSession) {
  rows_->setHits(hits, selectedSession);
}

void SearchHitList::timePassed() { rows_->timePassed(); }

void SearchHitList::setSelectedSession(std::optional<std::int64_t> selectedSession) {
  rows_->setSelectedSession(selectedSession);
}

int SearchHitList::count() const { return rows_->rowCount(); }

// Uses the width the view gives the row, as paint does, so the lines are those on screen. `row`
// must be an existing row.
QStringList SearchHitList::snippetLines(int row) const {
  return painter_->snippetLines(rows_->index(row), visualRect(rows_->index(row)).width());
}

}  // namespace vesk
