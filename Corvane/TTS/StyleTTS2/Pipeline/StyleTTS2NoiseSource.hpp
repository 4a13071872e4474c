#pragma once
#include "Corvane/TTS/Shared/SeededGaussianNoise.hpp"

namespace corvane {

// The diffusion sampler's noise is the synthesis engines' shared seeded source.
using StyleTTS2NoiseSource = SeededGaussianNoise;

}  // namespace corvane
