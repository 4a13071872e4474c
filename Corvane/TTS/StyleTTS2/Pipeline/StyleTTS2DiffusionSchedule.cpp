/*
 * Computes a decreasing list of noise levels by interpolating evenly between the rho-th roots of
 * the two limits and raising each point back to the power rho.
 */
#include "Corvane/TTS/StyleTTS2/Pipeline/StyleTTS2DiffusionSchedule.hpp"

#include <cmath>
#include <stdexcept>

namespace corvane::StyleTTS2DiffusionSchedule {

std::vector<double> karrasSigmas(int numSteps, double sigmaMin, double sigmaMax, double rho) {
  if (numSteps < 2) throw std::invalid_argument("karrasSigmas needs at least 2 steps");
  const double a = std::pow(sigmaMax, 1.0 / rho);
  const double b = std::pow(sigmaMin, 1.0 / rho);
  // The extra last element is never written and stays 0. For 3 steps from 9 to 1 with rho 2, the
  // roots 3, 2, 1 give 9, 4, 1, 0.
  std::vector<double> sigmas(static_cast<std::size_t>(numSteps) + 1, 0.0);
  for (int i = 0; i < numSteps; ++i) {
    const double ramp = static_cast<double>(i) / static_cast<double>(numSteps - 1);
    sigmas[static_cast<std::size_t>(i)] = std::pow(a + ramp * (b - a), rho);
  }
  return sigmas;
}

}  // namespace corvane::StyleTTS2DiffusionSchedule
