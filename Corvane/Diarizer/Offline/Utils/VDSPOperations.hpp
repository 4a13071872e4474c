#pragma once
#include <span>
#include <vector>

namespace corvane::VDSPOperations {

// Each value times 1 / max(‖x‖, 1e-12): unit length, zeros stay zero, a NaN
// anywhere makes every value NaN. An empty list comes back empty.
std::vector<float> l2Normalize(const std::vector<float>& values);

// ln Σ exp(x), computed around the maximum so that large values do not overflow;
// negative infinity for an empty list.
float logSumExp(const std::vector<float>& values);
// The same with a caller's scratch buffer, so that a loop over rows allocates once.
float logSumExp(std::span<const float> values, std::vector<float>& scratch);

}  // namespace corvane::VDSPOperations
