/*
 * Draws a three-quarter arc that a timer turns clockwise, running only between the show and hide
 * events.
 */
#include "apps/Vesk/library/views/Spinner.hpp"

#include <QPainter>

namespace vesk {

Spinner::Spinner(QWidget* parent, int diameter) : QWidget(parent) {
  setFixedSize(diameter, diameter);
  timer_.setInterval(50);
  connect(&timer_, &QTimer::timeout, this, [this] {
    angle_ = (angle_ + 30) % 360;
    update();
  });
}

void Spinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(palette().color(QPalette::PlaceholderText), 2);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  // drawArc() counts in sixteenths of a degree, anticlockwise when positive: 270 * 16 is 4320, and
  // the minus moves the start clockwise.
  painter.drawArc(rect().adjusted(2, 2, -2, -2), -angle_ * 16, 270 * 16);
}

void Spinner::showEvent(QShowEvent*) { timer_.start(); }

void Spinner::hideEvent(QHideEvent*) { timer_.stop(); }

}  // namespace vesk
