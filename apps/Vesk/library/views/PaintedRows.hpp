#pragma once
// What the library's lists share when their rows are painted by a delegate instead
// of being widgets: the list's look and its relayout at a new width, the rows' fonts,
// colours and title line.
#include <QFont>
#include <QListView>
#include <QPalette>
#include <QString>
#include <QTimer>
#include <chrono>
#include <optional>
#include <string>

class QPainter;
class QStyleOptionViewItem;

namespace vesk {

// A list without frame or horizontal scroll bar, scrolled by pixels, whose rows are as
// tall as their text wraps at its width: they are laid out again when the width changes.
// Every few seconds it tells its rows that time has passed, so that a time shown relative
// to now ("54 seconds ago") follows the clock.
class PaintedRowList : public QListView {
 public:
  explicit PaintedRowList(QWidget* parent = nullptr);
  // The width every row has: the list's, less its spacing.
  int rowWidth() const;
  static constexpr std::chrono::seconds clockInterval{5};

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // What shows relative to now is written again; nothing by default.
  virtual void timePassed() {}

 private:
  QTimer* clock_;  // the list's child
};

// The fonts of the rows, derived from the list's, with a label's height for one line.
struct RowFonts {
  explicit RowFonts(const QFont& base);
  QFont title, offset, detail, body, badge;
  int titleHeight, offsetHeight, detailHeight, bodyLineSpacing;
};

// The rows' fonts, made again when the list's font changes.
class RowFontsOf {
 public:
  explicit RowFontsOf(const QWidget& list) : list_(list) {}
  const RowFonts& get() const;

 private:
  const QWidget& list_;
  mutable QFont of_;
  mutable std::optional<RowFonts> fonts_;
};

// The colours of a row's text: primary, secondary (grey) and tertiary (paler).
struct RowColors {
  explicit RowColors(const QStyleOptionViewItem& option);
  QColor primary, secondary, tertiary;
};

// A label's width for one line of `text`.
int labelWidth(const QFont& font, const QString& text);

// A row's first line: at least as tall as its title and the kind badge.
int titleLineHeight(const std::string& kind, const RowFonts& fonts);
// Paints the kind badge at the trailing edge of `line`, centred; returns its left edge.
int paintTrailingBadge(QPainter& painter, const QRect& line, const std::string& kind, const RowFonts& fonts);
// The title in `area`, cut with "…" where it does not fit.
void paintElidedTitle(QPainter& painter, const QRect& area, const QString& title, const RowFonts& fonts,
                      const QColor& color);
// Wrapped lines in the body font, one under the other from the top of `area` (one
// line's height when there are none); returns the y under them.
int paintBodyLines(QPainter& painter, const QRect& area, const QStringList& lines, const RowFonts& fonts,
                   const QColor& color);

}  // namespace vesk
