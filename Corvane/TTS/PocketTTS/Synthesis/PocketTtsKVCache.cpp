/*
 * Carries a transformer's key-value cache between stateless model calls: each call is fed the
 * cache arrays as inputs, and the arrays it returns take their place in the state. A state starts
 * zeroed or from a voice snapshot, is then conditioned with the voice and after it the text, and
 * is advanced one step at a time by the flow step. Because each layer's position travels with its
 * cache, the order of calls decides which slot a token lands in. The layer keys name the outputs
 * to read, set the number of layers, and by having value keys or not select the split or the joint
 * layout.
 */
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsKVCache.hpp"

#include <algorithm>
#include <cstring>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/TTS/PocketTTS/PocketTTSError.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsMimiDecoder.hpp"

namespace corvane::PocketTtsSynthesizer {

namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

constexpr std::int64_t cacheSlots = PocketTtsConstants::kvCacheMaxLen;
constexpr std::int64_t heads = 16, headWidth = 64;
constexpr std::int64_t slotWidth = heads * headWidth;  // transformerDim
// Floats in one half of a joint array, and so the index where its values begin: 512 slots * 1024
// floats = 524288.
constexpr std::int64_t halfCacheCount = cacheSlots * slotWidth;
constexpr int prefillChunk = PocketTtsConstants::condPrefillMaxTokens;

// The joint shape puts the key/value choice in its leading dimension of 2, so all keys lie before
// all values; the split shape is one such half with its batch dimension kept.
std::vector<std::int64_t> cacheShape(bool splitKV) {
  if (splitKV) return {1, cacheSlots, heads, headWidth};
  return {2, 1, cacheSlots, heads, headWidth};
}

MultiArrayPtr zeroArray(const std::vector<std::int64_t>& shape) {
  return std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::float32);  // owned storage starts zeroed
}

// Makes a new array on every call, so layers that start at the same position still do not share
// storage.
MultiArrayPtr positionArray(float value) {
  auto position = zeroArray({1});
  position->data<float>()[0] = value;
  return position;
}

// Joins the word and the layer number without a separator, e.g. "k_cache" and 3 give "k_cache3";
// the model's input names must match exactly.
std::string layerInput(const char* word, int layer) { return word + std::to_string(layer); }

// The missing output's name is appended to `message`, so callers pass text that ends where the
// name should follow.
MultiArrayPtr requiredOutput(const MLDictionaryFeatureProvider& output, const std::string& name,
                             const std::string& message) {
  MultiArrayPtr array = output.multiArray(name);
  if (!array) throw PocketTTSError::processingFailed(message + name);
  return array;
}

// The cache keys alone define how many layers there are; the other key lists and the state are
// measured against this count.
int layerCount(const PocketTtsLayerKeys& keys) { return static_cast<int>(keys.cacheKeys.size()); }

// The key lists must cover every cache key: a shorter position or value list would leave
// layers without an output to read.
void checkLayerKeys(const PocketTtsLayerKeys& keys, const std::string& modelLabel) {
  const std::size_t layers = keys.cacheKeys.size();
  // Longer lists pass, since only the first `layers` entries are read.
  if (keys.positionKeys.size() < layers || (keys.vCacheKeys && keys.vCacheKeys->size() < layers))
    throw PocketTTSError::processingFailed(modelLabel + " layer keys list fewer positions or value caches than caches");
}

// A state must hold an array for every layer the model is fed.
void checkStateLayers(const KVCacheState& state, int layers) {
  // Sizes are compared as "at least", so a state with more layers than the model is accepted and
  // its extra arrays are neither fed nor replaced.
  const auto short_ = [&](const KVCacheState::Arrays& arrays) { return static_cast<int>(arrays.size()) < layers; };
  if (short_(state.caches) || short_(state.positions) || (state.vCaches && short_(*state.vCaches)))
    throw PocketTTSError::processingFailed("KV cache holds fewer layers than the model's " + std::to_string(layers));
}

// One complete cache round trip, shared by both conditioning models. `inputs` is taken by value
// because the cache entries are added to the caller's own features. The state changes only after
// the prediction has returned, so a prediction that throws leaves it as it was.
MLDictionaryFeatureProvider predictWithCache(MLDictionaryFeatureProvider inputs, KVCacheState& state,
                                             const platform::ml::MLModel& model, const PocketTtsLayerKeys& layerKeys,
                                             const std::string& modelLabel) {
  // Both checks come before the cache is fed, because addCacheInputs indexes the state's lists
  // without bounds checks.
  checkLayerKeys(layerKeys, modelLabel);
  checkStateLayers(state, layerCount(layerKeys));
  addCacheInputs(inputs, state, layerCount(layerKeys));
  MLDictionaryFeatureProvider output = model.prediction(inputs);
  extractCacheOutputs(output, state, layerKeys, modelLabel);
  return output;
}

MultiArrayPtr copyArray(const MLMultiArray& source) {
  auto copy = std::make_shared<MLMultiArray>(source.shape(), source.dataType());
  copy->copyFrom(source);
  return copy;
}

}  // namespace

const AppLogger& logger() {
  // A function-local static is built on the first call, once even with several threads, so it does
  // not depend on the initialization order of other globals.
  static const AppLogger instance("PocketTtsSynthesizer");
  return instance;
}

KVCacheState emptyKVCacheState(int layers, bool splitKV) {
  KVCacheState state;
  // The optional is filled before the loop, which pushes into it; its presence, not its size, is
  // what marks a state as split.
  if (splitKV) state.vCaches.emplace();
  for (int layer = 0; layer < layers; ++layer) {
    state.caches.push_back(zeroArray(cacheShape(splitKV)));
    if (splitKV) state.vCaches->push_back(zeroArray(cacheShape(true)));
    state.positions.push_back(positionArray(0));
  }
  return state;
}

// Validates the whole snapshot before building anything, then copies each layer's keys and values
// to where the chosen layout expects them. A snapshot layer holds all its keys followed by all its
// values, packed for cacheSeqLen slots rather than for the full capacity.
KVCacheState kvCacheStateFromSnapshot(const PocketTtsVoiceCacheSnapshot& snapshot, int layers, bool splitKV) {
  const auto snapshotLayers = static_cast<int>(snapshot.layers.size());
  if (snapshotLayers != layers)
    throw PocketTTSError::processingFailed("voice snapshot layer count " + std::to_string(snapshotLayers) +
                                           " != model layer count " + std::to_string(layers));
  const auto seqLen = static_cast<std::int64_t>(snapshot.cacheSeqLen);
  if (seqLen < 0)
    throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(seqLen) + " is negative");
  // This bound also keeps the block size computed next within one half of a cache, so the copies
  // below cannot run past their arrays.
  if (seqLen > cacheSlots)
    throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(seqLen) +
                                           " exceeds model capacity " + std::to_string(cacheSlots));
  const std::size_t blockCount = static_cast<std::size_t>(seqLen * slotWidth);
  for (int layer = 0; layer < layers; ++layer) {
    const std::size_t count = snapshot.layers[layer].cache.size();
    // Keys and values each take one block. A length of 100 gives blocks of 100 * 1024 = 102400
    // floats, so each layer must hold exactly 204800.
    if (count != 2 * blockCount)
      throw PocketTTSError::processingFailed("voice snapshot layer " + std::to_string(layer) + " has " +
                                             std::to_string(count) + " floats, expected " +
                                             std::to_string(2 * blockCount));
  }
  KVCacheState state;
  if (splitKV) state.vCaches.emplace();
  for (const auto& layer : snapshot.layers) {
    const float* keys = layer.cache.data();
    const float* values = keys + blockCount;
    MultiArrayPtr cache = zeroArray(cacheShape(splitKV));
    // Slots are the outermost dimension that varies within a half, so a plain prefix copy fills
    // slots 0 up to the snapshot's length and leaves the rest zero.
    std::copy_n(keys, blockCount, cache->data<float>());
    if (splitKV) {
      MultiArrayPtr valueCache = zeroArray(cacheShape(true));
      std::copy_n(values, blockCount, valueCache->data<float>());
      state.vCaches->push_back(std::move(valueCache));
    } else {
      // The values go to the start of the second half, not right behind the copied keys: for 100
      // slots the keys end at float 102400, but the values begin at 524288.
      std::copy_n(values, blockCount, cache->data<float>() + halfCacheCount);
    }
    state.caches.push_back(std::move(cache));
    // The write position comes from the layer's own offset, not from cacheSeqLen, and is stored as
    // a float because the position inputs are float arrays.
    state.positions.push_back(positionArray(static_cast<float>(layer.offset)));
  }
  return state;
}

// Copying a state directly would copy only the shared pointers; this duplicates each array behind
// them and keeps the value caches absent when the source is joint.
KVCacheState cloneKVCacheState(const KVCacheState& state) {
  const auto cloneAll = [](const KVCacheState::Arrays& arrays) {
    KVCacheState::Arrays copies;
    copies.reserve(arrays.size());
    for (const MultiArrayPtr& array : arrays) copies.push_back(copyArray(*array));
    return copies;
  };
  KVCacheState copy;
  copy.caches = cloneAll(state.caches);
  if (state.vCaches) copy.vCaches = cloneAll(*state.vCaches);
  copy.positions = cloneAll(state.positions);
  return copy;
}

// `layers` must not exceed the lengths of the state's lists. The layout is read from the state
// here, while extractCacheOutputs reads it from the layer keys, so the two have to agree.
void addCacheInputs(MLDictionaryFeatureProvider& inputs, const KVCacheState& state, int layers) {
  for (int layer = 0; layer < layers; ++layer) {
    if (state.vCaches) {
      inputs.set(layerInput("k_cache", layer), state.caches[layer]);
      inputs.set(layerInput("v_cache", layer), (*state.vCaches)[layer]);
    } else {
      inputs.set(layerInput("cache", layer), state.caches[layer]);
    }
    inputs.set(layerInput("position", layer), state.positions[layer]);
  }
}

// Replaces pointers rather than copying tensor contents. A throw midway leaves layers standing at
// different steps, so a caller that wants to try again needs a copy of the state taken before the
// call.
void extractCacheOutputs(const MLDictionaryFeatureProvider& output, KVCacheState& state,
                         const PocketTtsLayerKeys& layerKeys, const std::string& modelLabel) {
  checkLayerKeys(layerKeys, modelLabel);
  checkStateLayers(state, layerCount(layerKeys));
  for (std::size_t layer = 0; layer < layerKeys.cacheKeys.size(); ++layer) {
    MultiArrayPtr cache =
        requiredOutput(output, layerKeys.cacheKeys[layer], "Missing " + modelLabel + " cache output: ");
    MultiArrayPtr position =
        requiredOutput(output, layerKeys.positionKeys[layer], "Missing " + modelLabel + " position output: ");
    state.caches[layer] = std::move(cache);
    state.positions[layer] = std::move(position);
    if (layerKeys.vCacheKeys) {
      MultiArrayPtr valueCache =
          requiredOutput(output, (*layerKeys.vCacheKeys)[layer], "Missing " + modelLabel + " v-cache output: ");
      if (state.vCaches) (*state.vCaches)[layer] = std::move(valueCache);
    }
  }
}

MultiArrayPtr createConditioningToken(const std::vector<float>& from, std::size_t offset, int dim) {
  const auto width = static_cast<std::size_t>(dim);
  // The first test keeps the unsigned subtraction from wrapping when the offset is past the end.
  // With 2048 floats and a width of 1024, offset 1024 passes and 1025 is refused. A negative `dim`
  // turns into a huge width and is refused too.
  if (offset > from.size() || from.size() - offset < width)
    throw PocketTTSError::processingFailed("conditioning of " + std::to_string(from.size()) +
                                           " floats has no vector of " + std::to_string(dim) + " at " +
                                           std::to_string(offset));
  MultiArrayPtr token = zeroArray({1, 1, dim});
  std::copy_n(from.data() + offset, width, token->data<float>());
  return token;
}

MultiArrayPtr reshapeToFlat(const MLMultiArray& array, int dim) {
  MultiArrayPtr flat = zeroArray({1, dim});
  // Going through readFloatArray checks the length and converts half-precision values, so the
  // result has the same type whatever the model returned.
  const std::vector<float> values = readFloatArray(array, dim);
  std::copy(values.begin(), values.end(), flat->data<float>());
  return flat;
}

float cachePosition(const MLMultiArray& position) { return readFloatArray(position, 1)[0]; }

void runCondPrefill(const std::vector<float>& flatConditioning, int tokenCount, KVCacheState& state,
                    const platform::ml::MLModel& model, const PocketTtsLayerKeys& layerKeys) {
  // Chunks run in order because each starts at the position the previous one left in the state.
  // With 600 tokens and chunks of 256, the calls cover 256, 256 and 88 tokens.
  for (int done = 0; done < tokenCount;) {
    const int count = std::min(tokenCount - done, prefillChunk);
    // The array has full chunk size even for the last, partial chunk, and is new each time so that
    // its unused tail is zero rather than left over from the chunk before; valid_len tells the
    // model how many rows count.
    MultiArrayPtr conditioning = zeroArray({1, prefillChunk, slotWidth});
    const auto start = static_cast<std::int64_t>(done) * slotWidth;
    // Signed arithmetic matters here: when the input ends before this chunk, `available` is
    // negative, the copy is skipped and the chunk stays all zero.
    const std::int64_t available = static_cast<std::int64_t>(flatConditioning.size()) - start;
    const std::int64_t copied = std::min(available, count * slotWidth);
    if (copied > 0) std::copy_n(flatConditioning.data() + start, copied, conditioning->data<float>());
    MLDictionaryFeatureProvider inputs{{"conditioning", conditioning},
                                       {"valid_len", positionArray(static_cast<float>(count))}};
    predictWithCache(std::move(inputs), state, model, layerKeys, "cond_prefill");
    done += count;
  }
}

// Unlike runCondPrefill, a short input is refused instead of padded. The refusal comes at the
// first token without a full vector, when the tokens before it have already advanced the state.
void runCondSteps(const std::vector<float>& flat, int tokenCount, KVCacheState& state,
                  const platform::ml::MLModel& model, const PocketTtsLayerKeys& layerKeys) {
  for (int token = 0; token < tokenCount; ++token) {
    MLDictionaryFeatureProvider inputs{
        {"conditioning", createConditioningToken(flat, static_cast<std::size_t>(token) * slotWidth, slotWidth)}};
    predictWithCache(std::move(inputs), state, model, layerKeys, "cond_step");
  }
}

std::vector<float> clonedVoiceConditioning(const PocketTtsVoiceData& voiceData,
                                           const std::vector<float>& bosBeforeVoice) {
  if (bosBeforeVoice.size() != static_cast<std::size_t>(slotWidth))
    throw PocketTTSError::processingFailed("bos_before_voice has " + std::to_string(bosBeforeVoice.size()) +
                                           " floats, expected " + std::to_string(slotWidth));
  // A negative length counts as zero, which leaves just the leading vector. A prompt array longer
  // than the length calls for is accepted and its surplus ignored.
  const auto promptLength = static_cast<std::size_t>(std::max<std::int64_t>(0, voiceData.promptLength));
  const std::size_t promptCount = promptLength * slotWidth;
  if (voiceData.audioPrompt.size() < promptCount)
    throw PocketTTSError::processingFailed("voice prompt has " + std::to_string(voiceData.audioPrompt.size()) +
                                           " floats, expected " + std::to_string(promptCount));
  std::vector<float> flat;
  flat.reserve(slotWidth + promptCount);
  flat.insert(flat.end(), bosBeforeVoice.begin(), bosBeforeVoice.end());
  flat.insert(flat.end(), voiceData.audioPrompt.begin(), voiceData.audioPrompt.begin() + promptCount);
  return flat;
}

std::vector<float> flattenEmbeddings(const std::vector<std::vector<float>>& embeddings) {
  std::vector<float> flat;
  flat.reserve(embeddings.size() * slotWidth);
  for (const std::vector<float>& row : embeddings) {
    // Checked row by row because the consumers find token n at n * 1024; a row of 1000 floats
    // would shift each later token by 24.
    if (row.size() != static_cast<std::size_t>(slotWidth))
      throw PocketTTSError::processingFailed("text embedding has " + std::to_string(row.size()) + " floats, expected " +
                                             std::to_string(slotWidth));
    flat.insert(flat.end(), row.begin(), row.end());
  }
  return flat;
}

void prefillConditioning(const std::vector<float>& flat, int tokenCount, KVCacheState& state,
                         const platform::ml::MLModel& model, const PocketTtsLayerKeys& layerKeys,
                         const platform::ml::MLModel& prefillModel,
                         const std::optional<PocketTtsLayerKeys>& prefillLayerKeys) {
  // Having the prefill keys is what selects the fast path. Each model is paired with its own keys,
  // since the output names are looked up in the results of the model that ran.
  if (prefillLayerKeys)
    runCondPrefill(flat, tokenCount, state, prefillModel, *prefillLayerKeys);
  else
    runCondSteps(flat, tokenCount, state, model, layerKeys);
}

void prefillClonedVoice(const PocketTtsVoiceData& voiceData, const std::optional<std::vector<float>>& bosBeforeVoice,
                        KVCacheState& state, const platform::ml::MLModel& model, const PocketTtsLayerKeys& layerKeys,
                        const platform::ml::MLModel& prefillModel,
                        const std::optional<PocketTtsLayerKeys>& prefillLayerKeys) {
  // Returning before the constant is looked at lets a voice without prompt frames work with packs
  // that lack it.
  if (voiceData.promptLength < 1) return;
  if (!bosBeforeVoice)
    throw PocketTTSError::processingFailed(
        "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack to get "
        "constants_bin/bos_before_voice.bin (added in the Corvane #592 fix).");
  // The extra token is the vector placed ahead of the prompt: 125 prompt frames make 126 tokens,
  // matching the 126 * 1024 floats of the conditioning.
  prefillConditioning(clonedVoiceConditioning(voiceData, *bosBeforeVoice), static_cast<int>(voiceData.promptLength) + 1,
                      state, model, layerKeys, prefillModel, prefillLayerKeys);
}

// Voice first, text second: the text occupies the slots after the voice and its positions continue
// from there. A snapshot replaces the voice prefill entirely, so that route needs no
// bos_before_voice, while the text still goes through the models on both routes.
KVCacheState prefillKVCache(const PocketTtsVoiceData& voiceData, const std::vector<std::vector<float>>& textEmbeddings,
                            const std::optional<std::vector<float>>& bosBeforeVoice, const platform::ml::MLModel& model,
                            const PocketTtsLayerKeys& layerKeys, const platform::ml::MLModel& prefillModel,
                            const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill) {
  const int layers = layerCount(layerKeys);
  const bool splitKV = layerKeys.vCacheKeys.has_value();
  // Empty when the fast path is switched off or when no prefill keys were given; both cases fall
  // back to one cond_step call per token.
  const std::optional<PocketTtsLayerKeys> fastKeys = useFastPrefill ? prefillLayerKeys : std::nullopt;
  KVCacheState state;
  if (voiceData.cacheSnapshot) {
    state = kvCacheStateFromSnapshot(*voiceData.cacheSnapshot, layers, splitKV);
  } else {
    state = emptyKVCacheState(layers, splitKV);
    prefillClonedVoice(voiceData, bosBeforeVoice, state, model, layerKeys, prefillModel, fastKeys);
  }
  prefillConditioning(flattenEmbeddings(textEmbeddings), static_cast<int>(textEmbeddings.size()), state, model,
                      layerKeys, prefillModel, fastKeys);
  // The first layer's position stands for the whole cache in the log; a model without layers has
  // none to read and reports 0.
  const float position = state.positions.empty() ? 0.0f : cachePosition(*state.positions.front());
  logger().info("KV cache prefilled to position " + std::to_string(static_cast<std::int64_t>(position)));
  return state;
}

FlowLMStepResult runFlowLMStep(const MultiArrayPtr& sequence, const MultiArrayPtr& bosEmb, KVCacheState& state,
                               const platform::ml::MLModel& model, const PocketTtsLayerKeys& layerKeys) {
  // Both names are optional in the key type and are dereferenced below, so they are required
  // before the model is run.
  if (!layerKeys.transformerOut || !layerKeys.eosLogit)
    throw PocketTTSError::processingFailed("flowlm_step layer keys missing transformer/eos outputs");
  checkLayerKeys(layerKeys, "flowlm_step");
  checkStateLayers(state, layerCount(layerKeys));
  MLDictionaryFeatureProvider inputs{{"sequence", sequence}};
  // The absence of value keys marks the joint layout, the one whose model takes this extra input.
  if (!layerKeys.vCacheKeys) inputs.set("bos_emb", bosEmb);
  addCacheInputs(inputs, state, layerCount(layerKeys));
  const MLDictionaryFeatureProvider output = model.prediction(inputs);
  // The transformer output and the logit are read before the caches are adopted, so a step that
  // lacks either one throws with the state still at its previous position. This is why the step
  // does not go through predictWithCache.
  MultiArrayPtr transformerOut = output.multiArray(*layerKeys.transformerOut);
  if (!transformerOut) throw PocketTTSError::processingFailed("Missing flowlm_step transformer output");
  MultiArrayPtr eos = output.multiArray(*layerKeys.eosLogit);
  if (!eos) throw PocketTTSError::processingFailed("Missing flowlm_step EOS logit");
  const float eosLogit = readFloatArray(*eos, 1)[0];
  extractCacheOutputs(output, state, layerKeys, "flowlm_step");
  return {std::move(transformerOut), eosLogit};
}

}  // namespace corvane::PocketTtsSynthesizer
