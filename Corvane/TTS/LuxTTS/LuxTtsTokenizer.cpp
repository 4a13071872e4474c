/*
 * Builds a token table from a text file and turns phoneme text into ids by looking symbols up in
 * it. The constructor fills the map line by line and throws on malformed input, so a finished
 * tokenizer has its whole table and a pad id. Both `tokenIds` overloads put their symbols through
 * the same composition as the table's keys; a key stored in another form would not be found.
 */
#include "Corvane/TTS/LuxTTS/LuxTtsTokenizer.hpp"

#include <unicode/normalizer2.h>
#include <unicode/utf8.h>

#include <cstdlib>
#include <optional>
#include <set>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/IcuStrings.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsError.hpp"
#include "platform/system/RegularFile.hpp"

namespace corvane {

namespace {

const AppLogger& tokenizerLogger() {
  static const AppLogger shared("LuxTtsTokenizer");
  return shared;
}

// Canonical composed form, so that a precomposed letter and its decomposed spelling
// are one token.
std::string composed(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) std::abort();  // ICU's own data is missing
  const icu::UnicodeString result = nfc->normalize(IcuStrings::fromUtf8(text), status);
  // Text that ICU fails to normalize becomes its own key, so the lookup still runs on the raw
  // bytes.
  return U_FAILURE(status) ? std::string(text) : IcuStrings::toUtf8(result);
}

}  // namespace

LuxTtsTokenizer::LuxTtsTokenizer(const std::filesystem::path& tokensFileURL) {
  std::string text;
  try {
    text = StringUtils::readWholeFile(tokensFileURL, platform::system::ReadLimit::vocabulary);
  } catch (const std::exception& error) {
    throw LuxTtsError::tokenizerFailed("cannot read " + tokensFileURL.string() + ": " + error.what());
  }
  if (!StringUtils::isValidUtf8(text)) {
    throw LuxTtsError::tokenizerFailed("cannot read " + tokensFileURL.string() + ": the file is not UTF-8 text");
  }
  std::size_t start = 0;
  // The `<=` allows one last pass at the very end of the text: for "a<TAB>1" plus a newline (4
  // bytes) the second pass starts at 4, sees an empty line, skips it and sets `start` to 5, which
  // ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = std::string_view(text).substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    const std::size_t tab = line.find('\t');
    const std::optional<std::int64_t> id =
        tab == std::string_view::npos ? std::nullopt : StringUtils::parseDecimalInteger(line.substr(tab + 1));
    if (!id) throw LuxTtsError::tokenizerFailed("malformed tokens.txt line: " + std::string(line));
    const std::string token(line.substr(0, tab));
    // Compared after composing, so two spellings of one letter count as duplicates although their
    // bytes differ.
    if (!tokenToId_.emplace(composed(token), *id).second)
      throw LuxTtsError::tokenizerFailed("duplicate token: " + token);
  }
  const auto pad = tokenToId_.find("_");
  if (pad == tokenToId_.end()) throw LuxTtsError::tokenizerFailed("tokens.txt has no pad token '_'");
  padId_ = pad->second;
}

std::vector<std::int64_t> LuxTtsTokenizer::tokenIds(std::string_view phonemes) const {
  std::vector<std::int64_t> ids;
  // A scalar takes at least one byte, so the byte count is an upper bound for the ids.
  ids.reserve(phonemes.size());
  std::set<UChar32> unknown;  // in ascending order
  const auto* bytes = reinterpret_cast<const uint8_t*>(phonemes.data());
  const auto length = static_cast<int32_t>(phonemes.size());
  for (int32_t offset = 0; offset < length;) {
    const int32_t begin = offset;
    UChar32 scalar = 0;
    // Moves `offset` past one scalar, while `begin` keeps its start: a two-byte letter at 0 leaves
    // `offset` at 2, and both bytes form the symbol. Ill-formed bytes yield U+FFFD.
    U8_NEXT_OR_FFFD(bytes, offset, length, scalar);
    const std::string symbol(phonemes.substr(begin, offset - begin));
    if (const auto found = tokenToId_.find(composed(symbol)); found != tokenToId_.end()) {
      ids.push_back(found->second);
    } else {
      unknown.insert(scalar);
    }
  }
  if (!unknown.empty()) {
    std::string list;
    for (const UChar32 symbol : unknown)
      list += (list.empty() ? "" : " ") + IcuStrings::toUtf8(icu::UnicodeString(symbol));
    tokenizerLogger().warning("Skipped OOV phoneme tokens: " + list);
  }
  return ids;
}

std::vector<std::int64_t> LuxTtsTokenizer::tokenIds(const std::vector<std::string>& tokens) const {
  std::vector<std::int64_t> ids;
  for (const std::string& token : tokens) {
    // The string is looked up whole, so a token may span several scalars here. Skipped tokens
    // leave no gap, so positions in the result need not match those in the input.
    if (const auto found = tokenToId_.find(composed(token)); found != tokenToId_.end()) ids.push_back(found->second);
  }
  return ids;
}

}  // namespace corvane
