#pragma once
#include <filesystem>

#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsSynthesizer.hpp"
#include "Corvane/tests/TTS/PocketTTS/PocketTtsStandIns.hpp"

namespace corvane::standin {

// A loaded language pack in `root` (the Mimi initial state written under constants_bin),
// the models of `placement` with `layers` layers.
PocketTtsSynthesizer::StoreContents standInStore(const std::filesystem::path& root, PocketTtsModelPlacement placement,
                                                 int layers = 2, bool withCondPrefill = true);

}  // namespace corvane::standin
