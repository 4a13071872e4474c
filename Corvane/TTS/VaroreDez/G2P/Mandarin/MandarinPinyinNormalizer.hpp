#pragma once
#include <optional>
#include <string>
#include <string_view>

// One written pinyin syllable as the pipeline's syllable value.
namespace corvane::MandarinPinyinNormalizer {

struct Syllable {
  std::string base;    // letters without tone marks; ü is written "v"
  int tone = 5;        // 1 to 4, 5 for the neutral tone
  bool erhua = false;  // carries the retroflex 儿 ending (set by the erhua step)

  bool operator==(const Syllable&) const = default;
};

// The tone-mark form of the dictionaries: zhōng → zhong 1, lǜ → lv 4, de → de 5. The last
// marked letter decides the tone; letters outside the 29 marked lower-case letters (ü, ń,
// ḿ, ...) pass into the base unchanged, capitals included. Never fails.
Syllable normalize(std::string_view text);

// The tone-digit form users write: zhong1, LÜ4, ma5. Nothing unless the text is one or
// more letters a-z (either case, ü read as v) followed by one digit 1 to 5.
std::optional<Syllable> parseDigitForm(std::string_view text);

}  // namespace corvane::MandarinPinyinNormalizer
