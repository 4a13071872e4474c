#pragma once
// Stand-ins for the FSMN detector's models that honour their interfaces and whose
// answers a test scripts through the audio:
// - the preprocessor cuts the waveform into frames of 160 samples (a partial last frame
//   is dropped) and pads each to 400 values, so feature 0 of frame i is sample i × 160;
// - the scorer answers silence = feature 0 ÷ 32,768 and speech = 1 − silence, so the
//   silence probability of a frame is the audio's value at the frame's first sample.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/CompiledModel.hpp"
#include "tests/support/OnnxBuilder.hpp"

namespace corvane::standin {

struct FsmnStandInOptions {
  std::string featuresName = "features";
  vesk::testing::TensorType featuresType = vesk::testing::TensorType::Float;
  std::string scoresName = "scores";
  vesk::testing::TensorType scoresType = vesk::testing::TensorType::Float;
  // Scores for at most this many frames (0: every frame of the input).
  int64_t scoredFrames = 0;
};

inline vesk::testing::OnnxGraph fsmnPreprocessorGraph(const FsmnStandInOptions& options = {}) {
  using namespace vesk::testing;
  OnnxGraph graph("fsmn_preprocessor");
  graph.input("waveform", TensorType::Float, {1, "n"})
      .output(options.featuresName, options.featuresType, {1, "t", 400})
      .initializer(OnnxTensor::int64s("one", {}, {1}))
      .initializer(OnnxTensor::int64s("frame", {}, {160}))
      .initializer(OnnxTensor::int64s("zero1", {1}, {0}))
      .initializer(OnnxTensor::int64s("axis1", {1}, {1}))
      .initializer(OnnxTensor::int64s("framedShape", {3}, {1, -1, 160}))
      .initializer(OnnxTensor::int64s("pads", {6}, {0, 0, 0, 0, 0, 240}));
  graph.node("Shape", {"waveform"}, {"shape"});
  graph.node("Gather", {"shape", "one"}, {"n"}).attr("axis", 0);
  graph.node("Div", {"n", "frame"}, {"t"});
  graph.node("Mul", {"t", "frame"}, {"whole"});
  graph.node("Unsqueeze", {"whole", "zero1"}, {"end"});
  graph.node("Slice", {"waveform", "zero1", "end", "axis1"}, {"cut"});
  graph.node("Reshape", {"cut", "framedShape"}, {"framed"});
  const bool cast = options.featuresType != TensorType::Float;
  graph.node("Pad", {"framed", "pads"}, {cast ? "padded" : options.featuresName});
  if (cast)
    graph.node("Cast", {"padded"}, {options.featuresName}).attr("to", static_cast<int64_t>(options.featuresType));
  return graph;
}

inline vesk::testing::OnnxGraph fsmnScorerGraph(const FsmnStandInOptions& options = {}) {
  using namespace vesk::testing;
  OnnxGraph graph("fsmn_scorer");
  graph.input("feats", TensorType::Float, {1, "b", 400})
      .output(options.scoresName, options.scoresType, {1, "s", 2})
      .initializer(OnnxTensor::floats("scale", {}, {32768.0f}))
      .initializer(OnnxTensor::floats("unit", {}, {1.0f}))
      .initializer(OnnxTensor::int64s("zero1", {1}, {0}))
      .initializer(OnnxTensor::int64s("one1", {1}, {1}))
      .initializer(OnnxTensor::int64s("axis1", {1}, {1}))
      .initializer(OnnxTensor::int64s("axis2", {1}, {2}))
      .initializer(OnnxTensor::int64s("scored", {1}, {options.scoredFrames > 0 ? options.scoredFrames : INT64_MAX}));
  graph.node("Slice", {"feats", "zero1", "one1", "axis2"}, {"first"});
  graph.node("Div", {"first", "scale"}, {"silence"});
  graph.node("Sub", {"unit", "silence"}, {"speech"});
  graph.node("Concat", {"silence", "speech"}, {"both"}).attr("axis", 2);
  graph.node("Slice", {"both", "zero1", "scored", "axis1"}, {"kept"});
  if (options.scoresType == TensorType::Float) {
    graph.node("Identity", {"kept"}, {options.scoresName});
  } else {
    graph.node("Cast", {"kept"}, {options.scoresName}).attr("to", static_cast<int64_t>(options.scoresType));
  }
  return graph;
}

// "FsmnVadPreprocessor.mlmodelc" and "FsmnVad.mlmodelc" in `folder`.
inline void writeFsmnStandIns(const std::filesystem::path& folder, const FsmnStandInOptions& options = {}) {
  vesk::testing::writeCompiledModel(folder / "FsmnVadPreprocessor.mlmodelc", fsmnPreprocessorGraph(options));
  vesk::testing::writeCompiledModel(folder / "FsmnVad.mlmodelc", fsmnScorerGraph(options));
}

// One frame of 160 samples per silence probability.
inline std::vector<float> framesAudio(const std::vector<std::pair<int64_t, float>>& runs) {
  std::vector<float> samples;
  for (const auto& [frames, silence] : runs)
    samples.insert(samples.end(), static_cast<std::size_t>(frames * 160), silence);
  return samples;
}

}  // namespace corvane::standin
