/*
 * Checks how a client's configuration files are read to tell whether vesk is registered there.
 * Each test writes files into a temporary home and project folder and compares the returned flag
 * and status text, where "~/" marks a file of the home and "./" one of the chosen project. The
 * tables pair near misses with real registrations, so a plain text search for "vesk" would not
 * pass. The last test covers the JSON key lookup by itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "apps/Vesk/settings/MCPClientDetection.hpp"
#include "tests/support/TempDir.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders and replaces earlier contents, so a test can write the same path
// again for its next case. Binary mode keeps bytes such as \xff as given.
void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class MCPClientDetectionTest : public ::testing::Test {
 protected:
  vesk::testing::TempDir home;
  vesk::testing::TempDir project;
  // Takes its paths from the two folders above, so it has to be declared after them.
  ClientConfigurationPlaces places{home.path(), project.path()};

  ClientDetection detect(MCPClient client) const { return detectClient(client, places); }
};

TEST_F(MCPClientDetectionTest, CodexCountsOnlyTheVeskTableOfItsTomlFile) {
  const fs::path config = home / ".codex/config.toml";
  // Asked before the file exists: a missing configuration counts as not detected, not as an error.
  EXPECT_EQ(detect(MCPClient::codex), (ClientDetection{"Not detected", false}));
  struct Case {
    const char* name;
    std::string text;
    bool installed;
  };
  // A registration is a table named vesk inside mcp_servers, written in either TOML form. A string
  // under that key does not count, and a file that fails to parse or decode counts as having no
  // registration.
  const Case cases[] = {
      {"the table", "model = \"o3\"\n\n[mcp_servers.vesk]\ncommand = \"/opt/vesk-mcp\"\nargs = [\"serve\"]\n", true},
      {"an inline table", "[mcp_servers]\nvesk = { command = \"/opt/vesk-mcp\" }\n", true},
      // A mention of vesk beside another server's table is no registration.
      {"vesk in a comment", "# try vesk later\n[mcp_servers]\n[mcp_servers.other]\ncommand = \"x\"\n", false},
      {"vesk in a string", "[mcp_servers.other]\ncommand = \"mcp_servers.vesk\"\n", false},
      {"vesk as a plain value", "[mcp_servers]\nvesk = \"/opt/vesk-mcp\"\n", false},
      {"not TOML", "[mcp_servers.vesk\n", false},
      {"not UTF-8", "[mcp_servers.vesk]\ncommand = \"\xff\"\n", false},
  };
  for (const Case& each : cases) {
    // Each case overwrites the same file, so the text of the previous case cannot affect the
    // result.
    writeFile(config, each.text);
    const ClientDetection found = detect(MCPClient::codex);
    EXPECT_EQ(found.installed, each.installed) << each.name;
    EXPECT_EQ(found.status, each.installed ? "Installed (~/.codex/config.toml)" : "Not detected") << each.name;
  }
}

TEST_F(MCPClientDetectionTest, OpenCodeLooksInTheHomeFirstThenInTheChosenProject) {
  writeFile(project / "opencode.json", R"({"mcp": {"vesk": {"type": "local"}}})");
  EXPECT_EQ(detect(MCPClient::opencode).status, "Installed (./opencode.json)");

  // A home file without a vesk entry does not end the search, so the project's registration is
  // still found.
  writeFile(home / ".config/opencode/opencode.json", R"({"mcp": {"other": {}}})");
  EXPECT_EQ(detect(MCPClient::opencode).status, "Installed (./opencode.json)");
  // The presence of the key decides, so even a null value counts. The home file now wins although
  // the project still has its own entry.
  writeFile(home / ".config/opencode/opencode.json", R"({"mcp": {"vesk": null}})");
  EXPECT_EQ(detect(MCPClient::opencode), (ClientDetection{"Installed (~/.config/opencode/opencode.json)", true}));

  // A folder's opencode.jsonc is the file OpenCode (and vesk-mcp install) uses there.
  writeFile(home / ".config/opencode/opencode.jsonc", "{\n  // servers\n  \"mcp\": {\"vesk\": {}} /* local */\n}");
  // The opencode.json written above is still in the folder and still names vesk, yet the .jsonc
  // file is the one reported. Its line and block comments do not stop it from being parsed.
  EXPECT_EQ(detect(MCPClient::opencode).status, "Installed (~/.config/opencode/opencode.jsonc)");
}

TEST_F(MCPClientDetectionTest, ClaudeCodeReadsTheChosenProjectOnlyNeverTheWorkingFolder) {
  struct Case {
    const char* name;
    std::string text;
    bool installed;
  };
  // The top level and mcpServers must both be objects, while the value of vesk may be anything,
  // even null. Comments make this file unreadable, unlike opencode.jsonc.
  const Case cases[] = {
      {"registered", R"({"mcpServers": {"vesk": {"command": "/opt/vesk-mcp", "args": ["serve"]}}})", true},
      {"null entry", R"({"mcpServers": {"vesk": null}})", true},
      {"servers as an array", R"({"mcpServers": [{"vesk": {}}]})", false},
      {"top level an array", R"([{"mcpServers": {"vesk": {}}}])", false},
      {"comments are not JSON", "// mine\n{\"mcpServers\": {\"vesk\": {}}}", false},
      {"other server", R"({"mcpServers": {"other": {}}})", false},
  };
  for (const Case& each : cases) {
    writeFile(project / ".mcp.json", each.text);
    const ClientDetection found = detect(MCPClient::claude);
    EXPECT_EQ(found.installed, each.installed) << each.name;
    EXPECT_EQ(found.status, each.installed ? "Installed (./.mcp.json)" : "Not detected") << each.name;
  }

  // No project chosen: a registration in the program's working folder says nothing.
  writeFile(project / ".mcp.json", R"({"mcpServers": {"vesk": {}}})");
  writeFile(project / "opencode.json", R"({"mcp": {"vesk": {}}})");
  const fs::path before = fs::current_path();
  // The working folder belongs to the whole process, so both results are taken first and the old
  // folder is restored before they are checked.
  fs::current_path(project.path());
  const ClientConfigurationPlaces homeOnly{home.path(), std::nullopt};
  const ClientDetection claude = detectClient(MCPClient::claude, homeOnly);
  const ClientDetection opencode = detectClient(MCPClient::opencode, homeOnly);
  fs::current_path(before);
  EXPECT_FALSE(claude.installed);
  EXPECT_FALSE(opencode.installed);
}

TEST_F(MCPClientDetectionTest, KeyPathsNeedObjectsOnTheWayAndAtLeastOneKey) {
  const fs::path file = home / "config.json";
  writeFile(file, R"({"a": {"b": {"c": 1}}, "s": "x"})");
  EXPECT_TRUE(jsonHasKeyPath(file, {"a", "b", "c"}));
  EXPECT_TRUE(jsonHasKeyPath(file, {"a"}));
  // An empty path names no key, so it is false even for a readable object.
  EXPECT_FALSE(jsonHasKeyPath(file, {}));
  // The value of "s" is a string, so the lookup cannot step into it, although the string's text
  // equals the next key.
  EXPECT_FALSE(jsonHasKeyPath(file, {"s", "x"}));
  // The key "c" lies under "b". The lookup does not skip levels to find it.
  EXPECT_FALSE(jsonHasKeyPath(file, {"a", "c"}));
  EXPECT_FALSE(jsonHasKeyPath(home / "missing.json", {"a"}));
  EXPECT_FALSE(jsonHasKeyPath(home.path(), {"a"}));  // a folder cannot be read
}

}  // namespace
}  // namespace vesk
