#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "apps/Vesk/vesk_core/StoreRecords.hpp"

namespace vesk {

// The user dictionary's rewrite rules: every whole-word occurrence of an alias, in
// any letter case, becomes its term's exact spelling. Longer aliases go first, and
// each rule sees the output of the rules before it. Immutable; safe to share
// between threads.
//
// A rule's pattern costs a fraction of a millisecond to compile, which thousands of
// aliases make seconds: an engine compiles a pattern only the first time a text holds
// its alias (the alias case-folded within the case-folded text, which every match of
// the pattern implies), and an engine made again after a change takes the patterns of
// the aliases it shares with the one before, compiled or not.
class ReplacementEngine {
 public:
  // An alias's pattern, compiled on first use; shared by the engines that hold the alias.
  class Pattern;
  struct Rule {
    std::shared_ptr<const Pattern> pattern;
    std::string alias;
    std::string templateText;  // the term with "\" and "$" escaped
    std::string term;
  };
  struct Result {
    std::string text;
    // (alias, term) for each rule that matched at least once, in rule order.
    std::vector<std::pair<std::string, std::string>> applied;
  };

  explicit ReplacementEngine(const std::vector<DictionaryEntry>& entries = {});
  // The rules of `entries`, with the patterns of `before`'s aliases reused.
  ReplacementEngine(const std::vector<DictionaryEntry>& entries, const ReplacementEngine& before);

  const std::vector<Rule>& rules() const { return rules_; }
  Result apply(const std::string& text) const;

 private:
  ReplacementEngine(const std::vector<DictionaryEntry>& entries, const std::vector<Rule>& before);

  std::vector<Rule> rules_;
};

}  // namespace vesk
