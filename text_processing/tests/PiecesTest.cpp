// Long texts: where they are cut, and that cutting them changes nothing a whole
// text would have read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text_processing/src/fst/driver.hpp"
#include "text_processing/src/fst/en.hpp"
#include "text_processing/src/fst/pieces.hpp"
#include "text_processing/tests/Spoken.hpp"

namespace {

namespace tp = text_processing::fst;
using text_processing::testing::spokenEnglish;

std::vector<std::string> piecesOf(const std::string& text, std::size_t budget) {
  std::vector<std::string> out;
  for (const auto& piece : tp::pieces::split(text, budget)) out.emplace_back(piece.text);
  return out;
}

TEST(Pieces, CutAtTheStrongestBoundaryWithinTheBudget) {
  using Pieces = std::vector<std::string>;
  struct Case {
    std::string text;
    std::size_t budget;
    Pieces expected;
  };
  const std::vector<Case> cases = {
      // Within the budget: one piece, without the whitespace around it.
      {"  One. Two.\n", 64, {"One. Two."}},
      // The last sentence end within the budget wins over later clauses and spaces.
      {"It rained. We left, then came back", 30, {"It rained.", "We left, then came back"}},
      {"Is it? \"Yes.\" (Then) we went home", 20, {"Is it? \"Yes.\"", "(Then) we went home"}},
      // No sentence ends before a lower-case word, after an abbreviation, an initial,
      // a word with full stops inside or a number of two digits: the clause or the last
      // space is taken.
      {"Ask Dr. Smith about St. Louis, then Mr. Jones", 30, {"Ask Dr. Smith about St. Louis,", "then Mr. Jones"}},
      {"J. R. Tolkien wrote in the U.S. Army days", 30, {"J. R. Tolkien wrote in the", "U.S. Army days"}},
      {"It was 3 p.m. then we left home", 16, {"It was 3 p.m.", "then we left", "home"}},
      {"Der 20. Platz ging an uns", 16, {"Der 20. Platz", "ging an uns"}},
      // A comma before a number is no clause: "Jan 3, 2021" stays whole where it can.
      {"We met on Jan 3, 2021 at noon", 25, {"We met on Jan 3, 2021 at", "noon"}},
      // A space that groups a number's digits is the last place to cut at.
      {"We counted 10 000 people", 16, {"We counted", "10 000 people"}},
      {"1 000 000 000", 6, {"1 000", "000", "000"}},
      {"We counted 10-20 000 people", 18, {"We counted", "10-20 000 people"}},
      // Not after a time's minutes.
      {"At 14h30 115 came", 11, {"At 14h30", "115 came"}},
      // Chinese and Japanese end sentences without a space.
      {"\u7B2C\u4E00\u3002\u7B2C\u4E8C\uFF1F\u7B2C\u4E09",
       12,
       {"\u7B2C\u4E00\u3002", "\u7B2C\u4E8C\uFF1F", "\u7B2C\u4E09"}},
      // A run longer than the budget is cut inside, never inside a character.
      {"abcdef", 4, {"abcd", "ef"}},
      {"abc\xC3\xA9\xC3\xA9x", 4, {"abc", "\xC3\xA9\xC3\xA9", "x"}},
  };
  for (const auto& [text, budget, expected] : cases) EXPECT_EQ(piecesOf(text, budget), expected) << text;
  EXPECT_TRUE(tp::pieces::split(" \n\t ", 1).empty());
}

TEST(Pieces, MarkWhereTheTextRanOnAcrossACut) {
  const auto pieces = tp::pieces::split("abcdefgh ij", 4);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_FALSE(pieces[1].afterSpace);  // "efgh" continues "abcd"
  EXPECT_TRUE(pieces[2].afterSpace);
  const auto sentences = tp::pieces::split("\u7B2C\u4E00\u3002\u7B2C\u4E8C", 9);
  ASSERT_EQ(sentences.size(), 2u);
  EXPECT_FALSE(sentences[1].afterSpace);
}

// Texts that fit in one piece, each sentence shorter than the small budget below, so
// that cutting them goes at sentence ends only.
const std::vector<std::string> kCorpus = {
    "It costs $5.50 on Jan 3, 2021. She paid $20.00 and kept the change. The shop closed at 9:05 p.m. sharp.",
    "We met at 10:30 pm. Mr. Smith arrived on July 4th with 3 cats (and 2 dogs). Nobody was surprised.",
    "The temperature fell to -12 overnight! By 7am it was 3.14 degrees. Was it 0.5 or .75? Nobody knew.",
    "\"42\" is the answer. Chapter 11: The End. She finished 2nd in the race, 1,234.56 seconds behind.",
    "Invoice 12/25/2023 lists 1500000 units. Dr. Jones signed it on 2024-02-29. It is 100th on the list.",
    "Around 65,536 people came on 3 March 2019. They paid £3.20 each.  Tickets cost €12 at the door.",
    "Call me at 3:45 p.m. about the 21st draft. It is 007 in the files. The 1st and 22nd pages are torn.",
    "Dr. Smith moved to St. Louis in 1999. Call (555) 123-4567 after 5pm. It is 3 3/4 miles away.",
    "Chapter IV covers World War II. Prices rose 10-20% from 1990 to 1995. Louis XIV paid $2.5 billion.",
};

TEST(Pieces, CuttingAtSentenceEndsReadsTextsAsTheyReadWhole) {
  const auto& classify = tp::en::CLASSIFY();
  const auto& verbalize = tp::en::VERBALIZE();
  const auto& post = tp::en::POST();
  for (const auto& text : kCorpus) {
    ASSERT_GT(piecesOf(text, 60).size(), 1u) << text;
    EXPECT_EQ(tp::driver::normalize(classify, verbalize, &post, text, " ", 60),
              tp::driver::normalize(classify, verbalize, &post, text, " "))
        << text;
  }
}

TEST(Pieces, LongTextsAreReadWholeThroughTheCInterface) {
  std::string text, expected;
  for (int i = 0; i < 100; ++i) {
    text += "It costs $5.50 on Jan 3, 2021.\n";
    expected += std::string(i ? " " : "") + "It costs five dollars fifty cents on january third, twenty twenty one.";
  }
  ASSERT_GT(text.size(), tp::pieces::kBudget);
  EXPECT_EQ(spokenEnglish(text), expected);
  // Digits without a break: read as a word would be, cut where it must be, and whole.
  const std::string digits(3 * tp::pieces::kBudget, '7');
  EXPECT_EQ(spokenEnglish(digits), digits);
}

}  // namespace
