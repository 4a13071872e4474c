/*
 * Converts placements to and from their raw strings, with rawValue as the single source of the
 * spelling.
 */
#include "Corvane/TTS/PocketTTS/PocketTtsModelPlacement.hpp"

#include <array>

namespace corvane::PocketTtsModelPlacementInfo {

std::string_view rawValue(PocketTtsModelPlacement placement) {
  switch (placement) {
    case PocketTtsModelPlacement::gpu:
      return "gpu";
    case PocketTtsModelPlacement::ane:
      return "ane";
    case PocketTtsModelPlacement::aneState:
      return "ane-state";
  }
  return {};
}

std::optional<PocketTtsModelPlacement> fromRawValue(std::string_view raw) {
  // This list has to name every placement: one missing here would have a raw value but could not
  // be parsed back.
  for (const auto placement :
       std::array{PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane, PocketTtsModelPlacement::aneState}) {
    if (rawValue(placement) == raw) return placement;
  }
  return std::nullopt;
}

}  // namespace corvane::PocketTtsModelPlacementInfo
