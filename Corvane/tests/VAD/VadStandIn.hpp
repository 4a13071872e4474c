#pragma once
// A stand-in for the Silero-style detector model that honours its interface and whose
// answers a test scripts through the audio:
// - "vad_output" is the chunk's last sample, so a chunk filled with p scores p;
// - "new_hidden_state" is "hidden_state" + 1, so it counts the chunks scored;
// - "new_cell_state" is the first 128 values of "audio_input": the 64 context samples
//   and the chunk's first 64, so a test sees what the model was given.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/OnnxBuilder.hpp"

namespace corvane::standin {

struct VadStandInOptions {
  std::string probabilityName = "vad_output";
  vesk::testing::TensorType probabilityType = vesk::testing::TensorType::Float;
  int64_t hiddenLength = 128;
};

inline std::filesystem::path writeVadStandIn(const std::filesystem::path& folder,
                                             const VadStandInOptions& options = {}) {
  using vesk::testing::OnnxGraph;
  using vesk::testing::OnnxTensor;
  using vesk::testing::TensorType;
  OnnxGraph graph("vad_stand_in");
  graph.input("audio_input", TensorType::Float, {1, 4160})
      .input("hidden_state", TensorType::Float, {1, 128})
      .input("cell_state", TensorType::Float, {1, 128})
      .output(options.probabilityName, options.probabilityType, {1, 1})
      .output("new_hidden_state", TensorType::Float, {1, options.hiddenLength})
      .output("new_cell_state", TensorType::Float, {1, 128})
      .initializer(OnnxTensor::floats("one", {}, {1.0f}))
      .initializer(OnnxTensor::int64s("axis1", {1}, {1}))
      .initializer(OnnxTensor::int64s("lastStart", {1}, {4159}))
      .initializer(OnnxTensor::int64s("lastEnd", {1}, {4160}))
      .initializer(OnnxTensor::int64s("zero", {1}, {0}))
      .initializer(OnnxTensor::int64s("stateEnd", {1}, {128}))
      .initializer(OnnxTensor::int64s("hiddenEnd", {1}, {options.hiddenLength}));
  graph.node("Slice", {"audio_input", "lastStart", "lastEnd", "axis1"}, {"last"});
  if (options.probabilityType == TensorType::Float) {
    graph.node("Identity", {"last"}, {options.probabilityName});
  } else {
    graph.node("Cast", {"last"}, {options.probabilityName}).attr("to", static_cast<int64_t>(options.probabilityType));
  }
  graph.node("Add", {"hidden_state", "one"}, {"counted"});
  graph.node("Slice", {"counted", "zero", "hiddenEnd", "axis1"}, {"new_hidden_state"});
  graph.node("Slice", {"audio_input", "zero", "stateEnd", "axis1"}, {"new_cell_state"});
  return vesk::testing::writeCompiledModel(folder, graph);
}

inline std::shared_ptr<platform::ml::MLModel> loadVadStandIn(const std::filesystem::path& folder,
                                                             const VadStandInOptions& options = {}) {
  return platform::ml::MLModel::load(writeVadStandIn(folder, options));
}

// Chunks of 4,096 samples, chunk i filled with probabilities[i].
inline std::vector<float> scriptedAudio(const std::vector<float>& probabilities, int64_t chunk = 4096) {
  std::vector<float> samples;
  for (float p : probabilities) samples.insert(samples.end(), static_cast<std::size_t>(chunk), p);
  return samples;
}

}  // namespace corvane::standin
