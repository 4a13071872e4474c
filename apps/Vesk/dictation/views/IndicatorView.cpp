/*
 * Paints the dictation indicator from a model it only reads, and runs its own repaint timer for
 * the busy states. Each paint first brings the pulse clock and timer into line with the model's
 * state, then draws the capsule, then either the dot with live bars or the pulsing bars. The timer
 * merely requests repaints; opacity is computed from elapsed time, so late or skipped ticks do not
 * slow the pulse.
 */
#include "apps/Vesk/dictation/views/IndicatorView.hpp"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace vesk {
namespace {

constexpr double barWidth = 3.5;
constexpr double barSpacing = 4;
constexpr double dotSize = 8;
constexpr double dotSpacing = 9;

// There is one gap fewer than bars: fourteen bars take 14 * 3.5 + 13 * 4 = 101.
double barsWidth() { return IndicatorModel::barCount * barWidth + (IndicatorModel::barCount - 1) * barSpacing; }

void drawBar(QPainter& painter, double x, double centreY, double height) {
  painter.drawRoundedRect(QRectF(x, centreY - height / 2, barWidth, height), barWidth / 2, barWidth / 2);
}

}  // namespace

// The model is held by reference and must outlive the view.
IndicatorView::IndicatorView(const IndicatorModel& model) : model_(model) {
  setAttribute(Qt::WA_TranslucentBackground);
  pulseTimer_.setInterval(33);
  QObject::connect(&pulseTimer_, &QTimer::timeout, this, [this] {
    if (isVisible()) update();
  });
}

double IndicatorView::pulseOpacity(std::size_t i) const {
  if (model_.reduceMotion) return 1.0;
  // Bar 2 at 0.375 s has run for 0.275 s: phase 0.5, eased 0.5, opacity 0.725. Phases from 1 to 2
  // are mirrored, so the bar fades back without a jump.
  double elapsed = static_cast<double>(pulseClock_.elapsed()) / 1000.0 - 0.05 * static_cast<double>(i);
  if (elapsed <= 0) return 0.45;
  double phase = std::fmod(elapsed / 0.55, 2.0);
  double t = phase <= 1 ? phase : 2 - phase;
  double eased = t < 0.5 ? 2 * t * t : 1 - std::pow(-2 * t + 2, 2) / 2;
  return 0.45 + 0.55 * eased;
}

void IndicatorView::paintEvent(QPaintEvent*) {
  // A new busy look starts its pulse again.
  if (model_.state != pulseState_) {
    // pulseState_ starts as listening, so the first busy paint always starts the clock before
    // pulseOpacity reads it.
    pulseState_ = model_.state;
    pulseClock_.start();
  }
  if (model_.state == IndicatorState::listening) {
    pulseTimer_.stop();
  } else if (!pulseTimer_.isActive()) {
    pulseTimer_.start();
  }

  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  double radius = capsule.height() / 2;
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(28, 28, 30, 235));
  painter.drawRoundedRect(capsule, radius, radius);
  painter.setPen(QPen(QColor(255, 255, 255, static_cast<int>(0.14 * 255)), 1));
  painter.setBrush(Qt::NoBrush);
  // Inset by half the pen width, so the one-unit border lies wholly inside the filled capsule.
  painter.drawRoundedRect(capsule.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  painter.setPen(Qt::NoPen);

  double centreY = height() / 2.0;
  if (model_.state == IndicatorState::listening) {
    double x = (width() - (dotSize + dotSpacing + barsWidth())) / 2;
    painter.setBrush(QColor(255, 59, 48));
    painter.drawEllipse(QRectF(x, centreY - dotSize / 2, dotSize, dotSize));
    x += dotSize + dotSpacing;
    painter.setBrush(QColor(255, 255, 255, static_cast<int>(0.92 * 255)));
    for (std::size_t i = 0; i < IndicatorModel::barCount; ++i) {
      drawBar(painter, x + static_cast<double>(i) * (barWidth + barSpacing), centreY, model_.bars[i]);
    }
    return;
  }
  QColor tint = model_.state == IndicatorState::cleaning ? QColor(0, 199, 190) : QColor(255, 255, 255, 230);
  double x = (width() - barsWidth()) / 2;
  for (std::size_t i = 0; i < IndicatorModel::barCount; ++i) {
    QColor bar = tint;
    // The pulse scales the tint's own alpha, so white bars peak at 230 of 255 rather than fully
    // opaque.
    bar.setAlphaF(tint.alphaF() * static_cast<float>(pulseOpacity(i)));
    painter.setBrush(bar);
    drawBar(painter, x + static_cast<double>(i) * (barWidth + barSpacing), centreY, IndicatorModel::pulsingHeight(i));
  }
}

}  // namespace vesk
