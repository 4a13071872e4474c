#pragma once
#include <expected>
#include <filesystem>
#include <optional>

#include "apps/vesk-mcp/src/error.hpp"

namespace vesk_mcp {

// The global options, which only serving uses.
struct ServeArgs {
  std::optional<std::filesystem::path> db;
  std::optional<std::filesystem::path> models;
};

// Serves MCP on standard input and output until the client closes the input. Diagnostics go
// to standard error, each line beginning "vesk-mcp: ".
std::expected<void, Error> serve(const ServeArgs& args);

}  // namespace vesk_mcp
