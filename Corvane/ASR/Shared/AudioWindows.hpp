#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "Corvane/ASR/Shared/TokenStreamMerging.hpp"

namespace corvane {

class SoundActivity;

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

// How a recognizer whose entries know their sample cuts a recording: windows of
// `windowSamples` every `hopSamples`, halves sharing `splitOverlapSamples` when a window
// is too full, and no halving below `shortestSamples`.
struct WindowPlan {
  int64_t windowSamples = 0;
  int64_t hopSamples = 0;
  int64_t splitOverlapSamples = 0;
  int64_t shortestSamples = 0;
};

// The midpoint of the stretch two consecutive windows share: the later window's entries
// replace the earlier one's from there on.
inline int64_t cutBetween(SampleWindow earlier, SampleWindow later) { return (later.start + earlier.end) / 2; }

// Joins the untimed ids of consecutive windows in place
// (`TokenStreamMerging::joinOverStretch`): `joined` ends with the `firstTokens` ids of
// window `first`, `later` holds those of `second`. The sound of the recording
// (`activity`) says how many of each window's ids the stretch the two share holds (its
// ids spread evenly over its sounding samples, or over all of it where nothing in it
// stands out from the floor), whether the stretch is silent away from its edges (where
// both windows sound elsewhere), whether the measure is unsure of that silence (sound
// there barely clears a floor that wanders, or the floor wanders as music's does), and
// whether sound runs across each window's cut edge.
void mergeUntimed(std::vector<int>& joined, SampleWindow first, std::size_t firstTokens, const std::vector<int>& later,
                  SampleWindow second, const SoundActivity& activity);

// Decodes a recording of `totalSamples` window by window (`overlapping`, each window
// through `decodeSplittingWhenFull`) and keeps every entry once: the entries of
// consecutive windows, and of a window's halves, are joined at the middle of the stretch
// they share, by the sample `position(entry)` where each entry lies in the recording.
template <class Entry, class Position>
std::vector<Entry> decodeJoinedAtCuts(
    int64_t totalSamples, const WindowPlan& plan,
    const std::function<std::optional<std::vector<Entry>>(SampleWindow, bool lastResort)>& decode, Position position) {
  using Entries = std::vector<Entry>;
  const std::function<Entries(Entries, Entries, SampleWindow, SampleWindow)> join =
      [&](Entries earlier, Entries later, SampleWindow first, SampleWindow second) {
        return TokenStreamMerging::joinAtCut(std::move(earlier), later, cutBetween(first, second), position);
      };
  Entries joined;
  std::optional<SampleWindow> previous;
  for (const SampleWindow window : overlapping(totalSamples, plan.windowSamples, plan.hopSamples)) {
    Entries entries =
        decodeSplittingWhenFull<Entries>(window, plan.splitOverlapSamples, plan.shortestSamples, decode, join);
    joined = previous ? join(std::move(joined), std::move(entries), *previous, window) : std::move(entries);
    previous = window;
  }
  return joined;
}

// How the untimed ids of two windows are joined, in place: `joined`, the ids so far, ends
// with the `firstTokens` ids of window `first`; `later` holds those of `second`.
using UntimedJoin = std::function<void(std::vector<int>& joined, SampleWindow first, std::size_t firstTokens,
                                       const std::vector<int>& later, SampleWindow second)>;

// Decodes a recording of `totalSamples` as `decodeJoinedAtCuts` does, for ids without
// times: the ids of consecutive windows, and of a window's halves, are joined with `join`
// (`mergeUntimed` in the recognizers).
std::vector<int> decodeJoinedUntimed(
    int64_t totalSamples, const WindowPlan& plan,
    const std::function<std::optional<std::vector<int>>(SampleWindow, bool lastResort)>& decode,
    const UntimedJoin& join);
// The recognizers' form: joined by `mergeUntimed` with the recording's `activity`.
std::vector<int> decodeJoinedUntimed(
    int64_t totalSamples, const WindowPlan& plan,
    const std::function<std::optional<std::vector<int>>(SampleWindow, bool lastResort)>& decode,
    const SoundActivity& activity);

}  // namespace AudioWindows

}  // namespace corvane
