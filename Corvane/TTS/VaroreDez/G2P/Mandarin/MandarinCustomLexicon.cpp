/*
 * Builds and searches a lexicon of words with fixed readings. load checks the bytes and calls
 * parse, parse splits lines into words and token strings, and fromTokenStrings validates these and
 * hands typed entries to the constructor. Bad input throws on the way, so a lexicon made along
 * this path holds syllables that MandarinBopomofoMap can encode or symbols from its set.
 * longestMatch then finds words in text that is already split into characters.
 */
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinCustomLexicon.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <unordered_set>

#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinBopomofoMap.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezError.hpp"
#include "platform/system/RegularFile.hpp"

namespace corvane {

namespace {

VaroreDezError lexiconError(const std::string& message) {
  return VaroreDezError::inputProcessingFailed("MandarinCustomLexicon: " + message);
}

// Collects the symbols of the map's initials and finals, its punctuation and the tone digits 1 to
// 5, so text after "@" is limited to what encode can write and the marks that pass unchanged.
const std::unordered_set<std::string>& allowedBopomofoCharSet() {
  static const std::unordered_set<std::string> set = [] {
    std::unordered_set<std::string> made(MandarinBopomofoMap::allowedPunctuation());
    for (const auto* map : {&MandarinBopomofoMap::initialMap(), &MandarinBopomofoMap::finalMap()}) {
      for (const auto& entry : *map) {
        for (auto& character : StringUtils::characters(entry.second)) made.insert(std::move(character));
      }
    }
    for (const char* digit : {"1", "2", "3", "4", "5"}) made.insert(digit);
    return made;
  }();
  return set;
}

// "@ㄡ1" gives a BopomofoText without the "@", and "zi4" gives a Syllable.
MandarinCustomLexicon::Token parseToken(const std::string& token, const std::string& word) {
  if (token.empty()) throw lexiconError("'" + word + "' has an empty token");
  if (token.front() == '@') {
    const std::string rest = token.substr(1);
    if (rest.empty()) throw lexiconError("'" + word + "' has a bare '@' token");
    for (const std::string& character : StringUtils::characters(rest)) {
      if (!allowedBopomofoCharSet().contains(character)) {
        throw lexiconError("'" + word + "' bopomofo token contains char '" + character +
                           "' that is not in the v1.1-zh vocab");
      }
    }
    return MandarinCustomLexicon::BopomofoText{rest};
  }
  const auto syllable = MandarinPinyinNormalizer::parseDigitForm(token);
  if (!syllable) {
    throw lexiconError("'" + word + "' has invalid pinyin token '" + token +
                       "' (expected base+tone-digit, e.g. 'zi4')");
  }
  // Encoded only as a test; the result is dropped. Without it a syllable with an unknown final
  // would load and later be left out of the output with just a warning.
  if (!MandarinBopomofoMap::encode(syllable->base, syllable->tone, false)) {
    throw lexiconError("'" + word + "' token '" + token + "' parsed but MandarinBopomofoMap can't encode it");
  }
  return *syllable;
}

// Pieces between runs of Unicode white space.
std::vector<std::string> whitespacePieces(std::string_view text) {
  std::vector<std::string> pieces;
  std::string current;
  for (int32_t at = 0; at < static_cast<int32_t>(text.size());) {
    const int32_t start = at;
    UChar32 c = 0;
    U8_NEXT(text.data(), at, static_cast<int32_t>(text.size()), c);
    // U8_NEXT gives a negative value for malformed bytes; they stay in the piece.
    if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
      if (!current.empty()) pieces.push_back(std::exchange(current, {}));
    } else {
      current.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

}  // namespace

// The longest key length bounds the search in longestMatch, so entries_ must not gain longer keys
// after this.
MandarinCustomLexicon::MandarinCustomLexicon(Entries entries) : entries_(std::move(entries)) {
  for (const auto& entry : entries_) {
    maxKeyCharCount_ = std::max(maxKeyCharCount_, StringUtils::characterCount(entry.first));
  }
}

const MandarinCustomLexicon& MandarinCustomLexicon::empty() {
  static const MandarinCustomLexicon lexicon;
  return lexicon;
}

MandarinCustomLexicon MandarinCustomLexicon::fromTokenStrings(
    const std::unordered_map<std::string, std::vector<std::string>>& entries) {
  Entries parsed;
  // The map has no fixed order, so with several bad entries it is open which one the error names.
  for (const auto& [word, tokens] : entries) {
    if (word.empty()) throw lexiconError("empty word");
    if (tokens.empty()) throw lexiconError("'" + word + "' has no tokens");
    std::vector<Token>& into = parsed[word];
    for (const std::string& token : tokens) into.push_back(parseToken(token, word));
  }
  return MandarinCustomLexicon(std::move(parsed));
}

MandarinCustomLexicon MandarinCustomLexicon::parse(std::string_view text) {
  std::unordered_map<std::string, std::vector<std::string>> collected;
  std::size_t lineNumber = 0, lineStart = 0;
  // With <= the loop also visits the empty rest after a final line feed, which is skipped below;
  // lineStart then becomes size + 1 and ends the loop.
  while (lineStart <= text.size()) {
    const std::size_t lineEnd = std::min(text.find('\n', lineStart), text.size());
    std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    ++lineNumber;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = StringUtils::trimmedSpacesAndTabs(line);
    if (line.empty() || line.front() == '#') continue;
    std::vector<std::string> pieces = whitespacePieces(line);
    if (pieces.size() < 2) {
      throw lexiconError("line " + std::to_string(lineNumber) + " has no tokens: '" + std::string(line) + "'");
    }
    const std::string word = pieces.front();
    // Checked here because emplace would silently keep the first of two lines; merged is the way
    // to override a word.
    if (collected.contains(word)) {
      throw lexiconError("duplicate word '" + word + "' on line " + std::to_string(lineNumber));
    }
    collected.emplace(word, std::vector<std::string>(pieces.begin() + 1, pieces.end()));
  }
  return fromTokenStrings(collected);
}

MandarinCustomLexicon MandarinCustomLexicon::load(const std::filesystem::path& path) {
  const std::string bytes = StringUtils::readWholeFile(path, platform::system::ReadLimit::lexicon);
  if (!StringUtils::isValidUtf8(bytes)) throw lexiconError("file is not valid UTF-8 at " + path.string());
  return parse(bytes);
}

// The tokens pointer in the result points into entries_, so it is valid only while this lexicon
// lives unchanged.
std::optional<MandarinCustomLexicon::Match> MandarinCustomLexicon::longestMatch(
    const std::vector<std::string>& characters, std::size_t start) const {
  if (entries_.empty() || start >= characters.size()) return std::nullopt;
  // For 行长了 and a longest key of 2, the key starts as 行长; if that is no word, 行 is tried.
  const std::size_t longest = std::min(characters.size() - start, static_cast<std::size_t>(maxKeyCharCount_));
  std::string key;
  for (std::size_t i = 0; i < longest; ++i) key += characters[start + i];
  // Shorten the key one character at a time from its end.
  for (std::size_t length = longest; length >= 1; --length) {
    if (const auto found = entries_.find(key); found != entries_.end()) return Match{length, &found->second};
    // Sizes are in bytes: cutting 长 removes its three UTF-8 bytes.
    key.resize(key.size() - characters[start + length - 1].size());
  }
  return std::nullopt;
}

MandarinCustomLexicon MandarinCustomLexicon::merged(const MandarinCustomLexicon& other) const {
  Entries combined = entries_;
  for (const auto& [word, tokens] : other.entries_) combined[word] = tokens;
  // Goes through the constructor so that the longest key length is computed anew for the combined
  // entries.
  return MandarinCustomLexicon(std::move(combined));
}

}  // namespace corvane
