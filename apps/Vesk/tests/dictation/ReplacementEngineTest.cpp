/*
 * Checks how a ReplacementEngine turns dictionary entries into ordered alias rules and applies
 * them to dictated text. Tests build an engine from entries, then inspect its rules or the result
 * of apply, which carries the rewritten text and the alias and term pairs that were used. Engines
 * here are const or local to a test, so no state passes between tests.
 */
#include <gtest/gtest.h>

#include "apps/Vesk/dictation/ReplacementEngine.hpp"

using vesk::DictionaryEntry;
using vesk::ReplacementEngine;
using Applied = std::vector<std::pair<std::string, std::string>>;

namespace {

DictionaryEntry entry(std::string term, std::vector<std::string> aliases, bool enabled = true) {
  return DictionaryEntry{0, std::move(term), std::move(aliases), enabled};
}

// Four aliases leave two rules: the blank one is dropped, and so is ZORBANET, which differs from
// the term only in case.
const ReplacementEngine zorbanet({entry("Zorbanet", {"zorb", "zor banette", " ", "ZORBANET"})});

}  // namespace

TEST(ReplacementEngine, BuildsLongestAliasFirstAndSkipsBlankAndSelfAliases) {
  ASSERT_EQ(zorbanet.rules().size(), 2u);
  EXPECT_EQ(zorbanet.rules()[0].alias, "zor banette");
  EXPECT_EQ(zorbanet.rules()[1].alias, "zorb");
}

TEST(ReplacementEngine, RewritesWholeWordsOnly) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // A digit or an accented letter beside the alias blocks a match, while an underscore, hyphen or
  // apostrophe does not.
  for (const auto& c : std::vector<Case>{
           {"ZORB, zorb-based and zorb's tools", "Zorbanet, Zorbanet-based and Zorbanet's tools"},
           {"zorbing mezorb", "zorbing mezorb"},
           {"8zorb zorb2 _zorb", "8zorb zorb2 _Zorbanet"},
           {"the zor banette team", "the Zorbanet team"},
           {"Zörb zorbé", "Zörb zorbé"},
       }) {
    EXPECT_EQ(zorbanet.apply(c.input).text, c.expected) << c.input;
  }
  // Three matches give one pair, with the alias spelled as in the rule and not as in the input.
  EXPECT_EQ(zorbanet.apply("ZORB, zorb-based and zorb's tools").applied, (Applied{{"zorb", "Zorbanet"}}));
  EXPECT_TRUE(zorbanet.apply("nothing here").applied.empty());
}

// Rules run in turn over the text so far: bar sorts before foo, so "a bar here" becomes "a Foo
// here", then "a Baz here".
TEST(ReplacementEngine, EqualLengthAliasesSortByTextAndChain) {
  ReplacementEngine engine({entry("Foo", {"bar"}), entry("Baz", {"foo"})});
  auto result = engine.apply("a bar here");
  EXPECT_EQ(result.text, "a Baz here");
  EXPECT_EQ(result.applied, (Applied{{"bar", "Foo"}, {"foo", "Baz"}}));

  ReplacementEngine caseOrder({entry("X", {"abc"}), entry("Y", {"Abc"})});
  EXPECT_EQ(caseOrder.rules()[0].alias, "Abc");  // capital letters sort first
}

TEST(ReplacementEngine, FirstEntryWinsForASharedAlias) {
  ReplacementEngine engine({entry("First", {"dup"}), entry("Second", {"dup"})});
  auto result = engine.apply("dup");
  EXPECT_EQ(result.text, "First");
  EXPECT_EQ(result.applied, (Applied{{"dup", "First"}}));
}

TEST(ReplacementEngine, MetacharactersAreLiteralInAliasAndTerm) {
  // The term loses its outer spaces.
  ReplacementEngine engine({entry("  Node$1\\x  ", {"node.js"})});
  EXPECT_EQ(engine.apply("node.js nodexjs node.jsx").text, "Node$1\\x nodexjs node.jsx");
}

TEST(ReplacementEngine, DisabledEntriesGiveNoRules) {
  ReplacementEngine engine({entry("Zorbanet", {"zorb"}, false)});
  EXPECT_TRUE(engine.rules().empty());
  EXPECT_EQ(engine.apply("zorb").text, "zorb");
}

TEST(ReplacementEngine, AnEngineMadeAgainTakesThePatternsOfTheAliasesItShares) {
  const ReplacementEngine before({entry("Zorbanet", {"zorb"}), entry("Siobhan", {"shivon"})});
  const ReplacementEngine after({entry("Zorbanet", {"zorb"}), entry("Kubernetes", {"kube"})}, before);
  const auto pattern = [](const ReplacementEngine& engine, const std::string& alias) {
    for (const auto& rule : engine.rules()) {
      if (rule.alias == alias) return rule.pattern;
    }
    return std::shared_ptr<const ReplacementEngine::Pattern>();
  };
  // Compares shared pointers, so both engines must hold the very same pattern object, not an equal
  // one.
  EXPECT_EQ(pattern(after, "zorb"), pattern(before, "zorb"));
  ASSERT_NE(pattern(after, "kube"), nullptr);
  EXPECT_EQ(pattern(after, "shivon"), nullptr);
  EXPECT_EQ(after.apply("ZORB and Kube, not shivon; Σzorb").text, "Zorbanet and Kubernetes, not shivon; Σzorb");
}
