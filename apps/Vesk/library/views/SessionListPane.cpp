/*
 * Switches one column between the browse list and the Ask pane, following the model's content tab.
 * A click on a tab only changes the model; render() then reads the tab back and sets buttons,
 * stack and panes to match. The browse list lives as long as the column, while the Ask pane exists
 * only while its tab is chosen.
 */
#include "apps/Vesk/library/views/SessionListPane.hpp"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "apps/Vesk/library/views/AskView.hpp"
#include "apps/Vesk/library/views/BrowseList.hpp"

namespace vesk {

namespace {

// The Ask tab's pane and how it follows the model.
struct AskPane {
  QWidget* widget;
  std::function<void()> render;
};

// The returned function holds a bare pointer to the view, so it must be dropped when the widget
// is.
AskPane makeAskPane(KnowledgeModel& model, QWidget* parent) {
  auto* view = new AskView(model, parent);
  return {view, [view] { view->render(); }};
}

QPushButton* segment(const QString& title, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setCheckable(true);
  button->setFocusPolicy(Qt::TabFocus);
  button->setMinimumWidth(80);
  return button;
}

}  // namespace

SessionListPane::SessionListPane(KnowledgeModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // The switch titled "View" (title hidden): one segment per tab, in order.
  auto* switchRow = new QHBoxLayout;
  switchRow->setContentsMargins(12, 10, 12, 8);
  switchRow->setSpacing(0);
  browseTab_ = segment(QString::fromStdString(contentTabTitle(ContentTab::browse)), this);
  askTab_ = segment(QString::fromStdString(contentTabTitle(ContentTab::ask)), this);
  browseTab_->setAccessibleDescription("View");
  // Two halves of one control: the chosen one filled.
  const QString segmentStyle =
      "QPushButton { border: 1px solid palette(mid); padding: 3px 14px; background: palette(button); %1 }"
      "QPushButton:checked { background: palette(highlight); color: palette(highlighted-text); }";
  browseTab_->setStyleSheet(segmentStyle.arg("border-top-left-radius: 5px; border-bottom-left-radius: 5px;"));
  askTab_->setStyleSheet(
      segmentStyle.arg("border-left: none; border-top-right-radius: 5px; border-bottom-right-radius: 5px;"));
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  group->addButton(browseTab_);
  group->addButton(askTab_);
  switchRow->addStretch();
  switchRow->addWidget(browseTab_);
  switchRow->addWidget(askTab_);
  switchRow->addStretch();
  layout->addLayout(switchRow);

  stack_ = new QStackedLayout;
  browse_ = new BrowseList(model_, this);
  stack_->addWidget(browse_);
  layout->addLayout(stack_, 1);

  connect(browseTab_, &QPushButton::clicked, this, [this] { model_.setContentTab(ContentTab::browse); });
  connect(askTab_, &QPushButton::clicked, this, [this] { model_.setContentTab(ContentTab::ask); });
  // Brings the buttons and stack in line with the model's present tab; it uses the members set
  // above, so it comes last.
  render();
}

void SessionListPane::render() {
  const bool asking = model_.contentTab() == ContentTab::ask;
  browseTab_->setChecked(!asking);
  askTab_->setChecked(asking);
  // Made only on the first render with the tab chosen; later ones keep the pane and what it holds.
  if (asking && ask_ == nullptr) {
    auto pane = makeAskPane(model_, this);
    ask_ = pane.widget;
    renderAsk_ = std::move(pane.render);
    stack_->addWidget(ask_);
  } else if (!asking && ask_ != nullptr) {
    // Taking the widget out of the stack does not delete it. deleteLater waits for the event loop,
    // so a render started from one of the pane's own handlers does not destroy it under that call.
    // The pointer and the function are cleared at once, so neither is used again.
    stack_->removeWidget(ask_);
    ask_->deleteLater();
    ask_ = nullptr;
    renderAsk_ = nullptr;
  }
  stack_->setCurrentWidget(asking ? ask_ : static_cast<QWidget*>(browse_));
  // Only the pane that shows is rendered; the browse list catches up when its tab returns.
  if (asking) {
    if (renderAsk_) renderAsk_();
  } else {
    browse_->render();
  }
}

}  // namespace vesk
