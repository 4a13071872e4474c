#pragma once
#include "Corvane/Shared/Download/ModelBundlePlan.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsLanguage.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsModelPlacement.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsPrecision.hpp"

namespace corvane::PocketTtsModels {

// One language pack for a precision and a placement: its compiled models under
// "v2.1/<language>/" with the compute units they load with and what the synthesis feeds and
// reads of each (the stateful model once per function, roles "State prefill" and "State
// generate"), its "constants_bin" folder, and the Mimi encoder at the repository root (loaded
// only for cloning, never fetched with the pack). The required sets come from here; the
// model store loads by it and checks each model against its contract.
ModelBundlePlan bundlePlan(PocketTtsLanguage language, PocketTtsPrecision precision, PocketTtsModelPlacement placement);

}  // namespace corvane::PocketTtsModels
