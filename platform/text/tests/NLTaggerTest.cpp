#include <gtest/gtest.h>

#include "platform/text/NLTagger.hpp"

namespace {

using platform::text::LexicalClass;
using platform::text::NLTagger;

TEST(NLTagger, TagsWordsByTheirNeighbours) {
  const NLTagger tagger("Wait for a period of time, then slash the price to hash it out.");
  EXPECT_EQ(tagger.lexicalClass(0), LexicalClass::other);         // "Wait": no telling neighbour
  EXPECT_EQ(tagger.lexicalClass(9), LexicalClass::determiner);    // "a"
  EXPECT_EQ(tagger.lexicalClass(11), LexicalClass::noun);         // "period" after "a"
  EXPECT_EQ(tagger.lexicalClass(14), LexicalClass::noun);         // inside "period"
  EXPECT_EQ(tagger.lexicalClass(18), LexicalClass::preposition);  // "of"
  EXPECT_EQ(tagger.lexicalClass(25), std::nullopt);               // the comma
  EXPECT_EQ(tagger.lexicalClass(32), LexicalClass::other);        // "slash" after "then"
  EXPECT_EQ(tagger.lexicalClass(51), LexicalClass::verb);         // "hash" after "to"
  EXPECT_EQ(NLTagger("period").lexicalClass(0), LexicalClass::noun);
}

}  // namespace
