/*
 * Maps each compute-unit setting to its enumerator's name as static text, with "unknown" for a
 * number cast in from outside the enum.
 */
#include "platform/ml/MLModelConfiguration.hpp"

namespace platform::ml {

std::string_view toString(MLComputeUnits computeUnits) {
  switch (computeUnits) {
    case MLComputeUnits::cpuOnly:
      return "cpuOnly";
    case MLComputeUnits::cpuAndGPU:
      return "cpuAndGPU";
    case MLComputeUnits::all:
      return "all";
    case MLComputeUnits::cpuAndNeuralEngine:
      return "cpuAndNeuralEngine";
  }
  return "unknown";
}

}  // namespace platform::ml
