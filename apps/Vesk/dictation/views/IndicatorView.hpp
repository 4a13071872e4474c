#pragma once
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include "apps/Vesk/dictation/IndicatorWindow.hpp"

namespace vesk {

// The indicator capsule drawn from its model: a dark rounded capsule with a faint
// border; while listening a red dot and the fourteen live bars, while transcribing
// or cleaning the fourteen bars pulsing in white or mint, one after the other from
// the left (steady at full opacity with reduced motion). The panel repaints it at
// each change of the model; the pulse animates itself.
class IndicatorView final : public QWidget {
 public:
  explicit IndicatorView(const IndicatorModel& model);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Opacity of pulsing bar i now: 0.45 to 1 and back over 0.55 s each way, bar i starting 0.05 * i s late.
  double pulseOpacity(std::size_t i) const;

  const IndicatorModel& model_;
  IndicatorState pulseState_ = IndicatorState::listening;
  QElapsedTimer pulseClock_;
  QTimer pulseTimer_;
};

}  // namespace vesk
