/*
 * Draws random word timelines from a shape and scores a heard sequence of ids against them.
 * speechShapedRecording first fixes the length, the seams and the silent stretches, then places
 * words from start to end around those silences, and last copies ids across them. errorsBySeam
 * aligns heard ids with the spoken words and counts the edits by seam. Randomness comes from the
 * caller's generator alone, so adding, dropping or reordering a draw changes what the same seed
 * produces.
 */
#include "Corvane/tests/support/SpeechShapedRecordings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace corvane::testing {

namespace {

struct Interval {
  int64_t start, end;
};

// Both ends are included. A `high` below `low` yields `low`, because the distribution requires an
// ordered range.
int64_t uniform(std::mt19937& random, int64_t low, int64_t high) {
  return std::uniform_int_distribution<int64_t>(low, std::max(low, high))(random);
}

bool chance(std::mt19937& random, double p) { return std::bernoulli_distribution(p)(random); }

// Rounds down to a multiple of `grid`, but to no less than one step: with a grid of 320, 1000
// becomes 960 and 100 becomes 320.
int64_t onGrid(int64_t samples, int64_t grid) { return std::max<int64_t>(grid, samples / grid * grid); }

}  // namespace

SpeechShapedRecording speechShapedRecording(const SpeechShape& shape, int windows, std::mt19937& random) {
  SpeechShapedRecording recording;
  const int64_t hop = shape.hopSamples, window = shape.windowSamples;
  // At most hop - 1 samples are cut, so the recording still runs past the end of the last window
  // but one.
  recording.totalSamples = std::max<int64_t>(1, (windows - 1) * hop + window - uniform(random, 0, hop - 1));
  const int64_t total = recording.totalSamples;
  std::vector<double> weights;
  for (int k = 1; k <= shape.vocabulary; ++k) weights.push_back(1.0 / (k + 1));
  std::discrete_distribution<int> common(weights.begin(), weights.end());

  // Some stretches two windows share are silent throughout, and a little around them.
  std::vector<Interval> silences;
  for (int k = 1; k < windows; ++k) {
    const int64_t sharedStart = k * hop, sharedEnd = std::min(total, (k - 1) * hop + window);
    recording.seams.push_back((sharedStart + sharedEnd) / 2);
    if (chance(random, shape.silentStretchChance))
      silences.push_back({sharedStart - uniform(random, 0, 4800), sharedEnd + uniform(random, 0, 4800)});
  }
  // The comparison is strict on both sides, so a word may end exactly where a silence starts.
  const auto silenceAt = [&](int64_t start, int64_t end) -> const Interval* {
    for (const Interval& silence : silences)
      if (start < silence.end && silence.start < end) return &silence;
    return nullptr;
  };

  // Words at a pace that changes from phrase to phrase.
  double pace = 1;
  std::vector<int> again;  // the rest of a phrase being said again, its next word last
  int64_t at = onGrid(uniform(random, 1600, 16000), shape.grid);
  while (true) {
    if (chance(random, 0.1)) pace = std::uniform_real_distribution<double>(0.5, 1.6)(random);
    if (chance(random, 0.05)) at += onGrid(uniform(random, 6400, 32000), shape.grid);
    const int64_t length =
        onGrid(static_cast<int64_t>(static_cast<double>(uniform(random, shape.shortestWord, shape.longestWord)) / pace),
               shape.grid);
    if (at + length + shape.grid > total) break;
    if (const Interval* silence = silenceAt(at, at + length)) {
      // Rounds up, which keeps starts on the grid and outside the silence: an end of 10000 with a
      // grid of 320 gives 10240. `again` is left as it was, so an interrupted repeat goes on after
      // the silence.
      at = (silence->end + shape.grid - 1) / shape.grid * shape.grid;
      continue;
    }
    // Now and then a phrase of one to four of the last twenty words is said again.
    const std::size_t said = recording.words.size();
    if (again.empty() && said > 0 && chance(random, 0.08)) {
      const std::size_t from = said - static_cast<std::size_t>(uniform(random, 1, std::min<int64_t>(20, said)));
      const std::size_t count = std::min<std::size_t>(said - from, static_cast<std::size_t>(uniform(random, 1, 4)));
      // Pushed last word first, so that taking from the back gives the phrase in its spoken order.
      for (std::size_t k = count; k-- > 0;) again.push_back(recording.words[from + k].id);
    }
    // The distribution counts from 0, ids from 1.
    int id = common(random) + 1;
    if (!again.empty()) {
      id = again.back();
      again.pop_back();
    }
    recording.words.push_back({id, at, at + length});
    at += length +
          onGrid(static_cast<int64_t>(static_cast<double>(uniform(random, shape.shortestGap, shape.longestGap)) / pace),
                 shape.grid);
  }

  // Often the words just before a silent stretch are said again just after it.
  for (const Interval& silence : silences) {
    if (!chance(random, shape.sameWordsAroundSilenceChance)) continue;
    // No word overlaps a silence, so those ahead of `after` end before it starts. With 10 such
    // words and a count of 2, words 10 and 11 take the ids of words 8 and 9 and keep their own
    // times. The count is 0 where either side has no words.
    const auto after = std::find_if(recording.words.begin(), recording.words.end(),
                                    [&](const SpokenWord& word) { return word.start >= silence.end; });
    const std::ptrdiff_t before = after - recording.words.begin();
    const std::ptrdiff_t count =
        std::min({uniform(random, 1, 3), before, static_cast<std::ptrdiff_t>(recording.words.end() - after)});
    for (std::ptrdiff_t k = 0; k < count; ++k) after[k].id = recording.words[before - count + k].id;
  }
  return recording;
}

std::vector<int> errorsBySeam(const std::vector<int>& heard, const std::vector<SpokenWord>& said,
                              const std::vector<int64_t>& seams) {
  const std::size_t rows = said.size(), columns = heard.size();
  // cell(i, j) is the fewest edits that turn the first i said words into the first j heard ids.
  std::vector<int> distance((rows + 1) * (columns + 1));
  const auto cell = [&](std::size_t i, std::size_t j) -> int& { return distance[i * (columns + 1) + j]; };
  for (std::size_t i = 0; i <= rows; ++i) cell(i, 0) = static_cast<int>(i);
  for (std::size_t j = 0; j <= columns; ++j) cell(0, j) = static_cast<int>(j);
  for (std::size_t i = 1; i <= rows; ++i)
    for (std::size_t j = 1; j <= columns; ++j)
      cell(i, j) = std::min(
          {cell(i - 1, j) + 1, cell(i, j - 1) + 1, cell(i - 1, j - 1) + (said[i - 1].id == heard[j - 1] ? 0 : 1)});

  std::vector<int> errors(seams.size(), 0);
  const auto charge = [&](std::size_t saidIndex) {
    if (seams.empty()) return;
    if (said.empty()) {
      ++errors.front();
      return;
    }
    const SpokenWord& word = said[std::min(saidIndex, rows - 1)];
    const int64_t middle = (word.start + word.end) / 2;
    // Of two seams equally near, the earlier one is charged.
    const auto nearest = std::min_element(seams.begin(), seams.end(), [&](int64_t a, int64_t b) {
      return std::llabs(a - middle) < std::llabs(b - middle);
    });
    ++errors[static_cast<std::size_t>(nearest - seams.begin())];
  };
  // Walks back from the full sequences, taking a step only where the costs agree, so the charges
  // add up to the edit distance if there are seams. Said 1 2 3 and heard 1 3: the 3s match, word 2
  // is charged as missed, the 1s match.
  std::size_t i = rows, j = columns;
  while (i > 0 || j > 0) {
    if (i > 0 && j > 0 && cell(i, j) == cell(i - 1, j - 1) + (said[i - 1].id == heard[j - 1] ? 0 : 1)) {
      if (said[i - 1].id != heard[j - 1]) charge(i - 1);
      --i;
      --j;
    } else if (i > 0 && cell(i, j) == cell(i - 1, j) + 1) {
      charge(--i);
    } else {
      // A word heard that was never said: charged to the said word it follows.
      charge(i == 0 ? 0 : i - 1);
      --j;
    }
  }
  return errors;
}

}  // namespace corvane::testing
