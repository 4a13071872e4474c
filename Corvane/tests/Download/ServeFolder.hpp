#pragma once
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Corvane/tests/Download/LocalHub.hpp"

namespace corvane::testing {

// Every file under `folder` served as repository `repo` at its relative path, below
// `hubFolder` when one is given.
inline void serveFolder(vesk::testing::LocalHub& hub, const std::string& repo, const std::filesystem::path& folder,
                        const std::string& hubFolder = "") {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string relative = std::filesystem::relative(entry.path(), folder).generic_string();
    hub.addFile(repo, hubFolder.empty() ? relative : hubFolder + "/" + relative,
                std::string(std::istreambuf_iterator<char>(file), {}));
  }
}

}  // namespace corvane::testing
