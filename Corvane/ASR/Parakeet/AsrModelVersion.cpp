/*
 * Holds the per-version numbers that the tensor contracts are built from, so a change here must
 * match the shapes of the model files.
 */
#include "Corvane/ASR/Parakeet/AsrModelVersion.hpp"

namespace corvane {

int blankId(AsrModelVersion version) {
  switch (version) {
    case AsrModelVersion::v3:
      return 8192;
    case AsrModelVersion::tdtJa:
      return 3072;
    // These two share the 1024 returned below the switch.
    case AsrModelVersion::v2:
    case AsrModelVersion::tdtCtc110m:
      break;
  }
  return 1024;
}

int decoderLayers(AsrModelVersion version) { return version == AsrModelVersion::tdtCtc110m ? 1 : 2; }

// Also the joint's input width: one tdtCtc110m frame has the shape {1, 512, 1}.
int encoderHiddenSize(AsrModelVersion version) { return version == AsrModelVersion::tdtCtc110m ? 512 : 1024; }

bool hasFusedEncoder(AsrModelVersion version) { return version == AsrModelVersion::tdtCtc110m; }

std::string_view caseName(AsrModelVersion version) {
  switch (version) {
    case AsrModelVersion::v2:
      return "v2";
    case AsrModelVersion::v3:
      return "v3";
    case AsrModelVersion::tdtCtc110m:
      return "tdtCtc110m";
    case AsrModelVersion::tdtJa:
      return "tdtJa";
  }
  return "v3";
}

}  // namespace corvane
