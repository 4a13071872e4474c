#include <gtest/gtest.h>

#include <cmath>

#include "Corvane/TTS/PocketTTS/PocketTTSError.hpp"
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsKVCache.hpp"
#include "Corvane/tests/TTS/PocketTTS/PocketTtsStandIns.hpp"
#include "Corvane/tests/TTS/PocketTTS/PocketTtsTestSupport.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane {
namespace {

using namespace standin;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using pockettest::processingMessage;
namespace synth = PocketTtsSynthesizer;

// A snapshot of `seqLen` positions whose key rows hold 1 + position and value rows 100 + position
// in value 0.
PocketTtsVoiceCacheSnapshot numberedSnapshot(int layers, int seqLen) {
  // A layer is one flat block of 2 * seqLen rows of 1024 floats, all key rows before all value
  // rows. With seqLen 3, the value row of position 2 is therefore row 3 + 2 = 5.
  PocketTtsVoiceCacheSnapshot snapshot;
  snapshot.cacheSeqLen = seqLen;
  for (int layer = 0; layer < layers; ++layer) {
    PocketTtsVoiceCacheSnapshot::LayerCache cache;
    cache.cache.assign(static_cast<std::size_t>(2 * seqLen) * 1024, 0.0f);
    for (int position = 0; position < seqLen; ++position) {
      cache.cache[static_cast<std::size_t>(position) * 1024] = 1.0f + position;
      cache.cache[static_cast<std::size_t>(seqLen + position) * 1024] = 100.0f + position;
    }
    // The offset differs from layer to layer, so a position taken from the wrong layer is noticed.
    cache.offset = seqLen + layer;
    snapshot.layers.push_back(std::move(cache));
  }
  return snapshot;
}

// Key and value rows land at the slot of their position, and slots beyond the snapshot stay zero.
// A flat row of 1024 becomes 16 by 64 in the cache. The joint layout has a leading dimension of 2,
// index 0 for keys and 1 for values; the split layout drops it and uses two arrays.
TEST(PocketTtsKVCache, ASnapshotFillsTheFirstSlotsOfEitherLayout) {
  const PocketTtsVoiceCacheSnapshot snapshot = numberedSnapshot(2, 3);
  const KVCacheState joint = synth::kvCacheStateFromSnapshot(snapshot, 2, false);
  ASSERT_EQ(joint.caches.size(), 2u);
  EXPECT_FALSE(joint.vCaches);
  EXPECT_EQ(joint.caches[1]->shape(), (std::vector<std::int64_t>{2, 1, 512, 16, 64}));
  // The key row of position 2 holds 1 + 2 = 3, and its value row 100 + 2 = 102.
  EXPECT_EQ(joint.caches[1]->value({0, 0, 2, 0, 0}), 3.0);
  EXPECT_EQ(joint.caches[1]->value({1, 0, 2, 0, 0}), 102.0);
  EXPECT_EQ(joint.caches[1]->value({0, 0, 3, 0, 0}), 0.0);
  // The position comes from the layer's own offset, 3 + 1 = 4 for layer 1, and not from the
  // snapshot length of 3.
  EXPECT_EQ(joint.positions[1]->value(0), 4.0);

  const KVCacheState split = synth::kvCacheStateFromSnapshot(snapshot, 2, true);
  ASSERT_TRUE(split.vCaches);
  EXPECT_EQ(split.caches[0]->shape(), (std::vector<std::int64_t>{1, 512, 16, 64}));
  EXPECT_EQ(split.caches[0]->value({0, 1, 0, 0}), 2.0);
  EXPECT_EQ((*split.vCaches)[0]->value({0, 1, 0, 0}), 101.0);
  EXPECT_EQ(split.positions[0]->value(0), 3.0);

  // An empty snapshot gives zero caches at its offsets; a full one fits.
  EXPECT_EQ(synth::kvCacheStateFromSnapshot(numberedSnapshot(1, 0), 1, false).positions[0]->value(0), 0.0);
  // 512 positions is the largest length accepted. The last one, 511, holds 1 + 511 = 512.
  EXPECT_EQ(synth::kvCacheStateFromSnapshot(numberedSnapshot(1, 512), 1, true).caches[0]->value({0, 511, 0, 0}), 512.0);
}

// Layer count, sequence length and float count are checked against the model, and the message
// gives the offending numbers.
TEST(PocketTtsKVCache, ASnapshotThatDoesNotFitIsRefused) {
  PocketTtsVoiceCacheSnapshot shortLayer = numberedSnapshot(2, 1);
  // One position needs 2 * 1 * 1024 = 2048 floats, so dropping one leaves the 2047 that the
  // message reports. The damage is in layer 1 to show that layers after the first are checked as
  // well.
  shortLayer.layers[1].cache.pop_back();
  PocketTtsVoiceCacheSnapshot negative = numberedSnapshot(1, 0);
  negative.cacheSeqLen = -1;
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[] { synth::kvCacheStateFromSnapshot(numberedSnapshot(3, 1), 2, false); },
       "voice snapshot layer count 3 != model layer count 2"},
      {[] { synth::kvCacheStateFromSnapshot(numberedSnapshot(1, 513), 1, false); },
       "voice snapshot seqLen 513 exceeds model capacity 512"},
      {[&] { synth::kvCacheStateFromSnapshot(negative, 1, false); }, "voice snapshot seqLen -1 is negative"},
      {[&] { synth::kvCacheStateFromSnapshot(shortLayer, 2, true); },
       "voice snapshot layer 1 has 2047 floats, expected 2048"},
  };
  for (const auto& [call, message] : cases) EXPECT_EQ(processingMessage(call), message);
}

// A clone must not share arrays with its source, or generating from one copy would change the
// voice state kept in the other.
TEST(PocketTtsKVCache, ACloneOwnsItsStorageAndKeepsTheElementType) {
  KVCacheState state = synth::emptyKVCacheState(1, true);
  // Replaces the array of the empty state with a float16 one, so that a clone which always made
  // float32 arrays would be caught. The value 1.5 is exact in float16 and survives unrounded.
  state.caches[0] =
      std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 512, 16, 64}, MLMultiArrayDataType::float16);
  state.caches[0]->setValue(5, 1.5);
  const KVCacheState clone = synth::cloneKVCacheState(state);
  // All writes to the source come after the clone, so any of them showing up in it means shared
  // storage.
  state.caches[0]->setValue(5, 7.0);
  (*state.vCaches)[0]->setValue(0, 3.0);
  state.positions[0]->setValue(0, 9.0);
  EXPECT_EQ(clone.caches[0]->dataType(), MLMultiArrayDataType::float16);
  EXPECT_EQ(clone.caches[0]->value(5), 1.5);
  EXPECT_EQ((*clone.vCaches)[0]->value(0), 0.0);
  EXPECT_EQ(clone.positions[0]->value(0), 0.0);
  // A joint state has no separate value caches, and cloning must not invent them.
  EXPECT_FALSE(synth::cloneKVCacheState(synth::emptyKVCacheState(1, false)).vCaches);
}

// Input longer than one call is split: 257 tokens go in as 256 and then 1, and the position
// carries over between the calls.
TEST(PocketTtsKVCache, CondPrefillTakes256TokensACallAndPadsShortInput) {
  vesk::testing::TempDir dir;
  const auto model = MLModel::load(vesk::testing::writeCompiledModel(
      dir / "prefill.mlmodelc", pocketTtsCacheGraph(PocketTtsCacheModel::condPrefill, PocketTtsCacheLayout::joint, 1)));
  const PocketTtsLayerKeys keys = pocketTtsLayerKeys(PocketTtsCacheModel::condPrefill, PocketTtsCacheLayout::joint, 1);
  std::vector<float> flat(257 * 1024, 0.0f);
  // Each token has its number plus one in its first value, which lets the cache slots below be
  // traced back to their tokens.
  for (int token = 0; token < 257; ++token) flat[static_cast<std::size_t>(token) * 1024] = 1.0f + token;

  KVCacheState state = synth::emptyKVCacheState(1, false);
  // A token count of zero leaves the state alone even though the vector holds data; the count
  // decides, not the vector length.
  synth::runCondPrefill(flat, 0, state, *model, keys);
  EXPECT_EQ(synth::cachePosition(*state.positions[0]), 0.0f);  // nothing run
  synth::runCondPrefill(flat, 257, state, *model, keys);
  // The position counts real tokens, 256 + 1 = 257, and not two full calls, which would make 512.
  EXPECT_EQ(synth::cachePosition(*state.positions[0]), 257.0f);
  EXPECT_EQ(state.caches[0]->value({0, 0, 255, 0, 0}), 256.0);
  EXPECT_EQ(state.caches[0]->value({0, 0, 256, 0, 0}), 257.0);  // the second call's first token

  // Two tokens announced, one and a half given: the rest is zeros.
  std::vector<float> partial(1024 + 512, 2.0f);
  KVCacheState padded = synth::emptyKVCacheState(1, false);
  synth::runCondPrefill(partial, 2, padded, *model, keys);
  // In the 16 by 64 slot, index (7, 63) is 7 * 64 + 63 = 511, the last value given, and (8, 0) is
  // 8 * 64 = 512, the first one padded.
  EXPECT_EQ(padded.caches[0]->value({0, 0, 1, 7, 63}), 2.0);  // value 511 of token 1
  EXPECT_EQ(padded.caches[0]->value({0, 0, 1, 8, 0}), 0.0);   // value 512 of token 1
  EXPECT_EQ(synth::cachePosition(*padded.positions[0]), 2.0f);
}

// Layers are taken over in order, so a missing output at layer 1 is found after layer 0 already
// holds its new array. A caller must not treat the state as unchanged after such a failure.
TEST(PocketTtsKVCache, MissingCacheOutputsAreNamedAndEarlierLayersKeepTheirNewArrays) {
  const PocketTtsLayerKeys keys = pocketTtsLayerKeys(PocketTtsCacheModel::condPrefill, PocketTtsCacheLayout::split, 2);
  // Arrays of one element are enough here, since extraction goes by output name and does not check
  // the shape.
  const auto array = [] {
    return std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::float32);
  };
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"new_k_cache1"}, "Missing cond_prefill cache output: new_k_cache1"},
      {{"new_position1"}, "Missing cond_prefill position output: new_position1"},
      {{"new_v_cache1"}, "Missing cond_prefill v-cache output: new_v_cache1"},
  };
  for (const auto& [left, message] : cases) {
    MLDictionaryFeatureProvider output;
    // Offers all outputs of both layers except the one under test. The dereference of vCacheKeys
    // relies on the split layout, which has these names.
    for (const auto* names : {&keys.cacheKeys, &*keys.vCacheKeys, &keys.positionKeys})
      for (const std::string& name : *names)
        if (name != left.front()) output.set(name, array());
    KVCacheState state = synth::emptyKVCacheState(2, true);
    const auto layer1 = state.caches[1];
    EXPECT_EQ(processingMessage([&] { synth::extractCacheOutputs(output, state, keys, "cond_prefill"); }), message);
    EXPECT_EQ(state.caches[0], output.multiArray("new_k_cache0"));
    // In the other two cases the layer 1 key cache was present in the output, so nothing is
    // claimed about that slot.
    if (left.front() == "new_k_cache1") {
      EXPECT_EQ(state.caches[1], layer1);
    }
  }
}

// Unlike the bare extraction above, a failed step keeps the old cache array, whether the key
// itself is absent or names an output the model does not have.
TEST(PocketTtsKVCache, AFlowLMStepNeedsItsOutputsAndLeavesTheCacheOtherwise) {
  vesk::testing::TempDir dir;
  const auto model = MLModel::load(vesk::testing::writeCompiledModel(
      dir / "step.mlmodelc", pocketTtsCacheGraph(PocketTtsCacheModel::flowlmStep, PocketTtsCacheLayout::joint, 1)));
  const PocketTtsLayerKeys keys = pocketTtsLayerKeys(PocketTtsCacheModel::flowlmStep, PocketTtsCacheLayout::joint, 1);
  const auto sequence =
      std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 32}, MLMultiArrayDataType::float32);
  // A sequence of 32 NaN values has the form that createNaNSequence gives for the start of speech.
  sequence->reset(std::nan(""));
  const auto bos = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{32}, MLMultiArrayDataType::float32);
  const std::vector<std::pair<std::function<void(PocketTtsLayerKeys&)>, std::string>> cases = {
      {[](PocketTtsLayerKeys& k) { k.eosLogit.reset(); }, "flowlm_step layer keys missing transformer/eos outputs"},
      {[](PocketTtsLayerKeys& k) { k.transformerOut = "nope"; }, "Missing flowlm_step transformer output"},
      {[](PocketTtsLayerKeys& k) { k.eosLogit = "nope"; }, "Missing flowlm_step EOS logit"},
  };
  for (const auto& [change, message] : cases) {
    // Each case damages its own copy, so the errors do not add up from one case to the next.
    PocketTtsLayerKeys broken = keys;
    change(broken);
    KVCacheState state = synth::emptyKVCacheState(1, false);
    const auto cache = state.caches[0];
    EXPECT_EQ(processingMessage([&] { synth::runFlowLMStep(sequence, bos, state, *model, broken); }), message);
    // Compares the pointers: the state must still hold the very array it had before the call.
    EXPECT_EQ(state.caches[0], cache);
  }
  KVCacheState state = synth::emptyKVCacheState(1, false);
  const synth::FlowLMStepResult result = synth::runFlowLMStep(sequence, bos, state, *model, keys);
  // A logit of 0 lies above the -4 threshold of runChunkSteps, so it would end a chunk at once.
  EXPECT_EQ(result.eosLogit, 0.0f);  // no text rows: spoken already
  // A successful step adds exactly one position to the cache.
  EXPECT_EQ(synth::cachePosition(*state.positions[0]), 1.0f);
}

}  // namespace
}  // namespace corvane
