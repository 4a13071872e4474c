#pragma once
#include <cstdint>

#include "Corvane/TTS/StyleTTS2/StyleTTS2Constants.hpp"

namespace corvane {

// How one StyleTTS2 synthesis blends the sampled style with the reference recording's, and
// the seed of its diffusion noise: one seed and one input give one result.
struct StyleTTS2Options {
  float alpha = StyleTTS2Constants::defaultAlpha;  // the sampled style's weight in the acoustic half
  float beta = StyleTTS2Constants::defaultBeta;    // and in the prosodic half
  std::uint64_t noiseSeed = 0;                     // 0 stands for 0xDEADBEEFCAFEBABE
};

}  // namespace corvane
