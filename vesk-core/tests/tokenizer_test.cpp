// The tokenizer.json reader on hand-written cases of BERT's rules.
#include "vesk-core/src/knowledge/embedding/Tokenizer.hpp"

#include <gtest/gtest.h>

#include "vesk-core/tests/embedding_fixture.hpp"

namespace {

using vesk_core::knowledge::embedding::Tokenizer;

std::vector<std::string> tokens_of(const Tokenizer& tokenizer, const std::string& text) {
  return tokenizer.encode(text).tokens;
}

TEST(Tokenizer, FollowsBertRules) {
  auto tokenizer = Tokenizer::from_json(vesk_core::testing::tiny_tokenizer_json());
  // Stops the test here on a parse error, because the cases below dereference the result.
  ASSERT_TRUE(tokenizer.has_value()) << tokenizer.error();
  using Tokens = std::vector<std::string>;
  // The expected tokens include the [CLS] and [SEP] that encode puts around every text, even an
  // empty one. In "unplay" the start "un" is a known piece but the rest is not, and the whole word
  // then becomes one [UNK] instead of "un" plus [UNK]. The last two cases belong together: five
  // letters split into "a" and four "##a", so the vocabulary could spell 101 of them as well, and
  // only the length limit turns that word into [UNK].
  const struct {
    std::string text;
    Tokens tokens;
  } cases[] = {
      {"Hello, World!", {"[CLS]", "hello", ",", "world", "!", "[SEP]"}},
      {"  CAFÉ\t", {"[CLS]", "cafe", "[SEP]"}},                    // accents stripped, lower-cased
      {"unaffable", {"[CLS]", "un", "##aff", "##able", "[SEP]"}},  // longest pieces first
      {"playing.", {"[CLS]", "play", "##ing", ".", "[SEP]"}},
      {"中的", {"[CLS]", "中", "的", "[SEP]"}},                              // each ideograph a word
      {"hello xyzzy", {"[CLS]", "hello", "[UNK]", "[SEP]"}},                 // unknown word
      {"unplay", {"[CLS]", "[UNK]", "[SEP]"}},                               // no piece for the rest
      {"hel\x01lo\u200b\u00a0world", {"[CLS]", "hello", "world", "[SEP]"}},  // controls dropped, NBSP splits
      {"hello[SEP]world", {"[CLS]", "hello", "[SEP]", "world", "[SEP]"}},    // added tokens kept whole
      {"", {"[CLS]", "[SEP]"}},
      {std::string(101, 'a'), {"[CLS]", "[UNK]", "[SEP]"}},  // over 100 characters
      {std::string(5, 'a'), {"[CLS]", "a", "##a", "##a", "##a", "##a", "[SEP]"}},
  };
  for (const auto& c : cases) EXPECT_EQ(tokens_of(*tokenizer, c.text), c.tokens) << c.text;
  const auto encoding = tokenizer->encode("hello world");
  // [CLS] is 2, hello 5, world 6 and [SEP] 3; the padding test below relies on the same ids.
  EXPECT_EQ(encoding.ids, (std::vector<int64_t>{2, 5, 6, 3}));
  EXPECT_EQ(encoding.type_ids, (std::vector<int64_t>{0, 0, 0, 0}));
  EXPECT_EQ(encoding.attention_mask, (std::vector<int64_t>{1, 1, 1, 1}));
}

TEST(Tokenizer, TruncatesAndPads) {
  auto tokenizer = Tokenizer::from_json(vesk_core::testing::tiny_tokenizer_json()).value();
  EXPECT_EQ(tokenizer.max_length(), 512u);
  // The limit counts the special tokens: of 4 places [CLS] and [SEP] take two, so the first two
  // words stay and [SEP] still closes the sequence.
  tokenizer.set_max_length(4);
  EXPECT_EQ(tokens_of(tokenizer, "hello world budget report"),
            (std::vector<std::string>{"[CLS]", "hello", "world", "[SEP]"}));
  // Raised again before the batch, whose longer text needs 5 tokens and would be cut at 4.
  tokenizer.set_max_length(512);
  const std::vector<std::string> texts = {"hello", "hello world report"};
  const auto batch = tokenizer.encode_batch(texts);
  // A batch is padded to its longest member: "hello" gives 3 tokens, the other text 5, so two
  // zeros follow in the ids and in the attention mask, where they mark positions to ignore.
  EXPECT_EQ(batch[0].ids, (std::vector<int64_t>{2, 5, 3, 0, 0}));
  EXPECT_EQ(batch[0].attention_mask, (std::vector<int64_t>{1, 1, 1, 0, 0}));
  EXPECT_EQ(batch[1].ids.size(), 5u);
}

// The pattern-based parts run on Oniguruma.
TEST(Tokenizer, PatternNormalizersAndPreTokenizers) {
  // The normalizers run in the order listed, each on the output of the one before, and the
  // pre-tokenizers split further what the previous one left.
  const std::string json = R"({
    "normalizer": {"type": "Sequence", "normalizers": [
      {"type": "Replace", "pattern": {"Regex": "\\d+"}, "content": "#"},
      {"type": "Replace", "pattern": {"String": "."}, "content": " . "},
      {"type": "NFKC"}, {"type": "Lowercase"}]},
    "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
      {"type": "WhitespaceSplit"},
      {"type": "Split", "pattern": {"Regex": "-"}, "behavior": "MergedWithPrevious", "invert": false},
      {"type": "Whitespace"}]},
    "post_processor": {"type": "BertProcessing", "sep": ["[SEP]", 1], "cls": ["[CLS]", 0]},
    "model": {"type": "WordPiece", "unk_token": "[UNK]", "vocab": {"[CLS]": 0, "[SEP]": 1, "[UNK]": 2}}
  })";
  auto tokenizer = Tokenizer::from_json(json);
  ASSERT_TRUE(tokenizer.has_value()) << tokenizer.error();
  // The digits become "#", the full stop gains a space on both sides, NFKC turns the full-width
  // letters into plain ones, and lower-casing comes last.
  EXPECT_EQ(tokenizer->normalize("Room 101.Ｆｕｌｌ"), "room # . full");
  // Split first cuts "co--op" into "co-", "-" and "op", then Whitespace parts "co" from its
  // hyphen. The two hyphens stay separate tokens because Split had already divided them.
  EXPECT_EQ(tokenizer->pre_tokenize("well-known  co--op naïve"),
            (std::vector<std::string>{"well", "-", "known", "co", "-", "-", "op", "naïve"}));
  EXPECT_EQ(tokenizer->encode("x").tokens, (std::vector<std::string>{"[CLS]", "[UNK]", "[SEP]"}));

  // Normalizer, post-processor and unknown token are left out here, and the reader must still
  // accept the document.
  const std::string split_json = R"({
    "pre_tokenizer": {"type": "Split", "pattern": {"String": "-"}, "behavior": "MergedWithNext"},
    "model": {"type": "WordPiece", "vocab": {"[UNK]": 0}}})";
  // Each hyphen joins the text after it; the first of the double pair is followed directly by
  // another match, so it stands alone.
  EXPECT_EQ(Tokenizer::from_json(split_json)->pre_tokenize("the-final--countdown"),
            (std::vector<std::string>{"the", "-final", "-", "-countdown"}));
}

TEST(Tokenizer, RefusesWhatItCannotRun) {
  // Each error is the beginning of the expected message, so the malformed case can end at the
  // colon and leave the detail after it open.
  const struct {
    std::string json;
    std::string error;
  } cases[] = {
      {"not json", "tokenizer.json is not valid JSON"},
      {R"({"model": {"type": "BPE", "vocab": {}}})", "unsupported tokenizer model 'BPE'"},
      {R"({"normalizer": {"type": "Precompiled"}, "model": {"type": "WordPiece", "vocab": {}}})",
       "unsupported normalizer type 'Precompiled'"},
      {R"({"pre_tokenizer": {"type": "Split", "pattern": {"Regex": "("}}, "model": {"type": "WordPiece", "vocab": {}}})",
       "invalid pattern '(': end pattern with unmatched parenthesis"},
      {R"({"model": {"type": "WordPiece"}})", "malformed tokenizer.json: "},
  };
  for (const auto& c : cases) {
    auto tokenizer = Tokenizer::from_json(c.json);
    // An error may only be read from a result without a value, so a document accepted by mistake
    // ends the test here.
    ASSERT_FALSE(tokenizer.has_value()) << c.json;
    EXPECT_TRUE(tokenizer.error().starts_with(c.error)) << tokenizer.error();
  }
}

}  // namespace
