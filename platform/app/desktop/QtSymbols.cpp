/*
 * Turns a shipped SVG into a QIcon that is rendered anew whenever Qt asks for a pixmap, so no
 * fixed-size bitmap is stored. symbolIcon() checks that the resource exists and gives the QIcon a
 * SymbolEngine, which the icon then owns. paint() goes through pixmap(), which takes its fill from
 * colour().
 */
#include "platform/app/desktop/QtSymbols.hpp"

#include <QApplication>
#include <QFile>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSvgRenderer>

namespace platform::app::desktop {
namespace {

QString resourcePath(const std::string& name) { return ":/symbols/" + QString::fromStdString(name) + ".svg"; }

// Draws the symbol's drawing at the size asked and paints its shape in one colour.
class SymbolEngine final : public QIconEngine {
 public:
  SymbolEngine(QString path, std::optional<QColor> tint) : path_(std::move(path)), tint_(std::move(tint)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    // Renders in device pixels: a 24 by 24 rect at ratio 2 gets a 48 by 48 pixmap, drawn back into
    // the same rect.
    const qreal scale = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
    painter->drawPixmap(rect, pixmap(rect.size() * scale, mode, state));
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const int side = std::min(size.width(), size.height());
    // Keeps the drawing square and centred: in 48 by 32 the side is 32 and the offset is (8, 0).
    QSvgRenderer(path_).render(&painter, QRectF((size.width() - side) / 2.0, (size.height() - side) / 2.0, side, side));
    // SourceIn keeps the alpha already drawn and replaces the colour, so the SVG's own colours do
    // not show.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), colour(mode));
    painter.end();
    return QPixmap::fromImage(std::move(image));
  }

  QIconEngine* clone() const override { return new SymbolEngine(path_, tint_); }
  QString key() const override { return "symbol"; }

 private:
  // Read at each rendering, so a palette change shows at the next one; a disabled icon ignores the
  // tint.
  QColor colour(QIcon::Mode mode) const {
    const auto palette = QApplication::palette();
    if (mode == QIcon::Disabled) return palette.color(QPalette::Disabled, QPalette::WindowText);
    return tint_.value_or(palette.color(QPalette::WindowText));
  }

  QString path_;
  std::optional<QColor> tint_;
};

}  // namespace

bool hasShippedSymbol(const std::string& name) { return !name.empty() && QFile::exists(resourcePath(name)); }

QIcon symbolIcon(const std::string& name, std::optional<QColor> tint) {
  if (!hasShippedSymbol(name)) return {};
  return QIcon(new SymbolEngine(resourcePath(name), std::move(tint)));
}

}  // namespace platform::app::desktop
