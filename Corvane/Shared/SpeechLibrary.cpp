/*
 * Builds one line of text from the library's own version, the ONNX Runtime version and the audio
 * libraries' versions.
 */
#include "Corvane/Shared/SpeechLibrary.hpp"

#include <onnxruntime_cxx_api.h>

#include "Corvane/Shared/CorvaneVersion.hpp"
#include "platform/audio/AudioLibraries.hpp"

namespace corvane {

std::string speechLibraryDescription() {
  return "Corvane " + std::string(corvaneVersion) + " on ONNX Runtime " + Ort::GetVersionString() + " (" +
         platform::audio::audioLibraryVersions() + ")";
}

}  // namespace corvane
