#include <gtest/gtest.h>

#include "Corvane/Diarizer/Core/DiarizerError.hpp"
#include "Corvane/Diarizer/Extraction/EmbeddingExtractor.hpp"
#include "Corvane/tests/support/DiarizerStandIns.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
namespace standins = corvane::standin::diarizer;
using vesk::testing::OnnxGraph;
using vesk::testing::OnnxTensor;
using vesk::testing::TensorType;

namespace {

constexpr int64_t frames = standins::segmentationFrames;
// Positions sit on both sides of the seams that a 32,000-sample clip leaves when repeated through
// 160,000 samples, plus the first and last sample.
const std::vector<int64_t> waveformProbes = {0, 1, 31999, 32000, 32001, 64000, 127999, 128000, 159999};
// The same idea for a mask that repeats after 118 frames: 118, 236 and 354 are the starts of later
// copies, and 588 is the last frame.
const std::vector<int64_t> maskProbes = {0, 1, 117, 118, 119, 236, 354, 588};

// Each embedding row: the waveform row at `waveformProbes`, then the mask row at
// `maskProbes`, then zeros, so that a test sees what the model was given.
OnnxGraph probeGraph(int64_t outputSize = 256, const std::string& output = "embedding") {
  std::vector<int64_t> waveformIndices = waveformProbes, maskIndices = maskProbes;
  // The probes take 9 + 8 = 17 columns, so 256 leaves 239 zeros and 20 leaves 3. An output size
  // below 17 would make this negative.
  const auto padding = outputSize - static_cast<int64_t>(waveformIndices.size() + maskIndices.size());
  OnnxGraph graph("probe");
  graph.input("waveform", TensorType::Float, {3, 160000})
      .input("mask", TensorType::Float, {3, frames})
      .output(output, TensorType::Float, {3, outputSize})
      .initializer(
          OnnxTensor::int64s("waveformIndices", {static_cast<int64_t>(waveformIndices.size())}, waveformIndices))
      .initializer(OnnxTensor::int64s("maskIndices", {static_cast<int64_t>(maskIndices.size())}, maskIndices))
      .initializer(
          OnnxTensor::floats("zeros", {3, padding}, std::vector<float>(static_cast<std::size_t>(3 * padding))));
  graph.node("Gather", {"waveform", "waveformIndices"}, {"heard"}).attr("axis", 1);
  graph.node("Gather", {"mask", "maskIndices"}, {"masked"}).attr("axis", 1);
  graph.node("Concat", {"heard", "masked", "zeros"}, {output}).attr("axis", 1);
  return graph;
}

class EmbeddingExtractorTest : public ::testing::Test {
 protected:
  EmbeddingExtractor extractor(const OnnxGraph& graph) {
    return EmbeddingExtractor(
        platform::ml::MLModel::load(vesk::testing::writeCompiledModel(dir / "model.mlmodelc", graph)));
  }
  vesk::testing::TempDir dir;
};

std::vector<float> row(const std::vector<float>& embedding, std::size_t from, std::size_t count) {
  return {embedding.begin() + static_cast<std::ptrdiff_t>(from),
          embedding.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

TEST_F(EmbeddingExtractorTest, AShortClipRepeatsAndTheMaskCoversItsFrames) {
  std::vector<float> clip(32000);
  // Samples start at 1, so padding with zeros could not pass for audio. Whole numbers up to 32,000
  // are exact in a float, which allows comparison without a tolerance.
  for (std::size_t i = 0; i < clip.size(); ++i) clip[i] = 1.0f + static_cast<float>(i);
  std::vector<float> mask(frames);
  // 118 is not a multiple of 7, so a wrapped mask differs from an unwrapped one: frame 118 holds 7
  // here, but must read 1 from frame 0 once repeated.
  for (std::size_t f = 0; f < mask.size(); ++f) mask[f] = static_cast<float>(f % 7 + 1);

  const auto embeddings = extractor(probeGraph()).getEmbeddings(clip, {mask}, 10);
  ASSERT_EQ(embeddings.size(), 1u);
  ASSERT_EQ(embeddings[0].size(), 256u);
  // Five copies of the clip fill the row.
  std::vector<float> heard;
  for (int64_t position : waveformProbes) heard.push_back(1.0f + static_cast<float>(position % 32000));
  EXPECT_EQ(row(embeddings[0], 0, waveformProbes.size()), heard);
  // (589 × 32,000 + 80,000) ÷ 160,000 = 118 frames cover the clip; they repeat to 589.
  std::vector<float> masked;
  for (int64_t frame : maskProbes) masked.push_back(mask[static_cast<std::size_t>(frame % 118)]);
  EXPECT_EQ(row(embeddings[0], waveformProbes.size(), maskProbes.size()), masked);

  // A whole chunk: the mask goes in as it is.
  const std::vector<float> chunk(160000, 0.5f);
  const auto whole = extractor(probeGraph()).getEmbeddings(chunk, {mask}, 10);
  std::vector<float> unchanged;
  for (int64_t frame : maskProbes) unchanged.push_back(mask[static_cast<std::size_t>(frame)]);
  EXPECT_EQ(row(whole[0], waveformProbes.size(), maskProbes.size()), unchanged);
}

TEST_F(EmbeddingExtractorTest, QuietMasksGetZerosWithoutAPrediction) {
  std::vector<float> all(frames, 1.0f), four(frames, 0.0f);
  // Only four frames are active, fewer than the 10 passed to getEmbeddings. The zero row must keep
  // its place between the two answered masks.
  std::fill(four.begin(), four.begin() + 4, 1.0f);
  const auto embeddings =
      extractor(standins::embeddingGraph()).getEmbeddings(standins::voiceClip(2, 160000), {all, four, all}, 10);
  ASSERT_EQ(embeddings.size(), 3u);
  // Had the second mask been run, it would have answered voice 2 as well.
  EXPECT_EQ(embeddings[1], std::vector<float>(256, 0.0f));
  for (std::size_t i : {0u, 2u}) {
    ASSERT_EQ(embeddings[i].size(), 256u);
    for (std::size_t d = 0; d < 256; ++d) EXPECT_NEAR(embeddings[i][d], standins::voiceEmbedding(2)[d], 1e-5) << d;
  }
  EXPECT_TRUE(extractor(standins::embeddingGraph()).getEmbeddings(standins::voiceClip(2, 100), {}, 10).empty());
}

TEST_F(EmbeddingExtractorTest, MissingOrShortOutputs) {
  const std::vector<float> mask(frames, 1.0f), audio(1000, 0.3f);
  // The graph's output is named "other", so no "embedding" is found; the result is a zero row, not
  // an error.
  EXPECT_EQ(extractor(probeGraph(256, "other")).getEmbeddings(audio, {mask}, 10),
            (std::vector<std::vector<float>>{std::vector<float>(256, 0.0f)}));
  // A 20-wide output cannot fill an embedding and must throw. FAIL returns from the test without
  // throwing, so the handler below cannot swallow it.
  try {
    extractor(probeGraph(20)).getEmbeddings(audio, {mask}, 10);
    FAIL() << "no error";
  } catch (const DiarizerError& error) {
    EXPECT_EQ(error.kind(), DiarizerError::Kind::processingFailed);
  }
}

}  // namespace
