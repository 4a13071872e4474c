#pragma once
#include <vector>

namespace corvane::StyleTTS2DiffusionSchedule {

// The Karras noise levels of `numSteps` steps (at least 2), falling from `sigmaMax` to
// `sigmaMin` along the rho-th power, then a final 0: numSteps + 1 values. The engine's
// sampler is one fused model stage and does not call it; callers stepping a sampler of
// their own do. Throws std::invalid_argument for fewer than 2 steps.
std::vector<double> karrasSigmas(int numSteps, double sigmaMin, double sigmaMax, double rho);

}  // namespace corvane::StyleTTS2DiffusionSchedule
