#pragma once
// Runs the numpy reference of VBx, seeded k-means and its generator
// (clustering_reference.py beside this file) with Debian's own interpreter, which
// has python3-numpy, on a list of jobs; the script's header describes their form.
#include <nlohmann/json.hpp>

namespace corvane::testing {

// The results, one per job, in order. Throws std::runtime_error when the
// interpreter or the script fails.
nlohmann::json runClusteringReference(const nlohmann::json& jobs);

}  // namespace corvane::testing
