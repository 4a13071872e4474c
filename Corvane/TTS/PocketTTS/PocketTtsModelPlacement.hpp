#pragma once
#include <optional>
#include <string_view>

namespace corvane {

// Where the PocketTTS models run, which decides the set of model files loaded:
// separate models on the GPU or the neural engine, or one stateful model.
enum class PocketTtsModelPlacement { gpu, ane, aneState };

namespace PocketTtsModelPlacementInfo {
// "gpu", "ane", "ane-state".
std::string_view rawValue(PocketTtsModelPlacement placement);
// Exact raw values only: "aneState" is nothing.
std::optional<PocketTtsModelPlacement> fromRawValue(std::string_view raw);
}  // namespace PocketTtsModelPlacementInfo

}  // namespace corvane
