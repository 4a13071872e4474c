#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <cstdlib>

#include "platform/app/desktop/QtSymbols.hpp"
#include "tests/support/ScopedEnv.hpp"

using platform::app::desktop::hasShippedSymbol;
using platform::app::desktop::symbolIcon;

namespace {

// The share of the image's pixels that are drawn, and whether every drawn pixel has `colour`.
struct Drawing {
  double coverage = 0;
  bool oneColour = true;
};

Drawing drawing(const QImage& image, const QColor& colour) {
  Drawing result;
  int drawn = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (pixel.alpha() < 128) continue;
      ++drawn;
      // Edge pixels lose a little to premultiplied alpha.
      const auto near = [](int a, int b) { return std::abs(a - b) <= 4; };
      if (!near(pixel.red(), colour.red()) || !near(pixel.green(), colour.green()) ||
          !near(pixel.blue(), colour.blue()))
        result.oneColour = false;
    }
  }
  result.coverage = static_cast<double>(drawn) / (image.width() * image.height());
  return result;
}

}  // namespace

// Every symbol a view names is shipped and draws something at tray and toolbar sizes,
// in the tint asked (a template) or the palette's text colour.
TEST(QtSymbols, ShippedSymbolsDrawInOneColourAtAnySize) {
  vesk::testing::ScopedEnv offscreen("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "platform_app_tests";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  const QColor accent(10, 132, 255);
  for (const char* symbol : {"bird", "waveform", "mic", "wand.and.stars", "character.book.closed", "gearshape",
                             "terminal", "tray", "tray.full", "person.2.wave.2", "folder", "plus.circle",
                             "exclamationmark.triangle", "doc.on.doc", "pencil", "trash", "checkmark"}) {
    SCOPED_TRACE(symbol);
    ASSERT_TRUE(hasShippedSymbol(symbol));
    for (int size : {16, 48}) {
      const auto tinted = drawing(symbolIcon(symbol, accent).pixmap(size, size).toImage(), accent);
      EXPECT_GT(tinted.coverage, 0.04) << size;
      EXPECT_LT(tinted.coverage, 0.8) << size;
      EXPECT_TRUE(tinted.oneColour) << size;
    }
    const QColor text = QApplication::palette().color(QPalette::WindowText);
    EXPECT_TRUE(drawing(symbolIcon(symbol).pixmap(24, 24).toImage(), text).oneColour);
  }
  EXPECT_FALSE(hasShippedSymbol("no.such.symbol"));
  EXPECT_TRUE(symbolIcon("no.such.symbol").isNull());
  EXPECT_FALSE(hasShippedSymbol(""));
}
