#pragma once
#include <array>
#include <optional>
#include <string_view>

namespace vesk {

// The AI coding clients that vesk-mcp registers itself with, in the order the AI
// tools pane shows them.
enum class MCPClient { claude, opencode, codex };

inline constexpr std::array<MCPClient, 3> allMCPClients{MCPClient::claude, MCPClient::opencode, MCPClient::codex};

// The client's name on vesk-mcp's command line ("--client claude").
constexpr std::string_view rawValue(MCPClient client) {
  switch (client) {
    case MCPClient::claude:
      return "claude";
    case MCPClient::opencode:
      return "opencode";
    case MCPClient::codex:
      return "codex";
  }
  return {};
}

// The pane's section title.
constexpr std::string_view displayName(MCPClient client) {
  switch (client) {
    case MCPClient::claude:
      return "Claude Code";
    case MCPClient::opencode:
      return "OpenCode";
    case MCPClient::codex:
      return "Codex";
  }
  return {};
}

// Exactly the three raw values; nothing for any other text.
constexpr std::optional<MCPClient> mcpClientFromRawValue(std::string_view value) {
  for (const MCPClient client : allMCPClients) {
    if (rawValue(client) == value) return client;
  }
  return std::nullopt;
}

}  // namespace vesk
