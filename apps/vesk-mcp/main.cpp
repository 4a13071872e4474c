#include <CLI/CLI.hpp>

int main(int argc, char** argv) {
  CLI::App app{
      "Vesk MCP server: search and read your local meeting transcripts and dictations from Claude Code, "
      "OpenCode, or Codex",
      "vesk-mcp"};
  app.set_version_flag("-V,--version", "vesk-mcp 0.1.0");
  CLI11_PARSE(app, argc, argv);
  return 0;
}
