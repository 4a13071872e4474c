/*
 * Lays out the toolbar, the store notice and the three columns, then ties them to the model
 * through its single onChange callback. A change does not redraw at once: it queues one render(),
 * which passes the redraw on to each pane and then updates the notices and the alert. Closing the
 * alert writes back to the model by clearing the error.
 */
#include "apps/Vesk/library/views/LibraryView.hpp"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>

#include "apps/Vesk/library/views/SessionListPane.hpp"
#include "apps/Vesk/library/views/SidebarView.hpp"
#include "apps/Vesk/library/views/TranscriptPane.hpp"
#include "apps/Vesk/library/views/WindowAlert.hpp"
#include "platform/app/desktop/QtSymbols.hpp"

namespace vesk {

LibraryView::LibraryView(KnowledgeModel& model, platform::app::Pasteboard& pasteboard, QWidget* parent)
    : QWidget(parent), model_(model) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* toolbar = new QToolBar(this);
  toolbar->setMovable(false);
  // The bird in the accent colour, where the window's navigation sits; it does nothing.
  auto* mark = new QLabel(toolbar);
  mark->setObjectName("bird");
  mark->setAccessibleName("Vesk");
  mark->setPixmap(platform::app::desktop::symbolIcon("bird", palette().color(QPalette::Highlight)).pixmap(22, 22));
  mark->setContentsMargins(10, 2, 10, 2);
  toolbar->addWidget(mark);
  // An empty widget that takes all spare width, pushing the edit notice to the toolbar's far end.
  auto* gap = new QWidget(toolbar);
  gap->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  toolbar->addWidget(gap);
  editNotice_ = new QLabel(toolbar);
  editNotice_->setObjectName("editNotice");
  editNotice_->setContentsMargins(10, 2, 12, 2);
  editNoticeAction_ = toolbar->addWidget(editNotice_);
  editNoticeAction_->setVisible(false);
  layout->addWidget(toolbar);

  // Pale orange under the toolbar, a warning sign and the text, which can be
  // selected: it names the folders and files the user is asked to look at.
  storeNotice_ = new QWidget(this);
  storeNotice_->setObjectName("storeNotice");
  // A plain QWidget ignores a style sheet's background unless this attribute is set. The
  // "#storeNotice" selector keeps the colours off the labels inside.
  storeNotice_->setAttribute(Qt::WA_StyledBackground);
  storeNotice_->setStyleSheet(
      "#storeNotice { background: rgba(255, 149, 0, 40); border-bottom: 1px solid "
      "rgba(255, 149, 0, 120); }");
  auto* noticeRow = new QHBoxLayout(storeNotice_);
  noticeRow->setContentsMargins(12, 8, 12, 8);
  noticeRow->setSpacing(10);
  auto* sign = new QLabel(storeNotice_);
  sign->setPixmap(platform::app::desktop::symbolIcon("exclamationmark.triangle", QColor(255, 149, 0)).pixmap(20, 20));
  noticeRow->addWidget(sign, 0, Qt::AlignTop);
  storeNoticeText_ = new QLabel(storeNotice_);
  storeNoticeText_->setWordWrap(true);
  storeNoticeText_->setTextFormat(Qt::PlainText);
  storeNoticeText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  noticeRow->addWidget(storeNoticeText_, 1);
  storeNotice_->setVisible(false);
  layout->addWidget(storeNotice_);

  columns_ = new QSplitter(Qt::Horizontal, this);
  columns_->setChildrenCollapsible(false);
  // The toolbar's height is taken off so that toolbar and columns together need at least 520
  // pixels: with a toolbar of 36, the columns get 484.
  columns_->setMinimumSize(860, 520 - toolbar->sizeHint().height());
  sidebar_ = new SidebarView(model_, columns_);
  sidebar_->setMinimumWidth(180);
  sidebar_->setMaximumWidth(320);
  sessionList_ = new SessionListPane(model_, columns_);
  sessionList_->setMinimumWidth(330);
  transcript_ = new TranscriptPane(model_, pasteboard, columns_);
  columns_->addWidget(sidebar_);
  columns_->addWidget(sessionList_);
  columns_->addWidget(transcript_);
  // Only the transcript has a stretch factor, so it takes the extra width when the window grows
  // while the other two columns keep theirs.
  columns_->setStretchFactor(0, 0);
  columns_->setStretchFactor(1, 0);
  columns_->setStretchFactor(2, 1);
  columns_->setSizes({220, 400, 480});
  layout->addWidget(columns_, 1);

  // The first change sets the flag and queues a render; further changes before it runs return at
  // once, so three changes in a row cost one redraw. Queuing on this view also means that Qt drops
  // the call if the view is destroyed first.
  model_.onChange = [this] {
    if (renderPending_) return;
    renderPending_ = true;
    QMetaObject::invokeMethod(
        this, [this] { render(); }, Qt::QueuedConnection);
  };
  renderStoreNotice();
}

// The callback captures this view, and the model may live on, so it must be detached before the
// view is gone.
LibraryView::~LibraryView() { model_.onChange = nullptr; }

void LibraryView::render() {
  // Cleared before any pane redraws, so a change reported during the redraw queues another one
  // instead of being lost.
  renderPending_ = false;
  sidebar_->render();
  sessionList_->render();
  transcript_->render();
  renderStoreNotice();
  renderAlert();
  // A QToolBar shows a widget through its action.
  const auto& waiting = model_.editNotice();
  editNotice_->setText(QString::fromStdString(waiting.value_or("")));
  editNoticeAction_->setVisible(waiting.has_value());
}

void LibraryView::renderStoreNotice() {
  // What the store did about its file stands under why history is not saved.
  const auto& notice = model_.storeNotice();
  const auto& file = model_.fileNotice();
  // The blank line goes in only when both notices are present: "A" and "B" give "A", a blank line,
  // "B", while either alone stands without a gap. With neither, the text is empty and the bar
  // hides.
  const std::string text = notice.value_or("") + (notice && file ? "\n\n" : "") + file.value_or("");
  storeNotice_->setVisible(!text.empty());
  storeNoticeText_->setText(QString::fromStdString(text));
}

void LibraryView::renderAlert() {
  const auto& message = model_.actionError();
  // At most one alert is open: an error that arrives meanwhile replaces the text in the open one
  // instead of stacking a second box.
  if (message && alert_ == nullptr) {
    alert_ = makeWindowAlert(this, "Something Went Wrong", "");
    alert_->setEscapeButton(alert_->addButton("OK", QMessageBox::RejectRole));
    connect(alert_, &QMessageBox::finished, this, [this] {
      // Forgotten first, so that the next error opens a new alert instead of writing into the
      // closed one.
      alert_ = nullptr;
      model_.setActionError(std::nullopt);
    });
    // open() returns at once, unlike exec(), so the rest of the render goes on while the alert is
    // up.
    alert_->open();
  }
  if (alert_ != nullptr) alert_->setInformativeText(QString::fromStdString(message.value_or("")));
}

}  // namespace vesk
