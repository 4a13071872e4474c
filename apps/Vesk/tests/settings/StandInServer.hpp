#pragma once
#include <gtest/gtest.h>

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

// A stand-in that writes `line` to standard error and then hangs, for a time limit to
// end. It says that it got past the line by creating "<path>.wrote".
inline std::filesystem::path writeHungStandIn(const std::filesystem::path& path, const std::string& line) {
  return writeStandIn(path, "echo '" + line + "' >&2; : > \"$0.wrote\"; exec sleep 120");
}

// Checks the failure a hung stand-in of writeHungStandIn leaves: `base`, followed by its
// line when it wrote it before the limit ended it. A loaded machine may take longer than
// the limit to start a shell, and then the line may be missing.
inline void expectHungFailure(const std::string& message, const std::filesystem::path& standIn, const std::string& base,
                              const std::string& line) {
  const std::string withLine = base + " \u2014 " + line;
  if (std::filesystem::exists(standIn.string() + ".wrote")) {
    EXPECT_EQ(message, withLine);
  } else {
    EXPECT_TRUE(message == base || message == withLine) << message;
  }
}

// The vesk-mcp built by this project, beside the program Vesk in the build's bin folder.
inline std::filesystem::path builtVeskMcp() { return VESK_MCP_BINARY; }

}  // namespace vesk::testing
