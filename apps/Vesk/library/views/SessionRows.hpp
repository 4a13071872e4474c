#pragma once
// The kind badge of the lists and the transcript header, the text pieces the
// library's views share, and the card of a recording not processed yet.
#include <QLabel>
#include <QWidget>
#include <string>
#include <utility>
#include <vector>

#include "apps/Vesk/MeetingControls.hpp"
#include "apps/Vesk/library/KnowledgeService.hpp"

class QPainter;

namespace vesk {

// "Meeting" in blue or "Dictation" in green on a capsule of the same colour, in a
// smaller font than the text beside it. Painted by itself: a style sheet of its own
// would cost every list row a style to build.
class KindBadge final : public QLabel {
 public:
  explicit KindBadge(const std::string& kind, QWidget* parent = nullptr);
  void setKind(const std::string& kind);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string kind_;
};

// The badge's font, derived from the font of the text beside it.
QFont kindBadgeFont(const QFont& textFont);
// The badge's size for `kind` in `badgeFont`: its label with a padding of 1 by 6
// pixels and half an "x" more on each side, as a label with a frame indents its text.
QSize kindBadgeSize(const std::string& kind, const QFont& badgeFont);
// Paints the badge of `kind` filling `area` (of kindBadgeSize).
void paintKindBadge(QPainter& painter, const QRect& area, const std::string& kind, const QFont& badgeFont);

// One line of text, cut with an ellipsis where it does not fit.
class ElidedLabel final : public QLabel {
 public:
  explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A recording no meeting was stored from yet, on a pale orange card: title and
// badge, what became of it with the last failure's cause (up to three lines), and
// the file's path, so that it can be found while it is not in the library.
class UnprocessedRecordingRow final : public QWidget {
 public:
  explicit UnprocessedRecordingRow(const UnprocessedRecording& recording, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The library's records hold UTF-8 text.
inline QString toQString(const std::string& text) { return QString::fromStdString(text); }

// Text styles of the library: secondary (grey) and tertiary (paler) text, and a
// font scaled from the widget's own.
void setSecondaryStyle(QWidget* widget);
void setTertiaryStyle(QWidget* widget);
void scaleFont(QWidget* widget, double factor, QFont::Weight weight = QFont::Normal);
// Text wrapped at word boundaries over at most `maxLines` lines, the last one cut
// with "…" where more text follows. Keeps its lines for the last few widths and
// fonts asked for: a list asks for them again and again, and shaping text is costly.
class ClampedText {
 public:
  ClampedText(QString text, int maxLines);

  const QString& text() const { return text_; }
  // The lines shown at `width` in `font`.
  const QStringList& lines(const QFont& font, int width) const;
  // The text's width on one line.
  int advance(const QFont& font) const;

 private:
  void follow(const QFont& font) const;

  QString text_;
  int maxLines_;
  mutable QFont font_;
  mutable int advance_ = -1;
  mutable std::vector<std::pair<int, QStringList>> linesAtWidth_;  // the latest first
};

// A ClampedText as a label, as tall as the lines it shows at its width (one line of
// text leaves no gap under it). `text()` stays the whole text.
class ClampedLabel final : public QLabel {
 public:
  ClampedLabel(const QString& text, int maxLines, QWidget* parent = nullptr);

  // The lines shown at `width` (of the text, without margins).
  QStringList visibleLines(int width) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Follows text(): a QLabel's text is not virtual.
  const ClampedText& clamped() const;

  int maxLines_;
  mutable ClampedText clamped_;
};

// A label of at most `lines` lines of wrapped text (a ClampedLabel).
QLabel* wrappedLabel(const QString& text, int lines, QWidget* parent);

}  // namespace vesk
