#pragma once
#include <QRadioButton>
#include <vector>

#include "apps/Vesk/settings/DictationPaneModel.hpp"
#include "apps/Vesk/settings/views/FormView.hpp"

namespace vesk {

// The "Dictation" tab: the three push-to-talk keys as radio buttons.
class DictationSettingsView final : public FormView {
 public:
  explicit DictationSettingsView(DictationPaneModel& model);
  ~DictationSettingsView() override;

 private:
  void render();

  DictationPaneModel& model_;
  std::vector<QRadioButton*> choices_;
};

}  // namespace vesk
