#include <gtest/gtest.h>
#include <zlib.h>

#include "text_processing/src/fst/embedded.hpp"
#include "text_processing/src/fst/engine.hpp"
#include "text_processing/tests/GrammarText.hpp"

namespace {

namespace engine = text_processing::fst::engine;
using engine::applyAligned;
using text_processing::testing::compileGrammar;
using text_processing::testing::label;

// Reads "a" and writes either "x" (cost 2) or "y" (cost 1 + 0.5 final).
TEST(GrammarEngine, TakesTheCheapestPathIncludingFinalWeights) {
  const auto grammar = compileGrammar("0 1 " + label('a') + " " + label('x') + " 2\n" +  //
                                      "0 2 " + label('a') + " " + label('y') + " 1\n" +  //
                                      "1\n2 0.5\n");
  EXPECT_EQ(engine::apply(grammar, "a"), "y");
  EXPECT_EQ(engine::apply(grammar, "b"), std::nullopt);   // a byte the grammar never reads
  EXPECT_EQ(engine::apply(grammar, "aa"), std::nullopt);  // input must be read exactly
  EXPECT_EQ(engine::apply(grammar, ""), std::nullopt);    // start is not final
}

TEST(GrammarEngine, HonoursNegativeWeights) {
  const auto grammar = compileGrammar("0 1 " + label('a') + " " + label('x') + " 0\n" +      //
                                      "0 2 " + label('a') + " " + label('y') + " -1000\n" +  //
                                      "2 3 0 " + label('z') + " 200\n" +                     //
                                      "1\n3\n");
  EXPECT_EQ(engine::apply(grammar, "a"), "yz");
}

TEST(GrammarEngine, InputEpsilonArcsWriteWithoutReading) {
  // "1" becomes "one": the last two letters come from input-epsilon arcs; a pure
  // epsilon arc (0:0) costs nothing and writes nothing.
  const auto grammar = compileGrammar("0 1 " + label('1') + " " + label('o') + "\n" +  //
                                      "1 2 0 " + label('n') + "\n" +                   //
                                      "2 3 0 0\n" +                                    //
                                      "3 4 0 " + label('e') + "\n" +                   //
                                      "4\n");
  EXPECT_EQ(engine::apply(grammar, "1"), "one");
  const auto aligned = applyAligned(grammar, "1");
  ASSERT_TRUE(aligned);
  EXPECT_EQ(aligned->inputOffsets, (std::vector<std::size_t>{0, 1, 1}));
}

TEST(GrammarEngine, ArcsReadingNothingMayLeadToLowerStatesOrRoundACycle) {
  // 2 -> 1 reads nothing: the search must still take it after reading "a"; the
  // cheaper of the two ways from 1 to the final state wins.
  const auto backward = compileGrammar("0 2 " + label('a') + " " + label('x') + "\n" +  //
                                       "2 1 0 " + label('y') + "\n" +                   //
                                       "1 3 0 " + label('p') + " 2\n" +                 //
                                       "1 4 0 " + label('q') + " 1\n" +                 //
                                       "3\n4\n");
  EXPECT_EQ(engine::apply(backward, "a"), "xyq");
  // A cycle of arcs reading nothing ends the search all the same.
  const auto cycle = compileGrammar("0 1 " + label('a') + " " + label('x') + "\n" +  //
                                    "1 2 0 " + label('y') + "\n" +                   //
                                    "2 1 0 " + label('z') + "\n" +                   //
                                    "2\n");
  EXPECT_EQ(engine::apply(cycle, "a"), "xy");
}

TEST(GrammarEngine, EmptyTextAndEmptyOutputs) {
  // Start final with an epsilon path writing "e": the empty text gives "e".
  const auto writesOnEmpty = compileGrammar("0 1 0 " + label('e') + "\n1\n");
  EXPECT_EQ(engine::apply(writesOnEmpty, ""), "e");
  // A path that reads everything but writes only epsilons gives nothing, not "".
  const auto deletes = compileGrammar("0 0 " + label('a') + " 0\n0\n");
  EXPECT_EQ(engine::apply(deletes, "aaa"), std::nullopt);
  EXPECT_EQ(engine::apply(deletes, ""), std::nullopt);
  // A NUL byte cannot be read: label 0 is epsilon.
  EXPECT_EQ(engine::apply(deletes, std::string("a\0a", 3)), std::nullopt);
}

TEST(GrammarEngine, InvalidUtf8OutputIsRepaired) {
  const auto grammar = compileGrammar("0 1 " + label('a') + " 255\n1 2 0 " + label('b') + "\n2\n");
  EXPECT_EQ(engine::apply(grammar, "a"),
            "\xEF\xBF\xBD"
            "b");
  const auto aligned = applyAligned(grammar, "a");
  ASSERT_TRUE(aligned);
  EXPECT_EQ(aligned->inputOffsets.size(), aligned->text.size());
}

TEST(GrammarEngine, EmbeddedGrammarsAreNamedGzipMembersOfVectorTransducers) {
  namespace embedded = text_processing::fst::en::embedded;
  const std::vector<std::pair<const text_processing::fst::EmbeddedGrammar*, std::string>> members = {
      {&embedded::classify, "en_classify.fst"},
      {&embedded::verbalize, "en_verbalize.fst"},
      {&embedded::postProcess, "en_postprocess.fst"}};
  for (const auto& [member, name] : members) {
    // gzip magic, deflate, the file-name flag, and the name right after the fixed header.
    ASSERT_GT(member->size, 10u + name.size());
    EXPECT_EQ(member->data[0], 0x1f);
    EXPECT_EQ(member->data[1], 0x8b);
    EXPECT_TRUE(member->data[3] & 0x08) << name;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(member->data + 10)), name);
    const auto grammar = text_processing::fst::load_gz(member->data, member->size);
    EXPECT_EQ(grammar.transducer().Type(), "vector");
    EXPECT_TRUE(grammar.transducer().Properties(::fst::kILabelSorted, false)) << name;
  }
}

TEST(GrammarEngineDeathTest, DamagedGrammarsEndTheProcess) {
  EXPECT_DEATH(text_processing::fst::load_gz(reinterpret_cast<const unsigned char*>("not gzip"), 8),
               "bundled grammar is valid gzip");
  // A valid gzip member whose content is not an OpenFst binary.
  const std::string text = "not a transducer";
  std::vector<unsigned char> member(128);
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = member.data();
  stream.avail_out = static_cast<uInt>(member.size());
  deflate(&stream, Z_FINISH);
  member.resize(stream.total_out);
  deflateEnd(&stream);
  EXPECT_DEATH(text_processing::fst::load_gz(member.data(), member.size()), "bundled grammar is valid OpenFST binary");
}

}  // namespace
