#pragma once
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "apps/Vesk/settings/CleanupPaneModel.hpp"
#include "apps/Vesk/settings/views/FormView.hpp"

namespace vesk {

// The "Cleanup" tab: the switch, the endpoint fields (the key masked), the
// reasoning effort, and the Test button with its result line.
class CleanupSettingsView final : public FormView {
 public:
  explicit CleanupSettingsView(CleanupPaneModel& model);
  ~CleanupSettingsView() override;

 private:
  void render();

  CleanupPaneModel& model_;
  QCheckBox* enabled_;
  QLineEdit* url_;
  QLineEdit* modelName_;
  QLineEdit* apiKey_;
  QLabel* apiKeyError_;
  QLineEdit* timeout_;
  QComboBox* reasoning_;
  QPushButton* test_;
  QProgressBar* progress_;
  QLabel* result_;
};

}  // namespace vesk
