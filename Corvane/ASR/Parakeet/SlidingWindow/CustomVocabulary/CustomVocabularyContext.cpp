/*
 * Reads custom vocabularies from JSON or from a plain line-based format and turns them into
 * cleaned terms. Both loaders pass term texts and aliases through the same sanitizer, drop terms
 * that end up empty and start from the context's default settings. The JSON loader then applies
 * the settings the document gives. A further entry point loads the CTC models as well and replaces
 * each term's CTC token ids with freshly encoded ones.
 */
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"
#include "Corvane/ASR/PieceText.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/IcuStrings.hpp"
#include "Corvane/Shared/JsonFields.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "platform/system/RegularFile.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// A function-local static is built on first use, which avoids depending on the initialization
// order of other globals.
const AppLogger& vocabularyLogger() {
  static const AppLogger instance("CustomVocabulary");
  return instance;
}

// The simple format has no place for a weight, so all its terms share this one; a JSON term
// without a weight stays without.
constexpr float simpleFormatWeight = 10.0f;

bool isLineBreak(UChar32 c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }
// Covers format characters such as the zero-width joiner as well as true controls. The tab and the
// line feed count as controls too.
bool isControl(UChar32 c) {
  const auto type = u_charType(c);
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}
// Zs and the tab: the white space of a term or an alias.
bool isTermSpace(UChar32 c) { return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR; }
bool isLetterOrMark(UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK)) != 0; }

// Cuts from the first scalar that is kept to the end of the last one, leaving dropped characters
// in between alone. For " ab " begin becomes 1 and end 3. If nothing is kept, begin stays at the
// size and end at 0, which gives an empty string.
template <typename Predicate>
std::string trimmed(std::string_view text, Predicate drop) {
  std::size_t begin = text.size(), end = 0;
  pieceText::forEachScalar(text, [&](UChar32 c, int32_t from, int32_t to) {
    if (!drop(c)) {
      if (begin == text.size()) begin = static_cast<std::size_t>(from);
      end = static_cast<std::size_t>(to);
    }
    return true;
  });
  return begin >= end ? std::string() : std::string(text.substr(begin, end - begin));
}

// The callback returns false once the test succeeds, so the walk ends at the first match. Empty
// text gives false.
template <typename Predicate>
bool anyScalar(std::string_view text, Predicate test) {
  bool found = false;
  pieceText::forEachScalar(text, [&](UChar32 c, int32_t, int32_t) {
    found = test(c);
    return !found;
  });
  return found;
}

// Decomposes the text first, so a precomposed é becomes e plus a combining accent and is found as
// a non-spacing mark. An ICU failure counts as no diacritics, which costs only a warning.
bool hasDiacritics(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return false;
  const icu::UnicodeString decomposed = nfd->normalize(IcuStrings::fromUtf8(text), status);
  if (U_FAILURE(status)) return false;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    if (u_charType(c) == U_NON_SPACING_MARK) return true;
    // A scalar outside the basic plane takes two UTF-16 units, so the step depends on the
    // character.
    i += U16_LENGTH(c);
  }
  return false;
}

// A negative scalar stands for an ill-formed byte sequence. Throwing here rejects the whole text
// before a term is built from it.
void requireUtf8(const std::string& text, const fs::path& path) {
  if (anyScalar(text, [](UChar32 c) { return c < 0; })) {
    throw std::runtime_error("The file \"" + path.string() + "\" couldn't be read because it isn't valid UTF-8 text.");
  }
}

// Sanitized aliases without the empty ones; none at all is no list.
std::optional<std::vector<std::string>> sanitizedAliases(const std::vector<std::string>& aliases) {
  std::vector<std::string> kept;
  for (const std::string& alias : aliases) {
    // Only the cleaned text is used; warnings about aliases are not reported.
    std::string sanitized = CustomVocabularyContext::sanitizeVocabularyTerm(alias).sanitized;
    if (!sanitized.empty()) kept.push_back(std::move(sanitized));
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

// The simple form's lines: any line break ends a line (CR LF is one), empty lines vanish.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  bool previousWasCarriageReturn = false;
  pieceText::forEachScalar(text, [&](UChar32 c, int32_t from, int32_t to) {
    if (isLineBreak(c)) {
      const bool secondHalfOfCrLf = c == 0x0A && previousWasCarriageReturn;
      if (!secondHalfOfCrLf && !current.empty()) lines.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it must be cleared before the next line
      // is collected.
      current.clear();
    } else {
      current.append(text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
    }
    previousWasCarriageReturn = c == 0x0D;
    return true;
  });
  // The last line may end without a line break.
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

// Sets nothing but the terms, so the other settings keep the defaults of CustomVocabularyContext.
CustomVocabularyContext withDefaults(std::vector<CustomVocabularyTerm> terms) {
  CustomVocabularyContext vocabulary;
  vocabulary.terms = std::move(terms);
  return vocabulary;
}

}  // namespace

// The lower-cased copy is made from the member, because the parameter has already been moved from.
// This relies on `text` being declared before `textLowercased`, since members are initialized in
// declaration order.
CustomVocabularyTerm::CustomVocabularyTerm(std::string text, std::optional<float> weight,
                                           std::optional<std::vector<std::string>> aliases,
                                           std::optional<std::vector<int>> tokenIds,
                                           std::optional<std::vector<int>> ctcTokenIds,
                                           std::optional<float> minSimilarity)
    : text(std::move(text)),
      weight(weight),
      aliases(std::move(aliases)),
      tokenIds(std::move(tokenIds)),
      ctcTokenIds(std::move(ctcTokenIds)),
      minSimilarity(minSimilarity),
      textLowercased(IcuStrings::lowercased(this->text)) {
  if (this->minSimilarity) {
    const float value = *this->minSimilarity;
    // Clamps to 0...1, so 1.7 becomes 1. NaN needs its own test: it fails both comparisons and
    // would otherwise be stored, after which no similarity could reach the threshold.
    this->minSimilarity = std::isnan(value) || value < 0 ? 0.0f : (value > 1 ? 1.0f : value);
  }
}

// Goes through the constructor, so terms read from JSON also get the clamped similarity and the
// lower-cased text.
CustomVocabularyTerm CustomVocabularyTerm::fromJson(const nlohmann::json& json) {
  return CustomVocabularyTerm(
      JsonFields::required<std::string>(json, "text"), JsonFields::optional<float>(json, "weight"),
      JsonFields::optional<std::vector<std::string>>(json, "aliases"),
      JsonFields::optional<std::vector<int>>(json, "tokenIds"),
      JsonFields::optional<std::vector<int>>(json, "ctcTokenIds"), JsonFields::optional<float>(json, "minSimilarity"));
}

// Absent optionals are left out instead of written as null. The lower-cased text is not written,
// as the constructor derives it again.
void to_json(nlohmann::json& json, const CustomVocabularyTerm& term) {
  json = nlohmann::json::object();
  json["text"] = term.text;
  if (term.weight) json["weight"] = *term.weight;
  if (term.aliases) json["aliases"] = *term.aliases;
  if (term.tokenIds) json["tokenIds"] = *term.tokenIds;
  if (term.ctcTokenIds) json["ctcTokenIds"] = *term.ctcTokenIds;
  if (term.minSimilarity) json["minSimilarity"] = *term.minSimilarity;
}

void to_json(nlohmann::json& json, const CustomVocabularyConfig& config) {
  json = nlohmann::json::object();
  if (config.alpha) json["alpha"] = *config.alpha;
  json["terms"] = config.terms;
  if (config.minCtcScore) json["minCtcScore"] = *config.minCtcScore;
  if (config.minSimilarity) json["minSimilarity"] = *config.minSimilarity;
  if (config.minCombinedConfidence) json["minCombinedConfidence"] = *config.minCombinedConfidence;
  if (config.minTermLength) json["minTermLength"] = *config.minTermLength;
}

void from_json(const nlohmann::json& json, CustomVocabularyConfig& config) {
  const auto terms = JsonFields::required<nlohmann::json>(json, "terms");
  // Iterating a JSON object visits its values and iterating a scalar visits the scalar itself, so
  // without this check a wrongly shaped member would fail later with a less direct error.
  if (!terms.is_array()) {
    throw nlohmann::json::type_error::create(
        302, std::string("member 'terms': type must be array, but is ") + terms.type_name(), &json);
  }
  // Clearing first keeps a reused config from accumulating terms. The optional fields below are
  // likewise overwritten, with no value when the member is absent.
  config.terms.clear();
  for (const nlohmann::json& term : terms) config.terms.push_back(CustomVocabularyTerm::fromJson(term));
  config.alpha = JsonFields::optional<float>(json, "alpha");
  config.minCtcScore = JsonFields::optional<float>(json, "minCtcScore");
  config.minSimilarity = JsonFields::optional<float>(json, "minSimilarity");
  config.minCombinedConfidence = JsonFields::optional<float>(json, "minCombinedConfidence");
  config.minTermLength = JsonFields::optional<int>(json, "minTermLength");
}

// Changes the text only when it holds control or format characters; otherwise it is returned as
// given. The warnings inform and never reject, so callers must test for an empty result
// themselves.
CustomVocabularyContext::Sanitized CustomVocabularyContext::sanitizeVocabularyTerm(std::string_view text) {
  Sanitized result{std::string(text), {}};
  if (anyScalar(text, isControl)) {
    result.warnings.push_back("contains control characters");
    // Plain spaces stay; other white space, line breaks and the control characters
    // themselves go.
    std::string cleaned;
    // "New\tYork" becomes "NewYork": the tab triggers the cleaning and is then dropped without a
    // space in its place. Working by grapheme cluster lets the first scalar decide about white
    // space, while controls inside a cluster are removed one at a time below.
    for (const std::u16string& character : StringUtils::graphemeClusters(text)) {
      const icu::UnicodeString unicode(character.data(), static_cast<int32_t>(character.size()));
      if (unicode == icu::UnicodeString(u" ")) {
        cleaned += ' ';
        continue;
      }
      const UChar32 first = unicode.char32At(0);
      if (isLineBreak(first) || u_isUWhiteSpace(first)) continue;
      for (int32_t i = 0; i < unicode.length();) {
        const UChar32 c = unicode.char32At(i);
        if (!isControl(c)) cleaned += IcuStrings::toUtf8(icu::UnicodeString(c));
        i += U16_LENGTH(c);
      }
    }
    result.sanitized = std::move(cleaned);
  }
  // The remaining checks look at the cleaned text, so characters already removed are not reported
  // again.
  const std::string& cleaned = result.sanitized;
  if (hasDiacritics(cleaned)) result.warnings.push_back("contains diacritics - consider adding ASCII alias");
  if (anyScalar(cleaned, [](UChar32 c) { return u_charType(c) == U_DECIMAL_DIGIT_NUMBER; })) {
    result.warnings.push_back("contains numbers");
  }
  // Digits are not in the accepted set, so "Route 66" gets this warning as well as the one about
  // numbers.
  if (anyScalar(cleaned, [](UChar32 c) { return !(isLetterOrMark(c) || isTermSpace(c) || c == '-' || c == '\''); })) {
    result.warnings.push_back("contains unusual characters");
  }
  return result;
}

// Parses the whole document before sanitizing, so a malformed term fails the load, whereas a term
// that is merely empty after cleaning is logged and skipped.
CustomVocabularyContext CustomVocabularyContext::load(const fs::path& from) {
  const CustomVocabularyConfig config =
      JsonFields::parseDocument(StringUtils::readWholeFile(from, platform::system::ReadLimit::vocabulary))
          .get<CustomVocabularyConfig>();
  std::vector<CustomVocabularyTerm> terms;
  for (const CustomVocabularyTerm& term : config.terms) {
    Sanitized sanitized = sanitizeVocabularyTerm(term.text);
    if (!sanitized.warnings.empty()) {
      std::string joined;
      for (const std::string& warning : sanitized.warnings) joined += (joined.empty() ? "" : ", ") + warning;
      // Logs the text as it stood in the document, so the entry can be found there.
      vocabularyLogger().warning("Term '" + term.text + "': " + joined);
    }
    if (sanitized.sanitized.empty()) {
      vocabularyLogger().warning("Term '" + term.text + "' is empty after sanitization, skipping");
      continue;
    }
    // If no alias survives cleaning, the term gets no alias list instead of an empty one.
    terms.emplace_back(std::move(sanitized.sanitized), term.weight,
                       term.aliases ? sanitizedAliases(*term.aliases) : std::nullopt, term.tokenIds, term.ctcTokenIds,
                       term.minSimilarity);
  }
  CustomVocabularyContext vocabulary = withDefaults(std::move(terms));
  // A setting missing from the document keeps the context's default.
  if (config.alpha) vocabulary.alpha = *config.alpha;
  if (config.minCtcScore) vocabulary.minCtcScore = *config.minCtcScore;
  if (config.minSimilarity) vocabulary.minSimilarity = *config.minSimilarity;
  if (config.minCombinedConfidence) vocabulary.minCombinedConfidence = *config.minCombinedConfidence;
  if (config.minTermLength) vocabulary.minTermLength = *config.minTermLength;
  return vocabulary;
}

// Each line is a term, optionally followed by a colon and comma-separated aliases. "Kubernetes:
// kuber netes, , k8s" gives the term "Kubernetes" with the aliases "kuber netes" and "k8s".
CustomVocabularyContext CustomVocabularyContext::loadFromSimpleFormat(const fs::path& from) {
  const std::string text = StringUtils::readWholeFile(from, platform::system::ReadLimit::vocabulary);
  requireUtf8(text, from);
  std::vector<CustomVocabularyTerm> terms;
  for (const std::string& rawLine : splitLines(text)) {
    const std::string line = pieceText::trimWhitespaceAndNewlines(rawLine);
    // The line is already trimmed, so an indented # also starts a comment.
    if (line.empty() || line.starts_with('#')) continue;
    const std::size_t colon = line.find(':');
    // Without a colon the position is npos, and substr takes the whole line as the term. Only the
    // first colon separates; later ones belong to the aliases.
    const std::string term = trimmed(std::string_view(line).substr(0, colon), isTermSpace);
    std::vector<std::string> aliases;
    if (colon != std::string::npos) {
      std::string_view rest = std::string_view(line).substr(colon + 1);
      while (true) {
        const std::size_t comma = rest.find(',');
        std::string alias = trimmed(rest.substr(0, comma), isTermSpace);
        if (!alias.empty()) aliases.push_back(std::move(alias));
        // The break comes after the piece is stored, so the text behind the last comma is kept. It
        // must also precede the removal, because npos + 1 wraps to 0 and the loop would never end.
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
    std::string sanitized = sanitizeVocabularyTerm(term).sanitized;
    // Also drops a line that has aliases but nothing before the colon.
    if (sanitized.empty()) continue;
    terms.emplace_back(std::move(sanitized), simpleFormatWeight, sanitizedAliases(aliases));
  }
  return withDefaults(std::move(terms));
}

// Chooses the format by the first byte that is not JSON white space: an opening brace means JSON,
// anything else the simple form. An empty file therefore yields a vocabulary without terms. The
// chosen loader reads the file again, so the bytes here serve only the choice.
CustomVocabularyContext CustomVocabularyContext::loadVocabularyFile(const fs::path& at) {
  const std::string bytes = StringUtils::readWholeFile(at, platform::system::ReadLimit::vocabulary);
  const std::size_t first = bytes.find_first_not_of(" \t\n\r");
  if (first != std::string::npos && bytes[first] == '{') return load(at);
  return loadFromSimpleFormat(at);
}

// Prepares the models first, then reads the vocabulary, then loads the tokenizer from the
// variant's default cache directory. The returned pair owns both the vocabulary and the models.
CustomVocabularyContext::WithModels CustomVocabularyContext::loadWithCtcTokens(const std::string& from,
                                                                               CtcModelVariant ctcVariant) {
  CtcModels models = CtcModels::load(CtcModels::download(std::nullopt, ctcVariant, false), ctcVariant);
  CustomVocabularyContext vocabulary = loadVocabularyFile(fs::path(from));
  const auto tokenizer = CtcTokenizer::load(CtcModels::defaultCacheDirectory(ctcVariant));
  std::vector<CustomVocabularyTerm> terms;
  for (const CustomVocabularyTerm& term : vocabulary.terms) {
    std::vector<int> ids = tokenizer->encode(term.text);
    // A term the tokenizer cannot encode is left out without a log entry.
    if (ids.empty()) continue;
    // Rebuilds the term with the new CTC ids in place of those from the file, and clears
    // `tokenIds`. Weight, aliases and the term's own threshold carry over.
    terms.emplace_back(term.text, term.weight, term.aliases, std::nullopt, std::move(ids), term.minSimilarity);
  }
  // Replaced only after the loop, which still iterates over the old list; the vocabulary's other
  // settings stay as loaded.
  vocabulary.terms = std::move(terms);
  return {std::move(vocabulary), std::move(models)};
}

}  // namespace corvane
