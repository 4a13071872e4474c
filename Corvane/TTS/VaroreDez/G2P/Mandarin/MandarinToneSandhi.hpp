#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

// The tone and r-colouring changes of spoken Mandarin over a list of syllables.
namespace corvane {

namespace MandarinErhua {

// Folds an "er" syllable into the syllable before it as r-colouring (hua1 er2 → hua1 with
// erhua), from the end of the list backwards; the merged syllable keeps its own tone. The
// numeral 二 (er4) and 耳/尔 (er3) are never the 儿 ending, so "er" in tone 3 or 4 stays a
// syllable: 十二 and 二零二四 keep their 二.
void merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);

// The same with the caller's word on which "er" syllables are the 儿 ending
// (`mayMerge[i]`, read only where syllable i is "er"). Returns, for every syllable left, the
// index it had before merging.
std::vector<std::size_t> merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables,
                               std::span<const bool> mayMerge);

}  // namespace MandarinErhua

namespace MandarinToneSandhi {

// 不 (bu4) before a fourth tone becomes bu2; 一 (yi1) becomes yi4 before tones 1 to 3 and
// yi2 before tone 4; in every run of two or more third tones all but the last become
// second tones (3 3 3 → 2 2 3). Works across word boundaries over the whole list.
void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);

// The same, except that a yi1 whose `keepsYiTone[i]` is set stays yi1: 一 read as a digit
// (二零一九, 三点一四) or as the ones digit of a number (十一月) keeps its first tone.
void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables, std::span<const bool> keepsYiTone);

}  // namespace MandarinToneSandhi

namespace MandarinToneSandhiPOS {

// Sandhi for callers that know words (half-open syllable index ranges) and their
// part-of-speech tags, one tag per word: A-不-A (是不是) keeps 不 in tone 4, 一 as a word of its
// own tagged "m" keeps tone 1, and third tones change inside words and at the seam of
// neighbouring words. `words` and `tags` must be of equal length.
void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables,
           const std::vector<std::pair<std::size_t, std::size_t>>& words, const std::vector<std::string>& tags);

}  // namespace MandarinToneSandhiPOS

}  // namespace corvane
