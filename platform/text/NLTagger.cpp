/*
 * Gives the lexical class of the word at a byte offset, judged from fixed English word lists and
 * the words on either side. The constructor splits the text once into words, each with its byte
 * range and a lower-case form; lexicalClass() finds the word that covers the offset, and
 * classify() applies its rules in a fixed order in which the first match decides. The list entries
 * are lower case, so lookups must use the lowered form.
 */
#include "platform/text/NLTagger.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <set>

namespace platform::text {

namespace {

const std::set<std::string>& determiners() {
  static const std::set<std::string> words = {"a",     "an",  "the",   "this", "that",    "these", "those", "each",
                                              "every", "no",  "any",   "some", "my",      "your",  "his",   "her",
                                              "its",   "our", "their", "per",  "another", "which", "what"};
  return words;
}
const std::set<std::string>& pronouns() {
  static const std::set<std::string> words = {"i", "you", "he", "she", "it", "we", "they", "me", "him", "us", "them"};
  return words;
}
// Words after which a verb is expected. Some are pronouns as well: "we" is itself tagged a
// pronoun, and the word after it a verb.
const std::set<std::string>& verbLeads() {
  static const std::set<std::string> words = {"to",     "will",  "would", "can", "could", "should", "must",
                                              "may",    "might", "shall", "do",  "does",  "did",    "don't",
                                              "please", "let's", "i",     "you", "we",    "they"};
  return words;
}
const std::set<std::string>& prepositions() {
  static const std::set<std::string> words = {"of",    "in",     "on",      "at",     "by",    "for",
                                              "with",  "from",   "into",    "over",   "under", "about",
                                              "after", "before", "between", "through"};
  return words;
}
const std::set<std::string>& conjunctions() {
  static const std::set<std::string> words = {"and", "or", "but", "nor", "so", "yet", "plus", "minus", "times"};
  return words;
}
const std::set<std::string>& adverbs() {
  static const std::set<std::string> words = {"very",   "too",   "quite", "not",  "never",
                                              "always", "often", "here",  "there"};
  return words;
}

// Apostrophes, straight or curly, and hyphens belong to the word, so "don't" and "well-known" each
// stay whole.
bool isWordCharacter(UChar32 c) { return u_isalnum(c) || c == '\'' || c == 0x2019 || c == '-'; }

}  // namespace

NLTagger::NLTagger(std::string text) : text_(std::move(text)) {
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text_);
  // `at` counts UTF-16 units while `byte` counts UTF-8 bytes, the unit callers use: "é" advances
  // them by 1 and 2.
  std::size_t byte = 0;
  constexpr std::size_t kNoWord = std::string::npos;
  std::size_t start = kNoWord;
  std::string lowered;
  for (int32_t at = 0; at < unicode.length(); at = unicode.moveIndex32(at, 1)) {
    const UChar32 c = unicode.char32At(at);
    std::string encoded;
    icu::UnicodeString(c).toUTF8String(encoded);
    if (isWordCharacter(c)) {
      if (start == kNoWord) start = byte;
      // Appends to the word so far. Lowering can change a character's byte length, so the range is
      // taken from the original characters and not from this string.
      icu::UnicodeString(u_tolower(c)).toUTF8String(lowered);
    } else if (start != kNoWord) {
      words_.push_back({start, byte, std::move(lowered)});
      start = kNoWord;
      // A moved-from string has no guaranteed content, so it is emptied before the next word.
      lowered.clear();
    }
    byte += encoded.size();
  }
  // A text that ends inside a word has no separator to close it.
  if (start != kNoWord) words_.push_back({start, byte, std::move(lowered)});
}

std::optional<LexicalClass> NLTagger::lexicalClass(std::size_t at) const {
  for (std::size_t i = 0; i < words_.size(); ++i) {
    // The end is exclusive: in "go on" the words cover 0 to 1 and 3 to 4, and offset 2 gives
    // nullopt.
    if (at >= words_[i].begin && at < words_[i].end) return classify(i);
  }
  return std::nullopt;
}

LexicalClass NLTagger::classify(std::size_t index) const {
  const std::string& word = words_[index].lowered;
  const std::string previous = index > 0 ? words_[index - 1].lowered : "";
  const std::string next = index + 1 < words_.size() ? words_[index + 1].lowered : "";
  // A word's own list outranks its neighbours: in "to the run", "the" stays a determiner despite
  // the "to" before it, and "run" becomes a noun because of "the".
  if (determiners().count(word)) return LexicalClass::determiner;
  if (pronouns().count(word)) return LexicalClass::pronoun;
  if (prepositions().count(word)) return LexicalClass::preposition;
  if (u_isdigit(static_cast<unsigned char>(word[0]))) return LexicalClass::number;
  // Tested before the verb rule, so "can" in "to can of" is a noun.
  if (determiners().count(previous) || next == "of") return LexicalClass::noun;
  if (verbLeads().count(previous)) return LexicalClass::verb;
  if (previous == "very" || previous == "too" || previous == "so") return LexicalClass::adjective;
  // The length test keeps "fly" and "ugly" from passing as adverbs, while "quickly" does.
  if (adverbs().count(word) || (word.size() > 4 && word.compare(word.size() - 2, 2, "ly") == 0))
    return LexicalClass::adverb;
  if (conjunctions().count(word)) return LexicalClass::conjunction;
  // An open-class word with no telling neighbour: in dictated text a lone "period",
  // "slash" or "dash" between other words names the symbol, not a thing.
  if (index > 0 || index + 1 < words_.size()) return LexicalClass::other;
  // Reached only when the text consists of this single word.
  return LexicalClass::noun;
}

}  // namespace platform::text
