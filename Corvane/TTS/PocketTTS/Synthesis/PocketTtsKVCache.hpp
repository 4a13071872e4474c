#pragma once
// The flow LM's key-value cache as it travels in and out of the separate PocketTTS models
// (cond_step, cond_prefill, flowlm_step), and the calls that condition and advance it.
//
// Two layouts exist, chosen by the model's layer keys: joint (one [2, 1, 512, 16, 64] array
// per layer, keys then values, fed as "cache<i>") and split (keys and values apart, each
// [1, 512, 16, 64], fed as "k_cache<i>" and "v_cache<i>"). Positions are [1] arrays fed as
// "position<i>". Arrays are shared by reference: model outputs replace list entries and no
// call writes into an array it did not make, so a copy of a state stays intact while another
// copy is advanced; `cloneKVCacheState` makes one with storage of its own.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"
#include "Corvane/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace corvane {

struct KVCacheState {
  using Arrays = std::vector<std::shared_ptr<platform::ml::MLMultiArray>>;
  Arrays caches;                  // joint: keys and values; split: keys only
  std::optional<Arrays> vCaches;  // split layout only
  Arrays positions;               // [1] each: the layer's next write position
};

namespace PocketTtsSynthesizer {

using MultiArrayPtr = std::shared_ptr<platform::ml::MLMultiArray>;

// The synthesizer's log (category "PocketTtsSynthesizer").
const AppLogger& logger();

// Zeroed caches at position 0.
KVCacheState emptyKVCacheState(int layers, bool splitKV);
// The voice's cached tokens in the first slots of zeroed caches, positions at the voice's
// offsets. Throws processingFailed when the snapshot's layer count, length or sizes do not fit.
KVCacheState kvCacheStateFromSnapshot(const PocketTtsVoiceCacheSnapshot& snapshot, int layers, bool splitKV);
// A copy with storage of its own, in the source arrays' element types.
KVCacheState cloneKVCacheState(const KVCacheState& state);

// Sets "cache<i>"/"k_cache<i>"+"v_cache<i>" and "position<i>" for layers 0 ..< layers.
void addCacheInputs(platform::ml::MLDictionaryFeatureProvider& inputs, const KVCacheState& state, int layers);
// Adopts the model's cache, position and value-cache outputs as the state's arrays, layer by
// layer; a missing one throws processingFailed naming `modelLabel` (earlier layers stay replaced).
void extractCacheOutputs(const platform::ml::MLDictionaryFeatureProvider& output, KVCacheState& state,
                         const PocketTtsLayerKeys& layerKeys, const std::string& modelLabel);

// [1, 1, dim] holding from[offset ..< offset + dim]; a range past the end is refused.
MultiArrayPtr createConditioningToken(const std::vector<float>& from, std::size_t offset, int dim);
// [1, dim] holding the first `dim` values of `array` as 32-bit floats.
MultiArrayPtr reshapeToFlat(const platform::ml::MLMultiArray& array, int dim);

// Feeds `tokenCount` conditioning vectors (1024 floats each, laid end to end; a short input is
// zero-padded) through cond_prefill, 256 a call.
void runCondPrefill(const std::vector<float>& flatConditioning, int tokenCount, KVCacheState& state,
                    const platform::ml::MLModel& model, const PocketTtsLayerKeys& layerKeys);

// The cache conditioned with the voice (its snapshot, or bos-before-voice and its prompt
// frames) and then the text embeddings, one call per 256 tokens on the fast path or one
// cond_step call per token otherwise. The layout follows `layerKeys`.
KVCacheState prefillKVCache(const PocketTtsVoiceData& voiceData, const std::vector<std::vector<float>>& textEmbeddings,
                            const std::optional<std::vector<float>>& bosBeforeVoice, const platform::ml::MLModel& model,
                            const PocketTtsLayerKeys& layerKeys, const platform::ml::MLModel& prefillModel,
                            const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill);

// Conditions `state` with a cloned voice's bos-before-voice vector and prompt frames (a voice
// without prompt frames conditions nothing); the bos-before-voice constant must be there.
void prefillClonedVoice(const PocketTtsVoiceData& voiceData, const std::optional<std::vector<float>>& bosBeforeVoice,
                        KVCacheState& state, const platform::ml::MLModel& model, const PocketTtsLayerKeys& layerKeys,
                        const platform::ml::MLModel& prefillModel,
                        const std::optional<PocketTtsLayerKeys>& prefillLayerKeys);
// `bosBeforeVoice` (exactly 1024 values) followed by the voice's prompt frames.
std::vector<float> clonedVoiceConditioning(const PocketTtsVoiceData& voiceData,
                                           const std::vector<float>& bosBeforeVoice);
// Rows of 1024 floats laid end to end.
std::vector<float> flattenEmbeddings(const std::vector<std::vector<float>>& embeddings);
// `tokenCount` conditioning vectors through cond_prefill, 256 a call, when `prefillLayerKeys`
// is given, else one cond_step call each. Nothing is run for a count below 1.
void prefillConditioning(const std::vector<float>& flat, int tokenCount, KVCacheState& state,
                         const platform::ml::MLModel& model, const PocketTtsLayerKeys& layerKeys,
                         const platform::ml::MLModel& prefillModel,
                         const std::optional<PocketTtsLayerKeys>& prefillLayerKeys);
// One cond_step prediction per 1024-float vector of `flat` (tokenCount of them).
void runCondSteps(const std::vector<float>& flat, int tokenCount, KVCacheState& state,
                  const platform::ml::MLModel& model, const PocketTtsLayerKeys& layerKeys);

struct FlowLMStepResult {
  MultiArrayPtr transformerOut;
  float eosLogit = 0;
};
// One flow-LM step: "sequence", "bos_emb" (joint layout only) and the cache in; the transformer
// output, the end-of-speech logit and the advanced cache out.
FlowLMStepResult runFlowLMStep(const MultiArrayPtr& sequence, const MultiArrayPtr& bosEmb, KVCacheState& state,
                               const platform::ml::MLModel& model, const PocketTtsLayerKeys& layerKeys);

// Element 0 of a position array as a float; an empty array is refused.
float cachePosition(const platform::ml::MLMultiArray& position);

}  // namespace PocketTtsSynthesizer

}  // namespace corvane
