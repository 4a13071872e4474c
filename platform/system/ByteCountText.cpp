/*
 * Turns byte counts and rates into text by picking one decimal unit, rounding the figure to a few
 * places and printing it. Sizes and rates share one routine, which also returns the bytes its
 * rounded figure stands for; the text for a size beside its limit compares those to see whether
 * rounding hid a difference. The text for a share takes its unit from the whole, so both figures
 * can be compared directly.
 */
#include "platform/system/ByteCountText.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace platform::system {

namespace {

struct Unit {
  double bytes;
  const char* name;
};

// Must stay in ascending order: unitFor stops at the first unit that is too large, and
// byteShareText takes index 3 and up as GB or more.
constexpr Unit units[] = {{1, "bytes"}, {1e3, "kB"}, {1e6, "MB"}, {1e9, "GB"}, {1e12, "TB"}};
constexpr std::size_t unitCount = sizeof units / sizeof units[0];

// The largest unit that `bytes` fills at least once (bytes below a kB).
std::size_t unitFor(double bytes) {
  std::size_t unit = 0;
  while (unit + 1 < unitCount && bytes >= units[unit + 1].bytes) ++unit;
  return unit;
}

std::string fixed(double value, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// A figure as shown, and what it stands for in bytes.
struct Shown {
  std::string text;
  double bytes;
};

// `bytes` in the smallest unit that `bytes` fills, with `decimals(unit)` places; a
// figure that rounds up to 1000 of its unit moves to the next one.
template <class Decimals>
Shown shown(double bytes, Decimals decimals, const char* suffix = "") {
  std::size_t unit = unitFor(bytes);
  for (;;) {
    const int places = unit == 0 ? 0 : decimals(unit, bytes);
    const double value = bytes / units[unit].bytes;
    const double rounded = std::round(value * std::pow(10.0, places)) / std::pow(10.0, places);
    // 999960 bytes start as 999.96 kB, which one decimal rounds to 1000.0; the next pass picks the
    // places anew and gives "1.00 MB". The last unit has no successor, so its figure may pass
    // 1000.
    if (rounded >= 1000 && unit + 1 < unitCount) {
      ++unit;
      continue;
    }
    return {fixed(value, places) + " " + units[unit].name + suffix, rounded * units[unit].bytes};
  }
}

Shown sizeShown(std::uint64_t bytes) {
  if (bytes == 1) return {"1 byte", 1};
  return shown(static_cast<double>(bytes), [](std::size_t unit, double value) {
    if (std::fmod(value, units[unit].bytes) == 0) return 0;
    return value / units[unit].bytes < 10 ? 2 : 1;
  });
}

std::string exactBytes(std::uint64_t bytes) { return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes"); }

}  // namespace

std::string byteCountText(std::uint64_t bytes) { return sizeShown(bytes).text; }

ByteCountTexts byteCountTexts(std::uint64_t size, std::uint64_t limit) {
  Shown shownSize = sizeShown(size), shownLimit = sizeShown(limit);
  // Comparing doubles exactly is sound here: figures that round alike in one unit went through the
  // same arithmetic.
  if (size != limit && shownSize.bytes == shownLimit.bytes) return {exactBytes(size), exactBytes(limit)};
  return {std::move(shownSize.text), std::move(shownLimit.text)};
}

std::string byteShareText(std::uint64_t part, std::optional<std::uint64_t> whole, ByteDetail detail) {
  const std::size_t unit = unitFor(static_cast<double>(whole.value_or(part)));
  int places = 0;
  if (unit > 0) places = (unit >= 3 ? 2 : 0) + (detail == ByteDetail::precise ? 1 : 0);
  const auto figure = [&](std::uint64_t bytes) {
    return fixed(static_cast<double>(bytes) / units[unit].bytes, places);
  };
  const std::string name = unit == 0 && !whole && part == 1 ? "byte" : units[unit].name;
  if (!whole) return figure(part) + " " + name;
  return figure(part) + " of " + figure(*whole) + " " + name;
}

std::string byteRateText(double bytesPerSecond) {
  // A negative or NaN rate comes out of std::max as 0 and reads "0 bytes/s".
  return shown(
             std::max(0.0, bytesPerSecond), [](std::size_t, double) { return 1; }, "/s")
      .text;
}

}  // namespace platform::system
