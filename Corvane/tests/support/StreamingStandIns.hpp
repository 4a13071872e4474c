#pragma once
// Tiny stand-ins for the streaming engines' models that honour the real feature names,
// shapes and data types, and whose outputs a test scripts through the audio:
//
// - A token is a tone. The encoders max-pool the engine's log-mel frames into encoder
//   frames; the joint reads the loudest mel band of a frame: band b means token b, and a
//   frame quieter than -5 everywhere is the blank. A token is answered once: when the
//   decoder was just fed it, the joint answers the blank (a held tone is one token).
// - Special bands: `eouBand` is the end-of-utterance token (EOU models); `probeBand` is
//   token 200 + the encoder's cache length, which the encoders count up by one per
//   encoded chunk (so a probe shows how often the caches advanced); `repeatBand` keeps
//   answering its token (the per-frame symbol limit ends it); `flakyBand` answers the
//   blank, except that the joint fails now and then (a seeded random draw, so a run
//   repeats exactly), and never when its failure rate is 0.
// - The decoders feed the token back in every element of their output, count their
//   calls in the hidden state (h_out = h_in + 1; the EOU fused model adds 1000) and keep
//   the last token in the cell state.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/AudioPCMBuffer.hpp"
#include "tests/support/OnnxBuilder.hpp"

namespace corvane::standin::streaming {

inline constexpr int eouBand = 100;
inline constexpr int probeBand = 104;
inline constexpr int flakyBand = 108;
inline constexpr int repeatBand = 112;
inline constexpr int probeTokenBase = 200;

// The frequency whose tone is loudest in mel band `band` of the engines' front end
// (128 bands, FFT 512 at 16 kHz).
double bandFrequency(int band);
// Adds a tone of `band` over samples [from, to), faded in and out.
void addTone(std::vector<float>& samples, int band, int64_t from, int64_t to, float amplitude = 0.3f);

struct ModelOptions {
  // Chance that the joint fails on a flaky frame.
  float flakyFailureRate = 0.0f;
  // The encoder leaves out "new_cache_last_time" / "encoded_output" (EOU), or returns
  // only zeros (Nemotron).
  bool withoutTimeCache = false;
  bool withoutEncoded = false;
  bool silentEncoder = false;
  // The EOU decoder's output has two time steps, the first one meaningless.
  bool twoStepDecoder = false;
};

// The end-of-utterance models ("streaming_encoder", "decoder", "joint_decision",
// "decoder_joint_decision_fused") for a chunk size whose encoder frames span
// `melFramesPerFrame` mel frames (4 for 160 ms, 8 otherwise), and "vocab.json" with
// `pieces` (id → piece), in `folder`.
void writeEouBundle(const std::filesystem::path& folder, int melFramesPerFrame,
                    const std::map<int, std::string>& pieces, const ModelOptions& options = {});

// Nemotron geometry of the tests: 160 ms chunks (16 mel frames, 2 encoder frames),
// pre-encode cache 9, 256 tokens with blank 256, a 2 × 8 LSTM and small caches.
std::string smallNemotronMetadata();
inline constexpr int nemotronTestBlank = 256;
// The Nemotron English models ("encoder/encoder_int8", "decoder", "joint" and, when
// `fused`, "decoder_joint"), "tokenizer.json" with `pieces` and, unless empty,
// "metadata.json" with `metadata`, in `folder`. The models take any geometry: the
// encoder pools the frames after the pre-encode cache (9) in eights.
void writeNemotronBundle(const std::filesystem::path& folder, const std::map<int, std::string>& pieces,
                         const std::string& metadata = smallNemotronMetadata(), bool fused = false,
                         const ModelOptions& options = {});

// Multilingual Nemotron geometry of the tests: 640 ms chunks (64 mel frames, 8 encoder
// frames of 1280 samples), pre-encode cache 9, 512 tokens with blank 512, a 2 × 640 LSTM,
// small caches, prompts auto 0, de 2, fr 3, and the language tags "<de>" and "<fr>",
// which tones of their bands emit like any token. The encoders' counter row (probe
// token 200 + counter) holds 10 × the prompt id + the cache length, or + the chunks the
// stateful encoder's own state counted.
inline constexpr int multilingualTestBlank = 512;
inline constexpr int germanTagBand = 88;
inline constexpr int frenchTagBand = 92;

struct MultilingualModelOptions {
  // The decode models written beside the encoder, by stem.
  std::set<std::string> models{"decoder", "joint", "decoder_joint_argmax", "joint_noencproj_batched"};
  // The encoder keeps a chunk counter in a model state instead of cache tensors.
  bool statefulEncoder = false;
  bool encoderWithoutProjection = false;
  // The width of the encoder's projected frames (the models take 640).
  int64_t encoderProjectionWidth = 640;
  bool encoderWithoutTimeCache = false;
  // The encoder fails on audio where this band is heard (none when negative).
  int failingBand = -1;
  // Chance that "joint", "decoder_joint" or "decoder_joint_argmax" fails on a flaky frame.
  float flakyFailureRate = 0.0f;
  // The batched joint's window K, and whether its logits are Float16.
  int64_t window = 4;
  bool float16BatchedLogits = false;
  // Model packages (".mlpackage") instead of compiled bundles.
  bool packages = false;
  // Weights the encoder loads and reads one element of: a stand-in for a real model's size.
  int64_t encoderWeightFloats = 0;
};

std::string smallMultilingualMetadata();
// bandPieces plus the two language tags.
std::map<int, std::string> multilingualPieces(const std::vector<int>& ids);
// The multilingual variant folder: "encoder", the chosen decode models, "tokenizer.json"
// with `pieces` and, unless empty, "metadata.json".
void writeMultilingualBundle(const std::filesystem::path& folder, const std::map<int, std::string>& pieces,
                             const MultilingualModelOptions& options = {},
                             const std::string& metadata = smallMultilingualMetadata());
// A tone of `band` heard in encoder frame `frame` (80 ms frames from sample 0) alone.
void addFrameTone(std::vector<float>& samples, int band, int64_t frame);

// Calls `decode` until it gets through without the model runtime's error (at most 200
// tries), calling `afterFailure` after each failure; returns the number of failures.
int retryUntilDecoded(const std::function<void()>& decode, const std::function<void()>& afterFailure = {});

// A 16 kHz mono float buffer holding the samples.
std::unique_ptr<platform::audio::AudioPCMBuffer> monoBuffer(std::span<const float> samples);

// Pieces "▁w<id>" for each id.
std::map<int, std::string> bandPieces(const std::vector<int>& ids);

}  // namespace corvane::standin::streaming
