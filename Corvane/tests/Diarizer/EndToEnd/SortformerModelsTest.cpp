/*
 * Checks how Sortformer models are chosen, loaded and called: bundle names, compute units, the
 * geometry stored in a model's metadata, and the tensors going in and out. Most models here are
 * tiny graphs that copy inputs to outputs, so each value read back can be traced to the argument
 * it came from. A model whose tensors do not match the configuration is refused at load, while
 * unreadable metadata merely leaves the embedded geometry empty.
 */
#include <gtest/gtest.h>

#include "Corvane/Diarizer/Sortformer/OfflineSortformerModels.hpp"
#include "Corvane/Diarizer/Sortformer/SortformerError.hpp"
#include "Corvane/Diarizer/Sortformer/SortformerModelNames.hpp"
#include "Corvane/Diarizer/Sortformer/SortformerModels.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/tests/support/EndToEndStandIns.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/ScopedEnv.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;

namespace {

using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using vesk::testing::OnnxGraph;
using vesk::testing::OnnxTensor;
using vesk::testing::TensorType;

// Covers the choices made before a model is loaded. Only the large fp16 head on a device below 8
// GiB is moved to the CPU, and the move is logged.
TEST(SortformerModels, BundlesAndComputeUnits) {
  using ModelNames::Sortformer::ModelPrecision;
  using ModelNames::Sortformer::Variant;
  EXPECT_EQ(ModelNames::Sortformer::fileName(Variant::fastV2_1, ModelPrecision::fp16),
            "v3/fp16/Sortformer_v2.1.mlmodelc");
  EXPECT_EQ(ModelNames::Sortformer::fileName(Variant::fastV2_1, ModelPrecision::palettized),
            "v3/palettized/Sortformer_v2.1.mlmodelc");

  constexpr double gib = 1073741824.0;
  vesk::testing::LogCapture log("SortformerModels");
  const SortformerConfig high = SortformerConfig::highContextV2_1();
  // The second argument is memory in bytes. 7.9 GiB is about 8.48 billion bytes, which is why the
  // message says 8.48 GB in decimal units.
  EXPECT_EQ(SortformerModels::recommendedComputeUnits(high, 7.9 * gib), MLComputeUnits::cpuOnly);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("Loading large fp16 highContextV2_1 head on a 8.48 GB device"), std::string::npos);
  SortformerConfig palettized = high;
  palettized.precision = ModelPrecision::palettized;
  EXPECT_EQ(SortformerModels::recommendedComputeUnits(palettized, 7.9 * gib), MLComputeUnits::all);
  // Exactly 8 GiB is already enough, so the limit itself is not part of the restricted range.
  EXPECT_EQ(SortformerModels::recommendedComputeUnits(high, 8.0 * gib), MLComputeUnits::all);
  EXPECT_EQ(SortformerModels::recommendedComputeUnits(SortformerConfig::balancedV2(), 1 * gib), MLComputeUnits::all);
  // Still the one line from the first call: the three unrestricted choices log nothing.
  EXPECT_EQ(log.lines().size(), 1u);

  {
    // The inner block ends this override before the next one begins, so both cases hold whatever
    // the environment of the test run contains.
    const vesk::testing::ScopedEnv ci("CI", "true");
    EXPECT_EQ(SortformerModels::defaultConfiguration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
  }
  const vesk::testing::ScopedEnv noCi("CI", nullptr);
  EXPECT_EQ(SortformerModels::defaultConfiguration().computeUnits, MLComputeUnits::all);

  // A hand-built configuration names no bundle: refused before anything is fetched.
  const vesk::testing::TempDir cache;
  SortformerConfig handBuilt;
  try {
    SortformerModels::loadFromHuggingFace(handBuilt, cache.path());
    FAIL();
  } catch (const SortformerError& error) {
    EXPECT_STREQ(error.what(), "Failed to load Sortformer model: Unsupported Sortformer configuration");
  }
  // An empty cache folder confirms that the refusal came before anything was written.
  EXPECT_TRUE(std::filesystem::is_empty(cache.path()));
}

TEST(SortformerModels, GeometryFromTheModelsMetadata) {
  const vesk::testing::TempDir dir;
  const SortformerConfig config = SortformerConfig::default_();
  // Builds a one-node model around the given metadata and returns the geometry read from it. The
  // graph is irrelevant here, and the static counter keeps the folders of repeated calls apart.
  const auto embedded = [&](std::map<std::string, std::string> metadata) {
    vesk::testing::CompiledModelOptions options;
    options.creatorDefined = std::move(metadata);
    static int count = 0;
    OnnxGraph graph;
    graph.input("x", TensorType::Float, {1}).output("y", TensorType::Float, {1});
    graph.node("Identity", {"x"}, {"y"});
    const auto folder =
        vesk::testing::writeCompiledModel(dir / ("m" + std::to_string(++count) + ".mlmodelc"), graph, options);
    return SortformerModels(config, MLModel::load(folder), 0).embeddedConfig();
  };
  // The leading plus sign is deliberate input: "+6" has to be read as 6.
  std::map<std::string, std::string> metadata{{"chunk_len", "+6"},
                                              {"chunk_left_context", "1"},
                                              {"chunk_right_context", "7"},
                                              {"fifo_len", "40"},
                                              {"spkcache_len", "188"}};
  EXPECT_EQ(embedded(metadata), (SortformerModels::EmbeddedConfig{6, 1, 7, 40, 188}));
  // A number must fill the whole string and fit its type: a trailing space, an empty string,
  // twenty digits and hexadecimal are each rejected. One bad field discards the whole geometry,
  // not just itself.
  for (const char* bad : {"6 ", "", "99999999999999999999", "0x6"}) {
    auto broken = metadata;
    broken["chunk_len"] = bad;
    EXPECT_FALSE(embedded(broken)) << '"' << bad << '"';
  }
  // An absent key has the same effect as an unreadable one.
  metadata.erase("spkcache_len");
  EXPECT_FALSE(embedded(metadata));
}

TEST(SortformerModels, ReadsEitherOutputNameAndPadsTheInputs) {
  const vesk::testing::TempDir dir;
  SortformerConfig config = SortformerConfig::default_();
  // Small sizes keep the arrays countable: the cache holds 16 * 16 = 256 floats and the FIFO 4 *
  // 16 = 64.
  config.preEncoderDims = 16;
  config.spkcacheLen = 16;
  config.fifoLen = 4;
  // The "_out" names with an empty length, the plain length and half-precision embeddings.
  OnnxGraph graph;
  graph.input("chunk", TensorType::Float, {1, 112, 128})
      .input("chunk_lengths", TensorType::Int32, {1})
      .input("spkcache", TensorType::Float, {1, 16, 16})
      .input("spkcache_lengths", TensorType::Int32, {1})
      .input("fifo", TensorType::Float, {1, 4, 16})
      .input("fifo_lengths", TensorType::Int32, {1})
      .output("speaker_preds_out", TensorType::Float, {1, 4, 16})
      .output("chunk_pre_encoder_lengths_out", TensorType::Int32, {0})
      .output("chunk_pre_encoder_lengths", TensorType::Int32, {1})
      .output("chunk_pre_encoder_embs_out", TensorType::Float16, {1, 16, 16})
      .initializer(OnnxTensor::int32s("nothing", {0}, {}));
  // Each output echoes one input: the predictions show the FIFO as the model received it, the
  // embeddings show the cache, and the plain length shows the chunk length. The "_out" length has
  // no elements, so a reader that stopped at that name would find no value.
  graph.node("Identity", {"fifo"}, {"speaker_preds_out"});
  graph.node("Identity", {"nothing"}, {"chunk_pre_encoder_lengths_out"});
  graph.node("Identity", {"chunk_lengths"}, {"chunk_pre_encoder_lengths"});
  graph.node("Cast", {"spkcache"}, {"chunk_pre_encoder_embs_out"})
      .attr("to", static_cast<int64_t>(TensorType::Float16));
  SortformerModels models(config, MLModel::load(vesk::testing::writeCompiledModel(dir / "m.mlmodelc", graph)), 0);
  const std::vector<float> fifo(100, 0.5f);   // longer than the FIFO array: cut
  const std::vector<float> cache(20, 0.25f);  // shorter: the rest is zero
  // The 10 chunk values are also far fewer than the 112 * 128 the input takes, so that array has
  // to be padded too.
  const auto output = models.runMainModel(std::vector<float>(10, 1.0f), 42, cache, 1, fifo, 4);
  EXPECT_EQ(output.chunkLength, 42);
  // 64 values, the size of the FIFO array: the other 36 of the 100 passed in were cut and did not
  // run past its end.
  EXPECT_EQ(output.predictions, std::vector<float>(64, 0.5f));
  ASSERT_EQ(output.chunkEmbeddings.size(), 256u);
  // Index 19 is the last of the 20 cache values and index 20 the first padded one. 0.25 is exact
  // in half precision, so the conversion back to float can be compared for equality.
  EXPECT_EQ(output.chunkEmbeddings[19], 0.25f);
  EXPECT_EQ(output.chunkEmbeddings[20], 0.0f);

  // Loads without trouble but offers neither name for the predictions, so the error appears only
  // when the model is run.
  OnnxGraph silent;
  silent.input("chunk", TensorType::Float, {1, 112, 128}).output("other", TensorType::Float, {1, 112, 128});
  silent.node("Identity", {"chunk"}, {"other"});
  SortformerModels broken(config, MLModel::load(vesk::testing::writeCompiledModel(dir / "s.mlmodelc", silent)), 0);
  try {
    broken.runMainModel({}, 0, {}, 0, {}, 0);
    FAIL();
  } catch (const SortformerError& error) {
    EXPECT_EQ(error.message(), "Missing speaker_preds or speaker_preds_out");
  }
}

TEST(SortformerModels, AModelThatDoesNotFitTheGeometryFailsTheLoadNamingItsTensor) {
  // A model exported with the balanced preset's FIFO of 188 rows, loaded for the
  // default geometry (40 rows); and a streaming model handed to the offline loader.
  const vesk::testing::TempDir dir;
  const auto balanced = standin::endtoend::writeSortformerModel(dir / "balanced", SortformerConfig::balancedV2());
  // Returns the text of the refusal, or "loaded" if there was none. Only DownloadError is caught,
  // so an error of another type escapes and fails the test.
  const auto refusal = [](const auto& load) -> std::string {
    try {
      load();
    } catch (const DownloadError& error) {
      return error.what();
    }
    return "loaded";
  };
  EXPECT_EQ(refusal([&] { SortformerModels::load(SortformerConfig::default_(), balanced, MLComputeUnits::cpuOnly); }),
            "The model " + balanced.filename().string() +
                " does not fit what this build feeds it and reads from it: its \"fifo\" (Float32 [1, 40, 512]) has "
                "the shape [1, 188, 512] (each model's tensors: docs/model-bundles.md).");
  // The streaming model names its inputs differently, so the offline loader reports a missing
  // input rather than a wrong shape.
  EXPECT_NE(refusal([&] {
              OfflineSortformerModels::load(OfflineSortformerConfig::offlineV2_1(), balanced, MLComputeUnits::cpuOnly);
            }).find("it has no input \"mel\" (Float32 [1, 128, 3072])"),
            std::string::npos);
  // The geometry it was made for loads.
  EXPECT_NO_THROW(SortformerModels::load(SortformerConfig::balancedV2(), balanced, MLComputeUnits::cpuOnly));
}

}  // namespace
