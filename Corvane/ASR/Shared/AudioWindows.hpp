#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace corvane {

// A stretch [start, end) of a recording, in samples.
struct SampleWindow {
  int64_t start = 0;
  int64_t end = 0;
  int64_t length() const { return end - start; }
  bool operator==(const SampleWindow&) const = default;
};

// How recognizers with a fixed longest input cut a recording into windows, and what
// they do with a window that holds more speech than one model pass can give back.
namespace AudioWindows {

// Window k covers [k × hop, min(total, k × hop + window)); the windows stop after the
// first one whose full length reaches the end, so a recording of at most one window is
// one window (an empty one too) and consecutive windows share window − hop samples.
// Throws std::invalid_argument unless 0 < hop ≤ window.
std::vector<SampleWindow> overlapping(int64_t totalSamples, int64_t windowSamples, int64_t hopSamples);

// The two halves of `window`, sharing min(overlap, length / 4) samples around its
// middle so that a word cut by the middle is heard whole by one of them.
std::pair<SampleWindow, SampleWindow> halves(SampleWindow window, int64_t overlapSamples);

// Decodes `window` with `decode`, which returns nothing when the window held more than
// one pass can give (its tail would be lost). Such a window is decoded again as its two
// halves, each in the same way, and the results are joined in order with `join` (given
// the earlier and the later window); a window no longer than `shortestSamples` is the
// last resort and `decode` must give its result (its second argument is then true).
template <class Piece>
Piece decodeSplittingWhenFull(SampleWindow window, int64_t overlapSamples, int64_t shortestSamples,
                              const std::function<std::optional<Piece>(SampleWindow, bool lastResort)>& decode,
                              const std::function<Piece(Piece, Piece, SampleWindow, SampleWindow)>& join) {
  const bool lastResort = window.length() <= shortestSamples;
  if (std::optional<Piece> whole = decode(window, lastResort)) return std::move(*whole);
  const auto [earlier, later] = halves(window, overlapSamples);
  Piece first = decodeSplittingWhenFull(earlier, overlapSamples, shortestSamples, decode, join);
  Piece second = decodeSplittingWhenFull(later, overlapSamples, shortestSamples, decode, join);
  return join(std::move(first), std::move(second), earlier, later);
}

}  // namespace AudioWindows

}  // namespace corvane
