#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "apps/Vesk/settings/MCPClient.hpp"

namespace vesk {

// Where the clients keep their configuration files: the user's home and the project
// folder the user chose (none: project files are not looked at; never the program's
// own working folder, which says nothing about the user's projects).
struct ClientConfigurationPlaces {
  std::filesystem::path home;  // empty when HOME is unset: home files are not looked at
  std::optional<std::filesystem::path> projectFolder;
};

// Whether vesk-mcp is registered with a client, and the line the pane shows for it.
struct ClientDetection {
  std::string status = "Not detected";
  bool installed = false;
  bool operator==(const ClientDetection&) const = default;
};

// Reads the client's configuration files (small files, read at once):
//   codex:    home/.codex/config.toml holds the table [mcp_servers.vesk] (parsed as
//             TOML; a mention of "vesk" elsewhere in the text does not count);
//   opencode: the key path "mcp", "vesk" in home/.config/opencode/opencode.json, else in
//             the project's opencode.json (each folder's opencode.jsonc instead when it
//             has one, as OpenCode and vesk-mcp read it);
//   claude:   the key path "mcpServers", "vesk" in the project's .mcp.json.
// A missing, unreadable or malformed file counts as not configured.
ClientDetection detectClient(MCPClient client, const ClientConfigurationPlaces& places);

// Whether a JSON file's top-level object holds the nested keys (every key but the
// last naming an object; the last key may hold anything, null too). False for an
// empty key list and for a file that cannot be read or parsed. `allowComments` reads
// // and /* */ comments as OpenCode does.
bool jsonHasKeyPath(const std::filesystem::path& file, const std::vector<std::string>& keys,
                    bool allowComments = false);

// Whether a TOML file holds the table the keys name ("mcp_servers", "vesk").
bool tomlHasTable(const std::filesystem::path& file, const std::vector<std::string>& keys);

}  // namespace vesk
