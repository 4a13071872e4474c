#pragma once
#include <string>

namespace platform::audio {

// The versions of the libraries behind the audio layer (file reading, sample-rate
// conversion, the sound server client), for the start-up log.
std::string audioLibraryVersions();

}  // namespace platform::audio
