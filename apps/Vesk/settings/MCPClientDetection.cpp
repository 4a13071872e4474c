/*
 * Decides from configuration files on disk whether a client has a vesk entry. detectClient picks
 * the paths and the key path for the client and hands each file to jsonHasKeyPath or tomlHasTable,
 * which read it whole, parse it and walk down one key at a time. Text that does not parse ends as
 * false, so the caller gets either an installed status that names the file or the default
 * ClientDetection. Nothing is kept between calls.
 */
#include "apps/Vesk/settings/MCPClientDetection.hpp"

#include <toml++/toml.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Corvane/Shared/StringUtils.hpp"
#include "platform/system/JsonDepth.hpp"
#include "platform/system/RegularFile.hpp"

namespace vesk {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> readFile(const fs::path& file) {
  try {
    return corvane::StringUtils::readWholeFile(file, platform::system::ReadLimit::configuration);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

// The error_code overload reports a failed lookup as absent instead of throwing.
bool fileExists(const fs::path& file) {
  std::error_code error;
  return fs::exists(file, error);
}

// The file OpenCode reads in a folder: "opencode.jsonc" when there is one.
fs::path openCodeFile(const fs::path& folder) {
  const fs::path withComments = folder / "opencode.jsonc";
  // With neither file there, the .json path is still returned and the read after it decides.
  return fileExists(withComments) ? withComments : folder / "opencode.json";
}

ClientDetection installed(const std::string& where) { return {"Installed (" + where + ")", true}; }

}  // namespace

bool jsonHasKeyPath(const fs::path& file, const std::vector<std::string>& keys, bool allowComments) {
  if (keys.empty()) return false;
  const auto text = readFile(file);
  if (!text) return false;
  const auto read = platform::system::readJsonWithinDepth<nlohmann::json>(*text, allowComments);
  if (read.outcome == platform::system::JsonReadOutcome::invalid) return false;
  // Points into read.value, so read must outlive the walk. For {"mcp": {"vesk": null}} and the
  // keys "mcp", "vesk" it goes from the root to the inner object to null, and the answer is true.
  const nlohmann::json* current = &read.value;
  for (const std::string& key : keys) {
    if (!current->is_object()) return false;
    const auto found = current->find(key);
    if (found == current->end()) return false;
    current = &*found;
  }
  return true;
}

bool tomlHasTable(const fs::path& file, const std::vector<std::string>& keys) {
  const auto text = readFile(file);
  // Without the test for empty keys the loop below would not run, and the root, itself a table,
  // would answer true.
  if (!text || keys.empty()) return false;
  toml::table root;
  try {
    root = toml::parse(*text);
  } catch (const toml::parse_error&) {
    return false;  // not TOML, or not UTF-8
  }
  const toml::node* current = &root;
  for (const std::string& key : keys) {
    const toml::table* table = current->as_table();
    // as_table gives null for any other kind of node, so a key below a plain value ends the walk.
    // The check after the loop refuses a last key that is no table, such as vesk = 1 under
    // [mcp_servers].
    current = table != nullptr ? table->get(key) : nullptr;
    if (current == nullptr) return false;
  }
  return current->is_table();
}

ClientDetection detectClient(MCPClient client, const ClientConfigurationPlaces& places) {
  // Joined to an empty home, the paths below would be relative and resolve against the working
  // folder.
  const bool haveHome = !places.home.empty();
  switch (client) {
    case MCPClient::codex:
      if (haveHome && tomlHasTable(places.home / ".codex/config.toml", {"mcp_servers", "vesk"})) {
        return installed("~/.codex/config.toml");
      }
      break;
    case MCPClient::opencode:
      if (haveHome) {
        const fs::path file = openCodeFile(places.home / ".config/opencode");
        if (jsonHasKeyPath(file, {"mcp", "vesk"}, true)) {
          return installed("~/.config/opencode/" + file.filename().string());
        }
      }
      // Reached only when the home file did not match, so an entry in both places is reported with
      // the home path.
      if (places.projectFolder) {
        const fs::path file = openCodeFile(*places.projectFolder);
        if (jsonHasKeyPath(file, {"mcp", "vesk"}, true)) return installed("./" + file.filename().string());
      }
      break;
    case MCPClient::claude:
      if (places.projectFolder && jsonHasKeyPath(*places.projectFolder / ".mcp.json", {"mcpServers", "vesk"})) {
        return installed("./.mcp.json");
      }
      break;
  }
  return {};
}

}  // namespace vesk
