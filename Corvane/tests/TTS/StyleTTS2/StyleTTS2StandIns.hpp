#pragma once
// Stand-ins for the eight StyleTTS2 stage models (and the bucket models) with the real
// feature names, shapes and element types, scripted so that the waveform says what went in:
//
// - text encoder: features [1, 2, N] = the ids, then "text_mask".
// - BERT (token axis T): "bert_dur" [1, T, 2] and "d_en" [1, 2, T], both the ids and the
//   attention mask.
// - reference encoder: "ref_s" [1, 256], every value the mel's mean / 8.
// - sampler (token axis T): "s_pred" = features + noise_init + the last row of noises_aux.
// - duration predictor: "d" [1, N, 2] = (id, s[0]) per token; "duration_logits" [1, N, 4]
//   whose sigmoid sum is id mod 3 + 1 frames.
// - F0/N/harmonic source: "f0_curve" and "n_curve" [1, F] = the two channels of "en";
//   "source_har" [1, 1, F].
// - decoder pre-stage: "x_pre" [1, 512, 2F]: channel 0 the text features' ids, channel 1
//   N, channel 2 F0, each frame twice, the other channels 0.
// - decoder upsampling: every half frame of "x_pre" becomes 150 samples repeating
//   ((id + 1) / 256, N, ref[0], (F0 + 1) / 256, 0): the text encoder's id, the prosodic
//   style's first value, the acoustic style's first value and BERT's id (through the
//   duration and F0 stages).
//
// `decodeStyleTTS2Audio` reads the blocks back (a last block cut short counts).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/OnnxBuilder.hpp"

namespace corvane::standin {

inline constexpr int styleTTS2BlockSamples = 150;  // half an acoustic frame

enum class StyleTTS2Stage {
  textEncoder,
  bert,
  refEncoder,
  fusedDiffusionSampler,
  durationPredictor,
  fusedF0nHarSource,
  decoderPre,
  decoderUpsample
};
// `tokenAxis` sets the BERT and sampler token axis (57 by default).
vesk::testing::OnnxGraph styleTTS2StageGraph(StyleTTS2Stage stage, int tokenAxis = 57);

// The eight default models into `folder` (the repository's "styletts2" folder), and with
// `withBuckets` the bucket models of 64, 128 and 256 tokens. Returns `folder`.
std::filesystem::path writeStyleTTS2Models(const std::filesystem::path& folder, bool withBuckets = false);

// The frames a token id lasts.
inline int styleTTS2Duration(std::int32_t id) { return id % 3 + 1; }

struct StyleTTS2Block {
  int id = 0;
  float prosody = 0;   // s128[0]
  float acoustic = 0;  // ref128[0]
  int pitchId = 0;     // the id BERT passed on
};
std::vector<StyleTTS2Block> decodeStyleTTS2Audio(const std::vector<float>& samples);
// Token ids with their frame counts, from the blocks (two blocks a frame).
std::vector<std::pair<int, int>> styleTTS2Runs(const std::vector<StyleTTS2Block>& blocks);

}  // namespace corvane::standin
