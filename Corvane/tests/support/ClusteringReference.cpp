/*
 * Hands the jobs to a Python script as a JSON file and parses the JSON file it writes back.
 */
#include "Corvane/tests/support/ClusteringReference.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "tests/support/TempDir.hpp"

namespace corvane::testing {

nlohmann::json runClusteringReference(const nlohmann::json& jobs) {
  const vesk::testing::TempDir dir;
  const auto input = dir / "jobs.json", output = dir / "results.json";
  // The temporary stream closes here, before the script opens the file.
  std::ofstream(input) << jobs.dump();
  const std::string command = "/usr/bin/python3 '" CORVANE_TEST_SUPPORT_DIR "/clustering_reference.py' '" +
                              input.string() + "' '" + output.string() + "'";
  // Any non-zero status throws, so results are not read after a failed run.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("the clustering reference failed: " + command);
  std::ifstream results(output);
  return nlohmann::json::parse(results);
}

}  // namespace corvane::testing
