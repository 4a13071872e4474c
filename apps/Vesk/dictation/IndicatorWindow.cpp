/*
 * Shows a small floating capsule whose bars follow a level while listening. show creates the panel
 * on first use, resets the bars, places it and starts a timer that feeds readings from
 * levelProvider_ into the model and tells the panel to redraw. transition changes the state in
 * place, while hide fades the panel and takes it off the desktop a little later. generation_ ties
 * that delayed removal to the hide that asked for it.
 */
#include "apps/Vesk/dictation/IndicatorWindow.hpp"

#include <algorithm>
#include <cmath>
#include <random>

#include "platform/app/WindowHost.hpp"
#include "platform/app/Workspace.hpp"
#include "platform/system/MainLoop.hpp"

namespace vesk {

double IndicatorModel::weight(std::size_t i) {
  // The centre lies between bars 6 and 7, at 6.5: bar 0 gets 1 - 0.72 = 0.28, bar 6 about 0.98.
  return 1.0 - 0.72 * std::pow(std::abs(static_cast<double>(i) - 6.5) / 6.5, 1.4);
}

IndicatorModel::Bars IndicatorModel::idleBars() {
  Bars bars{};
  for (std::size_t i = 0; i < barCount; ++i) bars[i] = weight(i) * 5 + 3;
  return bars;
}

void IndicatorModel::applyLevel(float level, const std::function<double(double floor)>& draw) {
  double floor = reduceMotion ? 0.75 : 0.35;
  // pow gives NaN for a negative base with a fractional exponent, so negative and NaN levels count
  // as silence.
  double clamped = std::isnan(level) ? 0.0 : std::max(static_cast<double>(level), 0.0);
  // 4.5 * level reaches 1 at about 0.22; from there the amplitude stays at 26 and a middle bar is
  // at most about 31.4 points high, within the panel's 48.
  double amplitude = std::min(std::pow(4.5 * clamped, 0.6), 1.0) * 26;
  Bars next{};
  for (std::size_t i = 0; i < barCount; ++i) next[i] = (amplitude * draw(floor) + 3) * weight(i) + 3;
  bars = next;
}

void IndicatorModel::applyLevel(float level) {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  applyLevel(level, [](double floor) { return std::uniform_real_distribution<double>(floor, 1.0)(generator); });
}

IndicatorController::IndicatorController(platform::system::MainLoop& loop, platform::app::Workspace& workspace,
                                         platform::app::WindowHost& windows)
    : loop_(loop), workspace_(workspace), windows_(windows) {}

IndicatorController::~IndicatorController() { stopPolling(); }

void IndicatorController::ensurePanel() {
  if (panel_) return;
  using platform::app::Window;
  panel_ = std::make_unique<Window>();
  panel_->isPanel = true;
  panel_->frame = {{0, 0}, {220, 48}};
  panel_->styleMask = Window::nonactivatingPanel;
  panel_->floatingPanel = true;
  panel_->level = 25;
  panel_->ignoresMouseEvents = true;
  panel_->opaque = false;
  panel_->hasShadow = true;
  panel_->hidesOnDeactivate = false;
  panel_->releasedWhenClosed = false;
  panel_->collectionBehavior = 257;
  panel_->animationBehavior = 4;
  panel_->contentName = "VeskIndicator";
  // The panel gets a pointer into this controller, so model_ must outlive panel_; being declared
  // before it sees to that.
  panel_->viewModel = static_cast<const IndicatorModel*>(&model_);
  windows_.attach(*panel_);
}

void IndicatorController::position() {
  auto mouse = workspace_.mouseLocation();
  std::optional<platform::app::Screen> target;
  for (const auto& screen : workspace_.screens()) {
    if (screen.frame.contains(mouse)) {
      target = screen;
      break;
    }
  }
  if (!target) target = workspace_.mainScreen();
  if (!target) return;
  panel_->setFrame({{target->frame.midX() - 110, target->frame.minY() + 120}, {220, 48}});
}

void IndicatorController::show(IndicatorState state, std::function<float()> levelProvider) {
  ++generation_;
  ensurePanel();
  model_.reduceMotion = workspace_.reduceMotion();
  model_.state = state;
  model_.bars = IndicatorModel::idleBars();
  position();
  panel_->setAlpha(1.0);
  panel_->orderFront();
  levelProvider_ = std::move(levelProvider);
  if (state == IndicatorState::listening && levelProvider_) {
    startPolling();
  } else {
    stopPolling();
  }
}

// Leaves generation_ alone, so a pending hide still takes effect, and going back to listening
// starts no polling; both need show.
void IndicatorController::transition(IndicatorState state) {
  model_.state = state;
  if (panel_) panel_->changed();
  if (state != IndicatorState::listening) {
    stopPolling();
    levelProvider_ = nullptr;
  }
}

void IndicatorController::hide() {
  stopPolling();
  levelProvider_ = nullptr;
  auto generation = ++generation_;
  if (!panel_ || !panel_->visible) return;
  panel_->setAlpha(0.0, 0.2);
  // The removal comes 50 ms after the 200 ms fade. A show or another hide in between raises
  // generation_, and this callback then leaves the panel alone.
  loop_.after(std::chrono::milliseconds(250), guard_.guard([this, generation] {
    if (generation_ != generation) return;
    panel_->orderOut();
    panel_->setAlpha(1.0);
  }));
}

bool IndicatorController::isPolling() const { return pollTimer_ && pollTimer_->isValid(); }

void IndicatorController::startPolling() {
  stopPolling();
  // The callback holds a bare this, so the destructor has to invalidate the timer.
  pollTimer_ = loop_.every(
      std::chrono::duration_cast<platform::system::Duration>(std::chrono::duration<double>(1.0 / 30)), [this] {
        if (!levelProvider_) return;
        model_.applyLevel(levelProvider_());
        panel_->changed();
      });
}

void IndicatorController::stopPolling() {
  if (pollTimer_) pollTimer_->invalidate();
  pollTimer_.reset();
}

}  // namespace vesk
