/*
 * Connects the login and idle controls to the pane model in both directions. User input goes to
 * the model's setters, and the model's onChange runs render, which copies the whole state back
 * into the widgets. The constructor renders once itself so that the controls start with the
 * model's values.
 */
#include "apps/Vesk/settings/views/GeneralSettingsView.hpp"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace vesk {

GeneralSettingsView::GeneralSettingsView(GeneralPaneModel& model)
    : model_(model),
      launchAtLogin_(new QCheckBox("Launch Vesk at login")),
      loginError_(new QLabel),
      idleEnabled_(new QCheckBox("Pause microphone when idle")),
      idleRow_(new QWidget),
      idleLabel_(new QLabel),
      idleMinutes_(new QSpinBox) {
  auto* login =
      addSection({}, "Vesk lives in the system tray, so starting it at login keeps dictation one keypress away.");
  login->addWidget(launchAtLogin_);
  login->addWidget(loginError_);
  // clicked is emitted for the user's clicks but not for setChecked, so render can set the box
  // without calling the model back.
  QObject::connect(launchAtLogin_, &QCheckBox::clicked, this, [this](bool on) { model_.setLaunchAtLogin(on); });

  auto* idle = addSection({},
                          "Vesk keeps the audio engine warm for instant capture. Pausing releases the microphone (and "
                          "its indicator light) after a quiet stretch; the next press wakes it in about a quarter "
                          "second.");
  idle->addWidget(idleEnabled_);
  auto* row = new QHBoxLayout(idleRow_);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(idleLabel_, 1);
  // The range is set before the first render, because setValue clamps to the range in force.
  idleMinutes_->setRange(static_cast<int>(GeneralPaneModel::minimumIdleMinutes),
                         static_cast<int>(GeneralPaneModel::maximumIdleMinutes));
  idleMinutes_->setSingleStep(1);
  row->addWidget(idleMinutes_);
  idle->addWidget(idleRow_);
  QObject::connect(idleEnabled_, &QCheckBox::clicked, this, [this](bool on) { model_.setIdleEnabled(on); });
  QObject::connect(idleMinutes_, &QSpinBox::valueChanged, this,
                   [this](int minutes) { model_.setIdleMinutes(minutes); });
  finish();
  model_.onChange = [this] { render(); };
  render();
}

// The callback captures this view, and the model is only referenced here, so it must not keep the
// callback once the view is gone.
GeneralSettingsView::~GeneralSettingsView() { model_.onChange = nullptr; }

void GeneralSettingsView::render() {
  launchAtLogin_->setChecked(model_.launchAtLogin());
  if (model_.loginError()) showStatus(*loginError_, StatusTone::warning, QString::fromStdString(*model_.loginError()));
  loginError_->setVisible(model_.loginError().has_value());
  idleEnabled_->setChecked(model_.idleEnabled());
  idleRow_->setVisible(model_.idleEnabled());
  idleLabel_->setText(QString::fromStdString(model_.idleLabel()));
  // Unlike clicked, valueChanged also fires for setValue. Blocking it keeps render from sending
  // the model its own value.
  const QSignalBlocker quiet(idleMinutes_);
  idleMinutes_->setValue(static_cast<int>(model_.idleMinutes()));
}

}  // namespace vesk
