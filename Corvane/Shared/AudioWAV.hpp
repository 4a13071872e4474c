#pragma once
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace corvane {

// Refused input of `AudioWAV::data`: a rate or length that the header's 32-bit
// fields cannot hold.
class AudioWAVError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The bytes of a complete WAV file (16-bit PCM, one channel, the canonical 44-byte
// header) from float samples, as synthesis hands its output to callers.
namespace AudioWAV {

// Samples beyond ±1 are clamped; NaN samples are written as silence. With
// `normalize`, the samples are first scaled so that the largest magnitude is 1.
std::vector<std::uint8_t> data(const std::vector<float>& samples, double sampleRate, bool normalize);

}  // namespace AudioWAV

}  // namespace corvane
