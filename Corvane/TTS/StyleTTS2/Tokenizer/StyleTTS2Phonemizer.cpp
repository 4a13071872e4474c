/*
 * Turns English text into phonemes by trying a series of sources for each word and taking the
 * first that answers. The text is trimmed, normalized and split, then each token passes through
 * the punctuation test, the letter-name overrides, the lexicon, the spelling of short capital
 * words and finally the word model. A token that none of them can read is kept as written, and the
 * call fails only if nothing at all was resolved. The parts are joined by spaces, and encoding
 * maps that string to ids. The tables are not changed after construction.
 */
#include "Corvane/TTS/StyleTTS2/Tokenizer/StyleTTS2Phonemizer.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Corvane/TTS/StyleTTS2/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "Corvane/TextNormalization/EnglishTextNormalizer.hpp"

namespace corvane {

namespace {

// Letters, digits, apostrophes and hyphens make up a word.
bool isWordOrJoinerCharacter(std::string_view character) {
  // The number mask takes in every Unicode number category, not just the digits 0 to 9. Only the
  // straight apostrophe joins, so a curly one still present at this point splits its word in
  // three.
  const UChar32 scalar = StringUtils::characterScalar(character);
  return u_isalpha(scalar) || (U_GET_GC_MASK(scalar) & U_GC_N_MASK) != 0 || scalar == '\'' || scalar == '-';
}
bool isAsciiCapital(std::string_view character) {
  return character.size() == 1 && character[0] >= 'A' && character[0] <= 'Z';
}

// Uses the text cleaner's own marks, so a mark passed through unchanged is sure to have an id. The
// apostrophe and hyphen are not among them: either one standing alone is treated as a word.
bool isPunctuation(std::string_view character) {
  static const std::vector<std::string> marks = StringUtils::characters(StyleTTS2TextCleaner::punctuation());
  return std::find(marks.begin(), marks.end(), character) != marks.end();
}

// Counts characters, not bytes, so a multi-byte character is not cut in half. Shorter text comes
// back whole.
std::string firstCharacters(std::string_view text, std::size_t count) {
  const std::vector<std::string> characters = StringUtils::characters(text);
  std::string result;
  for (std::size_t i = 0; i < std::min(count, characters.size()); ++i) result += characters[i];
  return result;
}

// The pointer refers into the table, so it is good only while that table lives. Null means no
// entry, which differs from an entry with an empty token list.
const std::vector<std::string>* entry(const StyleTTS2Phonemizer::Lexicon& lexicon, const std::string& key) {
  const auto found = lexicon.find(key);
  return found == lexicon.end() ? nullptr : &found->second;
}

}  // namespace

StyleTTS2Phonemizer::StyleTTS2Phonemizer(Lexicon wordToPhonemes, Lexicon caseSensitiveWordToPhonemes,
                                         G2PModel& wordModel)
    : wordToPhonemes_(std::make_shared<const Lexicon>(std::move(wordToPhonemes))),
      caseSensitiveWordToPhonemes_(std::make_shared<const Lexicon>(std::move(caseSensitiveWordToPhonemes))),
      wordModel_(&wordModel) {}

const std::unordered_map<std::string, std::string>& StyleTTS2Phonemizer::diphthongShorthand() {
  static const std::unordered_map<std::string, std::string> table{
      {"A", "e\u026A"}, {"I", "a\u026A"}, {"O", "o\u028A"}, {"W", "a\u028A"}, {"Y", "\u0254\u026A"}};
  return table;
}

// Characters outside the table pass through, so "lIt" becomes "laɪt" while plain IPA stays as it
// is. No expansion contains a shorthand capital, so a second pass changes nothing.
std::string StyleTTS2Phonemizer::expandDiphthongShorthand(std::string_view phonemes) {
  const auto& table = diphthongShorthand();
  std::string expanded;
  for (const std::string& character : StringUtils::characters(phonemes)) {
    const auto found = table.find(character);
    expanded += found == table.end() ? character : found->second;
  }
  return expanded;
}

// "Hi, it's 5!" gives "Hi", ",", "it's", "5" and "!".
std::vector<std::string> StyleTTS2Phonemizer::splitWords(std::string_view text) {
  std::vector<std::string> tokens;
  std::string word;
  const auto flush = [&] {
    if (!word.empty()) tokens.push_back(std::move(word));
    // A moved-from string has no guaranteed content, so it is cleared before the next word is
    // gathered.
    word.clear();
  };
  for (const std::string& character : StringUtils::characters(text)) {
    if (StringUtils::isWhitespaceCharacter(character)) {
      flush();
    } else if (isWordOrJoinerCharacter(character)) {
      word += character;
    } else {
      flush();
      tokens.push_back(character);
    }
  }
  // The last word has no separator after it to push it out.
  flush();
  return tokens;
}

// An empty entry found early hides a filled one in a later table. The caller treats such a result
// as a miss and goes on to the next source.
std::optional<std::vector<std::string>> StyleTTS2Phonemizer::lookupLexicon(const std::string& word) const {
  if (const auto* found = entry(*caseSensitiveWordToPhonemes_, word)) return *found;
  const std::string key = LexiconAssetCache::normalizeKey(word);
  if (key.empty()) return std::nullopt;
  if (const auto* found = entry(*caseSensitiveWordToPhonemes_, key)) return *found;
  if (const auto* found = entry(*wordToPhonemes_, key)) return *found;
  return std::nullopt;
}

// All or nothing: one letter without an entry discards the whole spelling, so a word is never half
// spelled. Letters are looked up exactly as written, without the key normalization used for words.
std::optional<std::string> StyleTTS2Phonemizer::spellAsLetterNames(const std::string& word) const {
  const std::vector<std::string> letters = StringUtils::characters(word);
  if (letters.empty()) return std::nullopt;
  std::string spelled;
  for (const std::string& letter : letters) {
    const auto* tokens = entry(*caseSensitiveWordToPhonemes_, letter);
    if (!tokens || tokens->empty()) return std::nullopt;
    spelled += (spelled.empty() ? "" : " ") + expandDiphthongShorthand(StringUtils::concatenated(*tokens));
  }
  return spelled;
}

std::string StyleTTS2Phonemizer::phonemize(std::string_view text) const {
  const std::string input = StringUtils::trimmedWhitespace(text);
  if (input.empty()) return "";
  const std::vector<std::string> tokens = splitWords(EnglishTextNormalizer::normalizeForFrontend(input));

  std::vector<std::string> output;
  int lexiconHits = 0, g2pFallbacks = 0;
  bool resolved = false;
  // Marks a word as read and counts its source. Words kept as written bypass this, so they do not
  // count as resolved.
  const auto take = [&](std::string phonemes, int& counter) {
    output.push_back(std::move(phonemes));
    ++counter;
    resolved = true;
  };
  for (const std::string& token : tokens) {
    // The test below is true for an empty list, so an empty token would otherwise pass as
    // punctuation.
    if (token.empty()) continue;
    const std::vector<std::string> characters = StringUtils::characters(token);
    if (std::all_of(characters.begin(), characters.end(), [](const std::string& c) { return isPunctuation(c); })) {
      output.push_back(token);
      resolved = true;
      continue;
    }
    // Comes before the lexicon, which could otherwise answer "US" with the entry for "us". If the
    // spelling fails, the token carries on through the later sources.
    if (EnglishInitialisms::letterNameOverrides().contains(token)) {
      if (auto spelled = spellAsLetterNames(token)) {
        take(std::move(*spelled), lexiconHits);
        continue;
      }
      logger_.notice("Letter-name override '" + token +
                     "' unspellable (missing per-letter lexicon entries); falling back to the bundled pronunciation");
    }
    if (const auto found = lookupLexicon(token); found && !found->empty()) {
      take(expandDiphthongShorthand(StringUtils::concatenated(*found)), lexiconHits);
      continue;
    }
    // Comes after the lexicon, so a capital word with its own entry keeps that reading. One
    // letter, six or more, or a word with a digit or hyphen goes to the word model instead.
    if (characters.size() >= 2 && characters.size() <= 5 &&
        std::all_of(characters.begin(), characters.end(), [](const std::string& c) { return isAsciiCapital(c); })) {
      if (auto spelled = spellAsLetterNames(token)) {
        take(std::move(*spelled), lexiconHits);
        continue;
      }
    }
    // Caught for each word, so one failure costs only that word and the rest of the text is still
    // read.
    try {
      const auto phonemes = wordModel_->phonemize(token);
      if (phonemes && !phonemes->empty()) {
        take(expandDiphthongShorthand(StringUtils::concatenated(*phonemes)), g2pFallbacks);
      } else {
        logger_.notice("G2P returned nil for '" + token + "'; passing graphemes");
        output.push_back(token);
      }
    } catch (const std::exception& failure) {
      logger_.warning("G2P failed for '" + token + "': " + failure.what() + "; passing graphemes");
      output.push_back(token);
    }
  }
  if (!wordToPhonemes_->empty())
    logger_.debug("Phonemized " + std::to_string(tokens.size()) + " tokens \u2014 lexicon hits: " +
                  std::to_string(lexiconHits) + ", G2P fallback: " + std::to_string(g2pFallbacks));
  // One mark or one readable word is enough to avoid this. Text whose every word was kept as
  // written ends here, as does text that normalizes to no tokens.
  if (!resolved)
    throw StyleTTS2Error::phonemizationFailed("no words resolved by lexicon or G2P (input='" +
                                              firstCharacters(text, 40) + "')");
  std::string joined;
  // Marks get spaces around them too, and the space is itself a symbol, so each gap adds an id
  // when the string is encoded.
  for (const std::string& part : output) joined += (joined.empty() ? "" : " ") + part;
  return joined;
}

// Blank text gives the single pad id, not an empty list.
std::vector<std::int32_t> StyleTTS2Phonemizer::encode(std::string_view text) const {
  return StyleTTS2TextCleaner::encode(phonemize(text), true);
}

}  // namespace corvane
