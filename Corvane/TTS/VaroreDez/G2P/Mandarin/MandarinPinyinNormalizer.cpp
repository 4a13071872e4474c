/*
 * Turns written pinyin into a base and a tone number, walking the UTF-8 text one code point at a
 * time. One path looks up each code point in a fixed table of marked letters and copies whatever
 * the table lacks. The other takes the tone from a trailing digit and rejects the whole text at
 * the first letter it cannot accept. Both write ü as v, so their results can be compared.
 */
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

#include <unicode/utf8.h>

#include <unordered_map>
#include <utility>

#include "Corvane/Shared/IcuStrings.hpp"

namespace corvane::MandarinPinyinNormalizer {

namespace {

struct MarkedLetter {
  char base;
  int tone;  // 0: the letter carries no tone (ü)
};

// The keys are precomposed code points. A plain letter followed by a combining mark is not found,
// so the mark stays in the base and sets no tone.
const std::unordered_map<UChar32, MarkedLetter>& toneMarks() {
  static const std::unordered_map<UChar32, MarkedLetter> table = {
      {0x0101, {'a', 1}}, {0x00E1, {'a', 2}}, {0x01CE, {'a', 3}}, {0x00E0, {'a', 4}}, {0x0113, {'e', 1}},
      {0x00E9, {'e', 2}}, {0x011B, {'e', 3}}, {0x00E8, {'e', 4}}, {0x012B, {'i', 1}}, {0x00ED, {'i', 2}},
      {0x01D0, {'i', 3}}, {0x00EC, {'i', 4}}, {0x014D, {'o', 1}}, {0x00F3, {'o', 2}}, {0x01D2, {'o', 3}},
      {0x00F2, {'o', 4}}, {0x016B, {'u', 1}}, {0x00FA, {'u', 2}}, {0x01D4, {'u', 3}}, {0x00F9, {'u', 4}},
      {0x01D6, {'v', 1}}, {0x01D8, {'v', 2}}, {0x01DA, {'v', 3}}, {0x01DC, {'v', 4}}, {0x00FC, {'v', 0}},
      {0x0144, {'n', 2}}, {0x0148, {'n', 3}}, {0x01F9, {'n', 4}}, {0x1E3F, {'m', 2}},
  };
  return table;
}

}  // namespace

Syllable normalize(std::string_view text) {
  Syllable syllable;
  const auto& marks = toneMarks();
  for (int32_t at = 0; at < static_cast<int32_t>(text.size());) {
    const int32_t start = at;
    UChar32 c = 0;
    U8_NEXT(text.data(), at, static_cast<int32_t>(text.size()), c);
    const auto found = marks.find(c);
    if (found == marks.end()) {
      syllable.base.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
      continue;
    }
    syllable.base += found->second.base;
    // A tone of 0 must not overwrite the field: lü gives lv and keeps the default 5.
    if (found->second.tone != 0) syllable.tone = found->second.tone;
  }
  return syllable;
}

std::optional<Syllable> parseDigitForm(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const char last = text.back();
  if (last < '1' || last > '5') return std::nullopt;
  // The last byte is an ASCII digit, so cutting one byte never splits a character. Lowercasing
  // first turns Ü into ü, which the loop below expects.
  const std::string rest = IcuStrings::lowercased(text.substr(0, text.size() - 1));
  if (rest.empty()) return std::nullopt;
  Syllable syllable;
  syllable.tone = last - '0';
  for (int32_t at = 0; at < static_cast<int32_t>(rest.size());) {
    UChar32 c = 0;
    U8_NEXT(rest.data(), at, static_cast<int32_t>(rest.size()), c);
    if (c == 0x00FC) {
      syllable.base += 'v';
    } else if (c >= 'a' && c <= 'z') {
      syllable.base += static_cast<char>(c);
    } else {
      return std::nullopt;
    }
  }
  return syllable;
}

}  // namespace corvane::MandarinPinyinNormalizer
