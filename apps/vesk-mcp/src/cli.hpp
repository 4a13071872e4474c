#pragma once

namespace vesk_mcp {

// The program: parses the command line, runs `serve` (the default) or `install`, and returns
// the exit status: 0 on success, 1 when the command failed ("Error: " and its report on
// standard error), 2 for a usage error.
int main(int argc, char** argv);

}  // namespace vesk_mcp
