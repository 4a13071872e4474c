#pragma once
#include <string>

namespace vesk_mcp {

// One whole line on standard error, "vesk-mcp: " and `line`, so that concurrent lines
// never interleave. Standard output carries only protocol messages.
void diagnostic(const std::string& line);

}  // namespace vesk_mcp
