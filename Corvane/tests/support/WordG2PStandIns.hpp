#pragma once
// Tiny stand-ins for the word grapheme-to-phoneme models that honour the real feature
// contracts and echo what went in, so a test reads the decoding off the result:
//
// - English ("G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc"): the encoder passes "input_ids"
//   through as floats ("encoder_hidden_states" [1, n]); the decoder emits, after L ids, the
//   encoder's id at position_ids[L - 1] - 1 (= L when the positions are 2 ... L + 1). Greedy
//   decoding therefore returns the word's grapheme ids and stops at the eos id that closes
//   the input.
// - Multilingual ("MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"):
//   the encoder gives "last_hidden_state" [1, n + 1] = input_ids × attention_mask followed
//   by 1 (the end id); the decoder emits its element L - 1 after L ids, so the output
//   bytes are the input bytes ("<eng-us>: word").
// - Polyphone ("g2pw.mlmodelc"): "input_ids", "attention_mask", "token_type_ids" [1, L] and
//   "target_position" [1] in; "logits" [1, labels] out, one-hot at the token id of the
//   character after the target, so the sentence decides which label wins.
#include <filesystem>
#include <string>

#include "tests/support/OnnxBuilder.hpp"

namespace corvane::standin {

inline constexpr int wordG2PVocabularySize = 300;

// `neverEnds`: the decoder always emits `constantId`, whatever it read.
vesk::testing::OnnxGraph englishG2PEncoderGraph();
vesk::testing::OnnxGraph englishG2PDecoderGraph(bool neverEnds = false, int constantId = 0);
vesk::testing::OnnxGraph multilingualG2PEncoderGraph();
vesk::testing::OnnxGraph multilingualG2PDecoderGraph(bool neverEnds = false, int constantId = 0);

vesk::testing::OnnxGraph polyphoneGraph(int labels);

// Both English models and a "g2p_vocab.json" mapping "a" ... "z" to ids 4 ... 29 and each
// id to the phoneme "/<letter>/", into `folder` (the Kokoro models folder).
void writeEnglishG2P(const std::filesystem::path& folder);
void writeMultilingualG2P(const std::filesystem::path& folder);

}  // namespace corvane::standin
