#pragma once
// The description file of a compiled model folder. A folder "<name>.mlmodelc" holds
// "coremldata.bin", a JSON document written by compileModel (or by hand), and one ONNX
// graph per function beside it:
//
//   {
//     "formatVersion": 1,
//     "modelFile": "model.onnx",
//     "inputs":  [{"name": "x", "dataType": "Float32", "shape": [1, 0],
//                  "sizeRanges": [[1, 1], [1, -1]]}],
//     "outputs": [{"name": "y", "dataType": "Float32", "shape": [1, 0]}],
//     "states":  [{"name": "counter", "dataType": "Float32", "shape": [1],
//                  "input": "counter_in", "output": "counter_out"}],
//     "functions": [{"name": "prefill", "modelFile": "prefill.onnx"}, ...],
//     "defaultFunction": "prefill",
//     "metadata": {"author": "", "shortDescription": "", "version": "", "license": "",
//                  "creatorDefined": {"key": "value"}}
//   }
//
// "formatVersion" is required and must be 1. Feature "type" is "multiArray" (the default), "int64", "double" or
// "string". A shape dimension of 0 or -1 is flexible; "enumeratedShapes" and "sizeRanges" (upper bound -1: unbounded)
// describe what it accepts. Inputs and outputs left out are read from the graph, in the graph's order. With
// "functions", each function names its graph and may list its own inputs and outputs; the states belong to the bundle
// and every function that declares a state's input and output names uses it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/MLModelDescription.hpp"

namespace platform::ml::detail {

inline constexpr int formatVersion = 1;
inline constexpr const char* descriptionFileName = "coremldata.bin";
inline constexpr const char* packageManifestFileName = "Manifest.json";
inline constexpr const char* packageDataFolderName = "Data";

struct StateEntry {
  MLFeatureDescription description;
  std::string inputName;   // graph input that receives the buffer
  std::string outputName;  // graph output that carries the updated buffer
};

struct FunctionEntry {
  std::string name;  // empty for a single-function model
  std::string modelFile;
  std::optional<std::vector<MLFeatureDescription>> inputs;
  std::optional<std::vector<MLFeatureDescription>> outputs;
};

struct CompiledModelManifest {
  std::vector<FunctionEntry> functions;
  bool multiFunction = false;
  std::optional<std::string> defaultFunction;
  std::vector<StateEntry> states;
  MLModelMetadata metadata;
};

// Throws MLModelError (modelLoadFailed) naming `source` when the text is not a valid description.
CompiledModelManifest parseManifest(const std::string& text, const std::filesystem::path& source);
std::string serializeManifest(const CompiledModelManifest& manifest);

}  // namespace platform::ml::detail

namespace platform::ml {

// Whether `text` is a model description this runtime reads: the "coremldata.bin" of a
// compiled folder or the "Manifest.json" of a package. Bundles made for other model
// runtimes use the same file names for files of their own formats; this tells them
// apart before anything else of such a bundle is fetched.
bool isModelDescription(const std::string& text);

}  // namespace platform::ml
