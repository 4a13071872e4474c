/*
 * Describes small ONNX graphs by feature names and shapes and has them written as compiled models.
 * Most of them go through `addZeroOutputs`, which makes outputs that depend on no input.
 * `writeShapePack` chooses the features of each model from its file name and sends them to the
 * matching writer. `writeMimiEncoder` differs in that its output is computed from the audio.
 */
#include "Corvane/tests/TTS/PocketTTS/PocketTtsShapeModels.hpp"

#include "Corvane/tests/TTS/PocketTTS/PocketTtsPackFiles.hpp"
#include "tests/support/CompiledModel.hpp"

namespace corvane::pockettest {

namespace fs = std::filesystem;
using vesk::testing::Dim;
using vesk::testing::OnnxGraph;
using vesk::testing::OnnxTensor;
using vesk::testing::TensorType;

namespace {

std::vector<Dim> dims(const std::vector<std::int64_t>& shape) { return {shape.begin(), shape.end()}; }

// ConstantOfShape reads the wanted shape from a tensor and fills with float zeros by default. That
// tensor's own length is the rank, 5 for [2, 1, 512, 16, 64]. The tensors are named by output
// position, so a second call on the same graph would repeat "shape0".
void addZeroOutputs(OnnxGraph& graph, const std::vector<Feature>& outputs) {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const Feature& output = outputs[i];
    const std::string shapeName = "shape" + std::to_string(i);
    graph.initializer(OnnxTensor::int64s(shapeName, {static_cast<std::int64_t>(output.shape.size())}, output.shape));
    graph.node("ConstantOfShape", {shapeName}, {output.name});
    graph.output(output.name, TensorType::Float, dims(output.shape));
  }
}

}  // namespace

fs::path writeShapeModel(const fs::path& folder, const std::vector<Feature>& inputs,
                         const std::vector<Feature>& outputs) {
  OnnxGraph graph;
  for (const Feature& input : inputs) graph.input(input.name, TensorType::Float, dims(input.shape));
  addZeroOutputs(graph, outputs);
  return vesk::testing::writeCompiledModel(folder, graph);
}

fs::path writeShapeStateModel(const fs::path& folder, int layers) {
  // Builds one function's graph. Both functions declare the same cache features, because the state
  // list below is bound by name to each of them.
  const auto function = [&](const std::vector<Feature>& inputs, const std::vector<Feature>& outputs) {
    OnnxGraph graph;
    for (const Feature& input : inputs) graph.input(input.name, TensorType::Float, dims(input.shape));
    for (int layer = 0; layer < layers; ++layer)
      for (const std::string part : {"k_cache", "v_cache"}) {
        const std::string name = part + std::to_string(layer);
        graph.input(name + "_in", TensorType::Float16, {512, 1024});
        // Hands the state on unchanged. It needs an output name of its own, since a graph can't
        // give an output the name of an input.
        graph.node("Identity", {name + "_in"}, {name + "_out"});
        graph.output(name + "_out", TensorType::Float16, {512, 1024});
      }
    addZeroOutputs(graph, outputs);
    return graph;
  };
  const OnnxGraph prefill =
      function({{"conditioning", {1, 256, 1024}}, {"valid_len", {1}}, {"position", {1}}}, {{"new_position", {1}}});
  const OnnxGraph generate = function({{"sequence", {1, 1, 32}}, {"latent_init", {1, 32}}, {"position", {1}}},
                                      {{"latent_final", {1, 32}}, {"is_eos", {1}}});
  vesk::testing::CompiledModelOptions options;
  for (int layer = 0; layer < layers; ++layer)
    for (const std::string part : {"k_cache", "v_cache"}) {
      const std::string name = part + std::to_string(layer);
      // Joins a state to its input and output: k_cache0 is read through k_cache0_in and written
      // through k_cache0_out. These names must match those made in `function` above.
      options.states.push_back({name, "Float16", {512, 1024}, name + "_in", name + "_out"});
    }
  return vesk::testing::writeCompiledBundle(folder, {{"prefill", &prefill}, {"generate", &generate}}, options);
}

std::vector<Feature> cacheModelOutputs(int layers, bool stepModel) {
  std::vector<Feature> outputs;
  // Counts down so that list order is not layer order, while the numbers in the names still rise
  // with the layer. For two layers the list is new_cache_3_out, var_107, new_cache_1_out, var_100.
  for (int layer = layers - 1; layer >= 0; --layer) {
    outputs.push_back({"new_cache_" + std::to_string(2 * layer + 1) + "_out", {2, 1, 512, 16, 64}});
    outputs.push_back({"var_" + std::to_string(100 + 7 * layer), {1}});
  }
  if (stepModel) {
    outputs.push_back({"var_900", {1, 1, 1024}});
    outputs.push_back({"var_901", {1, 1, 1}});
  }
  return outputs;
}

std::vector<Feature> mimiDecoderInputs() {
  return {{"latent", {1, 32}},
          {"attn0_cache", {2, 1, 8, 4}},
          {"attn1_cache", {2, 1, 8, 4}},
          {"conv0_prev", {1, 3, 2}},
          {"upsample_partial", {1, 5}}};
}

// The order differs from that of the inputs. Shape alone pairs [1, 3, 2] and [1, 5] with their
// states, but var_20 and var_7 share a shape, and their listed order is the reverse of their
// numeric order.
std::vector<Feature> mimiDecoderOutputs() {
  return {{"var_20", {2, 1, 8, 4}},
          {"var_audio", {1, 1, 1920}},
          {"var_31", {1, 3, 2}},
          {"var_7", {2, 1, 8, 4}},
          {"var_40", {1, 5}}};
}

fs::path writeMimiEncoder(const fs::path& folder, int frames, bool half) {
  std::vector<float> ramp(1024);
  for (std::size_t j = 0; j < ramp.size(); ++j) ramp[j] = static_cast<float>(j) / 1024.0f;
  OnnxGraph graph;
  // The input length is 125 * 1920 = 240000 samples, so the reshape to frames fits exactly.
  graph.input("audio", TensorType::Float, {1, 1, 240000})
      .initializer(OnnxTensor::int64s("frameShape", {2}, {125, 1920}))
      .initializer(OnnxTensor::int64s("starts", {1}, {0}))
      .initializer(OnnxTensor::int64s("ends", {1}, {frames}))
      .initializer(OnnxTensor::int64s("frameAxis", {1}, {0}))
      .initializer(OnnxTensor::int64s("outerAxes", {2}, {0, 2}))
      .initializer(OnnxTensor::floats("ramp", {1024}, ramp));
  graph.node("Reshape", {"audio", "frameShape"}, {"framed"});
  // Slice clamps an end beyond the axis, so with `frames` above 125 only 125 rows would remain and
  // the declared output shape would not hold.
  graph.node("Slice", {"framed", "starts", "ends", "frameAxis"}, {"kept"});
  // Averages each row and drops that axis, leaving [frames]. Unsqueeze makes it [1, frames, 1],
  // and Add broadcasts it against the 1024 ramp values. A frame whose samples are all 0.25 gives
  // 0.25 + 512 / 1024 = 0.75 at value 512.
  graph.node("ReduceMean", {"kept"}, {"means"}).attr("axes", std::vector<std::int64_t>{1}).attr("keepdims", 0);
  graph.node("Unsqueeze", {"means", "outerAxes"}, {"column"});
  // The sum is always made in full precision. For half precision it gets an interim name, so that
  // the Cast can produce "conditioning".
  graph.node("Add", {"column", "ramp"}, {half ? "wide" : "conditioning"});
  if (half) graph.node("Cast", {"wide"}, {"conditioning"}).attr("to", static_cast<std::int64_t>(TensorType::Float16));
  graph.output("conditioning", half ? TensorType::Float16 : TensorType::Float, {1, frames, 1024});
  return vesk::testing::writeCompiledModel(folder, graph);
}

namespace {

// The per-layer cache inputs, and for the neural-engine builds their fixed-name outputs.
void addCacheFeatures(std::vector<Feature>& inputs, std::vector<Feature>& outputs, int layers, bool split) {
  // Appends to both lists, after whatever the caller put there. The joint layout adds no outputs
  // here because `cacheModelOutputs` has already listed them.
  for (int layer = 0; layer < layers; ++layer) {
    const std::string index = std::to_string(layer);
    if (split) {
      for (const char* part : {"k_cache", "v_cache"}) {
        inputs.push_back({part + index, {1, 512, 16, 64}});
        outputs.push_back({"new_" + std::string(part) + index, {1, 512, 16, 64}});
      }
      outputs.push_back({"new_position" + index, {1}});
    } else {
      inputs.push_back({"cache" + index, {2, 1, 512, 16, 64}});
    }
    inputs.push_back({"position" + index, {1}});
  }
}

}  // namespace

// A name that matches no branch is passed over without an error, and nothing is written for it.
void writeShapePack(const fs::path& languageRoot, const std::vector<std::string>& fileNames, int layers) {
  for (const std::string& name : fileNames) {
    const fs::path file = languageRoot / name;
    if (name == "constants_bin") {
      writeConstants(languageRoot, 4);
    } else if (name.starts_with("cond_prefill") || name.starts_with("flowlm_step")) {
      // The two flags are independent and give four models: conditioning or step, each with split
      // or joint caches.
      const bool split = name.find("_ane") != std::string::npos, step = name.starts_with("flowlm_step");
      std::vector<Feature> inputs, outputs;
      if (step) {
        inputs.push_back({"sequence", {1, 1, 32}});
        if (!split) inputs.push_back({"bos_emb", {32}});
      } else {
        inputs = {{"conditioning", {1, 256, 1024}}, {"valid_len", {1}}};
      }
      // Assigned before addCacheFeatures, which appends; assigning afterwards would wipe the cache
      // outputs. A split conditioning model starts with no outputs and gets only those of its
      // caches.
      if (split && step) outputs = {{"transformer_out", {1, 1, 1024}}, {"is_eos", {1, 1, 1}}};
      if (!split) outputs = cacheModelOutputs(layers, step);
      addCacheFeatures(inputs, outputs, layers, split);
      writeShapeModel(file, inputs, outputs);
    } else if (name == "flow_decoder_fused.mlmodelc") {
      writeShapeModel(file, {{"transformer_out", {1, 1024}}, {"latent_init", {1, 32}}}, {{"latent_final", {1, 32}}});
    } else if (name == "pocket_state.mlmodelc") {
      writeShapeStateModel(file, layers);
    } else if (name == "mimi_decoder.mlmodelc") {
      writeShapeModel(file, mimiDecoderInputs(), mimiDecoderOutputs());
    }
  }
}

}  // namespace corvane::pockettest
