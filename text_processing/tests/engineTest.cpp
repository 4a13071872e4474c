/*
 * Checks the rewrite function on a tiny hand-built transducer, so that a failure points to the
 * engine and not to a language's grammar.
 */
#include <gtest/gtest.h>

#include "text_processing/fst/engine.hpp"

namespace {

// A one-state transducer that copies letters and rewrites "1" as "one".
::fst::StdVectorFst digitSpeller() {
  ::fst::StdVectorFst grammar;
  // Labels are byte values plus one, because OpenFst keeps label 0 for epsilon: 'a' (97) becomes
  // 98.
  const auto start = grammar.AddState();
  grammar.SetStart(start);
  grammar.SetFinal(start, ::fst::TropicalWeight::One());
  for (int byte = 'a'; byte <= 'z'; ++byte) grammar.AddArc(start, ::fst::StdArc(byte + 1, byte + 1, 0, start));
  grammar.AddArc(start, ::fst::StdArc(' ' + 1, ' ' + 1, 0, start));
  const auto o = grammar.AddState(), n = grammar.AddState();
  // The first arc consumes "1" and emits "o"; the next two consume nothing and emit "n" and "e",
  // ending back at the start.
  grammar.AddArc(start, ::fst::StdArc('1' + 1, 'o' + 1, 0, o));
  grammar.AddArc(o, ::fst::StdArc(0, 'n' + 1, 0, n));
  grammar.AddArc(n, ::fst::StdArc(0, 'e' + 1, 0, start));
  return grammar;
}

TEST(FstEngine, RewritesThroughAGrammar) {
  const auto grammar = digitSpeller();
  EXPECT_EQ(text_processing::fst::rewrite(grammar, "take 1 step"), "take one step");
  // No arc accepts "2", so there is no path and no result.
  EXPECT_EQ(text_processing::fst::rewrite(grammar, "2"), std::nullopt);
}

}  // namespace
