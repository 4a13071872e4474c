/*
 * Tests how output names of a model are matched to transformer layers and to the states of the
 * Mimi decoder. The models here are only descriptions of input and output names and shapes, since
 * discovery runs nothing. Layer discovery picks candidates, orders them by the numbers in their
 * names and then checks the counts against the expected layers. Mimi discovery pairs state inputs
 * with outputs and looks for the audio output. A mismatch must fail with a message that names the
 * model and what is missing, as a wrong pairing would otherwise only show up as bad sound.
 */
#include <gtest/gtest.h>

#include "Corvane/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"
#include "Corvane/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.hpp"
#include "Corvane/tests/TTS/PocketTTS/PocketTtsShapeModels.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/support/Failure.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using ModelKind = PocketTtsLayerKeys::ModelKind;
using pockettest::Feature;

using vesk::testing::failure;

// Writes throwaway models into one temporary folder per test.
class PocketTtsKeyDiscoveryTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::ml::MLModel> model(const std::vector<Feature>& outputs,
                                               const std::vector<Feature>& inputs = {{"x", {1}}}) {
    // The counter gives every model its own folder (m0, m1 and so on), so a test can load several
    // without overwriting an earlier one.
    const fs::path folder = dir.path() / ("m" + std::to_string(count++) + ".mlmodelc");
    return platform::ml::MLModel::load(pockettest::writeShapeModel(folder, inputs, outputs));
  }
  vesk::testing::TempDir dir;
  int count = 0;
};

// Layer order must follow the numbers. Sorted as text, new_cache_11_out would come right after
// new_cache_1_out and put the last layer's cache in second place.
TEST_F(PocketTtsKeyDiscoveryTest, OrdersGeneratedCacheAndPositionNamesByTheirNumbers) {
  auto outputs = pockettest::cacheModelOutputs(6, true);
  // An output that matches no known role is passed over and does not upset the counts.
  outputs.push_back({"unrelated", {1, 7}});
  const auto keys = PocketTtsLayerKeys::discover(*model(outputs), ModelKind::flowlmStepKind, 6, "flowlm_step");
  EXPECT_EQ(keys.cacheKeys, (std::vector<std::string>{"new_cache_1_out", "new_cache_3_out", "new_cache_5_out",
                                                      "new_cache_7_out", "new_cache_9_out", "new_cache_11_out"}));
  EXPECT_EQ(keys.positionKeys,
            (std::vector<std::string>{"var_100", "var_107", "var_114", "var_121", "var_128", "var_135"}));
  EXPECT_EQ(keys.transformerOut, "var_900");
  EXPECT_EQ(keys.eosLogit, "var_901");
  EXPECT_FALSE(keys.vCacheKeys);

  // A prefill model with the same outputs keeps neither, and needs neither.
  const auto prefill = PocketTtsLayerKeys::discover(*model(outputs), ModelKind::condPrefillKind, 6, "cond_prefill");
  EXPECT_EQ(prefill.cacheKeys, keys.cacheKeys);
  EXPECT_FALSE(prefill.transformerOut);
  EXPECT_FALSE(prefill.eosLogit);
  auto noEos = outputs;
  // Without the EOS output the same model is still good for prefill but not for generation steps,
  // and the message tells which of the two outputs was found.
  std::erase_if(noEos, [](const Feature& f) { return f.name == "var_901"; });
  EXPECT_NO_THROW(PocketTtsLayerKeys::discover(*model(noEos), ModelKind::condPrefillKind, 6, "cond_prefill"));
  EXPECT_EQ(failure([&] { PocketTtsLayerKeys::discover(*model(noEos), ModelKind::flowlmStepKind, 6, "flowlm_step"); }),
            "PocketTTS flowlm_step missing flowlm outputs (transformer=true, eos=false)");
}

// Names without a usable number give no key. That includes a number too large for the integer
// type, which must not wrap around into a valid-looking one.
TEST_F(PocketTtsKeyDiscoveryTest, SortKeysAndTheirTies) {
  EXPECT_EQ(PocketTtsLayerKeys::trailingNumber("var_1234"), 1234);
  EXPECT_EQ(PocketTtsLayerKeys::trailingNumber("position"), std::nullopt);
  EXPECT_EQ(PocketTtsLayerKeys::trailingNumber("x99999999999999999999"), std::nullopt);
  // Generated cache numbers are odd, two apart for each layer, so the index is (number - 1) / 2: 1
  // gives 0 and 5 gives 2.
  EXPECT_EQ(PocketTtsLayerKeys::cacheLayerIndex("new_cache_1_a"), 0);
  EXPECT_EQ(PocketTtsLayerKeys::cacheLayerIndex("new_cache_5_a"), 2);
  EXPECT_EQ(PocketTtsLayerKeys::cacheLayerIndex("new_cache__a"), std::nullopt);
  EXPECT_EQ(PocketTtsLayerKeys::cacheLayerIndex("cache_3_a"), std::nullopt);

  // 9 and 10 both give layer 4, so the names decide; a name without a key goes last.
  std::vector<std::string> names{"stray", "new_cache_9_x", "new_cache_10_x", "new_cache_1_x"};
  PocketTtsLayerKeys::sortByKey(names, &PocketTtsLayerKeys::cacheLayerIndex);
  EXPECT_EQ(names, (std::vector<std::string>{"new_cache_1_x", "new_cache_10_x", "new_cache_9_x", "stray"}));
}

// A count that is off is an error and is not filled up or cut down, since the lists are matched to
// layers by index alone.
TEST_F(PocketTtsKeyDiscoveryTest, CountsThatDoNotMatchTheLayersFail) {
  auto fivePositions = pockettest::cacheModelOutputs(6, false);
  // Removing one position output leaves five against six caches, so no position could be assigned
  // with certainty.
  std::erase_if(fivePositions, [](const Feature& f) { return f.name == "var_100"; });
  EXPECT_EQ(failure([&] {
              PocketTtsLayerKeys::discover(*model(fivePositions), ModelKind::condPrefillKind, 6, "cond_prefill");
            }),
            "PocketTTS layer-key discovery on cond_prefill: 6 cache outputs but 5 position outputs");
  // Caches of another capacity are no caches at all.
  auto otherCapacity = pockettest::cacheModelOutputs(2, false);
  // The five-dimensional outputs are the caches, and their third dimension is the capacity. With
  // 256 instead of 512 none is recognised, hence "found 0" and not a complaint about the shape.
  for (Feature& f : otherCapacity)
    if (f.shape.size() == 5) f.shape[2] = 256;
  EXPECT_EQ(failure([&] {
              PocketTtsLayerKeys::discover(*model(otherCapacity), ModelKind::condPrefillKind, 2, "cond_prefill");
            }),
            "PocketTTS layer-key discovery on cond_prefill: expected 2 cache outputs, found 0");
}

// These names are built from the layer number without looking at a model, so there is no discovery
// that could fail. Keys and values are always separate here, and only the step kind has the
// transformer and EOS names.
TEST_F(PocketTtsKeyDiscoveryTest, NeuralEngineBuildsUseFixedNames) {
  const auto step = PocketTtsLayerKeys::aneKeys(2, ModelKind::flowlmStepKind);
  EXPECT_EQ(step.cacheKeys, (std::vector<std::string>{"new_k_cache0", "new_k_cache1"}));
  EXPECT_EQ(step.vCacheKeys, (std::vector<std::string>{"new_v_cache0", "new_v_cache1"}));
  EXPECT_EQ(step.positionKeys, (std::vector<std::string>{"new_position0", "new_position1"}));
  EXPECT_EQ(step.transformerOut, "transformer_out");
  EXPECT_EQ(step.eosLogit, "is_eos");
  // Zero layers is accepted and gives empty lists.
  const auto prefill = PocketTtsLayerKeys::aneKeys(0, ModelKind::condPrefillKind);
  EXPECT_TRUE(prefill.cacheKeys.empty());
  EXPECT_FALSE(prefill.transformerOut);
}

// upsample_partial is paired first; the remaining states take outputs of their own shape, lowest
// number first. The order is numeric: as text, var_20 would come before var_7 and the two
// attention caches would be swapped.
TEST_F(PocketTtsKeyDiscoveryTest, PairsMimiStatesByNameThenByShapeInNumberOrder) {
  const auto keys =
      PocketTtsMimiKeys::discover(*model(pockettest::mimiDecoderOutputs(), pockettest::mimiDecoderInputs()));
  EXPECT_EQ(keys.audioOutput, "var_audio");
  EXPECT_EQ(keys.stateMapping, (std::vector<PocketTtsMimiKeys::StatePair>{{"upsample_partial", "var_40"},
                                                                          {"attn0_cache", "var_7"},
                                                                          {"attn1_cache", "var_20"},
                                                                          {"conv0_prev", "var_31"}}));
  // Shapes are recorded under the input name, one for each state, which is what loading the
  // initial state needs.
  EXPECT_EQ(keys.stateShapes.size(), 4u);
  EXPECT_EQ(keys.stateShapes.at("conv0_prev"), (std::vector<std::int64_t>{1, 3, 2}));

  auto noAudio = pockettest::mimiDecoderOutputs();
  std::erase_if(noAudio, [](const Feature& f) { return f.name == "var_audio"; });
  EXPECT_EQ(failure([&] { PocketTtsMimiKeys::discover(*model(noAudio, pockettest::mimiDecoderInputs())); }),
            "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output");
  auto oneShort = pockettest::mimiDecoderOutputs();
  // With var_20 gone, attn0_cache still takes var_7, so it is the second attention cache that is
  // left without a partner.
  std::erase_if(oneShort, [](const Feature& f) { return f.name == "var_20"; });
  EXPECT_EQ(failure([&] { PocketTtsMimiKeys::discover(*model(oneShort, pockettest::mimiDecoderInputs())); }),
            "PocketTTS Mimi decoder: no output of shape [2, 1, 8, 4] for state input 'attn1_cache'");
}

}  // namespace
}  // namespace corvane
