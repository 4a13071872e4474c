/*
 * Rewrites transcripts through C functions found by name in the running process, and hands text
 * back unchanged where they are absent. The constructor fills the function pointers once, and the
 * later calls only read them. Sentence calls first swap ambiguous words for placeholder
 * characters, run the library on the masked text, then put the words back. Results pass through
 * one helper that copies the library's buffer and releases it. When an optional entry point is
 * missing, a span call falls back to the plain sentence call, and that to basic normalization.
 */
#include "Corvane/TextNormalization/TextNormalizer.hpp"

#include <dlfcn.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <set>
#include <vector>

#include "Corvane/Shared/IcuStrings.hpp"
#include "platform/text/NLTagger.hpp"

namespace corvane {

namespace {

// dlsym gives null for an unknown name, so the result must be tested before it is called.
template <typename Function>
Function lookUp(void* program, const char* name) {
  return reinterpret_cast<Function>(dlsym(program, name));
}

// Entries are lower case, so callers lower-case a word before looking it up.
const std::set<std::string>& ambiguousWords() {
  static const std::set<std::string> words = {"period", "dash", "colon", "pipe",   "slash",
                                              "dot",    "plus", "hash",  "percent"};
  return words;
}

// Splits on the space character alone: tabs and punctuation stay attached, so "period," does not
// match "period". Empty pieces are dropped: "a  b" yields "a" and "b". At the last piece `end` is
// the text's size, so `begin` becomes size + 1 and the loop stops.
std::vector<std::string> splitOnSpaces(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    const std::size_t end = std::min(text.find(' ', begin), text.size());
    if (end > begin) pieces.emplace_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return pieces;
}

}  // namespace

// The instance is built on the first call, and C++ makes that initialization thread-safe.
TextNormalizer& TextNormalizer::shared() {
  static TextNormalizer instance;
  return instance;
}

TextNormalizer::TextNormalizer() {
  // A null path opens the program itself, so symbols of libraries already loaded with it can be
  // found without naming a file.
  void* program = dlopen(nullptr, RTLD_NOW);
  if (!program) return;
  nemoNormalize_ = lookUp<TextFunction>(program, "nemo_normalize");
  nemoFreeString_ = lookUp<FreeFunction>(program, "nemo_free_string");
  nemoVersion_ = lookUp<VersionFunction>(program, "nemo_version");
  // The required three are all or nothing: if one is missing, all are cleared, and the early
  // return leaves the optional pointers null too.
  if (!nemoNormalize_ || !nemoFreeString_ || !nemoVersion_) {
    nemoNormalize_ = nullptr;
    nemoFreeString_ = nullptr;
    nemoVersion_ = nullptr;
    return;
  }
  // These may be missing one by one without making the bridge unavailable, so each is tested where
  // it is used.
  nemoNormalizeSentence_ = lookUp<TextFunction>(program, "nemo_normalize_sentence");
  nemoNormalizeSentenceMaxSpan_ = lookUp<SpanFunction>(program, "nemo_normalize_sentence_with_max_span");
  nemoTnNormalize_ = lookUp<TextFunction>(program, "nemo_tn_normalize");
  nemoTnNormalizeSentence_ = lookUp<TextFunction>(program, "nemo_tn_normalize_sentence");
  nemoAddRule_ = lookUp<AddRuleFunction>(program, "nemo_add_rule");
  nemoRemoveRule_ = lookUp<RemoveRuleFunction>(program, "nemo_remove_rule");
  nemoClearRules_ = lookUp<ClearRulesFunction>(program, "nemo_clear_rules");
  nemoRuleCount_ = lookUp<RuleCountFunction>(program, "nemo_rule_count");
  isNativeAvailable_ = true;
}

// The text must be copied before the buffer is released, and the buffer goes back through the
// library's own free function because the library allocated it. Callers check that
// `nemoFreeString_` is set.
std::string TextNormalizer::taken(char* result, std::string_view input) const {
  if (!result) return std::string(input);
  std::string decoded = IcuStrings::toUtf8(IcuStrings::fromUtf8(result));  // repairs invalid UTF-8
  nemoFreeString_(result);
  return decoded;
}

// A string_view need not end in a null character, so a temporary string supplies one. It lives
// until the whole statement ends, which covers the library call. The library sees text only up to
// an embedded null character.
std::string TextNormalizer::call(TextFunction function, std::string_view text) const {
  return taken(function(std::string(text).c_str()), text);
}

std::string TextNormalizer::normalize(std::string_view text) const {
  if (isNativeAvailable_ && nemoNormalize_ && nemoFreeString_) return call(nemoNormalize_, text);
  return std::string(text);
}

std::string TextNormalizer::tnNormalize(std::string_view text) const {
  if (nemoTnNormalize_ && nemoFreeString_) return call(nemoTnNormalize_, text);
  return std::string(text);
}

std::string TextNormalizer::tnNormalizeSentence(std::string_view text) const {
  if (nemoTnNormalizeSentence_ && nemoFreeString_) return call(nemoTnNormalizeSentence_, text);
  return std::string(text);
}

std::string TextNormalizer::callNormalizeSentence(std::string_view text) const {
  if (nemoNormalizeSentence_ && nemoFreeString_) return call(nemoNormalizeSentence_, text);
  return normalize(text);
}

std::string TextNormalizer::callSpan(std::string_view text, std::uint32_t maxSpanTokens) const {
  if (nemoNormalizeSentenceMaxSpan_ && nemoFreeString_) {
    return taken(nemoNormalizeSentenceMaxSpan_(std::string(text).c_str(), maxSpanTokens), text);
  }
  return callNormalizeSentence(text);
}

// The search resumes after the inserted word, so restored text is not scanned again for the same
// placeholder. Repeated occurrences are all replaced, and a placeholder the library dropped is
// simply not found.
std::string TextNormalizer::restored(std::string text, const std::map<std::string, std::string>& restore) {
  for (const auto& [placeholder, word] : restore) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + word.size())) {
      text.replace(at, placeholder.size(), word);
    }
  }
  return text;
}

// The availability test comes first, so without the library the text is neither tagged nor
// re-spaced.
std::string TextNormalizer::normalizeSentence(std::string_view text) const {
  if (!isNativeAvailable_) return std::string(text);
  const Masked masked = maskAmbiguousWords(text);
  return restored(callNormalizeSentence(masked.masked), masked.restore);
}

std::string TextNormalizer::normalizeSentence(std::string_view text, std::uint32_t maxSpanTokens) const {
  if (!isNativeAvailable_) return std::string(text);
  const Masked masked = maskAmbiguousWords(text);
  return restored(callSpan(masked.masked, maxSpanTokens), masked.restore);
}

ASRResult TextNormalizer::normalize(const ASRResult& result) const {
  if (!isNativeAvailable_) return result;
  const std::string text = normalizeSentence(result.text);
  // Unchanged text keeps its metrics; in a changed copy, just the text and the metrics differ from
  // `result`.
  if (text == result.text) return result;
  ASRResult changed = result;
  changed.text = text;
  changed.performanceMetrics.reset();
  return changed;
}

void TextNormalizer::addRule(std::string_view spoken, std::string_view written) const {
  if (nemoAddRule_) nemoAddRule_(std::string(spoken).c_str(), std::string(written).c_str());
}

// False means either that the library has no such function or that it returned zero.
bool TextNormalizer::removeRule(std::string_view spoken) const {
  return nemoRemoveRule_ && nemoRemoveRule_(std::string(spoken).c_str()) != 0;
}

void TextNormalizer::clearRules() const {
  if (nemoClearRules_) nemoClearRules_();
}

int TextNormalizer::ruleCount() const { return nemoRuleCount_ ? static_cast<int>(nemoRuleCount_()) : 0; }

std::optional<std::string> TextNormalizer::version() const {
  if (!isNativeAvailable_ || !nemoVersion_) return std::nullopt;
  const char* text = nemoVersion_();
  if (!text) return std::nullopt;
  return IcuStrings::toUtf8(IcuStrings::fromUtf8(text));
}

TextNormalizer::Masked TextNormalizer::maskAmbiguousWords(std::string_view text) {
  const auto pieces = splitOnSpaces(text);
  bool any = false;
  for (const auto& piece : pieces) any = any || ambiguousWords().count(IcuStrings::lowercased(piece)) > 0;
  // Text without a listed word comes back with its spacing intact. Past this point the pieces are
  // rejoined with single spaces, so leading, trailing and repeated spaces are lost even if no word
  // ends up masked.
  if (!any) return {std::string(text), {}};

  const platform::text::NLTagger tagger{std::string(text)};
  using platform::text::LexicalClass;
  Masked result;
  // Placeholders run from U+E000 to U+F8FF, the private-use range of the basic plane; words beyond
  // its 6400 characters stay unmasked.
  UChar32 placeholder = 0xE000;
  for (const auto& piece : pieces) {
    std::string kept = piece;
    if (ambiguousWords().count(IcuStrings::lowercased(piece))) {
      const std::size_t at = text.find(piece);
      const auto tag = at == std::string_view::npos ? std::nullopt : tagger.lexicalClass(at);
      const bool meaningful = tag == LexicalClass::noun || tag == LexicalClass::verb ||
                              tag == LexicalClass::adjective || tag == LexicalClass::adverb;
      // A lone word stays visible to the library, so "period" by itself can still become a symbol.
      // If "Period" is tagged as a noun in "Period of time", the masked text is U+E000 followed by
      // " of time", and the map keeps "Period" with its capital. Each masked word gets its own
      // placeholder, so repeats with different capitals are restored correctly.
      if (at != std::string_view::npos && meaningful && pieces.size() > 1 && placeholder <= 0xF8FF) {
        kept = IcuStrings::toUtf8(icu::UnicodeString(placeholder));
        result.restore[kept] = piece;
        ++placeholder;
      }
    }
    result.masked += (result.masked.empty() ? "" : " ") + kept;
  }
  return result;
}

}  // namespace corvane
