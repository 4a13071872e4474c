#pragma once
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Corvane/tests/Download/LocalHub.hpp"

namespace corvane::testing {

// Every file under `folder` served as repository `repo` at its relative path.
inline void serveFolder(vesk::testing::LocalHub& hub, const std::string& repo, const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    hub.addFile(repo, std::filesystem::relative(entry.path(), folder).generic_string(),
                std::string(std::istreambuf_iterator<char>(file), {}));
  }
}

}  // namespace corvane::testing
