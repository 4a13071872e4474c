#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/app/Window.hpp"
#include "platform/system/LifetimeGuard.hpp"

namespace platform::app {
class WindowHost;
class Workspace;
}  // namespace platform::app
namespace platform::system {
class MainLoop;
class Timer;
}  // namespace platform::system

namespace vesk {

enum class IndicatorState { listening, transcribing, cleaning };

// What the indicator capsule shows: its look and the fourteen bar heights in points.
class IndicatorModel {
 public:
  static constexpr std::size_t barCount = 14;
  using Bars = std::array<double, barCount>;

  IndicatorState state = IndicatorState::listening;
  Bars bars = idleBars();
  bool reduceMotion = false;

  // Centre weight of bar i: heavier in the middle, 0.28 at the ends.
  static double weight(std::size_t i);
  static Bars idleBars();
  // Height of bar i while pulsing (transcribing, cleaning).
  static double pulsingHeight(std::size_t i) { return weight(i) * 12 + 5; }
  // One level reading into new bars; `draw` gives a uniform value in [floor, 1].
  void applyLevel(float level, const std::function<double(double floor)>& draw);
  void applyLevel(float level);
};

// The floating, non-activating capsule near the bottom of the screen under the
// pointer while a dictation runs. Listening polls the level 30 times a second.
// Main thread.
class IndicatorController {
 public:
  // The panel is put on the desktop through `windows`, as the content "VeskIndicator"
  // rendering the controller's model.
  IndicatorController(platform::system::MainLoop& loop, platform::app::Workspace& workspace,
                      platform::app::WindowHost& windows);
  ~IndicatorController();

  void show(IndicatorState state, std::function<float()> levelProvider = nullptr);
  void transition(IndicatorState state);
  void hide();

  const IndicatorModel& model() const { return model_; }
  // The panel, created at the first show.
  const platform::app::Window* panel() const { return panel_.get(); }
  bool isPolling() const;
  std::int64_t generation() const { return generation_; }

 private:
  void ensurePanel();
  void position();
  void startPolling();
  void stopPolling();

  platform::system::MainLoop& loop_;
  platform::app::Workspace& workspace_;
  platform::app::WindowHost& windows_;
  IndicatorModel model_;
  std::unique_ptr<platform::app::Window> panel_;
  std::function<float()> levelProvider_;
  std::shared_ptr<platform::system::Timer> pollTimer_;
  std::int64_t generation_ = 0;
  platform::system::LifetimeGuard guard_;
};

}  // namespace vesk
