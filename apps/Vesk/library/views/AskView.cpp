/*
 * Shows a conversation with the recordings as a column of bubbles above an input bar. The model
 * owns the messages, and the view keeps a copy of those it has drawn, so that render() can compare
 * the two and change only the bubbles that differ. A question goes from the field through send()
 * to the model; send() draws nothing itself, and the message appears when render() next runs.
 * Clicking a citation under a message selects its search hit in the model. The model is held by
 * reference and must outlive the view and its bubbles.
 */
#include "apps/Vesk/library/views/AskView.hpp"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "apps/Vesk/library/AskEngine.hpp"
#include "apps/Vesk/library/views/ScrollBarBands.hpp"
#include "apps/Vesk/library/views/SessionRows.hpp"
#include "apps/Vesk/library/views/Spinner.hpp"
#include "apps/Vesk/shared/TextUtilities.hpp"

namespace vesk {

namespace {

// The platform's text styles, relative to the body font.
constexpr double calloutScale = 12.0 / 13.0;
constexpr double captionScale = 10.0 / 13.0;
// An absolute size, unlike the scales above: the edge length of the send icon, in
// device-independent pixels.
constexpr int title2Size = 22;

// A QLabel draws its text in the WindowText colour, so replacing that one entry with the
// placeholder colour greys the label and leaves the rest of its palette as it was.
void useSecondaryColour(QWidget* widget) {
  auto palette = widget->palette();
  palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
  widget->setPalette(palette);
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  // A plain frame line is drawn in the widget's foreground colour; the Mid role makes it fainter
  // than text.
  line->setForegroundRole(QPalette::Mid);
  return line;
}

// A rounded rectangle (radius 10) filled with one colour behind its children.
class BubbleFrame final : public QWidget {
 public:
  BubbleFrame(QColor fill, QWidget* parent) : QWidget(parent), fill_(fill) {}

 protected:
  // A parent is painted before its children, so the fill ends up behind the text and the
  // citations.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(path, fill_);
  }

 private:
  QColor fill_;
};

// A message's text: as wide as its longest line wants, wrapping only where the
// row has no more room (a plain word-wrapping label would wrap at a guess).
class BubbleText final : public QLabel {
 public:
  BubbleText(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
  }
  // Measured in a huge rectangle without the word-wrap flag, so lines break only at the text's own
  // newlines and the widest of them sets the width, plus one pixel of slack. The height is then
  // the one that fits this width. A layout with less room may still make the label narrower, and
  // then it wraps.
  QSize sizeHint() const override {
    const int width = fontMetrics().boundingRect(QRect(0, 0, 100000, 100000), Qt::TextExpandTabs, text()).width() + 1;
    return {width, heightForWidth(width)};
  }
};

// The send symbol: an arrow pointing up in a filled circle of the accent colour.
QIcon sendIcon(const QPalette& palette) {
  // Twice the size with a device pixel ratio of 2, so the icon is sharp on dense screens while the
  // drawing below counts in 22 units: the middle is 11, the shaft runs from (11, 6) to (11, 16),
  // and the head joins (6.5, 10.5), (11, 6) and (15.5, 10.5).
  QPixmap pixmap(title2Size * 2, title2Size * 2);
  pixmap.setDevicePixelRatio(2);
  // A new pixmap's contents are undefined, so it is cleared before the circle is drawn; the
  // corners stay transparent.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(palette.color(QPalette::Highlight));
  painter.drawEllipse(QRectF(1, 1, title2Size - 2, title2Size - 2));
  QPen arrow(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(arrow);
  const double middle = title2Size / 2.0;
  painter.drawLine(QPointF(middle, 6), QPointF(middle, title2Size - 6));
  painter.drawPolyline(QPolygonF({QPointF(middle - 4.5, 10.5), QPointF(middle, 6), QPointF(middle + 4.5, 10.5)}));
  return QIcon(pixmap);
}

}  // namespace

AskBubble::AskBubble(const AskMessage& message, KnowledgeModel& model, QWidget* parent)
    : QWidget(parent), message_(message) {
  const bool fromUser = message.role == AskMessage::Role::user;
  // The sender is checked before the error flag, so a message from the user has the accent colour
  // in any case.
  QColor fill = fromUser          ? palette().color(QPalette::Highlight)
                : message.isError ? QColor(255, 59, 48, 31)     // red at 12%
                                  : QColor(116, 116, 128, 20);  // the faintest system fill
  bubble_ = new BubbleFrame(fill, this);
  bubble_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  auto* content = new QVBoxLayout(bubble_);
  content->setContentsMargins(10, 10, 10, 10);
  content->setSpacing(6);

  auto* text = new BubbleText(QString::fromStdString(message.text), bubble_);
  if (fromUser) {
    auto palette = text->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    text->setPalette(palette);
  }
  content->addWidget(text);

  if (!message.citations.empty()) {
    content->addWidget(divider(bubble_));
    auto* chips = new QVBoxLayout;
    chips->setSpacing(2);
    for (std::size_t i = 0; i < message.citations.size(); ++i) {
      const auto& hit = message.citations[i];
      auto* chip = new QPushButton(
          QString::fromStdString("[" + std::to_string(i + 1) + "] " + AskEngine::citationLabel(hit)), bubble_);
      chip->setObjectName("askCitation");
      chip->setFlat(true);
      chip->setCursor(Qt::PointingHandCursor);
      chip->setStyleSheet(
          "QPushButton { border: none; padding: 0; text-align: left; color: palette(link); }"
          "QPushButton:hover { text-decoration: underline; }");
      scaleFont(chip, captionScale);
      // The hit is copied into the closure, because the message passed in belongs to the caller
      // and may be gone when the chip is clicked. The model is captured by reference.
      connect(chip, &QPushButton::clicked, this, [&model, hit] { model.select(hit); });
      chips->addWidget(chip, 0, Qt::AlignLeft);
    }
    content->addLayout(chips);
  }

  // The bubble keeps at least 48 points free on the side it does not sit on.
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // MinimumExpanding makes the spacer, not the bubble, take the spare width. In a row of 600, a
  // bubble that wants 200 leaves 400 to the spacer, while one that wants 700 is held to 552 and
  // wraps its text.
  auto* spacer = new QSpacerItem(48, 0, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
  if (fromUser) {
    row->addSpacerItem(spacer);
    row->addWidget(bubble_, 0, Qt::AlignTop);
  } else {
    row->addWidget(bubble_, 0, Qt::AlignTop);
    row->addSpacerItem(spacer);
  }
}

AskView::AskView(KnowledgeModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // The conversation.
  scroll_ = new QScrollArea(this);
  paintScrollBarInBands(*scroll_);
  // The content follows the viewport's width, so long messages wrap instead of needing the
  // horizontal bar, which is switched off below.
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(scroll_);
  conversation_ = new QVBoxLayout(content);
  conversation_->setContentsMargins(12, 12, 12, 12);
  conversation_->setSpacing(10);

  intro_ = new QWidget(content);
  auto* introLayout = new QVBoxLayout(intro_);
  introLayout->setContentsMargins(0, 8, 0, 0);
  introLayout->setSpacing(6);
  auto* headline = new QLabel("Ask your recordings", intro_);
  scaleFont(headline, 1.0, QFont::Bold);
  introText_ = new QLabel(intro_);
  introText_->setWordWrap(true);
  scaleFont(introText_, calloutScale);
  useSecondaryColour(introText_);
  introLayout->addWidget(headline);
  introLayout->addWidget(introText_);
  conversation_->addWidget(intro_);

  waiting_ = new QWidget(content);
  waiting_->setObjectName("ask-pending");
  auto* waitingLayout = new QHBoxLayout(waiting_);
  waitingLayout->setContentsMargins(0, 0, 0, 0);
  waitingLayout->setSpacing(8);
  waitingLayout->addWidget(new Spinner(waiting_));
  auto* thinking = new QLabel("Thinking…", waiting_);
  scaleFont(thinking, calloutScale);
  useSecondaryColour(thinking);
  waitingLayout->addWidget(thinking);
  waitingLayout->addStretch();
  conversation_->addWidget(waiting_);
  // The stretch stays last and takes the spare height, which keeps a short conversation at the
  // top.
  conversation_->addStretch();
  // Called once the content has its layout, as QScrollArea requires; the scroll area owns the
  // content from here on.
  scroll_->setWidget(content);
  layout->addWidget(scroll_, 1);

  layout->addWidget(divider(this));

  // The input bar.
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(10, 10, 10, 10);
  bar->setSpacing(8);
  field_ = new QLineEdit(this);
  field_->setClearButtonEnabled(false);
  send_ = new QToolButton(this);
  send_->setIcon(sendIcon(palette()));
  send_->setIconSize(QSize(title2Size, title2Size));
  send_->setAutoRaise(true);
  send_->setStyleSheet("QToolButton { border: none; }");
  send_->setAccessibleName("Send question");
  send_->setToolTip("Send question");
  bar->addWidget(field_, 1);
  bar->addWidget(send_);
  layout->addLayout(bar);

  connect(field_, &QLineEdit::returnPressed, this, &AskView::send);
  connect(send_, &QToolButton::clicked, this, &AskView::send);
  connect(field_, &QLineEdit::textChanged, this, &AskView::updateSendButton);

  // The conversation as it stands, without scrolling: the pane may be made again
  // for a conversation that already has messages.
  shownMessages_ = model_.askMessages();
  for (const auto& message : shownMessages_) {
    bubbles_.push_back(new AskBubble(message, model_, content));
    // Inserted just before the waiting row, so the order stays intro, messages, waiting row,
    // stretch. bubbles_ runs parallel to shownMessages_: the same index means the same message.
    conversation_->insertWidget(conversation_->indexOf(waiting_), bubbles_.back());
  }
  // shownMessages_ already equals the model's list, so this call leaves the bubbles and the scroll
  // position alone and sets the scope texts, the visibility of the intro and waiting rows, and the
  // send button.
  render();
}

// Brings the widgets in line with the model and can be repeated freely: scope texts and bubbles
// are touched only when they differ from what is shown.
void AskView::render() {
  const auto scope = model_.scopeDescription();
  if (scope != shownScope_) {
    shownScope_ = scope;
    introText_->setText(QString::fromStdString(
        "Questions are answered from transcript excerpts in the current scope (" + scope +
        "), with citations back to the source sessions. Uses the local model configured for cleanup."));
    field_->setPlaceholderText(QString::fromStdString("Ask about " + scope + "…"));
  }

  const auto& messages = model_.askMessages();
  if (messages != shownMessages_) {
    // Messages are only ever added: keep the bubbles of the messages still shown.
    std::size_t kept = 0;
    while (kept < shownMessages_.size() && kept < messages.size() && shownMessages_[kept] == messages[kept]) ++kept;
    // Drops the bubbles after the common beginning. With A, B shown and A, B, C in the model, two
    // are kept and one is added; with an empty list in the model, both go and the intro returns.
    // Deleting a widget also takes it out of its layout.
    while (bubbles_.size() > kept) {
      delete bubbles_.back();
      bubbles_.pop_back();
    }
    for (std::size_t i = kept; i < messages.size(); ++i) {
      bubbles_.push_back(new AskBubble(messages[i], model_, scroll_->widget()));
      conversation_->insertWidget(conversation_->indexOf(waiting_), bubbles_.back());
    }
    // Compared before shownMessages_ is overwritten, since afterwards the counts would be equal. A
    // message that changes while the count stays the same is redrawn without scrolling.
    const bool countChanged = messages.size() != shownMessages_.size();
    shownMessages_ = messages;
    if (countChanged && !messages.empty()) scrollToLastMessage();
  }
  intro_->setVisible(messages.empty());
  waiting_->setVisible(model_.askPending());
  updateSendButton();
}

void AskView::send() {
  const auto question = trimmedWhitespace(field_->text().toStdString());
  // Checked here as well as in updateSendButton(), because the Return key gets here even while the
  // button is disabled. A question refused because another is pending stays in the field.
  if (question.empty() || model_.askPending()) return;
  field_->clear();
  model_.sendQuestion(question);
}

// Uses the same two conditions as send(), and they have to stay in step, or the button would offer
// what send() refuses. It runs on each text change and at the end of each render().
void AskView::updateSendButton() {
  send_->setEnabled(!model_.askPending() && !trimmedWhitespace(field_->text().toStdString()).empty());
}

void AskView::scrollToLastMessage() {
  // Once the new bubble has its place in the layout: bring its bottom edge into view.
  QTimer::singleShot(0, this, [this] {
    // The timer fires on a later turn of the event loop, and a render() in between may have
    // removed the last bubble. With this as its context, the timer does not fire once the view is
    // destroyed.
    if (bubbles_.empty()) return;
    // Settle the layouts first: the new bubble's own, then the scroll range it gives.
    for (int round = 0; round < 3; ++round) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const auto* last = bubbles_.back();
    // The bubble's geometry is in the content's coordinates, which the scroll bar's value uses
    // too, so the two can be compared directly. The bottom margin is added so that the bubble does
    // not end flush with the edge.
    const int bottom = last->geometry().bottom() + conversation_->contentsMargins().bottom();
    auto* bar = scroll_->verticalScrollBar();
    const int visibleBottom = bar->value() + scroll_->viewport()->height();
    // Scrolls down only, and no further than needed. With a bottom of 912, a viewport 400 high and
    // a value of 300, the view ends at 700, so the value becomes 512; a bubble whose bottom is
    // already in view moves nothing.
    if (bottom > visibleBottom) bar->setValue(bottom - scroll_->viewport()->height());
  });
}

}  // namespace vesk
