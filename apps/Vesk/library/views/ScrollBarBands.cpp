#include "apps/Vesk/library/views/ScrollBarBands.hpp"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <algorithm>

namespace vesk {

namespace {

// Fewer pixel rows than the raster engine hands to its thread pool.
constexpr int kBandPixelRows = 64;

class BandedScrollBarStyle final : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget) const override {
    // The bands are images at the painter's scale (the screen's pixel ratio), so a rotated
    // or sheared painter is left to the style.
    const QTransform& toDevice = painter->deviceTransform();
    if (control != CC_ScrollBar || option->rect.isEmpty() || toDevice.type() > QTransform::TxScale ||
        toDevice.m22() <= 0) {
      QProxyStyle::drawComplexControl(control, option, painter, widget);
      return;
    }
    // Each band is painted whole into its image: a clip on the widget's painter would not
    // do, since the style sets clips of its own for some of its lines.
    const QRect area = option->rect;
    const qreal ratio = toDevice.m22();
    const int bandRows = std::max(1, static_cast<int>(kBandPixelRows / ratio));
    QImage band((QSizeF(area.width(), bandRows) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    band.setDevicePixelRatio(ratio);
    for (int top = area.top(); top <= area.bottom(); top += bandRows) {
      band.fill(Qt::transparent);
      {
        QPainter bandPainter(&band);
        bandPainter.translate(-area.left(), -top);
        QProxyStyle::drawComplexControl(control, option, &bandPainter, widget);
      }
      const int rows = std::min(bandRows, area.bottom() + 1 - top);
      painter->drawImage(QRectF(area.left(), top, area.width(), rows), band,
                         QRectF(0, 0, area.width() * ratio, rows * ratio));
    }
  }
};

// One for the program, over a style of the application's kind, deleted with the application.
QStyle* bandedScrollBarStyle() {
  static QPointer<QStyle> style;
  if (style.isNull()) {
    style = new BandedScrollBarStyle(QStyleFactory::create(QApplication::style()->name()));
    style->setParent(qApp);
  }
  return style;
}

}  // namespace

void paintScrollBarInBands(QAbstractScrollArea& area) { area.verticalScrollBar()->setStyle(bandedScrollBarStyle()); }

}  // namespace vesk
