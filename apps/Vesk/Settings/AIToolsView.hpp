#pragma once
#include <QWidget>
#include <memory>

#include "apps/Vesk/AppEnvironment.hpp"

namespace vesk {

// The "AI Tools" tab of the settings window, made once when the window's content is
// built; the widget keeps its own model for as long as it lives (the process).
std::unique_ptr<QWidget> makeAIToolsView(const AppEnvironment& environment);

}  // namespace vesk
