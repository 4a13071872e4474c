#include <gtest/gtest.h>

#include "text_processing/src/fst/driver.hpp"
#include "text_processing/tests/GrammarText.hpp"

namespace {

namespace driver = text_processing::fst::driver;
using text_processing::testing::GrammarText;

using Rewrites = std::vector<std::pair<std::string, std::string>>;

// A grammar that rewrites whole texts: each of `rewrites` reads its input and
// writes its output.
text_processing::fst::Grammar rewriter(const Rewrites& rewrites) {
  GrammarText text(2);
  for (const auto& [input, output] : rewrites) text.rewrite(0, 1, input, output);
  return text.final(1).compile();
}

// A classify grammar for one text, read piece by piece as a real classifier reads
// it: each piece of input writes its piece of the classification.
text_processing::fst::Grammar classifier(const Rewrites& pieces) {
  GrammarText text(static_cast<int>(pieces.size()) + 1);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    text.rewrite(static_cast<int>(i), static_cast<int>(i + 1), pieces[i].first, pieces[i].second);
  }
  return text.final(static_cast<int>(pieces.size())).compile();
}

TEST(TagParser, ReadsFieldsFlagsAndNestedLists) {
  driver::TagParser parser(R"(tokens { money { integer_part: "five" currency: "dollars" preserve_order: true } } )"
                           R"(tokens { name: "it"s" } tokens { name: unquoted)");
  const auto fields = parser.fields();
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].name, "tokens");
  const auto& money = std::get<driver::Nested>(std::get<driver::Nested>(fields[0].value).fields[0].value).fields;
  ASSERT_EQ(money.size(), 3u);
  EXPECT_EQ(std::get<driver::Text>(money[1].value).value, "dollars");
  EXPECT_TRUE(std::holds_alternative<driver::Flag>(money[2].value));
  // A quote not followed by a space belongs to the value; an unquoted value runs to the end.
  EXPECT_EQ(std::get<driver::Text>(std::get<driver::Nested>(fields[1].value).fields[0].value).value, "it\"s");
  EXPECT_EQ(std::get<driver::Text>(std::get<driver::Nested>(fields[2].value).fields[0].value).value, "unquoted");
}

TEST(TagParser, StopsWhereNoFieldCanStart) {
  driver::TagParser parser("a: \"1\" !b: \"2\"");
  EXPECT_EQ(parser.fields().size(), 1u);
  EXPECT_EQ(parser.position(), 7u);
}

TEST(Permutations, OrderAndCap) {
  const auto orderings = driver::perms(std::vector<char>{'a', 'b', 'c'});
  const std::vector<std::vector<char>> expected = {{'a', 'b', 'c'}, {'a', 'c', 'b'}, {'b', 'a', 'c'},
                                                   {'b', 'c', 'a'}, {'c', 'a', 'b'}, {'c', 'b', 'a'}};
  EXPECT_EQ(orderings, expected);
  // Twelve unordered fields would be 479,001,600 candidates: the search stops at the cap.
  driver::FieldList many;
  for (int i = 0; i < 12; ++i) many.push_back({"f" + std::to_string(i), driver::Text{"v"}});
  const auto candidates = driver::permute(many);
  EXPECT_EQ(candidates.size(), driver::kMaxCandidates);
  EXPECT_EQ(candidates.front().substr(0, 22), "f0: \"v\" f1: \"v\" f2: \"v");
}

TEST(Permutations, SerializesNestedListsAndHonoursPreserveOrder) {
  driver::FieldList inner{{"a", driver::Text{"1"}}, {"b", driver::Text{"2"}}};
  const driver::FieldList token{{"tokens", driver::Nested{{{"t", driver::Nested{inner}}}}}};
  EXPECT_EQ(driver::permute(token), (std::vector<std::string>{R"( tokens {  t { a: "1" b: "2"  }  } )",
                                                              R"( tokens {  t { b: "2" a: "1"  }  } )"}));
  inner.push_back({"preserve_order", driver::Flag{}});
  const driver::FieldList kept{{"t", driver::Nested{inner}}};
  EXPECT_EQ(driver::permute(kept), (std::vector<std::string>{R"( t { a: "1" b: "2" preserve_order: true  } )"}));
}

TEST(PunctuationAlignment, FollowsTheSourceSpacing) {
  EXPECT_EQ(driver::post_process_punct("call 555-1234", "call five hundred and fifty five - twelve thirty four"),
            "call five hundred and fifty five-twelve thirty four");
  // A mark the normalized text lacks changes nothing.
  EXPECT_EQ(driver::post_process_punct("a-b", "a b"), "a b");
  // Counts differ: only a match confirmed by a neighbour moves ("(" has the space
  // before it in both; ")" has no such neighbour).
  EXPECT_EQ(driver::post_process_punct("x (y)", "x ( y ) ( z )"), "x (y ) ( z )");
  // Whitespace of any kind in the source stands for the space that joins the words.
  EXPECT_EQ(driver::post_process_punct("one.\ntwo, three\t.", "one. two, three ."), "one. two, three .");
}

TEST(Driver, TextWithoutAClassificationComesBackByteForByte) {
  const auto classify = rewriter({{"x", "tokens { name: \"x\" }"}});
  const auto verbalize = rewriter({{"?", "?"}});
  EXPECT_EQ(driver::normalize(classify, verbalize, nullptr, "  two  spaces ", " "), "  two  spaces ");
}

TEST(Driver, TriesFieldOrdersUntilTheVerbalizerAcceptsOne) {
  const std::string accepted = R"( tokens {  t { b: "2" a: "1"  }  } )";
  const auto verbalize = rewriter({{accepted, "twenty one"}});
  const auto unordered = rewriter({{"12", R"(tokens { t { a: "1" b: "2" } })"}});
  EXPECT_EQ(driver::normalize(unordered, verbalize, nullptr, "12", " "), "twenty one");
  // Under preserve_order only the given order is tried; the rejected token keeps
  // its written text instead of vanishing.
  const auto ordered = rewriter({{"12", R"(tokens { t { a: "1" b: "2" preserve_order: true } })"}});
  EXPECT_EQ(driver::normalize(ordered, verbalize, nullptr, "12", " "), "12");
}

TEST(Driver, JoinsTokensAndKeepsRejectedOnesAsWritten) {
  const auto classify = classifier(
      {{"a", R"(tokens { name: "a" } )"}, {" b", R"(tokens { name: "b" } )"}, {" c", R"(tokens { name: "c" } )"}});
  const auto verbalize = rewriter({{R"( tokens { name: "a"  } )", "A"}, {R"( tokens { name: "c"  } )", "C"}});
  EXPECT_EQ(driver::normalize(classify, verbalize, nullptr, "a b c", " "), "A b C");
  EXPECT_EQ(driver::normalize(classify, verbalize, nullptr, "a b c", ""), "AbC");
}

TEST(Driver, UnparsableClassificationsKeepTheInput) {
  const auto verbalize = rewriter({{R"( tokens { name: "a"  } )", "A"}});
  // Nothing parses: the input, not an empty string.
  const auto garbage = rewriter({{"a b", "!!"}});
  EXPECT_EQ(driver::normalize(garbage, verbalize, nullptr, "a b", " "), "a b");
  // The parser gives up part way: the rest of the text stays as written.
  const auto partial = classifier({{"a", R"(tokens { name: "a" } )"}, {" b", "!"}});
  EXPECT_EQ(driver::normalize(partial, verbalize, nullptr, "a b", " "), "A b");
}

TEST(Driver, TidiesSpacesPostProcessesAndAlignsPunctuation) {
  const auto classify = rewriter({{"x, y", R"(tokens { name: "x" } tokens { name: "," } tokens { name: "y" })"}});
  const auto verbalize = rewriter({{R"( tokens { name: "x"  } )", " one\t two "},
                                   {R"( tokens { name: ","  } )", ","},
                                   {R"( tokens { name: "y"  } )", "three\n"}});
  EXPECT_EQ(driver::normalize(classify, verbalize, nullptr, "x, y", " "), "one\t two, three");
  // The post-processor sees the joined text before the spaces before marks go.
  const auto shout = rewriter({{"one\t two , three", "ONE"}});
  EXPECT_EQ(driver::normalize(classify, verbalize, &shout, "x, y", " "), "ONE");
}

}  // namespace
