/*
 * Checks how the token lists of two overlapping audio chunks are joined into one, and how the seam
 * is tidied afterwards. Each case builds short lists by hand, passes them to one shared constant
 * merger set up for a 2 s overlap, and compares the resulting ids, frames or confidences. The
 * splice-safe set and the case map are derived once from a small vocabulary and handed to the
 * merges. The later cases exercise the helpers directly: timestamp repair, the splice-safe set and
 * the removal of words doubled at a seam.
 */
#include <gtest/gtest.h>

#include "Corvane/ASR/Parakeet/ChunkMerging.hpp"
#include "Corvane/tests/support/ParakeetStandIns.hpp"

using namespace corvane;
using standin::tokenIds;

namespace {

// The fixed underlying type lets these names serve directly as int64_t token ids in the lists
// below.
enum : int64_t {
  The = 1,
  the = 2,
  cat = 3,
  sat = 5,
  comma = 6,
  on = 7,
  mat = 8,
  Hello = 9,
  world = 10,
  World = 11,
  HELLO = 12,
  THE = 13,
  dog = 14,
  a = 15,
  wor = 18,
  ld = 19,
  fineStop = 21,
  Fine = 22,
  X = 30,
  Y = 31,
  Z = 32,
  V = 33,
  W = 34,
  U = 35
};

const AsrVocabulary vocabulary{
    {The, "\u2581The"},
    {the, "\u2581the"},
    {cat, "\u2581cat"},
    {sat, "\u2581sat"},
    {comma, ","},
    {on, "\u2581on"},
    {mat, "\u2581mat"},
    {Hello, "\u2581Hello"},
    {world, "\u2581world"},
    {World, "\u2581World"},
    {HELLO, "\u2581HELLO"},
    {THE, "\u2581THE"},
    {dog, "\u2581dog"},
    {a, "\u2581a"},
    {wor, "\u2581wor"},
    {ld, "ld"},
    {fineStop, "\u2581fine."},
    {Fine, "\u2581Fine"},
    {X, "\u2581x"},
    {Y, "\u2581y"},
    {Z, "\u2581z"},
    {V, "\u2581v"},
    {W, "\u2581w"},
    {U, "\u2581u"},
};

// The two confidences act as source tags: when both chunks hold the same id, 0.9 or 0.1 shows
// whose copy survived.
ChunkToken left(int64_t id, int64_t frame) { return {id, frame, 0.9f, 1}; }
ChunkToken right(int64_t id, int64_t frame) { return {id, frame, 0.1f, 1}; }

const ChunkMerging merging(2.0);
// Built from the vocabulary during static initialisation, so this and the case map must stay below
// it in the file.
const auto safe = ChunkMerging::spliceSafeTokenIds(vocabulary);
const auto caseIds = ChunkMerging::caseVariantCanonicalIds(vocabulary);

}  // namespace

TEST(ChunkMergingTest, TrivialMerges) {
  std::vector<ChunkToken> first{left(cat, 10), left(sat, 11)};
  std::vector<ChunkToken> later{right(on, 12), right(mat, 13)};
  EXPECT_EQ(tokenIds(merging.mergeChunks(first, later, safe, caseIds)), (std::vector<int64_t>{cat, sat, on, mat}));
  EXPECT_EQ(merging.mergeChunks({}, later, safe, caseIds), later);
  EXPECT_EQ(merging.mergeChunks(first, {}, safe, caseIds), first);
}

// Cat, sat and on match at frames 101 to 103. Dog exists only in the earlier chunk and mat only in
// the later one, so both must survive around the shared run.
TEST(ChunkMergingTest, ContiguousRunKeepsEarlierCopiesThenLaterTail) {
  auto merged = merging.mergeChunks({left(dog, 100), left(cat, 101), left(sat, 102), left(on, 103)},
                                    {right(cat, 101), right(sat, 102), right(on, 103), right(mat, 104)}, safe, caseIds);
  EXPECT_EQ(tokenIds(merged), (std::vector<int64_t>{dog, cat, sat, on, mat}));
  EXPECT_FLOAT_EQ(merged[3].confidence, 0.9f);
  EXPECT_FLOAT_EQ(merged[4].confidence, 0.1f);
}

// The earlier chunk stops after "wor" while the later one goes on with "ld". Switching chunks
// between them would splice one word from two decodings, so the switch has to come before "wor".
TEST(ChunkMergingTest, SeamWordTakenWholeFromLaterChunk) {
  auto merged =
      merging.mergeChunks({left(dog, 98), left(Hello, 100), left(wor, 103)},
                          {right(dog, 98), right(Hello, 100), right(wor, 103), right(ld, 104)}, safe, caseIds);
  EXPECT_EQ(tokenIds(merged), (std::vector<int64_t>{dog, Hello, wor, ld}));
  EXPECT_FLOAT_EQ(merged[2].confidence, 0.1f);  // the later chunk's copy of the word start
}

// The shared tokens a, the and cat are separated by disagreements, one token on each side. X and Z
// therefore come from the earlier chunk, while after the last match the later chunk's U replaces
// W.
TEST(ChunkMergingTest, SubsequenceMergeFillsEqualGapsFromEarlierChunk) {
  auto merged = merging.mergeChunks(
      {left(a, 100), left(X, 101), left(the, 102), left(Z, 103), left(cat, 104), left(W, 105)},
      {right(a, 100), right(Y, 101), right(the, 102), right(V, 103), right(cat, 104), right(U, 105)}, safe, caseIds);
  EXPECT_EQ(tokenIds(merged), (std::vector<int64_t>{a, X, the, Z, cat, U}));
}

TEST(ChunkMergingTest, AgreementNeedsCloseStartTimes) {
  // 12 frames apart (0.96 s) still agree with a 2 s overlap; 13 frames (1.04 s) do not.
  EXPECT_EQ(tokenIds(merging.mergeChunks({left(cat, 100), left(sat, 101)},
                                         {right(dog, 99), right(cat, 112), right(sat, 113)}, safe, caseIds)),
            (std::vector<int64_t>{cat, sat}));
  // Without agreement the two copies of cat, at frames 100 and 113, count as separate words and
  // both stay.
  EXPECT_EQ(tokenIds(merging.mergeChunks({left(cat, 100), left(sat, 101)},
                                         {right(dog, 99), right(cat, 113), right(sat, 114)}, safe, caseIds)),
            (std::vector<int64_t>{cat, cat, sat}));
}

TEST(ChunkMergingTest, CaseVariantsAgree) {
  auto merged = merging.mergeChunks({left(dog, 100), left(The, 101), left(cat, 102)},
                                    {right(the, 101), right(cat, 102), right(sat, 103)}, safe, caseIds);
  EXPECT_EQ(tokenIds(merged), (std::vector<int64_t>{dog, The, cat, sat}));
  // The lower-case id 2 is the canonical one although The has the smaller id 1.
  EXPECT_EQ(caseIds->at(The), the);
  EXPECT_EQ(caseIds->at(THE), the);
  // With no lower-case entry to choose, THE maps to The.
  auto upperOnly = ChunkMerging::caseVariantCanonicalIds({{The, "\u2581The"}, {THE, "\u2581THE"}});
  EXPECT_EQ(upperOnly->at(THE), The);
  EXPECT_FALSE(ChunkMerging::caseVariantCanonicalIds({{cat, "\u2581cat"}}).has_value());
  EXPECT_FALSE(ChunkMerging::caseVariantCanonicalIds({}).has_value());
}

TEST(ChunkMergingTest, MidpointMergeMovesCutsToWordStarts) {
  std::vector<ChunkToken> first{left(a, 90), left(dog, 95), left(wor, 100), left(ld, 101)};
  std::vector<ChunkToken> later{right(ld, 99), right(sat, 150)};
  EXPECT_EQ(tokenIds(merging.mergeChunks(first, later, safe, caseIds)), (std::vector<int64_t>{a, dog, wor, ld, sat}));
  // Without the splice-safe set the cut may fall inside a word: "wor" at 100 stays but "ld" at 101
  // is lost.
  EXPECT_EQ(tokenIds(merging.mergeChunks(first, later, std::nullopt, caseIds)),
            (std::vector<int64_t>{a, dog, wor, sat}));
}

TEST(ChunkMergingTest, MonotonicTimestampsAndSpliceSafeSet) {
  // Frame 6 after 7 is raised to 7, so order is restored without dropping a token.
  auto fixed = ChunkMerging::enforceMonotonicTimestamps({left(a, 5), left(a, 7), left(a, 6), left(a, 9)});
  std::vector<int64_t> frames;
  for (const auto& token : fixed) frames.push_back(token.timestamp);
  EXPECT_EQ(frames, (std::vector<int64_t>{5, 7, 7, 9}));

  // Punctuation and a leading plain space also count as safe, while "b" would continue the
  // previous word.
  auto set = ChunkMerging::spliceSafeTokenIds({{1, "\u2581a"}, {2, ","}, {3, "b"}, {4, ""}, {5, " x"}});
  EXPECT_EQ(*set, (SpliceSafeTokenIds{1, 2, 5}));
  EXPECT_FALSE(ChunkMerging::spliceSafeTokenIds({}).has_value());
}

TEST(ChunkMergingTest, CollapseSeamWordDuplicates) {
  struct Case {
    const char* name;
    std::vector<ChunkToken> tokens;
    std::vector<int64_t> kept;
  };
  // Only differing case marks a seam duplicate; world said twice in the same case may be real
  // speech. Distance matters too: The and the collapse 2 frames apart but not 30.
  const std::vector<Case> cases = {
      {"later capitalised copy dropped", {left(Hello, 97), left(world, 100), left(World, 103)}, {Hello, world}},
      {"lower-case copy preferred", {left(The, 10), left(the, 12)}, {the}},
      {"neither lower case: earlier wins", {left(HELLO, 10), left(Hello, 12)}, {HELLO}},
      {"sentence end protects", {left(fineStop, 10), left(Fine, 12)}, {fineStop, Fine}},
      {"same case untouched", {left(world, 10), left(world, 12)}, {world, world}},
      {"too far apart", {left(The, 10), left(the, 40)}, {The, the}},
      {"continuations belong to their word",
       {left(wor, 10), left(ld, 11), left(wor, 13), left(ld, 14)},
       {wor, ld, wor, ld}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tokenIds(merging.collapseSeamWordDuplicates(c.tokens, vocabulary)), c.kept) << c.name;
  // Without a vocabulary the ids have no text to compare, so even a pair that would collapse above
  // is returned unchanged.
  std::vector<ChunkToken> untouched{left(The, 10), left(the, 12)};
  EXPECT_EQ(merging.collapseSeamWordDuplicates(untouched, {}), untouched);
}
