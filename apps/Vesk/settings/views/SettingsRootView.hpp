#pragma once
#include <QWidget>
#include <array>

#include "apps/Vesk/settings/SettingsModel.hpp"

class QLabel;
class QTabWidget;

namespace vesk {

// The settings window's content: the five tabs, following the root model's chosen
// tab and telling it the user's, each tab with room above for the model's
// permission note.
class SettingsRootView final : public QWidget {
 public:
  explicit SettingsRootView(SettingsModel& model);
  ~SettingsRootView() override;

  QTabWidget& tabs() const { return *tabs_; }

 private:
  void render();

  SettingsModel& model_;
  QTabWidget* tabs_;
  std::array<QLabel*, settingsTabs.size()> notices_{};
};

}  // namespace vesk
