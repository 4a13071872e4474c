#pragma once
// What a reference program (a python or node script a benchmark compares with) prints.
#include <array>
#include <cstdio>
#include <optional>
#include <string>

namespace vesk::bench {

// The standard output of the shell command; nothing when it cannot be started or does
// not exit with 0.
inline std::optional<std::string> commandOutput(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string output;
  std::array<char, 4096> block{};
  while (std::fgets(block.data(), block.size(), pipe)) output += block.data();
  if (pclose(pipe) != 0) return std::nullopt;
  return output;
}

}  // namespace vesk::bench
