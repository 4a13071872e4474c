#pragma once
#include <QTimer>
#include <QWidget>

namespace vesk {

// A small indeterminate progress spinner: an arc turning while the widget is shown.
class Spinner final : public QWidget {
 public:
  explicit Spinner(QWidget* parent = nullptr, int diameter = 14);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer timer_;
  int angle_ = 0;
};

}  // namespace vesk
