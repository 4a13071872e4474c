/*
 * Checks a BK-tree of vocabulary terms against a plain scan that measures the edit distance from
 * the query to each term. Both sides reduce their results to sorted pairs of term text and
 * distance, so traversal order cannot affect a comparison. Random words cover ordinary searches,
 * hand-written cases cover duplicates, negative radii and an empty tree, and a chain thousands of
 * levels deep runs on a deliberately small stack.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <random>

#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/BKTree.hpp"
#include "Corvane/Shared/StringUtils.hpp"

using namespace corvane;

namespace {

using Hit = std::pair<std::string, int64_t>;  // term text, distance

// Pairs sort by text and then by distance, so duplicate terms remain as separate entries and a
// lost or repeated hit shows up as a difference.
std::vector<Hit> sorted(const std::vector<BKTree::SearchResult>& results) {
  std::vector<Hit> hits;
  for (const auto& result : results) hits.emplace_back(result.term.text, result.distance);
  std::sort(hits.begin(), hits.end());
  return hits;
}

// The same question answered by comparing the query with every term.
std::vector<Hit> linearScan(const std::vector<CustomVocabularyTerm>& terms, const std::string& query, int64_t radius) {
  std::vector<Hit> hits;
  for (const auto& term : terms) {
    // The query is compared as given, so callers must pass it already in lower case; the random
    // queries are.
    const int distance = StringUtils::levenshteinDistance(term.textLowercased, query);
    if (distance <= radius) hits.emplace_back(term.text, distance);
  }
  std::sort(hits.begin(), hits.end());
  return hits;
}

}  // namespace

TEST(BKTreeTest, FindsWhatALinearScanFinds) {
  std::mt19937 random(11);
  const std::string letters = "abcde";
  const auto word = [&](int length) {
    std::string text;
    for (int i = 0; i < length; ++i) text += letters[random() % letters.size()];
    return text;
  };
  std::vector<CustomVocabularyTerm> terms;
  // Lengths run from 2 to 7. Five letters make just 25 two-letter words, so repeats are likely,
  // and the count of 301 below includes them.
  for (int i = 0; i < 300; ++i) terms.emplace_back(word(2 + static_cast<int>(random() % 6)));
  terms.emplace_back("Ærø");  // beyond ASCII, and a capital
  const BKTree tree(terms);
  EXPECT_EQ(tree.count(), 301);
  for (int q = 0; q < 60; ++q) {
    const std::string query = word(1 + static_cast<int>(random() % 7));
    for (int64_t radius : {0, 1, 2, 3}) {
      EXPECT_EQ(sorted(tree.search(query, radius)), linearScan(terms, query, radius)) << query << " " << radius;
    }
  }
  // After lowercasing, the two words differ in their last letter. The distance is 1 because
  // characters are compared; in UTF-8 bytes, "ø" against "o" would cost 2.
  EXPECT_EQ(sorted(tree.search("ÆRO", 1)), (std::vector<Hit>{{"Ærø", 1}}));
}

TEST(BKTreeTest, DuplicatesAliasesAndEmptyTrees) {
  const std::vector<CustomVocabularyTerm> terms{
      CustomVocabularyTerm("Kubernetes", std::nullopt, std::vector<std::string>{"k8s"}),
      CustomVocabularyTerm("kubernetes"), CustomVocabularyTerm("Corvane")};
  const BKTree tree(terms);
  EXPECT_EQ(sorted(tree.search("KUBERNETES", 0)), (std::vector<Hit>{{"Kubernetes", 0}, {"kubernetes", 0}}));
  EXPECT_TRUE(tree.search("k8s", 1).empty());  // aliases are not indexed
  // The term itself is at distance 0, which still exceeds a radius of -1.
  EXPECT_TRUE(tree.search("corvane", -1).empty());

  const BKTree empty(std::vector<CustomVocabularyTerm>{});
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_EQ(empty.count(), 0);
  EXPECT_TRUE(empty.search("anything", 3).empty());
}

TEST(BKTreeTest, ALongChainOfSimilarTermsNeedsLittleStack) {
  // Single characters are all one edit apart, so each term nests below the one before:
  // 3,000 levels. Built and searched on a thread with a 96 KiB stack, which a build
  // that recursed once per level would overrun.
  std::vector<CustomVocabularyTerm> terms;
  for (char32_t c = 0x4E00; c < 0x4E00 + 3000; ++c) {
    std::u32string one(1, c);
    std::string utf8;
    for (char32_t scalar : one) {
      // The whole range lies in the three-byte part of UTF-8. For example, 0x4E00 becomes E4 B8
      // 80.
      utf8 += static_cast<char>(0xE0 | (scalar >> 12));
      utf8 += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (scalar & 0x3F));
    }
    terms.emplace_back(utf8);
  }
  struct Work {
    const std::vector<CustomVocabularyTerm>* terms;
    size_t found = 0;
  } work{&terms};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 96 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* argument) -> void* {
                  auto* job = static_cast<Work*>(argument);
                  // The tree is local to the thread, so its destruction has to fit the small stack
                  // too.
                  const BKTree tree(*job->terms);
                  job->found = tree.search(job->terms->back().text, 0).size();
                  return nullptr;
                },
                &work),
            0);
  // The join must come before the result is read, and it keeps the stack-allocated job alive while
  // the thread uses it.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(work.found, 1u);
}
