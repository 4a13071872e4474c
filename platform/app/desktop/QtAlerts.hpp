#pragma once
#include "platform/app/Alert.hpp"

namespace platform::app::desktop {

// Alerts as Qt message boxes, modal, titled with the program's name; the buttons left to
// right in the alert's order.
class QtAlerts final : public AlertPresenter {
 public:
  int runModal(const Alert& alert) override;
};

}  // namespace platform::app::desktop
