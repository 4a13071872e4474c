/*
 * Converts between the JSON text that describes a compiled model and a CompiledModelManifest.
 * Reading checks the format version first, then brings both layouts, a single model at the top
 * level or a list under "functions", into the same vector of functions before adding states and
 * metadata. The helpers report bad content with standard exceptions, which parseManifest turns
 * into one MLModelError naming the source. Writing uses the same keys and leaves out several
 * values that reading fills in by default.
 */
#include "platform/ml/CompiledModelFormat.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/ml/MLModelError.hpp"

namespace platform::ml::detail {

namespace {

using nlohmann::json;

// Names are matched exactly, including case. "Double" is a second spelling of Float64.
MLMultiArrayDataType parseDataType(const std::string& name) {
  if (name == "Float32") return MLMultiArrayDataType::float32;
  if (name == "Float16") return MLMultiArrayDataType::float16;
  if (name == "Float64" || name == "Double") return MLMultiArrayDataType::float64;
  if (name == "Int32") return MLMultiArrayDataType::int32;
  throw std::invalid_argument("unknown data type \"" + name + "\"");
}

MLFeatureType parseFeatureType(const std::string& name) {
  if (name == "multiArray") return MLFeatureType::multiArray;
  if (name == "int64") return MLFeatureType::int64;
  if (name == "double") return MLFeatureType::double_;
  if (name == "string") return MLFeatureType::string;
  throw std::invalid_argument("unknown feature type \"" + name + "\"");
}

// The default branch covers multiArray, but featureJson leaves that type out, since parseFeature
// assumes it when the key is absent.
std::string featureTypeName(MLFeatureType type) {
  switch (type) {
    case MLFeatureType::int64:
      return "int64";
    case MLFeatureType::double_:
      return "double";
    case MLFeatureType::string:
      return "string";
    default:
      return "multiArray";
  }
}

// Only the name is required; a bare {"name": "x"} becomes a required Float32 multi-array with an
// empty shape. Other feature types return early without a constraint, which is how parseManifest
// later recognises a state that is not a multi-array.
MLFeatureDescription parseFeature(const json& entry) {
  MLFeatureDescription feature;
  feature.name = entry.at("name").get<std::string>();
  if (feature.name.empty()) throw std::invalid_argument("a feature has an empty name");
  feature.type = parseFeatureType(entry.value("type", std::string("multiArray")));
  feature.isOptional = entry.value("optional", false);
  if (feature.type != MLFeatureType::multiArray) return feature;
  MLMultiArrayConstraint constraint;
  constraint.dataType = parseDataType(entry.value("dataType", std::string("Float32")));
  // A negative size is stored as 0, so [-1, 80] becomes [0, 80] and is also written back that way.
  for (int64_t size : entry.value("shape", std::vector<int64_t>{})) constraint.shape.push_back(size < 0 ? 0 : size);
  // When both keys are present, the enumerated shapes win and the ranges are ignored.
  if (entry.contains("enumeratedShapes")) {
    constraint.shapeConstraint.type = MLMultiArrayShapeConstraint::Type::enumerated;
    constraint.shapeConstraint.enumeratedShapes = entry.at("enumeratedShapes").get<std::vector<std::vector<int64_t>>>();
  } else if (entry.contains("sizeRanges")) {
    constraint.shapeConstraint.type = MLMultiArrayShapeConstraint::Type::range;
    for (const auto& range : entry.at("sizeRanges")) {
      MLSizeRange size;
      size.lowerBound = range.at(0).get<int64_t>();
      const int64_t upper = range.at(1).get<int64_t>();
      // A negative upper bound leaves the limit unset: [1, -1] means at least 1 with no maximum.
      // featureJson writes an unset limit back as -1.
      if (upper >= 0) size.upperBound = upper;
      constraint.shapeConstraint.sizeRangeForDimension.push_back(size);
    }
  }
  feature.multiArrayConstraint = std::move(constraint);
  return feature;
}

json featureJson(const MLFeatureDescription& feature) {
  json entry{{"name", feature.name}};
  if (feature.type != MLFeatureType::multiArray) entry["type"] = featureTypeName(feature.type);
  if (feature.isOptional) entry["optional"] = true;
  if (feature.multiArrayConstraint) {
    const auto& constraint = *feature.multiArrayConstraint;
    entry["dataType"] = std::string(toString(constraint.dataType));
    entry["shape"] = constraint.shape;
    const auto& shapes = constraint.shapeConstraint;
    if (shapes.type == MLMultiArrayShapeConstraint::Type::enumerated) {
      entry["enumeratedShapes"] = shapes.enumeratedShapes;
    } else if (shapes.type == MLMultiArrayShapeConstraint::Type::range) {
      // Starting from an explicit array makes an empty list come out as [] instead of null.
      json ranges = json::array();
      for (const auto& range : shapes.sizeRangeForDimension) {
        ranges.push_back({range.lowerBound, range.upperBound.value_or(-1)});
      }
      entry["sizeRanges"] = ranges;
    }
  }
  return entry;
}

// An absent key gives nullopt, which stays distinct from a present but empty list.
// serializeManifest keeps the difference by writing the key only when the optional holds a value.
std::optional<std::vector<MLFeatureDescription>> parseFeatures(const json& object, const char* key) {
  if (!object.contains(key)) return std::nullopt;
  std::vector<MLFeatureDescription> features;
  for (const auto& entry : object.at(key)) features.push_back(parseFeature(entry));
  return features;
}

}  // namespace

// Any standard exception raised below, whether from a check here, a missing key or a value of the
// wrong JSON type, leaves as an MLModelError with code modelLoadFailed. The source path is used
// only in that message; the file itself is not opened.
CompiledModelManifest parseManifest(const std::string& text, const std::filesystem::path& source) {
  try {
    json document;
    try {
      document = json::parse(text);
    } catch (const json::parse_error&) {
      // The parser's message would quote the bytes, which in a binary file say nothing.
      throw std::invalid_argument("it is not JSON");
    }
    if (!document.is_object()) throw std::invalid_argument("the description is not a JSON object");
    const auto version = document.find("formatVersion");
    if (version == document.end()) throw std::invalid_argument("it has no \"formatVersion\"");
    // The integer test must come first, because get would silently truncate a number such as 1.5
    // and throw on a string. Checking the version before other fields keeps a different format
    // from being read by these rules.
    if (!version->is_number_integer() || version->get<std::int64_t>() != formatVersion)
      throw std::invalid_argument("\"formatVersion\" is " + version->dump() + ", not " + std::to_string(formatVersion));
    CompiledModelManifest manifest;
    // The presence of "functions" selects the layout, even for one entry; modelFile, inputs and
    // outputs at the top level are then not read.
    if (document.contains("functions")) {
      manifest.multiFunction = true;
      for (const auto& entry : document.at("functions")) {
        FunctionEntry function;
        function.name = entry.at("name").get<std::string>();
        function.modelFile = entry.at("modelFile").get<std::string>();
        function.inputs = parseFeatures(entry, "inputs");
        function.outputs = parseFeatures(entry, "outputs");
        manifest.functions.push_back(std::move(function));
      }
      if (manifest.functions.empty()) throw std::invalid_argument("\"functions\" is empty");
      if (document.contains("defaultFunction"))
        manifest.defaultFunction = document.at("defaultFunction").get<std::string>();
    } else {
      // The single-model layout becomes one function whose name stays empty, so later steps can
      // loop over functions in either case.
      FunctionEntry function;
      function.modelFile = document.value("modelFile", std::string("model.onnx"));
      function.inputs = parseFeatures(document, "inputs");
      function.outputs = parseFeatures(document, "outputs");
      manifest.functions.push_back(std::move(function));
    }
    for (const auto& function : manifest.functions) {
      const std::filesystem::path file(function.modelFile);
      // Comparing the path with its own last component refuses directory parts: "sub/model.onnx"
      // has the filename "model.onnx" and differs. An empty path equals its own filename, so it
      // needs the separate test.
      if (function.modelFile.empty() || file.is_absolute() || file.filename() != file) {
        throw std::invalid_argument("model file \"" + function.modelFile +
                                    "\" must be a plain file name in the folder");
      }
    }
    if (document.contains("states")) {
      for (const auto& entry : document.at("states")) {
        StateEntry state;
        // A state uses the same keys as a feature, plus the required "input" and "output" names.
        state.description = parseFeature(entry);
        state.inputName = entry.at("input").get<std::string>();
        state.outputName = entry.at("output").get<std::string>();
        if (!state.description.multiArrayConstraint) throw std::invalid_argument("a state must be a multi-array");
        manifest.states.push_back(std::move(state));
      }
    }
    // Missing text fields become empty strings, while creatorDefined stays unset unless its key is
    // present.
    if (document.contains("metadata")) {
      const json& metadata = document.at("metadata");
      manifest.metadata.author = metadata.value("author", std::string());
      manifest.metadata.shortDescription = metadata.value("shortDescription", std::string());
      manifest.metadata.versionString = metadata.value("version", std::string());
      manifest.metadata.license = metadata.value("license", std::string());
      if (metadata.contains("creatorDefined")) {
        manifest.metadata.creatorDefined = metadata.at("creatorDefined").get<std::map<std::string, std::string>>();
      }
    }
    return manifest;
  } catch (const std::exception& error) {
    throw MLModelError(MLModelError::Code::modelLoadFailed,
                       "The model description " + source.string() + " is invalid: " + error.what());
  }
}

// The multiFunction flag, not the number of functions, picks the layout, so a list with one entry
// is written as a list again. In the single layout only the first function is written, and its
// name is dropped because parseManifest does not read one there.
std::string serializeManifest(const CompiledModelManifest& manifest) {
  json document{{"formatVersion", formatVersion}};
  // Shared by both layouts: the target is either one entry of "functions" or the document itself.
  auto writeFeatures = [](json& object, const FunctionEntry& function) {
    object["modelFile"] = function.modelFile;
    if (function.inputs) {
      object["inputs"] = json::array();
      for (const auto& feature : *function.inputs) object["inputs"].push_back(featureJson(feature));
    }
    if (function.outputs) {
      object["outputs"] = json::array();
      for (const auto& feature : *function.outputs) object["outputs"].push_back(featureJson(feature));
    }
  };
  if (manifest.multiFunction) {
    document["functions"] = json::array();
    for (const auto& function : manifest.functions) {
      json entry{{"name", function.name}};
      writeFeatures(entry, function);
      document["functions"].push_back(entry);
    }
    if (manifest.defaultFunction) document["defaultFunction"] = *manifest.defaultFunction;
  } else if (!manifest.functions.empty()) {
    writeFeatures(document, manifest.functions.front());
  }
  if (!manifest.states.empty()) {
    document["states"] = json::array();
    for (const auto& state : manifest.states) {
      // The state's feature keys and its two names share one object, as parseManifest expects.
      json entry = featureJson(state.description);
      entry["input"] = state.inputName;
      entry["output"] = state.outputName;
      document["states"].push_back(entry);
    }
  }
  json metadata{{"author", manifest.metadata.author},
                {"shortDescription", manifest.metadata.shortDescription},
                {"version", manifest.metadata.versionString},
                {"license", manifest.metadata.license}};
  if (manifest.metadata.creatorDefined) metadata["creatorDefined"] = *manifest.metadata.creatorDefined;
  document["metadata"] = metadata;
  // Indents by two spaces. dump throws a json::type_error if a string is not valid UTF-8.
  return document.dump(2);
}

}  // namespace platform::ml::detail

namespace platform::ml {

// Runs the full parse and drops the result, so true means that every check in parseManifest
// passed, not just that the text is JSON. The file name passed along only fills the discarded
// error message.
bool isModelDescription(const std::string& text) {
  try {
    detail::parseManifest(text, detail::descriptionFileName);
    return true;
  } catch (const MLModelError&) {
    return false;
  }
}

}  // namespace platform::ml
