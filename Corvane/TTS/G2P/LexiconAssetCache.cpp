/*
 * Reads the lexicon file once into two maps filtered to the caller's tokens, and hands out copies
 * of them. ensureLoaded builds both maps as locals and moves them into the members after they have
 * parsed and passed the usability check, so a refused lexicon leaves no half-filled state. One
 * mutex guards the maps and the flag; before a successful load lexicons() returns empty maps.
 */
#include "Corvane/TTS/G2P/LexiconAssetCache.hpp"

#include <unicode/uchar.h>

#include <nlohmann/json.hpp>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/IcuStrings.hpp"
#include "Corvane/Shared/JsonFields.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/G2P/G2PModelNames.hpp"
#include "Corvane/TTS/Shared/TTSError.hpp"
#include "platform/system/RegularFile.hpp"

namespace corvane {

namespace {

const AppLogger& lexiconLogger() {
  static const AppLogger logger("LexiconAssetCache");
  return logger;
}

// Drops unknown tokens one by one and keeps the order of the rest: with a and b allowed, [a, x, b]
// becomes [a, b]. A value that is not a list of strings makes `get` throw, which fails the whole
// load.
LexiconAssetCache::Lexicon filteredLexicon(const nlohmann::json& payload, const char* member,
                                           const std::unordered_set<std::string>& allowedTokens) {
  LexiconAssetCache::Lexicon lexicon;
  const auto entries = JsonFields::required<nlohmann::json>(payload, member);
  if (!entries.is_object()) {
    throw nlohmann::json::type_error::create(302, std::string("member '") + member + "' must be an object", &payload);
  }
  for (const auto& [word, tokens] : entries.items()) {
    std::vector<std::string> kept;
    for (const auto& token : tokens.get<std::vector<std::string>>()) {
      if (allowedTokens.contains(token)) kept.push_back(token);
    }
    lexicon.emplace(word, std::move(kept));
  }
  return lexicon;
}

}  // namespace

void LexiconAssetCache::ensureLoaded(const std::filesystem::path& kokoroDirectory,
                                     const std::unordered_set<std::string>& allowedTokens) {
  // Held through the file read, so a second caller waits and then finds the flag set instead of
  // parsing again.
  std::lock_guard guard(lock_);
  // Once loaded the cache stays loaded: the lexicon is read once per engine.
  if (isLoaded_) return;
  const std::filesystem::path file = kokoroDirectory / ModelNames::G2P::lexiconFile;
  if (!std::filesystem::exists(file)) {
    throw TTSError::processingFailed("Missing lexicon cache (expected " + ModelNames::G2P::lexiconFile + ")");
  }
  Lexicon lower, caseSensitive;
  try {
    const nlohmann::json payload =
        JsonFields::parseDocument(StringUtils::readWholeFile(file, platform::system::ReadLimit::lexicon));
    lower = filteredLexicon(payload, "lower", allowedTokens);
    caseSensitive = filteredLexicon(payload, "caseSensitive", allowedTokens);
  } catch (const std::exception& error) {
    wordToPhonemes_.clear();
    caseSensitiveWordToPhonemes_.clear();
    isLoaded_ = false;
    throw TTSError::processingFailed(std::string("Failed to load lexicon cache: ") + error.what());
  }
  // A lexicon none of whose words keeps a single token was written for another phoneme set:
  // every lookup would fall through, so it is refused rather than loaded as if usable.
  bool anyUsable = false;
  // The lower-case map alone decides: case-sensitive words with tokens do not rescue a file whose
  // lower-case lists are all empty. The throw stands outside the try, so its message gets no
  // "Failed to load" prefix.
  for (const auto& entry : lower) anyUsable = anyUsable || !entry.second.empty();
  if (!anyUsable) throw TTSError::processingFailed("us_lexicon_cache.json had no entries within the allowed token set");
  wordToPhonemes_ = std::move(lower);
  caseSensitiveWordToPhonemes_ = std::move(caseSensitive);
  isLoaded_ = true;
  lexiconLogger().info("Loaded lexicon cache: " + std::to_string(wordToPhonemes_.size()) + " entries");
}

LexiconAssetCache::Lexicons LexiconAssetCache::lexicons() const {
  std::lock_guard guard(lock_);
  return {wordToPhonemes_, caseSensitiveWordToPhonemes_};
}

bool LexiconAssetCache::isLoaded() const {
  std::lock_guard guard(lock_);
  return isLoaded_;
}

std::string LexiconAssetCache::normalizeKey(std::string_view word) {
  // The root locale keeps keys independent of the machine's language; Turkish rules, for one,
  // would turn "I" into a dotless letter and miss the table.
  const icu::UnicodeString lower = IcuStrings::fromUtf8(word).toLower(icu::Locale::getRoot());
  icu::UnicodeString kept;
  for (int32_t i = 0; i < lower.length();) {
    const UChar32 scalar = lower.char32At(i);
    const auto category = U_GET_GC_MASK(scalar);
    // Marks are kept so that an accent written as a separate combining character survives. Digits
    // must be decimal ones: "3" stays, a superscript two is dropped.
    if ((category & (U_GC_L_MASK | U_GC_M_MASK)) != 0 || u_charType(scalar) == U_DECIMAL_DIGIT_NUMBER || scalar == '\'')
      kept.append(scalar);
    // Characters beyond the basic plane take two UTF-16 units, so the index moves by 2 for them.
    i += U16_LENGTH(scalar);
  }
  return IcuStrings::toUtf8(kept);
}

}  // namespace corvane
