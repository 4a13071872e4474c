/*
 * Prepares text for the speech models: it cuts input into chunks that aim at a token budget,
 * normalizes a chunk for reading, looks up token embeddings and estimates a frame cap. Cutting
 * goes from coarse to fine, sentences first, then clauses, then words, and chunkTextWithMetadata
 * glues neighbours back together while they fit. Lengths are measured by running the tokenizer on
 * the joined text, since the token counts of parts need not add up.
 */
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsTextPreparation.hpp"

#include <unicode/regex.h>
#include <unicode/uchar.h>

#include <algorithm>

#include "Corvane/Shared/IcuStrings.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/PocketTTS/PocketTTSError.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsKVCache.hpp"

namespace corvane::PocketTtsSynthesizer {

namespace {

std::int64_t tokenCount(const std::string& text, const SentencePieceTokenizer& tokenizer) {
  return text.empty() ? 0 : static_cast<std::int64_t>(tokenizer.encode(text).size());
}

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: an empty match is found at each
// position and the loop would not end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Trimmed of white space and line breaks, curly quotes made straight; for French also
// guillemets made straight quotes and no-break spaces plain.
std::string unifiedQuotes(std::string_view text, PocketTtsLanguage language) {
  std::string result = StringUtils::trimmedWhitespace(text);
  replaceAll(result, "\u2018", "'");
  replaceAll(result, "\u2019", "'");
  replaceAll(result, "\u201C", "\"");
  replaceAll(result, "\u201D", "\"");
  if (language == PocketTtsLanguage::french24L) {
    replaceAll(result, "\u00AB", "\"");
    replaceAll(result, "\u00BB", "\"");
    replaceAll(result, "\u00A0", " ");
    replaceAll(result, "\u202F", " ");
  }
  return result;
}

std::string joined(const std::vector<std::string>& words, std::size_t begin, std::size_t end) {
  std::string text;
  for (std::size_t i = begin; i < end; ++i) text += (i > begin ? " " : "") + words[i];
  return text;
}

// Split on single spaces, empty pieces left out.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> result;
  std::string current;
  for (std::string& character : StringUtils::characters(text)) {
    if (character == " ") {
      if (!current.empty()) result.push_back(std::move(current));
      current.clear();
    } else {
      current += character;
    }
  }
  if (!current.empty()) result.push_back(std::move(current));
  return result;
}

bool isSentenceTerminator(std::string_view character) {
  return character == "." || character == "!" || character == "?";
}
bool isClauseSeparator(std::string_view character) { return character == "," || character == ";" || character == ":"; }

// A character counts as numeric, upper case or a letter by its first scalar.
bool isNumeric(std::string_view character) {
  return u_getIntPropertyValue(StringUtils::firstScalar(character), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}
bool isUppercase(const std::string& character) {
  return IcuStrings::uppercased(character) == character && IcuStrings::lowercased(character) != character;
}
bool isLetter(std::string_view character) { return u_isalpha(StringUtils::firstScalar(character)) != 0; }

void appendTrimmed(std::vector<std::string>& pieces, std::string_view text) {
  if (const std::string_view trimmed = StringUtils::trimmedSpacesAndTabs(text); !trimmed.empty()) {
    pieces.emplace_back(trimmed);
  }
}

// The "." just appended to `buffer` belongs to an abbreviation, an initial or a number.
bool continuesSentence(const std::string& buffer, const std::string* next,
                       const std::unordered_set<std::string>& knownAbbreviations) {
  // The caller has just appended the period, so the trimmed view ends with it and remove_suffix
  // cannot meet an empty view. The last word is then tested: "Dr." is found as dr, "J." is a lone
  // capital, and in "3.14" the character after the period is numeric. In "born in 1990. Then" a
  // space follows, so the sentence ends.
  std::string_view before = StringUtils::trimmedSpacesAndTabs(buffer);
  before.remove_suffix(1);
  const std::vector<std::string> pieces = words(before);
  const std::string word = pieces.empty() ? std::string(before) : pieces.back();
  if (knownAbbreviations.contains(IcuStrings::lowercased(word))) return true;
  if (StringUtils::characterCount(word) == 1 && isUppercase(word)) return true;
  return next && isNumeric(*next);
}

}  // namespace

const std::unordered_set<std::string>& abbreviations() {
  // Entries are lower case without the period, the form continuesSentence looks up; an entry
  // written as "Dr." would not match.
  static const std::unordered_set<std::string> set{
      "dr",  "mr",   "mrs",  "ms",   "prof", "sr",     "jr",   "st",  "vs",  "etc", "inc", "ltd",
      "co",  "corp", "dept", "univ", "govt", "approx", "avg",  "est", "gen", "gov", "hon", "sgt",
      "cpl", "pvt",  "capt", "lt",   "col",  "maj",    "cmdr", "adm", "rev", "sen", "rep"};
  return set;
}

const std::unordered_set<std::string>& frenchAbbreviations() {
  static const std::unordered_set<std::string> set{
      "m",   "mm",  "mme",  "mmes", "mlle", "mlles", "mtre", "mtres", "dr",  "drs", "pr",   "prs", "me",
      "mes", "st",  "ste",  "sts",  "stes", "etc",   "cf",   "ibid",  "op",  "cit", "ndlr", "nb",  "p",
      "pp",  "vol", "chap", "tome", "fig",  "av",    "bd",   "bld",   "rte", "no",  "nos"};
  return set;
}

// An empty text has 0 tokens and comes back as one empty chunk, so the result is not empty.
// isMidSentence is set on the second and later parts of an oversized sentence; normalizeText then
// leaves their start and end alone.
std::vector<TextChunk> chunkTextWithMetadata(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                             std::int64_t maxTokens, PocketTtsLanguage language) {
  const std::string whole = unifiedQuotes(text, language);
  if (tokenCount(whole, tokenizer) <= maxTokens) return {{whole, false}};

  std::vector<TextChunk> pieces;
  for (std::string& sentence : splitSentences(whole, language)) {
    if (tokenCount(sentence, tokenizer) > maxTokens) {
      const std::vector<std::string> parts = splitOversizedSentence(sentence, tokenizer, maxTokens);
      for (std::size_t i = 0; i < parts.size(); ++i) pieces.push_back({parts[i], i > 0});
    } else {
      pieces.push_back({std::move(sentence), false});
    }
  }
  if (pieces.empty()) return {{whole, false}};

  std::vector<TextChunk> chunks;
  TextChunk current = pieces.front();
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    TextChunk& next = pieces[i];
    // Chunks are filled greedily, and pieces with different flags stay apart, since one flag has
    // to hold for the whole chunk. With a budget of 50, three sentences of 20 tokens become two
    // chunks if two joined stay near 40 and all three come to about 60.
    if (next.isMidSentence == current.isMidSentence) {
      std::string merged = current.text + " " + next.text;
      if (tokenCount(merged, tokenizer) <= maxTokens) {
        current.text = std::move(merged);
        continue;
      }
    }
    chunks.push_back(std::move(current));
    current = std::move(next);
  }
  chunks.push_back(std::move(current));
  return chunks;
}

std::vector<std::string> splitSentences(std::string_view text, PocketTtsLanguage language) {
  const auto& knownAbbreviations = language == PocketTtsLanguage::french24L ? frenchAbbreviations() : abbreviations();
  const std::vector<std::string> characters = StringUtils::characters(text);
  std::vector<std::string> sentences;
  std::string buffer;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    buffer += characters[i];
    if (!isSentenceTerminator(characters[i])) continue;
    const std::string* next = i + 1 < characters.size() ? &characters[i + 1] : nullptr;
    if (characters[i] == "." && continuesSentence(buffer, next, knownAbbreviations)) continue;
    appendTrimmed(sentences, buffer);
    buffer.clear();
  }
  appendTrimmed(sentences, buffer);
  return sentences;
}

std::vector<std::string> splitAtClauseBoundaries(std::string_view text) {
  const std::vector<std::string> characters = StringUtils::characters(text);
  std::vector<std::string> pieces;
  std::string buffer;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    buffer += characters[i];
    if (!isClauseSeparator(characters[i])) continue;
    // Keeps "1,000" whole, while "1, 2" is cut because a space follows the comma. The index checks
    // cover a comma at either end of the text.
    const bool thousandsSeparator = characters[i] == "," && i > 0 && i + 1 < characters.size() &&
                                    isNumeric(characters[i - 1]) && isNumeric(characters[i + 1]);
    if (thousandsSeparator) continue;
    appendTrimmed(pieces, buffer);
    buffer.clear();
  }
  appendTrimmed(pieces, buffer);
  return pieces;
}

// Packs clauses greedily into pieces. With a budget of 50 and clauses of 30, 15 and 20 tokens, the
// first two join at about 45; the third would pass the budget, so the piece is closed and the
// third starts the next one.
std::vector<std::string> splitOversizedSentence(std::string_view sentence, const SentencePieceTokenizer& tokenizer,
                                                std::int64_t maxTokens) {
  std::vector<std::string> pieces;
  std::string current;
  for (std::string& clause : splitAtClauseBoundaries(sentence)) {
    std::string candidate = current.empty() ? clause : current + " " + clause;
    if (tokenCount(candidate, tokenizer) <= maxTokens) {
      current = std::move(candidate);
      continue;
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    current.clear();
    if (tokenCount(clause, tokenizer) > maxTokens) {
      for (std::string& part : splitAtWordBoundaries(clause, tokenizer, maxTokens)) pieces.push_back(std::move(part));
    } else {
      current = std::move(clause);
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  if (pieces.empty()) return {std::string(sentence)};
  return pieces;
}

std::vector<std::string> splitAtWordBoundaries(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                               std::int64_t maxTokens) {
  const std::vector<std::string> all = words(text);
  // Fewer than two words cannot be cut, so a single long word comes back whole even over budget;
  // callers must not rely on the limit being strict.
  if (all.size() < 2) return {std::string(text)};
  std::vector<std::vector<std::string>> pieces;
  std::vector<std::string> current;
  for (const std::string& word : all) {
    current.push_back(word);
    // The size test lets a lone word that is over budget stand as its own piece; without it,
    // popping that word would push an empty piece.
    if (current.size() > 1 && tokenCount(joined(current, 0, current.size()), tokenizer) > maxTokens) {
      current.pop_back();
      pieces.push_back(std::move(current));
      current = {word};
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  // A lone last word borrows the previous piece's last word; the budget is not rechecked.
  if (pieces.size() > 1 && pieces.back().size() == 1 && pieces[pieces.size() - 2].size() >= 2) {
    auto& previous = pieces[pieces.size() - 2];
    pieces.back().insert(pieces.back().begin(), std::move(previous.back()));
    previous.pop_back();
  }
  std::vector<std::string> result;
  for (const auto& piece : pieces) result.push_back(joined(piece, 0, piece.size()));
  return result;
}

NormalizedText normalizeText(std::string_view text, bool isMidSentence, PocketTtsLanguage language) {
  std::string result = unifiedQuotes(text, language);
  {
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to this string instead of copying it, so the string must outlive the
    // matcher. If ICU reports an error, the text goes on with its white space uncollapsed.
    const icu::UnicodeString unicode = IcuStrings::fromUtf8(result);
    static const icu::RegexPattern& spaces = IcuStrings::compiledPattern("\\s+");
    std::unique_ptr<icu::RegexMatcher> matcher(spaces.matcher(unicode, status));
    if (U_SUCCESS(status)) {
      const icu::UnicodeString collapsed = matcher->replaceAll(" ", status);
      if (U_SUCCESS(status)) result = IcuStrings::toUtf8(collapsed);
    }
  }
  // Makes the chunk read as a complete sentence: "hello world ," loses the comma and the space,
  // gains a capital and becomes "Hello world." A continuation skips all this.
  if (!isMidSentence) {
    while (!result.empty() && isClauseSeparator(std::string_view(result).substr(result.size() - 1))) result.pop_back();
    result = std::string(StringUtils::trimmedSpacesAndTabs(result));
    std::vector<std::string> characters = StringUtils::characters(result);
    if (!characters.empty() && isLetter(characters.front())) {
      // The tail is cut by the byte length of the original letter, because upper-casing can change
      // the length, as with the German sharp s turning into SS.
      result = IcuStrings::uppercased(characters.front()) + result.substr(characters.front().size());
    }
    if (!characters.empty() && !isSentenceTerminator(characters.back())) result += ".";
  }
  if (!isMidSentence && static_cast<std::int64_t>(words(result).size()) < PocketTtsConstants::shortTextWordThreshold) {
    // The padding is added after white space was collapsed, which would otherwise shrink it to one
    // space. Short continuations do not get it.
    return {std::string(8, ' ') + result, PocketTtsConstants::shortTextPadFrames};
  }
  return {result, PocketTtsConstants::longTextExtraFrames};
}

std::vector<std::vector<float>> embedTokens(std::span<const int> ids, std::span<const float> textEmbedTable) {
  if (ids.empty()) return {};
  constexpr auto width = static_cast<std::size_t>(PocketTtsConstants::embeddingDim);
  const std::size_t rows = textEmbedTable.size() / width;
  if (rows == 0) throw PocketTTSError::processingFailed("The text embedding table holds no row.");
  std::vector<std::vector<float>> embeddings;
  embeddings.reserve(ids.size());
  for (const int id : ids) {
    // Negative ids are raised to 0 before the cast, which would otherwise make them huge and clamp
    // them to the last row. With 4000 rows, id -1 reads row 0 and id 4005 reads row 3999.
    std::size_t row = static_cast<std::size_t>(std::max(id, 0));
    if (id < 0 || row >= rows) {
      logger().warning("Token ID " + std::to_string(id) + " out of range [0, " + std::to_string(rows) + "), clamping");
      row = std::min(row, rows - 1);
    }
    const auto start = textEmbedTable.begin() + static_cast<std::ptrdiff_t>(row * width);
    embeddings.emplace_back(start, start + static_cast<std::ptrdiff_t>(width));
  }
  return embeddings;
}

// Allows 12.5 frames a word, with two words added as margin; at 1920 samples a frame and 24 kHz
// that is one second per word. Five words give 7 * 12.5 = 87.5, cut to 87, and empty text still
// gets 25.
std::int64_t estimateMaxFrames(std::string_view text) {
  return static_cast<std::int64_t>(static_cast<double>(words(text).size() + 2) * 12.5);
}

}  // namespace corvane::PocketTtsSynthesizer
