/*
 * Hands the arguments to vesk_mcp::main and returns its status as the exit code.
 */
#include "apps/vesk-mcp/src/cli.hpp"

int main(int argc, char** argv) { return vesk_mcp::main(argc, argv); }
