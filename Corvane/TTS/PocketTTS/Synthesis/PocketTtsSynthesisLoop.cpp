/*
 * Turns one prepared text chunk into audio through a feedback loop: the latent decoded at one step
 * becomes the input sequence of the next. prepareChunk supplies the embeddings and the frame cap,
 * runChunkSteps decides when to stop, and generateIOFrames plugs the models into it as callbacks.
 * The KV cache must be conditioned before generateIOFrames runs. The noise generator and the Mimi
 * state in PocketTtsAudioPath carry over between chunks, so chunks must be run in order.
 */
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsSynthesisLoop.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "Corvane/TTS/PocketTTS/PocketTTSError.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/net/Cancellation.hpp"

namespace corvane::PocketTtsSynthesizer {

namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

constexpr int latentDim = PocketTtsConstants::latentDim;

// Values beyond latentDim are ignored, while a shorter vector throws before the copy can read past
// its end. The shape is not checked here, so its product must equal latentDim, as 1 x 1 x
// latentDim does.
MultiArrayPtr sequenceArray(std::vector<std::int64_t> shape, const std::vector<float>& values, const char* what) {
  if (values.size() < static_cast<std::size_t>(latentDim))
    throw PocketTTSError::processingFailed(std::string(what) + " has " + std::to_string(values.size()) +
                                           " floats, expected " + std::to_string(latentDim));
  auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::float32);
  std::copy_n(values.begin(), latentDim, array->data<float>());
  return array;
}

bool taskCancelled() { return platform::net::CancellationToken::current().isCancelled(); }

}  // namespace

std::vector<float> flowDecode(const MLMultiArray& transformerOut, float temperature, const platform::ml::MLModel& model,
                              PocketTts::SeededRNG& rng) {
  const std::vector<float> noise = PocketTts::sampleGaussianNoise(latentDim, temperature, rng);
  const platform::ml::MLDictionaryFeatureProvider inputs{
      {"transformer_out", reshapeToFlat(transformerOut, PocketTtsConstants::transformerDim)},
      {"latent_init", sequenceArray({1, latentDim}, noise, "flow noise")}};
  const platform::ml::MLDictionaryFeatureProvider output = model.prediction(inputs);
  const std::vector<std::string> names = output.featureNames();
  // Prefers the output called latent_final and otherwise takes the first one listed, so a model
  // whose single output has another name still works. With no output at all, latent stays null and
  // the check below throws.
  const bool named = std::find(names.begin(), names.end(), "latent_final") != names.end();
  const std::shared_ptr<MLMultiArray> latent =
      named ? output.multiArray("latent_final") : (names.empty() ? nullptr : output.multiArray(names.front()));
  if (!latent) throw PocketTTSError::processingFailed("Missing fused flow decoder latent_final output");
  return readFloatArray(*latent, latentDim);
}

MultiArrayPtr createSequenceFromLatent(const std::vector<float>& latent) {
  return sequenceArray({1, 1, latentDim}, latent, "latent");
}

MultiArrayPtr createNaNSequence() {
  return sequenceArray({1, 1, latentDim}, std::vector<float>(latentDim, std::bit_cast<float>(0x7FC00000u)),
                       "NaN sequence");
}

MultiArrayPtr createBosEmbedding(const std::vector<float>& bosEmbedding) {
  return sequenceArray({latentDim}, bosEmbedding, "BOS embedding");
}

PreparedChunk prepareChunk(const TextChunk& chunk, const PocketTtsConstantsBundle& constants,
                           PocketTtsLanguage language) {
  PreparedChunk prepared;
  NormalizedText normalized = normalizeText(chunk.text, chunk.isMidSentence, language);
  prepared.text = std::move(normalized.text);
  prepared.framesAfterEos = static_cast<int>(normalized.framesAfterEos);
  if (!prepared.text.empty()) prepared.tokenIds = constants.tokenizer.encode(prepared.text);
  prepared.embeddings = embedTokens(prepared.tokenIds, constants.textEmbedTable);
  prepared.maxFrames = static_cast<int>(estimateMaxFrames(chunk.text));
  return prepared;
}

bool runChunkSteps(int maxFrames, int framesAfterEos, const std::function<ChunkStep(int step)>& step,
                   const std::function<void(int step)>& onEndOfSpeech,
                   const std::function<void(const std::vector<float>& latent, int step)>& emit) {
  const int stopDistance = framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
  std::optional<int> eosStep;
  for (int index = 0; index < maxFrames; ++index) {
    if (taskCancelled()) return false;
    const ChunkStep current = step(index);
    // Just the first crossing is recorded, and that step still emits its frame. With
    // framesAfterEos 3 and 2 extra frames, an EOS at step 10 emits steps 10 to 14; step 15 is run
    // but returns before its latent is made, so it draws no noise.
    if (current.eosLogit > PocketTtsConstants::eosThreshold && !eosStep) {
      eosStep = index;
      onEndOfSpeech(index);
    } else if (eosStep && index >= *eosStep + stopDistance) {
      return true;
    }
    emit(current.latent(), index);
  }
  // Reaching the cap without end of speech also counts as completion; false is kept for
  // cancellation.
  return true;
}

bool generateIOFrames(KVCacheState& cache, const PreparedChunk& chunk, const PocketTtsIOModels& models,
                      const MultiArrayPtr& bosEmb, const std::vector<float>& bosEmbedding, float temperature,
                      PocketTtsAudioPath& audio, const std::function<void(int step)>& onEndOfSpeech,
                      const std::function<void(std::vector<float> samples, int step)>& deliver) {
  // With vCacheKeys present the first step is fed the BOS latent, otherwise NaN.
  MultiArrayPtr sequence =
      models.flowlmLayerKeys.vCacheKeys ? createSequenceFromLatent(bosEmbedding) : createNaNSequence();
  return runChunkSteps(
      chunk.maxFrames, chunk.framesAfterEos,
      [&](int) {
        FlowLMStepResult result = runFlowLMStep(sequence, bosEmb, cache, *models.stepModel, models.flowlmLayerKeys);
        // Flow decoding is deferred, so the lambda must own transformerOut: result is gone by the
        // time runChunkSteps calls it.
        return ChunkStep{result.eosLogit, [&, transformerOut = std::move(result.transformerOut)] {
                           return flowDecode(*transformerOut, temperature, *models.flowModel, audio.rng);
                         }};
      },
      onEndOfSpeech,
      [&](const std::vector<float>& latent, int index) {
        std::vector<float> samples = runMimiDecoder(latent, audio.mimiState, *audio.mimiModel, audio.mimiKeys);
        deliver(std::move(samples), index);
        // Feeds this latent to the next step, whose callback reads sequence by reference; without
        // this line that step would see the start value again.
        sequence = createSequenceFromLatent(latent);
      });
}

}  // namespace corvane::PocketTtsSynthesizer
