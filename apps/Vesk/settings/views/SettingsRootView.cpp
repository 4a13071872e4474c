/*
 * Builds one tab per entry of settingsTabs, each a page with a notice label above its pane, and
 * keeps the tabs in step with the model. The user's choice of tab goes to the model through
 * select, and the model's onChange runs render, which sets the notices and the current tab. A
 * tab's index is also its index in settingsTabs and notices_, so the three must keep the same
 * order.
 */
#include "apps/Vesk/settings/views/SettingsRootView.hpp"

#include <QIcon>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

#include "apps/Vesk/settings/views/AIToolsView.hpp"
#include "apps/Vesk/settings/views/CleanupSettingsView.hpp"
#include "apps/Vesk/settings/views/DictationSettingsView.hpp"
#include "apps/Vesk/settings/views/DictionarySettingsView.hpp"
#include "apps/Vesk/settings/views/FormView.hpp"
#include "apps/Vesk/settings/views/GeneralSettingsView.hpp"
#include "platform/app/desktop/QtSymbols.hpp"

namespace vesk {

namespace {

// The AI tools pane leaves the switch by break and is made by the final return, so the function
// returns a pane whatever the value.
std::unique_ptr<QWidget> makePane(SettingsModel& model, SettingsPane pane) {
  switch (pane) {
    case SettingsPane::dictation:
      return std::make_unique<DictationSettingsView>(model.dictation());
    case SettingsPane::cleanup:
      return std::make_unique<CleanupSettingsView>(model.cleanup());
    case SettingsPane::dictionary:
      return std::make_unique<DictionarySettingsView>(model.dictionary());
    case SettingsPane::general:
      return std::make_unique<GeneralSettingsView>(model.general());
    case SettingsPane::aiTools:
      break;
  }
  return makeAIToolsView(model.environment());
}

}  // namespace

SettingsRootView::SettingsRootView(SettingsModel& model) : model_(model), tabs_(new QTabWidget) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  tabs_->setMinimumSize(540, 440);
  layout->addWidget(tabs_);
  for (std::size_t i = 0; i < settingsTabs.size(); ++i) {
    const auto& tab = settingsTabs[i];
    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    notices_[i] = new QLabel;
    notices_[i]->setContentsMargins(16, 10, 16, 0);
    notices_[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
    notices_[i]->hide();
    pageLayout->addWidget(notices_[i]);
    // The layout gives the pane to the page as its parent, which then deletes it; hence the
    // release.
    pageLayout->addWidget(makePane(model_, tab.pane).release(), 1);
    tabs_->addTab(page, platform::app::desktop::symbolIcon(tab.icon), tab.label);
  }
  // Connected after the tabs are added: adding the first one already emits currentChanged, which
  // would overwrite the model's chosen pane with the first.
  QObject::connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
    // Qt reports -1 when no tab is current.
    if (index >= 0 && index < static_cast<int>(settingsTabs.size())) model_.select(settingsTabs[index].pane);
  });
  model_.onChange = [this] { render(); };
  render();
}

SettingsRootView::~SettingsRootView() { model_.onChange = nullptr; }

void SettingsRootView::render() {
  for (std::size_t i = 0; i < settingsTabs.size(); ++i) {
    // A preferences file read only in part stands above every pane, over the pane's own note.
    const auto& notice = model_.notice();
    const bool paneNotice = notice && notice->pane == settingsTabs[i].pane;
    const auto& unread = model_.preferencesNote();
    std::string text = unread.value_or("");
    // With the file note "A" and the pane's notice "B" the label reads "A", a blank line, then
    // "B"; with one of them alone there is no gap.
    if (paneNotice) text += (text.empty() ? "" : "\n\n") + notice->text;
    if (!text.empty()) {
      // If `unread` is empty, a non-empty text can only have come from the notice, so reading
      // notice->problem is valid here.
      showStatus(*notices_[i], unread || notice->problem ? StatusTone::warning : StatusTone::success,
                 QString::fromStdString(text));
      notices_[i]->show();
    } else {
      notices_[i]->hide();
    }
    // Setting the tab that is already current emits nothing.
    if (settingsTabs[i].pane == model_.selectedPane()) tabs_->setCurrentIndex(static_cast<int>(i));
  }
}

}  // namespace vesk
