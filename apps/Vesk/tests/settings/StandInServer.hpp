#pragma once
#include <filesystem>
#include <fstream>
#include <string>

namespace vesk::testing {

// Writes an executable shell script: a stand-in for vesk-mcp that misbehaves in one
// way (hangs, exits early, writes garbage), or a fake application beside which the
// model looks for the program.
inline std::filesystem::path writeStandIn(const std::filesystem::path& path, const std::string& script) {
  std::filesystem::create_directories(path.parent_path());
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << "#!/bin/sh\n" << script << '\n';
  }
  std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
  return path;
}

// The vesk-mcp built by this project, beside the program Vesk in the build's bin folder.
inline std::filesystem::path builtVeskMcp() { return VESK_MCP_BINARY; }

}  // namespace vesk::testing
