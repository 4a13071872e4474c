/*
 * Gives the size, validity and text form of a PCM format.
 */
#include "platform/audio/AudioFormat.hpp"

#include <cmath>
#include <sstream>

namespace platform::audio {

// Size of one channel's sample; a stereo int16 frame is therefore 2 * 2 = 4 bytes.
std::size_t bytesPerSample(CommonFormat format) {
  switch (format) {
    case CommonFormat::float32:
    case CommonFormat::int32:
      return 4;
    case CommonFormat::float64:
      return 8;
    case CommonFormat::int16:
      return 2;
  }
  // Reached only by a value outside the enumerators.
  return 4;
}

bool AudioFormat::isValid() const {
  // The finite test matters because infinity would pass the comparison with 0.
  return std::isfinite(sampleRate) && sampleRate > 0 && channelCount >= 1 && channelCount <= 64;
}

std::string AudioFormat::description() const {
  const char* type = "float32";
  switch (commonFormat) {
    case CommonFormat::float32:
      break;
    case CommonFormat::float64:
      type = "float64";
      break;
    case CommonFormat::int16:
      type = "int16";
      break;
    case CommonFormat::int32:
      type = "int32";
      break;
  }
  std::ostringstream text;
  text << sampleRate << " Hz, " << channelCount << " ch, " << type << ", "
       << (interleaved ? "interleaved" : "non-interleaved");
  return text.str();
}

}  // namespace platform::audio
