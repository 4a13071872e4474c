#pragma once
// Writes compiled-model folders and model packages for the model runtime from graphs that
// tests build with OnnxBuilder, in a couple of lines:
//
//   OnnxGraph graph;  ...
//   auto folder = writeCompiledModel(dir / "affine.mlmodelc", graph);
//   auto model = platform::ml::MLModel::load(folder);
//
//   CompiledModelOptions options;
//   options.creatorDefined = {{"chunk_len", "6"}};
//   options.states = {{"counter", "Float32", {1}, "counter_in", "counter_out"}};
//   writeCompiledModel(dir / "counter.mlmodelc", graph, options);
//
// Inputs and outputs are left out of the description unless given in `extraDescription`,
// so the runtime reads them from the graph.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/OnnxBuilder.hpp"

namespace vesk::testing {

struct CompiledModelState {
  std::string name;
  std::string dataType;  // "Float32", "Float16", "Float64" or "Int32"
  std::vector<int64_t> shape;
  std::string input;   // graph input that receives the state
  std::string output;  // graph output with the updated state
};

struct CompiledModelOptions {
  std::map<std::string, std::string> creatorDefined;
  std::vector<CompiledModelState> states;
  // JSON object merged into the description last, e.g. R"({"inputs": [...]})".
  std::string extraDescription;
};

// "<folder>/coremldata.bin" and "<folder>/model.onnx". Returns `folder`.
std::filesystem::path writeCompiledModel(const std::filesystem::path& folder, const OnnxGraph& graph,
                                         const CompiledModelOptions& options = {});

// A bundle of named functions, one graph each ("<function>.onnx"), the first the default.
std::filesystem::path writeCompiledBundle(const std::filesystem::path& folder,
                                          const std::vector<std::pair<std::string, const OnnxGraph*>>& functions,
                                          const CompiledModelOptions& options = {});

// A model package: "<folder>/Manifest.json" and "<folder>/Data/model.onnx". Returns `folder`.
std::filesystem::path writeModelPackage(const std::filesystem::path& folder, const OnnxGraph& graph,
                                        const CompiledModelOptions& options = {});

}  // namespace vesk::testing
