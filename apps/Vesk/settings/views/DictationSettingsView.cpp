/*
 * Offers one radio button for each key choice of the model: a click stores that key's code, and
 * the model's onChange hook leads to render, which checks the matching button.
 */
#include "apps/Vesk/settings/views/DictationSettingsView.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace vesk {

DictationSettingsView::DictationSettingsView(DictationPaneModel& model) : model_(model) {
  auto* rows = addSection({},
                          "Hold the key to dictate, release to transcribe and paste. Taps shorter than 0.3 seconds are "
                          "ignored, so the key still works normally in shortcuts.");
  rows->addWidget(new QLabel("Push-to-talk key"));
  for (const auto& choice : DictationPaneModel::keyChoices) {
    auto* button = new QRadioButton(QString::fromUtf8(choice.label));
    // The clicked signal does not fire for setChecked, so render cannot store a key by itself.
    QObject::connect(button, &QRadioButton::clicked, this,
                     [this, keycode = choice.keycode] { model_.setKeycode(keycode); });
    rows->addWidget(button);
    choices_.push_back(button);
  }
  finish();
  model_.onChange = [this] { render(); };
  render();
}

DictationSettingsView::~DictationSettingsView() { model_.onChange = nullptr; }

void DictationSettingsView::render() {
  for (std::size_t i = 0; i < choices_.size(); ++i) {
    // The buttons were added in the order of keyChoices, so the same index names a button and its
    // key.
    choices_[i]->setChecked(DictationPaneModel::keyChoices[i].keycode == model_.keycode());
  }
}

}  // namespace vesk
