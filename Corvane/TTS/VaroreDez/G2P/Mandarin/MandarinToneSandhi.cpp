/*
 * Rewrites the tones of a syllable list in place, and folds r-colouring endings into the syllable
 * before them. Both forms of plain sandhi, and the form that knows words, first settle "bu" and
 * "yi" and then hand third tones to one shared run helper. Merging shortens the list, so flags or
 * word ranges meant for a merged list must use the new indices, which the returned origins map
 * back to the old ones.
 */
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinToneSandhi.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace corvane {

using MandarinPinyinNormalizer::Syllable;

namespace {

// Looks at the tone alone; the span form of merge tests that the base is "er".
bool isRColourEnding(const Syllable& syllable) { return syllable.tone != 3 && syllable.tone != 4; }

// The loop runs one step past the last syllable so that a run reaching `end` is closed too. A run
// of one changes nothing, since `j + 1 < i` fails at once.
void thirdToneRuns(std::vector<Syllable>& syllables, std::size_t begin, std::size_t end) {
  std::size_t runStart = begin;
  for (std::size_t i = begin; i <= end; ++i) {
    if (i < end && syllables[i].tone == 3) continue;
    // [runStart, i) is a run of third tones.
    for (std::size_t j = runStart; j + 1 < i; ++j) syllables[j].tone = 2;
    runStart = i + 1;
  }
}

}  // namespace

void MandarinErhua::merge(std::vector<Syllable>& syllables) {
  // A plain bool array, because std::vector<bool> packs its bits and cannot back a span of bool.
  const auto mayMerge = std::make_unique<bool[]>(syllables.size());
  for (std::size_t i = 0; i < syllables.size(); ++i) mayMerge[i] = isRColourEnding(syllables[i]);
  merge(syllables, std::span<const bool>(mayMerge.get(), syllables.size()));
}

std::vector<std::size_t> MandarinErhua::merge(std::vector<Syllable>& syllables, std::span<const bool> mayMerge) {
  std::vector<std::size_t> origins(syllables.size());
  for (std::size_t i = 0; i < origins.size(); ++i) origins[i] = i;
  if (syllables.size() < 2) return origins;
  // Walking backwards means an erase moves only syllables already visited, so the indices still to
  // come stay right.
  for (std::size_t i = syllables.size() - 1; i >= 1;) {
    const bool ending = syllables[i].base == "er" && origins[i] < mayMerge.size() && mayMerge[origins[i]];
    if (ending && !syllables[i - 1].base.empty() && syllables[i - 1].base != "er") {
      syllables[i - 1].erhua = true;
      syllables.erase(syllables.begin() + static_cast<std::ptrdiff_t>(i));
      origins.erase(origins.begin() + static_cast<std::ptrdiff_t>(i));
      // i is unsigned: subtracting 2 from 1 would wrap. The step of 2 skips the syllable merged
      // into, just seen not to be "er".
      if (i < 2) break;
      i -= 2;
    } else {
      --i;
    }
  }
  return origins;
}

void MandarinToneSandhi::apply(std::vector<Syllable>& syllables) { apply(syllables, {}); }

void MandarinToneSandhi::apply(std::vector<Syllable>& syllables, std::span<const bool> keepsYiTone) {
  if (syllables.size() < 2) return;
  std::vector<int> before(syllables.size());
  for (std::size_t i = 0; i < syllables.size(); ++i) before[i] = syllables[i].tone;
  for (std::size_t i = 1; i < syllables.size(); ++i) {
    Syllable& previous = syllables[i - 1];
    const int next = before[i];
    if (previous.base == "bu" && before[i - 1] == 4) {
      if (next == 4) previous.tone = 2;
    } else if (previous.base == "yi" && before[i - 1] == 1) {
      // A span shorter than the list, or an empty one, leaves the remaining syllables open to
      // change.
      if (i - 1 < keepsYiTone.size() && keepsYiTone[i - 1]) continue;
      if (next >= 1 && next <= 3) previous.tone = 4;
      if (next == 4) previous.tone = 2;
    }
  }
  thirdToneRuns(syllables, 0, syllables.size());
}

void MandarinToneSandhiPOS::apply(std::vector<Syllable>& syllables,
                                  const std::vector<std::pair<std::size_t, std::size_t>>& words,
                                  const std::vector<std::string>& tags) {
  if (syllables.size() <= 1) return;
  if (words.size() != tags.size()) throw std::invalid_argument("MandarinToneSandhiPOS: one tag per word");
  // 不 and 一.
  std::vector<std::ptrdiff_t> wordOf(syllables.size(), -1);
  for (std::size_t w = 0; w < words.size(); ++w) {
    for (std::size_t i = words[w].first; i < words[w].second && i < syllables.size(); ++i) {
      wordOf[i] = static_cast<std::ptrdiff_t>(w);
    }
  }
  for (std::size_t j = 0; j + 1 < syllables.size(); ++j) {
    Syllable& p = syllables[j];
    const Syllable& n = syllables[j + 1];
    if (p.base == "bu" && p.tone == 4 && n.tone == 4) {
      // In shi4 bu4 shi4 the bases on both sides match, so bu stays in tone 4.
      if (!(j > 0 && syllables[j - 1].base == n.base)) p.tone = 2;
    } else if (p.base == "yi" && p.tone == 1) {
      const std::ptrdiff_t w = wordOf[j];
      if (w >= 0) {
        const auto& range = words[static_cast<std::size_t>(w)];
        if (range.second - range.first == 1 && tags[static_cast<std::size_t>(w)] == "m") continue;
      }
      if (n.tone >= 1 && n.tone <= 3) p.tone = 4;
      if (n.tone == 4) p.tone = 2;
    }
  }
  // Third tones inside each word, then at the seam of neighbouring words.
  for (const auto& [begin, end] : words) {
    if (begin < end) thirdToneRuns(syllables, std::min(begin, syllables.size()), std::min(end, syllables.size()));
  }
  // Runs after the inner pass and sees its results: words 3 3 | 3 become 2 3 | 3 and then 2 2 3,
  // while 3 | 3 3 becomes 3 | 2 3 and stays so.
  for (std::size_t w = 0; w + 1 < words.size(); ++w) {
    const auto& [firstBegin, firstEnd] = words[w];
    const auto& [secondBegin, secondEnd] = words[w + 1];
    // Skipping empty words also keeps `firstEnd - 1` from wrapping at zero.
    if (firstBegin >= firstEnd || secondBegin >= secondEnd) continue;
    const std::size_t last = firstEnd - 1, first = secondBegin;
    if (last >= syllables.size() || first >= syllables.size()) continue;
    if (syllables[last].tone == 3 && syllables[first].tone == 3) syllables[last].tone = 2;
  }
}

}  // namespace corvane
