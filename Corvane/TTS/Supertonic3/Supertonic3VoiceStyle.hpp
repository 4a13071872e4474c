#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane {

// A voice-style file as it stands: {"style_ttl": {...}, "style_dp": {...}}, each component
// {"data": [[[...]]], "dims": [...], "type": "..."} with every key required.
struct Supertonic3VoiceStyleData {
  struct Component {
    std::vector<std::vector<std::vector<float>>> data;
    std::vector<std::int64_t> dims;
    std::string type;  // kept, never interpreted
  };
  Component styleTtl;
  Component styleDp;

  // Throws the JSON reader's error when the text is not such an object.
  static Supertonic3VoiceStyleData decode(std::string_view json);
  std::string encode() const;
};

// A voice style ready for the models: each component flattened in row-major order.
struct Supertonic3VoiceStyle {
  std::string name;  // the file's name without folder and extension ("F1")
  std::vector<float> ttlValues;
  std::vector<std::int64_t> ttlDims;  // [1, 50, 256]
  std::vector<float> dpValues;
  std::vector<std::int64_t> dpDims;  // [1, 8, 16]

  // Throws Supertonic3Error.voiceStyleLoadFailed when the file cannot be read or decoded
  // ("decode: ..."), and voiceStyleShapeMismatch when "style_ttl" (checked first) or
  // "style_dp" has other dims. The number of values is checked when they become a model
  // input.
  static Supertonic3VoiceStyle load(const std::filesystem::path& file);
};

}  // namespace corvane
