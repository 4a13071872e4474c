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

}  // namespace

fs::path writeShapeModel(const fs::path& folder, const std::vector<Feature>& inputs,
                         const std::vector<Feature>& outputs) {
  OnnxGraph graph;
  for (const Feature& input : inputs) graph.input(input.name, TensorType::Float, dims(input.shape));
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const Feature& output = outputs[i];
    const std::string shapeName = "shape" + std::to_string(i);
    graph.initializer(OnnxTensor::int64s(shapeName, {static_cast<std::int64_t>(output.shape.size())}, output.shape));
    graph.node("ConstantOfShape", {shapeName}, {output.name});
    graph.output(output.name, TensorType::Float, dims(output.shape));
  }
  return vesk::testing::writeCompiledModel(folder, graph);
}

std::vector<Feature> cacheModelOutputs(int layers, bool stepModel) {
  std::vector<Feature> outputs;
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

std::vector<Feature> mimiDecoderOutputs() {
  return {{"var_20", {2, 1, 8, 4}},
          {"var_audio", {1, 1, 1920}},
          {"var_31", {1, 3, 2}},
          {"var_7", {2, 1, 8, 4}},
          {"var_40", {1, 5}}};
}

void writeShapePack(const fs::path& languageRoot, const std::vector<std::string>& fileNames, int layers) {
  for (const std::string& name : fileNames) {
    const fs::path file = languageRoot / name;
    if (name == "constants_bin") {
      writeConstants(languageRoot, 4);
    } else if (name.starts_with("cond_prefill")) {
      writeShapeModel(file, {{"conditioning", {1, 256, 1024}}, {"valid_len", {1}}}, cacheModelOutputs(layers, false));
    } else if (name.starts_with("flowlm_step")) {
      writeShapeModel(file, {{"sequence", {1, 1, 32}}, {"bos_emb", {32}}}, cacheModelOutputs(layers, true));
    } else if (name == "flow_decoder_fused.mlmodelc") {
      writeShapeModel(file, {{"transformer_out", {1, 1024}}, {"latent_init", {1, 32}}}, {{"latent_final", {1, 32}}});
    } else if (name == "mimi_decoder.mlmodelc") {
      writeShapeModel(file, mimiDecoderInputs(), mimiDecoderOutputs());
    }
  }
}

}  // namespace corvane::pockettest
