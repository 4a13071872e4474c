/*
 * Shared groundwork for lists whose rows are painted instead of built from widgets: the list view
 * itself, the fonts and colours of a row, and helpers that measure and draw its parts. Measuring
 * and painting must use the same RowFonts, or the text will not fit the height reserved for it.
 */
#include "apps/Vesk/library/views/PaintedRows.hpp"

#include <QPainter>
#include <QResizeEvent>
#include <QStyleOptionViewItem>
#include <algorithm>

#include "apps/Vesk/library/views/ScrollBarBands.hpp"
#include "apps/Vesk/library/views/SessionRows.hpp"

namespace vesk {

PaintedRowList::PaintedRowList(QWidget* parent) : QListView(parent), clock_(new QTimer(this)) {
  clock_->setInterval(clockInterval);
  QObject::connect(clock_, &QTimer::timeout, this, [this] {
    // The clock keeps running while the list is hidden, but the tick is then dropped, sparing work
    // nobody can see.
    if (isVisible()) timePassed();
  });
  clock_->start();
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setSpacing(1);
  paintScrollBarInBands(*this);
}

// The view leaves its spacing on both sides of a row, so a 400 pixel viewport with spacing 1
// leaves 398 for the row.
int PaintedRowList::rowWidth() const { return viewport()->width() - 2 * spacing(); }

void PaintedRowList::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  // Only a new width calls for a new layout, as row heights can depend on it; a change of height
  // alone just shows more or fewer rows.
  if (event->size().width() != event->oldSize().width()) scheduleDelayedItemsLayout();
}

namespace {

// A label's height for one line of text: measured top-aligned, as a label measures.
int labelHeight(const QFont& font) {
  return QFontMetrics(font).boundingRect(QRect(0, 0, 2000, 2000), Qt::AlignLeft, QStringLiteral("X")).height();
}

QFont scaled(const QFont& base, double factor) {
  QFont font = base;
  font.setPointSizeF(base.pointSizeF() * factor);
  return font;
}

}  // namespace

RowFonts::RowFonts(const QFont& base)
    : title(base),
      offset(scaled(base, 0.85)),
      detail(scaled(base, 0.85)),
      body(scaled(base, 0.92)),
      badge(kindBadgeFont(base)) {
  title.setWeight(QFont::Medium);
  offset.setStyleHint(QFont::Monospace);
  offset.setFamily("DejaVu Sans Mono");
  // Measured only after weight and family are set above, since both can change a font's metrics.
  titleHeight = labelHeight(title);
  offsetHeight = labelHeight(offset);
  detailHeight = labelHeight(detail);
  bodyLineSpacing = QFontMetrics(body).lineSpacing();
}

const RowFonts& RowFontsOf::get() const {
  // The fonts are built on first use and again only when the list's font has changed, so painting
  // a row does not measure them anew.
  if (!fonts_ || of_ != list_.font()) {
    of_ = list_.font();
    fonts_.emplace(of_);
  }
  return *fonts_;
}

RowColors::RowColors(const QStyleOptionViewItem& option) {
  // Follows the window's active state, so rows dim with the rest of the window where the theme has
  // separate inactive colours.
  const auto group = option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
  primary = option.palette.color(group, QPalette::WindowText);
  secondary = option.palette.color(group, QPalette::PlaceholderText);
  tertiary = secondary;
  tertiary.setAlphaF(0.7f);
}

int labelWidth(const QFont& font, const QString& text) {
  return text.isEmpty() ? 0 : QFontMetrics(font).boundingRect(QRect(0, 0, 2000, 2000), Qt::AlignLeft, text).width();
}

int titleLineHeight(const std::string& kind, const RowFonts& fonts) {
  // The taller of title and badge sets the line: 17 and 20 give 20, so neither is cut off.
  return std::max(fonts.titleHeight, kindBadgeSize(kind, fonts.badge).height());
}

int paintTrailingBadge(QPainter& painter, const QRect& line, const std::string& kind, const RowFonts& fonts) {
  const QSize badge = kindBadgeSize(kind, fonts.badge);
  // QRect::right() is the last pixel inside, hence the 1: a line from 0 with width 300 has right()
  // 299, and a badge 60 wide starts at 240. That left edge is returned so that the caller can end
  // the title before it.
  const int left = line.right() + 1 - badge.width();
  paintKindBadge(painter, QRect(QPoint(left, line.top() + (line.height() - badge.height()) / 2), badge), kind,
                 fonts.badge);
  return left;
}

void paintElidedTitle(QPainter& painter, const QRect& area, const QString& title, const RowFonts& fonts,
                      const QColor& color) {
  painter.setFont(fonts.title);
  painter.setPen(color);
  painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(fonts.title).elidedText(title, Qt::ElideRight, area.width()));
}

int paintBodyLines(QPainter& painter, const QRect& area, const QStringList& lines, const RowFonts& fonts,
                   const QColor& color) {
  painter.setFont(fonts.body);
  painter.setPen(color);
  int y = area.top();
  for (const auto& line : lines) {
    painter.drawText(QRect(area.left(), y, area.width(), fonts.bodyLineSpacing), Qt::AlignLeft | Qt::AlignVCenter,
                     line);
    y += fonts.bodyLineSpacing;
  }
  // An empty body still takes up one line: with top 10 and spacing 18, no lines and one line both
  // end at 28, two lines at 46.
  return lines.isEmpty() ? y + fonts.bodyLineSpacing : y;
}

}  // namespace vesk
