#include "apps/Vesk/library/views/SearchHitList.hpp"

#include <QAbstractItemDelegate>
#include <QAbstractListModel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <algorithm>

#include "apps/Vesk/library/KFormat.hpp"
#include "apps/Vesk/library/SessionDisplay.hpp"
#include "apps/Vesk/library/views/SessionRows.hpp"

namespace vesk {

namespace {

constexpr int kSnippetLines = 3;
constexpr QMargins kRowMargins(6, 4, 6, 4);
constexpr int kLineGap = 3;    // between the title line, the snippet and the date
constexpr int kColumnGap = 6;  // between the parts of the title line

// The fonts of a row, derived from the list's.
struct HitFonts {
  explicit HitFonts(const QFont& base) : title(base), offset(base), detail(base), snippet(base) {
    title.setWeight(QFont::Medium);
    offset.setPointSizeF(base.pointSizeF() * 0.85);
    offset.setStyleHint(QFont::Monospace);
    offset.setFamily("DejaVu Sans Mono");
    detail.setPointSizeF(base.pointSizeF() * 0.85);
    snippet.setPointSizeF(base.pointSizeF() * 0.92);
    badge = kindBadgeFont(base);
    titleHeight = labelHeight(title);
    offsetHeight = labelHeight(offset);
    detailHeight = labelHeight(detail);
    snippetLineSpacing = QFontMetrics(snippet).lineSpacing();
  }
  // A label's height for one line of text.
  static int labelHeight(const QFont& font) {
    return QFontMetrics(font).boundingRect(QRect(), Qt::AlignLeft, QStringLiteral("X")).height();
  }
  QFont title, offset, detail, snippet, badge;
  int titleHeight, offsetHeight, detailHeight, snippetLineSpacing;
};

// A label's width for one line of `text`.
int textWidth(const QFont& font, const QString& text) {
  return text.isEmpty() ? 0 : QFontMetrics(font).boundingRect(QRect(), Qt::AlignLeft, text).width();
}

}  // namespace

// What a hit's row shows, formatted once.
struct HitRow {
  explicit HitRow(const KSearchHit& hit)
      : sessionId(hit.sessionId),
        kind(hit.kind),
        title(toQString(sessionDisplayTitle(hit.kind, hit.title))),
        offset("[" + toQString(offsetClock(hit.tStartMs)) + "]"),
        speaker(toQString(hit.speaker.value_or(""))),
        started(toQString(KFormat::relativeString(hit.startedAt))),
        snippet(toQString(hit.snippet), kSnippetLines) {}

  std::int64_t sessionId;
  std::string kind;
  QString title, offset, speaker, started;
  ClampedText snippet;
};

class SearchHitRows final : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

  void setHits(const std::vector<KSearchHit>& hits, std::optional<std::int64_t> selectedSession) {
    beginResetModel();
    rows_.clear();
    rows_.reserve(hits.size());
    for (const auto& hit : hits) rows_.emplace_back(hit);
    selectedSession_ = selectedSession;
    endResetModel();
  }

  void setSelectedSession(std::optional<std::int64_t> selectedSession) {
    if (selectedSession == selectedSession_) return;
    const auto before = selectedSession_;
    selectedSession_ = selectedSession;
    for (int i = 0; i < rowCount(); ++i) {
      const auto id = rows_[static_cast<std::size_t>(i)].sessionId;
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
  SearchHitPainter(const SearchHitRows& rows, QListView& list)
      : QAbstractItemDelegate(&list), rows_(rows), list_(list) {}

  // The width every row has: the list's, less its spacing.
  int rowWidth() const { return list_.viewport()->width() - 2 * list_.spacing(); }

  const QStringList& snippetLines(const QModelIndex& index, const HitFonts& fonts, int width) const {
    return rows_.row(index).snippet.lines(fonts.snippet, width - kRowMargins.left() - kRowMargins.right());
  }

  const HitFonts& fonts() const {
    if (!fonts_ || fontsOf_ != list_.font()) {
      fontsOf_ = list_.font();
      fonts_.emplace(fontsOf_);
    }
    return *fonts_;
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    const auto& fonts = this->fonts();
    const int width = rowWidth();
    const auto snippet = std::max<qsizetype>(1, snippetLines(index, fonts, width).size());
    return {width, kRowMargins.top() + titleLineHeight(index, fonts) + kLineGap +
                       static_cast<int>(snippet) * fonts.snippetLineSpacing + kLineGap + fonts.detailHeight +
                       kRowMargins.bottom()};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto& fonts = this->fonts();
    const auto& shown = rows_.row(index);
    const auto group = option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    const QColor text = option.palette.color(group, QPalette::WindowText);
    const QColor secondary = option.palette.color(group, QPalette::PlaceholderText);
    QColor tertiary = secondary;
    tertiary.setAlphaF(0.7f);
    painter->save();
    if (rows_.isSelected(index)) {
      painter->setRenderHint(QPainter::Antialiasing);
      QColor tint = option.palette.color(group, QPalette::Highlight);
      tint.setAlphaF(0.12f);
      QPainterPath shape;
      shape.addRoundedRect(QRectF(option.rect), 6, 6);
      painter->fillPath(shape, tint);
    }
    const QRect area = option.rect.marginsRemoved(kRowMargins);

    // The title line, laid out from the trailing edge: badge, speaker, offset; the title takes the rest.
    const int lineHeight = titleLineHeight(index, fonts);
    const QRect line(area.left(), area.top(), area.width(), lineHeight);
    const QSize badge = kindBadgeSize(shown.kind, fonts.badge);
    int right = line.right() + 1 - badge.width();
    paintKindBadge(*painter, QRect(QPoint(right, line.top() + (lineHeight - badge.height()) / 2), badge), shown.kind,
                   fonts.badge);
    const auto part = [&](const QString& label, const QFont& font, const QColor& color) {
      const int width = textWidth(font, label);
      right -= kColumnGap + width;
      painter->setFont(font);
      painter->setPen(color);
      painter->drawText(QRect(right, line.top(), width, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, label);
    };
    if (!shown.speaker.isEmpty()) part(shown.speaker, fonts.detail, secondary);
    part(shown.offset, fonts.offset, secondary);
    const QRect title(line.left(), line.top(), std::max(0, right - kColumnGap - line.left()), lineHeight);
    painter->setFont(fonts.title);
    painter->setPen(text);
    painter->drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(fonts.title).elidedText(shown.title, Qt::ElideRight, title.width()));

    // The snippet's lines, then when the session started.
    painter->setFont(fonts.snippet);
    painter->setPen(secondary);
    const int lineSpacing = fonts.snippetLineSpacing;
    int y = line.bottom() + 1 + kLineGap;
    const auto& lines = snippetLines(index, fonts, option.rect.width());
    for (const auto& snippetLine : lines) {
      painter->drawText(QRect(area.left(), y, area.width(), lineSpacing), Qt::AlignLeft | Qt::AlignVCenter,
                        snippetLine);
      y += lineSpacing;
    }
    if (lines.isEmpty()) y += lineSpacing;
    painter->setFont(fonts.detail);
    painter->setPen(tertiary);
    painter->drawText(QRect(area.left(), y + kLineGap, area.width(), fonts.detailHeight),
                      Qt::AlignLeft | Qt::AlignVCenter, shown.started);
    painter->restore();
  }

 private:
  int titleLineHeight(const QModelIndex& index, const HitFonts& fonts) const {
    const auto& shown = rows_.row(index);
    int height = std::max({fonts.titleHeight, fonts.offsetHeight, kindBadgeSize(shown.kind, fonts.badge).height()});
    if (!shown.speaker.isEmpty()) height = std::max(height, fonts.detailHeight);
    return height;
  }

  const SearchHitRows& rows_;
  QListView& list_;
  mutable QFont fontsOf_;
  mutable std::optional<HitFonts> fonts_;
};

SearchHitList::SearchHitList(QWidget* parent) : QListView(parent) {
  rows_ = new SearchHitRows(this);
  painter_ = new SearchHitPainter(*rows_, *this);
  setModel(rows_);
  setItemDelegate(painter_);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setSpacing(1);
  setSelectionMode(QAbstractItemView::NoSelection);
  setFocusPolicy(Qt::NoFocus);
  connect(this, &QListView::clicked, this, [this](const QModelIndex& index) {
    if (index.isValid() && onClick) onClick(static_cast<std::size_t>(index.row()));
  });
}

void SearchHitList::setHits(const std::vector<KSearchHit>& hits, std::optional<std::int64_t> selectedSession) {
  rows_->setHits(hits, selectedSession);
}

void SearchHitList::setSelectedSession(std::optional<std::int64_t> selectedSession) {
  rows_->setSelectedSession(selectedSession);
}

int SearchHitList::count() const { return rows_->rowCount(); }

QStringList SearchHitList::snippetLines(int row) const {
  return painter_->snippetLines(rows_->index(row), painter_->fonts(), visualRect(rows_->index(row)).width());
}

void SearchHitList::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  // Rows are as tall as their snippets wrap at the list's width.
  if (event->size().width() != event->oldSize().width()) scheduleDelayedItemsLayout();
}

}  // namespace vesk
