#pragma once
// The rows of the library's lists and the kind badge they share with the
// transcript header. A row shows only the record it was given.
#include <QLabel>
#include <QWidget>
#include <string>
#include <utility>
#include <vector>

#include "apps/Vesk/MeetingControls.hpp"
#include "apps/Vesk/library/KnowledgeService.hpp"

namespace vesk {

// "Meeting" in blue or "Dictation" in green on a capsule of the same colour. Painted
// by itself: a style sheet of its own would cost every list row a style to build.
class KindBadge final : public QLabel {
 public:
  explicit KindBadge(const std::string& kind, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
};

// One line of text, cut with an ellipsis where it does not fit.
class ElidedLabel final : public QLabel {
 public:
  explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Title and badge; the preview (up to two lines, none when empty); when it
// started, relative to now, and for a meeting the number of speakers.
class SessionRow final : public QWidget {
 public:
  explicit SessionRow(const KSessionSummary& session, QWidget* parent = nullptr);
};

// Title, offset into the session, speaker and badge; the snippet (up to three
// lines); when the session started. Tinted while its session is selected.
class SearchHitRow final : public QWidget {
 public:
  SearchHitRow(const KSearchHit& hit, bool isSelected, QWidget* parent = nullptr);
  void setSelected(bool isSelected);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool isSelected_;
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
// with "…" where more text follows, and as tall as the lines it shows at its width
// (one line of text leaves no gap under it). `text()` stays the whole text.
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
  int maxLines_;
  // The text's lines at the last few widths asked for, and its width on one line: a
  // list row's layout passes ask for them again and again, and shaping text is costly.
  struct Layout {
    QString text;
    QFont font;
    int advance = -1;
    std::vector<std::pair<int, QStringList>> linesAtWidth;  // the latest first
  };
  Layout& laidOut() const;
  mutable Layout laidOut_;
};

// A label of at most `lines` lines of wrapped text (a ClampedLabel).
QLabel* wrappedLabel(const QString& text, int lines, QWidget* parent);

}  // namespace vesk
