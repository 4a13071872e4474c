#pragma once
// Stand-ins for the four Supertonic-3 stage models with the real feature names, shapes and
// element types, scripted so that the audio says what went in. They run at the small
// configuration `standInConfigJson` (8 kHz, latent frames of 128 samples, 8 channels):
//
// - duration predictor: duration = (ones in "text_mask") × 128 / 8000 s × style_dp[0, 0, 0];
//   at pace 1 one latent frame per text position.
// - text encoder: "text_emb" [1, 1, N] = text_ids × text_mask.
// - vector estimator: moves the latent towards its target by 1 / (total_step − current_step),
//   so the last of the steps lands on the target exactly (and the noise is gone); the target
//   holds, in frame t, the id of text position t in channel 0, and style_ttl[0, 0, 0] +
//   (ones in "latent_mask") / 4096 in channel 1, both times latent_mask.
// - vocoder: frame t is 128 samples of a tone of (1 + channel 0) whole cycles at amplitude
//   0.5 plus a level of channel 1 / 4.
//
// `decodeSupertonic3Audio` reads the frames back (a final frame cut short by the duration's
// rounding counts when more than half is there).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/OnnxBuilder.hpp"

namespace corvane::standin {

inline constexpr int supertonic3SamplesPerFrame = 128;
inline constexpr int supertonic3SampleRate = 8000;
inline constexpr int supertonic3Channels = 8;

// "tts.json" of the stand-ins.
std::string supertonic3ConfigJson();

// `shortVocoder`: a vocoder that gives one sample per latent frame, the frame's channel 0
// (the id it speaks): fewer samples than any duration asks for.
enum class Supertonic3Stage { durationPredictor, textEncoder, vectorEstimator, vocoder, shortVocoder };
vesk::testing::OnnxGraph supertonic3StageGraph(Supertonic3Stage stage);

// A repository folder: the three stage models, the vector estimator(s) that `veVariant`
// names ("dyn-int8", "ane-int4", none), "tts.json", "unicode_indexer.json" with `indexer`,
// and the style files of `voices` (each with style_ttl[0, 0, 0] = its code, the voice's
// index / 8 + 0.25, and style_dp[0, 0, 0] = 1). Returns `folder`.
std::filesystem::path writeSupertonic3Repository(const std::filesystem::path& folder,
                                                 const std::optional<std::string>& veVariant,
                                                 const std::vector<std::int64_t>& indexer,
                                                 const std::vector<std::string>& voices = {"M1"});

// A style file: element (t, c) of each component is code + t + c / 1000, except
// style_dp[0, 0, 0] = pace; the dims as given (data of [1, rows, columns]).
std::string supertonic3StyleJson(float code, float pace = 1.0f, const std::vector<int>& ttlDims = {1, 50, 256},
                                 const std::vector<int>& dpDims = {1, 8, 16});
// The code `writeSupertonic3Repository` gives a voice ("F1" ... "M5").
float supertonic3VoiceCode(const std::string& voice);
// The test indexer: scalar v → 1 + v mod 59, for v below 0x3000.
std::vector<std::int64_t> supertonic3TestIndexer();

struct Supertonic3Frame {
  int id = 0;       // the text id the frame speaks
  float level = 0;  // channel 1: the voice's code + valid frames / 4096
};
std::vector<Supertonic3Frame> decodeSupertonic3Audio(const std::vector<float>& samples);

}  // namespace corvane::standin
