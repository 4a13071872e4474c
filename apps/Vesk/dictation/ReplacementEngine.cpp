#include "apps/Vesk/dictation/ReplacementEngine.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "apps/Vesk/shared/TextUtilities.hpp"

namespace vesk {
namespace {

// Backslash-escapes every ASCII character that is not a letter, digit or blank,
// which covers all of the regular-expression syntax, so the alias matches literally.
std::string literalPattern(const std::string& alias) {
  std::string out;
  for (char c : alias) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && !std::isalnum(u) && c != ' ') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string escapedTemplate(const std::string& term) {
  std::string out;
  for (char c : term) {
    if (c == '\\' || c == '$') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Whole words only: neither a letter, a mark nor a digit on either side. Only the
// alias ignores letter case: the classes of the look-arounds are closed under case
// already (closing them over case adds no code point), and closing them again would
// cost most of the compile.
std::unique_ptr<const icu::RegexPattern> compile(const std::string& alias) {
  const auto pattern = "(?<![\\p{L}\\p{M}\\p{N}])(?i:" + literalPattern(alias) + ")(?![\\p{L}\\p{M}\\p{N}])";
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  std::unique_ptr<const icu::RegexPattern> regex(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, parseError, status));
  if (U_FAILURE(status)) return nullptr;
  return regex;
}

// Full case folding, as the patterns' case-insensitive matching compares letters: a text
// a pattern matches holds the folded alias within its folded form.
icu::UnicodeString folded(icu::UnicodeString text) {
  text.foldCase(U_FOLD_CASE_DEFAULT);
  return text;
}

struct Pair {
  std::string alias;
  std::string term;
  std::size_t length;
  std::string composed;
};

}  // namespace

class ReplacementEngine::Pattern {
 public:
  explicit Pattern(const std::string& alias) : alias_(alias), folded_(folded(icu::UnicodeString::fromUTF8(alias))) {}

  // Whether a text whose case-folded form is `foldedText` may hold a match.
  bool mayMatch(const icu::UnicodeString& foldedText) const { return foldedText.indexOf(folded_) >= 0; }
  // Null where the alias makes no pattern.
  const icu::RegexPattern* compiled() const {
    std::call_once(compiling_, [this] { regex_ = compile(alias_); });
    return regex_.get();
  }

 private:
  std::string alias_;
  icu::UnicodeString folded_;
  mutable std::once_flag compiling_;
  mutable std::unique_ptr<const icu::RegexPattern> regex_;
};

ReplacementEngine::ReplacementEngine(const std::vector<DictionaryEntry>& entries)
    : ReplacementEngine(entries, std::vector<Rule>()) {}

ReplacementEngine::ReplacementEngine(const std::vector<DictionaryEntry>& entries, const ReplacementEngine& before)
    : ReplacementEngine(entries, before.rules_) {}

ReplacementEngine::ReplacementEngine(const std::vector<DictionaryEntry>& entries, const std::vector<Rule>& before) {
  std::unordered_map<std::string_view, std::shared_ptr<const Pattern>> known;
  for (const auto& rule : before) known.emplace(rule.alias, rule.pattern);
  std::vector<Pair> pairs;
  for (const auto& entry : entries) {
    if (!entry.enabled) continue;
    auto term = trimmedWhitespace(entry.term);
    if (term.empty()) continue;
    for (const auto& rawAlias : entry.aliases) {
      auto alias = trimmedWhitespace(rawAlias);
      if (alias.empty() || equalsIgnoringCase(alias, term)) continue;
      pairs.push_back({alias, term, characterCount(alias), composedNFC(alias)});
    }
  }
  // Byte order of UTF-8 is code-point order, so comparing the composed texts as
  // strings orders them by Unicode scalar values.
  std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
    if (a.length != b.length) return a.length > b.length;
    return a.composed < b.composed;
  });
  for (const auto& pair : pairs) {
    const auto found = known.find(pair.alias);
    auto pattern = found != known.end() ? found->second : std::make_shared<const Pattern>(pair.alias);
    rules_.push_back({std::move(pattern), pair.alias, escapedTemplate(pair.term), pair.term});
  }
}

ReplacementEngine::Result ReplacementEngine::apply(const std::string& text) const {
  Result result{text, {}};
  if (rules_.empty()) return result;
  auto current = icu::UnicodeString::fromUTF8(text);
  auto foldedCurrent = folded(current);
  for (const auto& rule : rules_) {
    if (!rule.pattern->mayMatch(foldedCurrent)) continue;
    const auto* regex = rule.pattern->compiled();
    if (regex == nullptr) continue;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(regex->matcher(current, status));
    if (U_FAILURE(status) || !matcher->find()) continue;
    status = U_ZERO_ERROR;
    auto replaced = matcher->replaceAll(icu::UnicodeString::fromUTF8(rule.templateText), status);
    if (U_FAILURE(status)) continue;
    current = replaced;
    foldedCurrent = folded(current);
    result.applied.emplace_back(rule.alias, rule.term);
  }
  result.text.clear();
  current.toUTF8String(result.text);
  return result;
}

}  // namespace vesk
