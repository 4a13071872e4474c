/*
 * Turns English text into a phoneme string. phonemize unifies the apostrophes, splits the text
 * into words and single marks, resolves each word and attaches permitted punctuation to the chunk
 * before it. resolveWord goes through its sources in a fixed order and calls the caller's fallback
 * only after the lexicons, letter spelling and hyphen splitting have given nothing. Hyphen
 * splitting calls resolveWord again for each piece, so pieces follow the same order. The tables
 * are shared and constant, and no call leaves state behind for the next.
 */
#include "Corvane/TTS/VaroreDez/G2P/English/VaroreDezEnglishPhonemizer.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/IcuStrings.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/G2P/LexiconAssetCache.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezError.hpp"
#include "Corvane/TextNormalization/EnglishTextNormalizer.hpp"

namespace corvane {

namespace {

const AppLogger& phonemizerLogger() {
  static const AppLogger instance("VaroreDezEnglishPhonemizer");
  return instance;
}

bool isLetter(std::string_view character) { return u_isalpha(StringUtils::characterScalar(character)); }
bool isNumber(std::string_view character) {
  // The mask takes in every Unicode number category, so "½" and "²" count as well as "7".
  return (U_GET_GC_MASK(StringUtils::characterScalar(character)) & U_GC_N_MASK) != 0;
}
bool isLetterOrNumber(std::string_view character) { return isLetter(character) || isNumber(character); }

std::string joinedWithSpaces(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : " ") + part;
  return text;
}

// "'" followed by a run of letters that, lower-cased and with the apostrophe, is one of the
// known words ("'tis", "'Twas"); a longer run does not count.
bool startsKnownLeadingApostropheWord(const std::vector<std::string>& characters, std::size_t apostrophe) {
  static const std::unordered_set<std::string> known{"'cause", "'em", "'til", "'tis", "'twas", "'twere"};
  std::string run;
  for (std::size_t i = apostrophe + 1; i < characters.size() && isLetter(characters[i]); ++i) run += characters[i];
  return !run.empty() && known.contains("'" + IcuStrings::lowercased(run));
}

const std::vector<std::string>* lookup(const VaroreDezEnglishPhonemizer::Lexicon& lexicon, const std::string& key) {
  const auto found = lexicon.find(key);
  // The pointer refers into the lexicon and stays valid only as long as that map does; null means
  // no entry, which differs from an entry that is empty.
  return found == lexicon.end() ? nullptr : &found->second;
}

}  // namespace

VaroreDezEnglishPhonemizer::VaroreDezEnglishPhonemizer(std::shared_ptr<const Lexicon> wordToPhonemes,
                                                       std::shared_ptr<const Lexicon> caseSensitiveWordToPhonemes,
                                                       std::unordered_map<std::string, std::string> customLexicon,
                                                       std::unordered_set<std::string> allowedPunctuation)
    : wordToPhonemes_(wordToPhonemes ? std::move(wordToPhonemes) : std::make_shared<const Lexicon>()),
      caseSensitiveWordToPhonemes_(caseSensitiveWordToPhonemes ? std::move(caseSensitiveWordToPhonemes)
                                                               : std::make_shared<const Lexicon>()),
      customLexicon_(std::make_shared<const std::unordered_map<std::string, std::string>>(std::move(customLexicon))),
      allowedPunctuation_(std::make_shared<const std::unordered_set<std::string>>(std::move(allowedPunctuation))) {}

std::string VaroreDezEnglishPhonemizer::normalizeApostrophes(std::string_view text) {
  static constexpr std::array<std::string_view, 3> smartApostrophes{"\u2019", "\u2018", "\u02BC"};
  // Text without any of these marks is returned as it came, with no splitting into characters.
  if (std::none_of(smartApostrophes.begin(), smartApostrophes.end(),
                   [&](std::string_view mark) { return text.find(mark) != std::string_view::npos; }))
    return std::string(text);
  std::string result;
  for (const std::string& character : StringUtils::characters(text)) {
    const bool smart = std::find(smartApostrophes.begin(), smartApostrophes.end(), character) != smartApostrophes.end();
    result += smart ? "'" : character;
  }
  return result;
}

// The buffer holds the word being built, and whitespace or a separate mark closes it. "dogs' 'tis"
// gives "dogs", "'" and "'tis": the first apostrophe has no letter after it, the second opens a
// known word.
std::vector<std::string> VaroreDezEnglishPhonemizer::splitWords(std::string_view text) {
  const std::vector<std::string> characters = StringUtils::characters(text);
  std::vector<std::string> tokens;
  std::string buffer;
  const auto flush = [&] {
    if (!buffer.empty()) tokens.push_back(std::move(buffer));
    // A moved-from string has an unspecified value, so it must be cleared before the next word is
    // collected.
    buffer.clear();
  };
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const std::string& character = characters[i];
    if (StringUtils::isWhitespaceCharacter(character)) {
      flush();
    } else if (isLetterOrNumber(character) || character == "-") {
      // The hyphen stays in the word so that resolveWord can look up the whole compound before
      // splitting it.
      buffer += character;
    } else if (character == "'") {
      const bool wordFollows = i + 1 < characters.size() && isLetterOrNumber(characters[i + 1]);
      if (!buffer.empty() && wordFollows) {
        buffer += character;
      } else if (!buffer.empty()) {
        flush();
        tokens.push_back(character);
      } else if (startsKnownLeadingApostropheWord(characters, i)) {
        // Starts a word with the apostrophe; the check has made sure that a letter follows, so the
        // buffer cannot end up holding the mark alone.
        buffer += character;
      } else {
        tokens.push_back(character);
      }
    } else {
      flush();
      tokens.push_back(character);
    }
  }
  flush();
  return tokens;
}

std::string VaroreDezEnglishPhonemizer::phonemize(std::string_view text, const Fallback& fallback) const {
  const std::string trimmedText = StringUtils::trimmedWhitespace(text);
  if (trimmedText.empty()) throw VaroreDezError::inputProcessingFailed("(empty input)");
  std::vector<std::string> chunks;
  for (const std::string& token : splitWords(normalizeApostrophes(trimmedText))) {
    if (token.empty()) continue;
    // A lone "-" is a single character that is neither letter nor number, so it is treated as
    // punctuation although splitWords collects it like a word.
    if (StringUtils::characterCount(token) == 1 && !isLetterOrNumber(token)) {
      if (!allowedPunctuation_->contains(token)) continue;
      // Punctuation joins the previous chunk without a space, so "hi, there" keeps its comma
      // against the first word. With no chunk yet it forms its own, and the next word follows
      // after a space.
      if (chunks.empty())
        chunks.push_back(token);
      else
        chunks.back() += token;
      continue;
    }
    if (auto phonemes = resolveWord(token, fallback)) chunks.push_back(std::move(*phonemes));
  }
  std::string result = joinedWithSpaces(chunks);
  // Reached when every word was skipped and no permitted punctuation was found, or when what was
  // found is empty.
  if (result.empty())
    throw VaroreDezError::inputProcessingFailed("produced no phonemes for input '" + trimmedText + "'");
  return result;
}

std::optional<std::string> VaroreDezEnglishPhonemizer::resolveWord(const std::string& word,
                                                                   const Fallback& fallback) const {
  const std::string key = LexiconAssetCache::normalizeKey(word);
  const std::string lower = IcuStrings::lowercased(word);
  // Custom entries win over everything else, the exact spelling before the normalized key. An
  // empty custom value is returned as it is, whereas an empty lexicon entry is passed over.
  if (const auto custom = customLexicon_->find(word); custom != customLexicon_->end()) return custom->second;
  if (const auto custom = customLexicon_->find(key); custom != customLexicon_->end()) return custom->second;

  // Checked ahead of the lexicons, so a word on this list is spelled out even if they hold a
  // pronunciation for it.
  if (EnglishInitialisms::letterNameOverrides().contains(word)) {
    if (auto spelled = spellAsLetterNames(word)) return spelled;
    phonemizerLogger().warning("Letter-name override '" + word +
                               "' unspellable (missing per-letter lexicon entries); "
                               "falling back to the bundled pronunciation");
  }

  // Exact case comes first, so that "Polish" and "polish" can sound different. Each later lookup
  // runs only when no entry was found: an entry that exists but is empty ends the search, and the
  // steps below take over.
  const std::vector<std::string>* entry = lookup(*caseSensitiveWordToPhonemes_, word);
  if (!entry) entry = lookup(*caseSensitiveWordToPhonemes_, key);
  if (!entry) entry = lookup(*wordToPhonemes_, lower);
  if (!entry) entry = lookup(*wordToPhonemes_, key);
  if (entry && !entry->empty()) return StringUtils::concatenated(*entry);

  const std::vector<std::string> characters = StringUtils::characters(word);
  // Comes after the lexicons, so a listed acronym keeps its own pronunciation. An unlisted "FBI"
  // is spelled, while "A" and "ABCDEF" fall outside the range of 2 to 5 letters, and the one-byte
  // test excludes accented capitals.
  if (characters.size() >= 2 && characters.size() <= 5 &&
      std::all_of(characters.begin(), characters.end(),
                  [](const std::string& c) { return c.size() == 1 && c[0] >= 'A' && c[0] <= 'Z'; })) {
    if (auto spelled = spellAsLetterNames(word)) return spelled;
  }
  if (word.find('-') != std::string::npos) {
    if (auto parts = resolveHyphenatedCompound(word, fallback)) return parts;
  }
  // The fallback is given the normalized key, so a word that normalizes to nothing is skipped.
  if (key.empty()) return std::nullopt;

  std::optional<std::vector<std::string>> tokens;
  try {
    tokens = fallback(key);
  } catch (const std::exception& error) {
    phonemizerLogger().warning("G2P failed on word '" + key + "': " + error.what());
    // An exception from the fallback ends the whole phonemize call, whereas an empty answer drops
    // only this word.
    throw;
  }
  if (!tokens || tokens->empty()) {
    phonemizerLogger().warning("G2P returned nil for word '" + key + "' \u2014 skipping");
    return std::nullopt;
  }
  return StringUtils::concatenated(*tokens);
}

std::optional<std::string> VaroreDezEnglishPhonemizer::resolveHyphenatedCompound(const std::string& word,
                                                                                 const Fallback& fallback) const {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // For "well-known", the first pass takes "well" up to the hyphen at 4, the second takes "known"
  // up to the end at 10, and start becomes 11, which ends the loop. Leading, trailing and doubled
  // hyphens leave no empty pieces.
  while (start <= word.size()) {
    const std::size_t hyphen = std::min(word.find('-', start), word.size());
    if (hyphen > start) pieces.push_back(word.substr(start, hyphen - start));
    start = hyphen + 1;
  }
  // A word such as "-well" has only one piece and goes back to the caller, which tries the
  // fallback on the whole key.
  if (pieces.size() < 2) return std::nullopt;
  std::vector<std::string> resolved;
  for (const std::string& piece : pieces) {
    // The recursion goes one level deep, because a piece contains no hyphen.
    auto phonemes = resolveWord(piece, fallback);
    // One unresolved piece gives up the split, so a compound is never spoken with a part left out.
    if (!phonemes || phonemes->empty()) return std::nullopt;
    resolved.push_back(std::move(*phonemes));
  }
  return joinedWithSpaces(resolved);
}

std::optional<std::string> VaroreDezEnglishPhonemizer::spellAsLetterNames(const std::string& word) const {
  if (caseSensitiveWordToPhonemes_->empty() || word.empty()) return std::nullopt;
  std::vector<std::string> letters;
  for (const std::string& character : StringUtils::characters(word)) {
    // Letters are looked up just as written and only in the case-sensitive lexicon, so an entry
    // for "a" does not serve for "A". One letter without an entry abandons the spelling.
    const std::vector<std::string>* entry = lookup(*caseSensitiveWordToPhonemes_, character);
    if (!entry || entry->empty()) return std::nullopt;
    letters.push_back(StringUtils::concatenated(*entry));
  }
  // Each letter name stands as a word of its own, so "FBI" gives three groups separated by spaces.
  return joinedWithSpaces(letters);
}

}  // namespace corvane
