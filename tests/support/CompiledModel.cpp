/*
 * Writes a JSON description beside one or more saved ONNX graphs. Each writer creates its folder,
 * saves its graphs, starts from the shared base description and adds the keys that name the graph
 * files; the extra JSON from the options is then merged in and the result written. Because that
 * merge comes last, a test can override any key, the file names included.
 */
#include "tests/support/CompiledModel.hpp"

#include <nlohmann/json.hpp>

#include "tests/support/TempDir.hpp"

namespace vesk::testing {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json description(const CompiledModelOptions& options) {
  json document{{"formatVersion", 1}};
  // Without states the key is left out altogether, not written as an empty array.
  if (!options.states.empty()) {
    document["states"] = json::array();
    for (const auto& state : options.states) {
      document["states"].push_back({{"name", state.name},
                                    {"dataType", state.dataType},
                                    {"shape", state.shape},
                                    {"input", state.input},
                                    {"output", state.output}});
    }
  }
  json metadata{{"author", "tests"}};
  if (!options.creatorDefined.empty()) metadata["creatorDefined"] = options.creatorDefined;
  document["metadata"] = metadata;
  return document;
}

void finish(json document, const CompiledModelOptions& options, const fs::path& path) {
  // A JSON merge patch: objects merge key by key, a null removes its key, and an array replaces
  // the old one whole, so an extra "states" drops those from the options. Malformed text throws
  // before the description is written.
  if (!options.extraDescription.empty()) document.merge_patch(json::parse(options.extraDescription));
  writeTextFile(path, document.dump(2));
}

}  // namespace

fs::path writeCompiledModel(const fs::path& folder, const OnnxGraph& graph, const CompiledModelOptions& options) {
  fs::create_directories(folder);
  graph.save(folder / "model.onnx");
  json document = description(options);
  document["modelFile"] = "model.onnx";
  finish(std::move(document), options, folder / "coremldata.bin");
  return folder;
}

fs::path writeCompiledBundle(const fs::path& folder,
                             const std::vector<std::pair<std::string, const OnnxGraph*>>& functions,
                             const CompiledModelOptions& options) {
  fs::create_directories(folder);
  json document = description(options);
  document["functions"] = json::array();
  for (const auto& [name, graph] : functions) {
    graph->save(folder / (name + ".onnx"));
    document["functions"].push_back({{"name", name}, {"modelFile", name + ".onnx"}});
  }
  // front() needs an element, so an empty list names no default.
  if (!functions.empty()) document["defaultFunction"] = functions.front().first;
  finish(std::move(document), options, folder / "coremldata.bin");
  return folder;
}

fs::path writeModelPackage(const fs::path& folder, const OnnxGraph& graph, const CompiledModelOptions& options) {
  fs::create_directories(folder / "Data");
  graph.save(folder / "Data" / "model.onnx");
  json document = description(options);
  // Named without the Data folder that holds it.
  document["modelFile"] = "model.onnx";
  finish(std::move(document), options, folder / "Manifest.json");
  return folder;
}

}  // namespace vesk::testing
