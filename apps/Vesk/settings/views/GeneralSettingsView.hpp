#pragma once
#include <QCheckBox>
#include <QLabel>
#include <QSpinBox>

#include "apps/Vesk/settings/GeneralPaneModel.hpp"
#include "apps/Vesk/settings/views/FormView.hpp"

namespace vesk {

// The "General" tab: launch at login with its failure line, and the idle pause of
// the microphone with its minutes.
class GeneralSettingsView final : public FormView {
 public:
  explicit GeneralSettingsView(GeneralPaneModel& model);
  ~GeneralSettingsView() override;

 private:
  void render();

  GeneralPaneModel& model_;
  QCheckBox* launchAtLogin_;
  QLabel* loginError_;
  QCheckBox* idleEnabled_;
  QWidget* idleRow_;
  QLabel* idleLabel_;
  QSpinBox* idleMinutes_;
};

}  // namespace vesk
