#pragma once
// Tiny stand-ins for the two CTC keyword-spotting models that honour the real feature
// names and both output layouts, and whose log-probabilities a test scripts through
// the audio:
//
// - The mel stage ("audio" [1, 240000], "audio_length" → "melspectrogram_features"
//   [1, 1280, 188], "mel_length" [188]) cuts the padded window into 188 frames of 1280
//   samples.
// - The encoder ("melspectrogram_features", "mel_length", "input_1" →
//   "ctc_head_raw_output" [1, 188, V] or [1, V, 1, 188]) reads the logits of frame f
//   from samples f*1280 + 640 ... + V - 1 (after the Parakeet stand-in's markers, so
//   one recording can drive both), adds 20 to the blank (the last class) so that
//   silence reads as blanks, and adds 100 × (188 - mel_length) to the blank, so that a
//   wrong mel length silences everything.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "tests/support/OnnxBuilder.hpp"

namespace corvane::standin {

inline constexpr int ctcSamplesPerFrame = 1280;
inline constexpr int ctcLogitOffset = 640;
inline constexpr int ctcWindowFrames = 188;

struct CtcStandInShape {
  bool rank4Output = false;      // [1, V, 1, T] instead of [1, T, V]
  bool postSoftmaxOnly = false;  // "ctc_head_output" (probabilities) instead of raw logits
  bool melRank4 = false;         // features [1, 1280, 188, 1] with a wrong "mel_length" of 5
  bool flatAudio = false;        // "audio" [240000] instead of [1, 240000]
  bool float16Audio = false;
};

vesk::testing::OnnxGraph ctcMelGraph(const CtcStandInShape& shape = {});
// `classes`: the vocabulary and the blank.
vesk::testing::OnnxGraph ctcEncoderGraph(int classes, const CtcStandInShape& shape = {});

// Frame `frame` of `samples` reads `logits` (class by class).
void writeCtcLogits(std::vector<float>& samples, int frame, const std::vector<float>& logits);
// Frames `firstFrame`, `firstFrame` + 1, ... each emit one of `ids` (logit 40 against the
// blank's 20).
void writeCtcTokens(std::vector<float>& samples, int firstFrame, const std::vector<int>& ids);

// The character pieces of the stand-in vocabulary: "▁", "a" ... "z", "'", "-", "<unk>".
std::vector<std::string> characterPieces();
// A "tokenizer.json" of BPE over `pieces` (id = index) with `merges` ("left right").
std::string tokenizerJson(const std::vector<std::string>& pieces, const std::vector<std::string>& merges = {});
// The id of each character of `text` as the character tokenizer spells it (the
// leading word boundary included).
std::vector<int> characterIds(const std::string& text);

// Both models, "vocab.json" (piece i of id i) and "tokenizer.json" in `repositoryFolder`.
std::filesystem::path writeCtcBundle(const std::filesystem::path& repositoryFolder,
                                     const std::vector<std::string>& pieces = characterPieces(),
                                     const CtcStandInShape& shape = {});
// The files of such a bundle as a model hub serves them: path → content.
std::vector<std::pair<std::string, std::string>> ctcBundleFiles(
    const std::vector<std::string>& pieces = characterPieces());
// A bundle written under `folder` and loaded without the hub.
CtcModels loadCtcStandIn(const std::filesystem::path& folder, const CtcStandInShape& shape = {},
                         const std::vector<std::string>& pieces = characterPieces());

}  // namespace corvane::standin
