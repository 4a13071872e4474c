/*
 * Maps phoneme text to the ids the encoder takes. A symbol's id is its position in one table,
 * built from the pad followed by the StyleTTS2 punctuation, letters and IPA letters, and the
 * lexicon filter is drawn from that same table. The tables are built once, on first use, and then
 * shared.
 */
#include "Corvane/TTS/Oskel/OskelSymbols.hpp"

#include <unicode/utf8.h>

#include <unordered_map>

#include "Corvane/ASR/PieceText.hpp"
#include "Corvane/TTS/StyleTTS2/Tokenizer/StyleTTS2TextCleaner.hpp"

namespace corvane::OskelSymbols {

namespace {

const std::unordered_map<char32_t, std::int32_t>& scalarToID() {
  static const std::unordered_map<char32_t, std::int32_t> table = [] {
    std::unordered_map<char32_t, std::int32_t> ids;
    const std::vector<char32_t>& all = symbols();
    // A scalar that occurs twice in the table keeps its last position as id, since later entries
    // overwrite earlier ones.
    for (std::size_t id = 0; id < all.size(); ++id) ids[all[id]] = static_cast<std::int32_t>(id);
    return ids;
  }();
  return table;
}

std::string utf8(char32_t scalar) {
  char bytes[U8_MAX_LENGTH];
  std::int32_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(scalar));  // every symbol is a valid scalar
  return std::string(bytes, static_cast<std::size_t>(length));
}

}  // namespace

const std::vector<char32_t>& symbols() {
  static const std::vector<char32_t> table = [] {
    std::vector<char32_t> all{pad};
    // The order of the blocks fixes the ids; reordering them or dropping a duplicate would shift
    // the ids that follow.
    for (const std::string_view block :
         {StyleTTS2TextCleaner::punctuation(), StyleTTS2TextCleaner::letters(), StyleTTS2TextCleaner::ipaLetters()})
      pieceText::forEachScalar(block, [&](UChar32 scalar, std::int32_t, std::int32_t) {
        all.push_back(static_cast<char32_t>(scalar));
        return true;
      });
    return all;
  }();
  return table;
}

std::vector<std::int32_t> sequence(std::string_view phonemes) {
  const auto& table = scalarToID();
  std::vector<std::int32_t> ids;
  ids.reserve(phonemes.size());
  pieceText::forEachScalar(phonemes, [&](UChar32 scalar, std::int32_t, std::int32_t) {
    // Negative scalars are dropped before the cast to an unsigned type, and scalars outside the
    // table are skipped without an error.
    if (scalar >= 0)
      if (const auto found = table.find(static_cast<char32_t>(scalar)); found != table.end())
        ids.push_back(found->second);
    return true;
  });
  return ids;
}

std::vector<std::int32_t> intersperse(std::span<const std::int32_t> ids) {
  // Id 0, the pad's place in the table, goes before, between and after the ids: {5, 9} becomes {0,
  // 5, 0, 9, 0}. So 240 symbols give 481 ids, within the encoder's 512.
  std::vector<std::int32_t> result(2 * ids.size() + 1, 0);
  for (std::size_t i = 0; i < ids.size(); ++i) result[2 * i + 1] = ids[i];
  return result;
}

const std::unordered_set<std::string>& allowedTokens() {
  static const std::unordered_set<std::string> tokens = [] {
    std::unordered_set<std::string> texts;
    for (const char32_t scalar : symbols()) texts.insert(utf8(scalar));
    return texts;
  }();
  return tokens;
}

}  // namespace corvane::OskelSymbols
