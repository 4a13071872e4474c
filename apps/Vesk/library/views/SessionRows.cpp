/*
 * Holds the text and badge drawing that session rows have in common, and the row for a recording
 * not yet processed. ClampedText wraps a text to a limited number of lines and keeps the results
 * per width; ClampedLabel puts it in a widget, and painted lists can use it without one. The
 * badge's font, size and painting are free functions, which KindBadge calls as well, so badge
 * widgets and painted badges look alike.
 */
#include "apps/Vesk/library/views/SessionRows.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "apps/Vesk/library/SessionDisplay.hpp"

namespace vesk {

namespace {

// A row's first line starts with the session's display title.
QLabel* rowTitle(const std::string& kind, const std::optional<std::string>& title, QWidget* row);

}  // namespace

void setSecondaryStyle(QWidget* widget) {
  auto palette = widget->palette();
  palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
  widget->setPalette(palette);
}

// Sets the alpha to 0.7 outright; it does not multiply an alpha the placeholder colour already
// has.
void setTertiaryStyle(QWidget* widget) {
  auto palette = widget->palette();
  auto color = palette.color(QPalette::PlaceholderText);
  color.setAlphaF(0.7f);
  palette.setColor(QPalette::WindowText, color);
  widget->setPalette(palette);
}

void scaleFont(QWidget* widget, double factor, QFont::Weight weight) {
  QFont font = widget->font();
  font.setPointSizeF(font.pointSizeF() * factor);
  font.setWeight(weight);
  widget->setFont(font);
}

ClampedText::ClampedText(QString text, int maxLines) : text_(std::move(text)), maxLines_(std::max(1, maxLines)) {}

// The measured width and the wrapped lines hold for one font only; both are dropped when another
// is asked for.
void ClampedText::follow(const QFont& font) const {
  if (font == font_) return;
  font_ = font;
  advance_ = -1;
  linesAtWidth_.clear();
}

int ClampedText::advance(const QFont& font) const {
  follow(font);
  // -1 stands for not measured yet, as 0 is a real width, that of an empty text.
  if (advance_ < 0) advance_ = QFontMetrics(font).horizontalAdvance(text_);
  return advance_;
}

// Wraps the text once per width and keeps the results, latest used first. The reference points
// into that store, so it holds only until the next call.
const QStringList& ClampedText::lines(const QFont& font, int width) const {
  follow(font);
  auto& kept = linesAtWidth_;
  if (const auto known = std::ranges::find(kept, width, &std::pair<int, QStringList>::first); known != kept.end()) {
    // Moves the found width to the front without changing the order of the others: asking for 260
    // in 300, 280, 260 gives 260, 300, 280.
    std::rotate(kept.begin(), known, known + 1);
    return kept.front().second;
  }
  QString text = text_;
  // QTextLayout starts a new line at a line separator but not at '\n'.
  text.replace(QChar('\n'), QChar::LineSeparator);
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(std::max(1, width));
    // With a limit of 3 the first two lines are taken as wrapped, and at size 2 everything left
    // goes into the third. Its breaks become spaces, since it is elided as one line.
    if (lines.size() == maxLines_ - 1) {
      // The last line that shows takes the rest, cut where it does not fit.
      QString rest = text.mid(line.textStart()).replace(QChar::LineSeparator, QChar(' ')).trimmed();
      lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, std::max(1, width));
      break;
    }
    lines << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  constexpr std::size_t kWidthsKept = 8;
  // The last entry is the one unused for longest.
  if (kept.size() == kWidthsKept) kept.pop_back();
  kept.insert(kept.begin(), {width, std::move(lines)});
  return kept.front().second;
}

ClampedLabel::ClampedLabel(const QString& text, int maxLines, QWidget* parent)
    : QLabel(text, parent), maxLines_(std::max(1, maxLines)), clamped_(text, maxLines_) {
  setTextFormat(Qt::PlainText);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Layouts ask for heightForWidth only when the size policy says so.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

const ClampedText& ClampedLabel::clamped() const {
  // Compares with the label's present text at each use, so a plain setText is noticed without a
  // hook of its own.
  if (clamped_.text() != text()) clamped_ = ClampedText(text(), maxLines_);
  return clamped_;
}

QStringList ClampedLabel::visibleLines(int width) const { return clamped().lines(font(), width); }

int ClampedLabel::heightForWidth(int width) const {
  const auto margins = contentsMargins();
  const auto shown = std::max<qsizetype>(1, visibleLines(width - margins.left() - margins.right()).size());
  return static_cast<int>(shown) * fontMetrics().lineSpacing() + margins.top() + margins.bottom();
}

QSize ClampedLabel::sizeHint() const {
  // The text's own width, but at most 40 average characters: at 7 pixels each a text of 150 asks
  // for 150 and one of 900 for 280, wrapped.
  const int width = std::min(clamped().advance(font()), fontMetrics().averageCharWidth() * 40) +
                    contentsMargins().left() + contentsMargins().right();
  return {width, heightForWidth(width)};
}

QSize ClampedLabel::minimumSizeHint() const { return {0, fontMetrics().lineSpacing()}; }

void ClampedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  const QRect area = contentsRect();
  int y = area.top();
  for (const auto& line : clamped().lines(font(), area.width())) {
    painter.drawText(QRect(area.left(), y, area.width(), fontMetrics().lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter,
                     line);
    y += fontMetrics().lineSpacing();
  }
}

QLabel* wrappedLabel(const QString& text, int lines, QWidget* parent) { return new ClampedLabel(text, lines, parent); }

namespace {

QColor kindColor(const std::string& kind) { return isMeetingKind(kind) ? QColor(0, 122, 255) : QColor(52, 199, 89); }

// Half an "x" of the badge's font.
int badgeIndent(const QFont& badgeFont) { return QFontMetrics(badgeFont).horizontalAdvance(QLatin1Char('x')) / 2; }

}  // namespace

QFont kindBadgeFont(const QFont& textFont) {
  QFont font = textFont;
  font.setPointSizeF(font.pointSizeF() * 0.78);
  font.setWeight(QFont::Medium);
  return font;
}

// The additions are the insets paintKindBadge takes off again. A text 40 wide with an indent of 3
// needs 40 + 6 + 12 = 58; painting removes 6 + 3 on each side and has 40 left. Change both
// together.
QSize kindBadgeSize(const std::string& kind, const QFont& badgeFont) {
  const QFontMetrics metrics(badgeFont);
  // Measured as a label measures its text: top-aligned, so that no centring rounds the height.
  const QRect text = metrics.boundingRect(QRect(0, 0, 2000, 2000), Qt::AlignLeft, toQString(kindLabel(kind)));
  return {text.width() + 2 * badgeIndent(badgeFont) + 12, text.height() + 2};
}

void paintKindBadge(QPainter& painter, const QRect& area, const std::string& kind, const QFont& badgeFont) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor color = kindColor(kind);
  QColor fill = color;
  fill.setAlphaF(0.13f);
  // Half the height of the font plus the 2 pixels of padding, in whole numbers, which rounds the
  // ends into a capsule.
  const qreal radius = (QFontMetrics(badgeFont).height() + 2) / 2;
  QPainterPath capsule;
  capsule.addRoundedRect(QRectF(area), radius, radius);
  painter.fillPath(capsule, fill);
  painter.setPen(color);
  painter.setFont(badgeFont);
  const int indent = badgeIndent(badgeFont);
  painter.drawText(area.adjusted(6 + indent, 1, -6 - indent, -1), Qt::AlignLeft | Qt::AlignVCenter,
                   toQString(kindLabel(kind)));
  painter.restore();
}

KindBadge::KindBadge(const std::string& kind, QWidget* parent) : QLabel(parent) {
  // The font is set before the kind, because setKind measures the badge in it.
  setFont(kindBadgeFont(font()));
  setKind(kind);
}

void KindBadge::setKind(const std::string& kind) {
  kind_ = kind;
  setText(toQString(kindLabel(kind)));
  setFixedSize(kindBadgeSize(kind, font()));
}

void KindBadge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintKindBadge(painter, rect(), kind_, font());
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  // Ignoring the text's width lets a long title give way to the badge beside it instead of
  // widening the row.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setTextFormat(Qt::PlainText);
}

namespace {

QLabel* rowTitle(const std::string& kind, const std::optional<std::string>& title, QWidget* row) {
  auto* label = new ElidedLabel(toQString(sessionDisplayTitle(kind, title)), row);
  scaleFont(label, 1.0, QFont::Medium);
  return label;
}

}  // namespace

QSize ElidedLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideRight, width()));
}

UnprocessedRecordingRow::UnprocessedRecordingRow(const UnprocessedRecording& recording, QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 8, 10, 8);
  column->setSpacing(3);
  auto* firstLine = new QHBoxLayout;
  firstLine->setSpacing(6);
  firstLine->addWidget(rowTitle("meeting", recording.title, this), 1);
  firstLine->addWidget(new KindBadge("meeting", this));
  column->addLayout(firstLine);
  auto* status = wrappedLabel(toQString(unprocessedStatusText(recording)), 3, this);
  scaleFont(status, 0.9);
  // Only a recording being processed is greyed; other states keep the normal text colour.
  if (recording.status == UnprocessedRecording::Status::processing) setSecondaryStyle(status);
  column->addWidget(status);
  auto* path = new ElidedLabel(toQString(recording.path.string()), this);
  // The label may cut the path when painting, but text() still has all of it for the tooltip.
  path->setToolTip(path->text());
  scaleFont(path, 0.8);
  setTertiaryStyle(path);
  column->addWidget(path);
}

// A widget is painted before its children, so the pale fill lies under the labels.
void UnprocessedRecordingRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 7, 7);
  painter.fillPath(shape, QColor(255, 149, 0, 30));
}

}  // namespace vesk
