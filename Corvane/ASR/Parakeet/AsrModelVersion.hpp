#pragma once
#include <string_view>

namespace corvane {

// The four Parakeet TDT versions and their constants.
enum class AsrModelVersion { v2, v3, tdtCtc110m, tdtJa };

int blankId(AsrModelVersion version);
int decoderLayers(AsrModelVersion version);
int encoderHiddenSize(AsrModelVersion version);
// True when the preprocessor model already contains the encoder.
bool hasFusedEncoder(AsrModelVersion version);
// "v2", "v3", "tdtCtc110m", "tdtJa".
std::string_view caseName(AsrModelVersion version);

}  // namespace corvane
