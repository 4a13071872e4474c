#include "apps/Vesk/library/views/SessionRows.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "apps/Vesk/library/KFormat.hpp"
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

ClampedLabel::ClampedLabel(const QString& text, int maxLines, QWidget* parent)
    : QLabel(text, parent), maxLines_(std::max(1, maxLines)) {
  setTextFormat(Qt::PlainText);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

ClampedLabel::Layout& ClampedLabel::laidOut() const {
  if (laidOut_.text != text() || laidOut_.font != font()) laidOut_ = {text(), font(), -1, {}};
  return laidOut_;
}

QStringList ClampedLabel::visibleLines(int width) const {
  auto& kept = laidOut().linesAtWidth;
  if (const auto known = std::ranges::find(kept, width, &std::pair<int, QStringList>::first); known != kept.end()) {
    std::rotate(kept.begin(), known, known + 1);
    return kept.front().second;
  }
  QString text = this->text();
  text.replace(QChar('\n'), QChar::LineSeparator);
  QTextLayout layout(text, font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(std::max(1, width));
    if (lines.size() == maxLines_ - 1) {
      // The last line that shows takes the rest, cut where it does not fit.
      QString rest = text.mid(line.textStart()).replace(QChar::LineSeparator, QChar(' ')).trimmed();
      lines << fontMetrics().elidedText(rest, Qt::ElideRight, std::max(1, width));
      break;
    }
    lines << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  constexpr std::size_t kWidthsKept = 8;
  if (kept.size() == kWidthsKept) kept.pop_back();
  kept.insert(kept.begin(), {width, lines});
  return lines;
}

int ClampedLabel::heightForWidth(int width) const {
  const auto margins = contentsMargins();
  const auto shown = std::max<qsizetype>(1, visibleLines(width - margins.left() - margins.right()).size());
  return static_cast<int>(shown) * fontMetrics().lineSpacing() + margins.top() + margins.bottom();
}

QSize ClampedLabel::sizeHint() const {
  if (laidOut().advance < 0) laidOut_.advance = fontMetrics().horizontalAdvance(text());
  const int width = std::min(laidOut_.advance, fontMetrics().averageCharWidth() * 40) + contentsMargins().left() +
                    contentsMargins().right();
  return {width, heightForWidth(width)};
}

QSize ClampedLabel::minimumSizeHint() const { return {0, fontMetrics().lineSpacing()}; }

void ClampedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  const QRect area = contentsRect();
  int y = area.top();
  for (const auto& line : visibleLines(area.width())) {
    painter.drawText(QRect(area.left(), y, area.width(), fontMetrics().lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter,
                     line);
    y += fontMetrics().lineSpacing();
  }
}

QLabel* wrappedLabel(const QString& text, int lines, QWidget* parent) { return new ClampedLabel(text, lines, parent); }

KindBadge::KindBadge(const std::string& kind, QWidget* parent)
    : QLabel(toQString(kindLabel(kind)), parent),
      color_(isMeetingKind(kind) ? QColor(0, 122, 255) : QColor(52, 199, 89)) {
  QFont font = this->font();
  font.setPointSizeF(font.pointSizeF() * 0.78);
  font.setWeight(QFont::Medium);
  setFont(font);
  // A padding of 1 by 6 pixels, and half an "x" more on each side, as a label with a
  // frame indents its text.
  const int indent = fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
  setContentsMargins(6, 1, 6 + indent, 1);
  setIndent(indent);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void KindBadge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = color_;
  fill.setAlphaF(0.13f);
  const qreal radius = (fontMetrics().height() + 2) / 2;
  QPainterPath capsule;
  capsule.addRoundedRect(QRectF(rect()), radius, radius);
  painter.fillPath(capsule, fill);
  painter.setPen(color_);
  painter.drawText(contentsRect().adjusted(indent(), 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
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

SessionRow::SessionRow(const KSessionSummary& session, QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 3, 4, 3);
  layout->setSpacing(3);

  auto* titleLine = new QHBoxLayout;
  titleLine->setSpacing(6);
  titleLine->addWidget(rowTitle(session.kind, session.title, this), 1);
  titleLine->addWidget(new KindBadge(session.kind, this));
  layout->addLayout(titleLine);

  if (!session.preview.empty()) {
    auto* preview = wrappedLabel(toQString(session.preview), 2, this);
    scaleFont(preview, 0.92);
    setSecondaryStyle(preview);
    layout->addWidget(preview);
  }

  QString detail = toQString(KFormat::relativeString(session.startedAt));
  if (isMeetingKind(session.kind))
    detail += QString::fromUtf8(" \u00B7 ") + toQString(speakerCountText(session.speakerCount));
  auto* details = new QLabel(detail, this);
  scaleFont(details, 0.85);
  setTertiaryStyle(details);
  layout->addWidget(details);
}

SearchHitRow::SearchHitRow(const KSearchHit& hit, bool isSelected, QWidget* parent)
    : QWidget(parent), isSelected_(isSelected) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 4, 6, 4);
  layout->setSpacing(3);

  auto* titleLine = new QHBoxLayout;
  titleLine->setSpacing(6);
  titleLine->addWidget(rowTitle(hit.kind, hit.title, this), 1);
  auto* offset = new QLabel("[" + toQString(offsetClock(hit.tStartMs)) + "]", this);
  QFont digits = offset->font();
  digits.setPointSizeF(digits.pointSizeF() * 0.85);
  digits.setStyleHint(QFont::Monospace);
  digits.setFamily("DejaVu Sans Mono");
  offset->setFont(digits);
  setSecondaryStyle(offset);
  titleLine->addWidget(offset);
  if (hit.speaker) {
    auto* speaker = new QLabel(toQString(*hit.speaker), this);
    scaleFont(speaker, 0.85);
    setSecondaryStyle(speaker);
    titleLine->addWidget(speaker);
  }
  titleLine->addStretch();
  titleLine->addWidget(new KindBadge(hit.kind, this));
  layout->addLayout(titleLine);

  auto* snippet = wrappedLabel(toQString(hit.snippet), 3, this);
  scaleFont(snippet, 0.92);
  setSecondaryStyle(snippet);
  layout->addWidget(snippet);

  auto* started = new QLabel(toQString(KFormat::relativeString(hit.startedAt)), this);
  scaleFont(started, 0.85);
  setTertiaryStyle(started);
  layout->addWidget(started);
}

void SearchHitRow::setSelected(bool isSelected) {
  if (isSelected == isSelected_) return;
  isSelected_ = isSelected;
  update();
}

void SearchHitRow::paintEvent(QPaintEvent*) {
  if (!isSelected_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor tint = palette().color(QPalette::Highlight);
  tint.setAlphaF(0.12f);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 6, 6);
  painter.fillPath(shape, tint);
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
  if (recording.status == UnprocessedRecording::Status::processing) setSecondaryStyle(status);
  column->addWidget(status);
  auto* path = new ElidedLabel(toQString(recording.path.string()), this);
  path->setToolTip(path->text());
  scaleFont(path, 0.8);
  setTertiaryStyle(path);
  column->addWidget(path);
}

void UnprocessedRecordingRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 7, 7);
  painter.fillPath(shape, QColor(255, 149, 0, 30));
}

}  // namespace vesk
