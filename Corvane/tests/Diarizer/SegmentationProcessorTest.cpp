#include <gtest/gtest.h>

#include "Corvane/Diarizer/Core/DiarizerError.hpp"
#include "Corvane/Diarizer/Segmentation/SegmentationProcessor.hpp"
#include "Corvane/tests/support/DiarizerStandIns.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
using vesk::testing::OnnxGraph;
using vesk::testing::OnnxTensor;
using vesk::testing::TensorType;

namespace {

constexpr int64_t chunkSize = 160000;

// "segments" [1, frames, classes] are the first frames × classes samples of the
// audio, as written; "echo" is the model input itself.
OnnxGraph scoresFromAudio(int64_t frames, int64_t classes = 7, const std::string& output = "segments") {
  OnnxGraph graph("scores");
  graph.input("audio", TensorType::Float, {1, 1, chunkSize})
      .output(output, TensorType::Float, {1, frames, classes})
      .output("echo", TensorType::Float, {1, 1, chunkSize})
      .initializer(OnnxTensor::int64s("starts", {1}, {0}))
      .initializer(OnnxTensor::int64s("ends", {1}, {frames * classes}))
      .initializer(OnnxTensor::int64s("axes", {1}, {2}))
      .initializer(OnnxTensor::int64s("shape", {3}, {1, frames, classes}));
  graph.node("Slice", {"audio", "starts", "ends", "axes"}, {"flat"});
  graph.node("Reshape", {"flat", "shape"}, {output});
  graph.node("Identity", {"audio"}, {"echo"});
  return graph;
}

class SegmentationProcessorTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::ml::MLModel> model(const OnnxGraph& graph) {
    return platform::ml::MLModel::load(vesk::testing::writeCompiledModel(dir / "model.mlmodelc", graph));
  }
  vesk::testing::TempDir dir;
  SegmentationProcessor processor;
};

// Independent check of the powerset decoding: one frame per class, each with its
// highest score on that class, against the table of who speaks in each class.
TEST_F(SegmentationProcessorTest, PowersetClassesDecodeToTheirSpeakers) {
  const std::vector<std::vector<float>> expected = {
      {0, 0, 0},                        // nobody
      {1, 0, 0}, {0, 1, 0}, {0, 0, 1},  // one speaker alone
      {1, 1, 0}, {1, 0, 1}, {0, 1, 1},  // the three pairs
  };
  std::vector<float> audio;
  for (int winner = 0; winner < 7; ++winner) {
    for (int c = 0; c < 7; ++c) audio.push_back(c == winner ? 0.9f : -0.2f * static_cast<float>(c));
  }
  // Ties go to the lower class: classes 2 and 5 share the highest score.
  audio.insert(audio.end(), {0.1f, 0.2f, 0.7f, 0.3f, 0.5f, 0.7f, 0.6f});
  // All scores negative: the highest still decides.
  audio.insert(audio.end(), {-3, -2, -5, -4, -1.5f, -9, -8});
  const auto result = processor.getSegments(audio, *model(scoresFromAudio(9)), chunkSize);
  ASSERT_EQ(result.segments.size(), 1u);
  ASSERT_EQ(result.segments[0].size(), 9u);
  for (std::size_t c = 0; c < 7; ++c) EXPECT_EQ(result.segments[0][c], expected[c]) << "class " << c;
  EXPECT_EQ(result.segments[0][7], expected[2]);
  EXPECT_EQ(result.segments[0][8], expected[4]);
}

TEST_F(SegmentationProcessorTest, AShortSliceIsPaddedWithSilence) {
  std::vector<float> audio(80000);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.25f + static_cast<float>(i % 7);
  const auto result = processor.getSegments(audio, *model(scoresFromAudio(4)), chunkSize);
  const auto echo = result.featureProvider.multiArray("echo");
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->value(79999), audio[79999]);
  for (int64_t i : {80000, 120000, 159999}) EXPECT_EQ(echo->value(i), 0.0) << i;

  // A slice longer than the chunk size is cut to it.
  std::vector<float> longer(200000, 1.0f);
  const auto cut = processor.getSegments(longer, *model(scoresFromAudio(4)), chunkSize);
  EXPECT_EQ(cut.featureProvider.multiArray("echo")->value(159999), 1.0);
}

TEST_F(SegmentationProcessorTest, UnreadableOutputsAreErrors) {
  const std::vector<float> audio(100, 0.5f);
  try {
    processor.getSegments(audio, *model(scoresFromAudio(4, 7, "scores")), chunkSize);
    FAIL() << "no error";
  } catch (const DiarizerError& error) {
    EXPECT_EQ(error.kind(), DiarizerError::Kind::processingFailed);
    EXPECT_STREQ(error.what(), "Processing failed: Missing segments output from segmentation model");
  }
  try {
    processor.getSegments(audio, *model(scoresFromAudio(4, 8)), chunkSize);
    FAIL() << "no error";
  } catch (const DiarizerError& error) {
    EXPECT_EQ(error.kind(), DiarizerError::Kind::processingFailed);
    EXPECT_NE(std::string(error.what()).find("[1, 4, 8]"), std::string::npos) << error.what();
  }
}

TEST_F(SegmentationProcessorTest, TheStandInHearsItsMarkers) {
  // Frame 3 of the chunk says class 5, frame 588 class 2.
  std::vector<float> audio(chunkSize, 0.0f);
  audio[3 * 270] = 0.5f;
  audio[588 * 270] = 0.2f;
  const auto result = processor.getSegments(audio, *model(standin::diarizer::segmentationGraph()), chunkSize);
  ASSERT_EQ(result.segments[0].size(), 589u);
  EXPECT_EQ(result.segments[0][3], (std::vector<float>{1, 0, 1}));
  EXPECT_EQ(result.segments[0][588], (std::vector<float>{0, 1, 0}));
  EXPECT_EQ(result.segments[0][4], (std::vector<float>{0, 0, 0}));
}

}  // namespace
