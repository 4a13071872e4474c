#pragma once
// The frame loop of PocketTTS on the separate-model placements: per text chunk the cache is
// conditioned with the voice and the chunk's text, then the flow LM is stepped one latent
// frame at a time; the fused flow decoder turns each step's transformer output and seeded
// noise into a 32-value latent, and the Mimi decoder turns that into 1920 samples. The
// end-of-speech logit ends the chunk a few frames later; a word-count cap bounds it.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Corvane/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsLanguage.hpp"
#include "Corvane/TTS/PocketTTS/SeededRNG.hpp"
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsKVCache.hpp"
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsMimiDecoder.hpp"
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsTextPreparation.hpp"

namespace corvane::PocketTtsSynthesizer {

// The latent of one frame: the fused flow decoder fed the flattened transformer output and
// Gaussian noise scaled by the temperature (the generator advances by 32 draws).
std::vector<float> flowDecode(const platform::ml::MLMultiArray& transformerOut, float temperature,
                              const platform::ml::MLModel& model, PocketTts::SeededRNG& rng);
// [1, 1, 32] holding the first 32 values of `latent`.
MultiArrayPtr createSequenceFromLatent(const std::vector<float>& latent);
// [1, 1, 32] of quiet NaN: the joint layout's start of a chunk.
MultiArrayPtr createNaNSequence();
// [32] holding the first 32 values of the constants' BOS latent.
MultiArrayPtr createBosEmbedding(const std::vector<float>& bosEmbedding);

// The separate models of one run and their feature names.
struct PocketTtsIOModels {
  std::shared_ptr<platform::ml::MLModel> condModel;
  std::shared_ptr<platform::ml::MLModel> condPrefillModel;  // cond_prefill, or cond_step without it
  bool useCondPrefill = false;
  std::shared_ptr<platform::ml::MLModel> stepModel;
  std::shared_ptr<platform::ml::MLModel> flowModel;
  PocketTtsLayerKeys condLayerKeys;
  std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
  PocketTtsLayerKeys flowlmLayerKeys;
};

// The Mimi decoder of one audio stream, with the state and the noise generator that run on
// across its chunks.
struct PocketTtsAudioPath {
  std::shared_ptr<platform::ml::MLModel> mimiModel;
  PocketTtsMimiKeys mimiKeys;
  MimiState mimiState;
  PocketTts::SeededRNG rng{0};
};

// A chunk's text made ready: normalized, its token embeddings and its frame cap (from the
// text as chunked).
struct PreparedChunk {
  std::string text;
  int framesAfterEos = 0;
  std::vector<int> tokenIds;
  std::vector<std::vector<float>> embeddings;
  int maxFrames = 0;
};
PreparedChunk prepareChunk(const TextChunk& chunk, const PocketTtsConstantsBundle& constants,
                           PocketTtsLanguage language);

// One step of a chunk: its end-of-speech logit, and its latent, made only when the step
// yields a frame.
struct ChunkStep {
  float eosLogit = 0;
  std::function<std::vector<float>()> latent;
};
// Steps 0 ..< maxFrames until end of speech plus framesAfterEos + 2 steps, delivering each
// step's latent before the next; false when the calling task was cancelled first.
bool runChunkSteps(int maxFrames, int framesAfterEos, const std::function<ChunkStep(int step)>& step,
                   const std::function<void(int step)>& onEndOfSpeech,
                   const std::function<void(const std::vector<float>& latent, int step)>& emit);

// The frames of one chunk on a conditioned cache, on the separate models.
bool generateIOFrames(KVCacheState& cache, const PreparedChunk& chunk, const PocketTtsIOModels& models,
                      const MultiArrayPtr& bosEmb, const std::vector<float>& bosEmbedding, float temperature,
                      PocketTtsAudioPath& audio, const std::function<void(int step)>& onEndOfSpeech,
                      const std::function<void(std::vector<float> samples, int step)>& deliver);

}  // namespace corvane::PocketTtsSynthesizer
