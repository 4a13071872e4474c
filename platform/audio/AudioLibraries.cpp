/*
 * Joins the version strings that the linked libraries report at run time into one line.
 */
#include "platform/audio/AudioLibraries.hpp"

#include <pulse/version.h>
#include <sndfile.h>
#include <soxr.h>

namespace platform::audio {

std::string audioLibraryVersions() {
  return std::string(sf_version_string()) + ", soxr " + soxr_version() + ", libpulse " + pa_get_library_version();
}

}  // namespace platform::audio
