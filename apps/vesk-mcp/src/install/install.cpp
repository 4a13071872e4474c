#include "apps/vesk-mcp/src/install/install.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "apps/vesk-mcp/src/install/config_file.hpp"
#include "apps/vesk-mcp/src/install/toml_document.hpp"
#include "apps/vesk-mcp/src/text.hpp"
#include "vesk-core/src/knowledge/text.hpp"

namespace vesk_mcp::install {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kServerName = "vesk";
constexpr std::string_view kOpenCodeSchema = "https://opencode.ai/config.json";

bool metadata_readable(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::optional<fs::path> home() {
  const char* value = std::getenv("HOME");
  if (!value) return std::nullopt;
  return fs::path(value);
}

// The absolute form of a written file for messages, or the path as used when it cannot be had.
std::string resolved_text(const fs::path& path) {
  std::error_code ec;
  const fs::path resolved = fs::canonical(path, ec);
  return path_text(ec ? path : resolved);
}

std::expected<std::string, Error> read_text(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(Error::caused_by("could not read " + path_text(path), bytes.error()));
  if (!is_valid_utf8(*bytes)) {
    return std::unexpected(Error::caused_by("could not read " + path_text(path), "stream did not contain valid UTF-8"));
  }
  return std::move(*bytes);
}

std::expected<void, Error> create_parent(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(Error::caused_by("could not create " + path_text(parent), ec));
  return {};
}

std::expected<std::string, Error> executable_path() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(Error::caused_by("could not determine this binary's path", ec));
  const fs::path canonical = fs::canonical(self, ec);
  if (ec) return std::unexpected(Error::caused_by("could not canonicalize this binary's path", ec));
  return path_text(canonical);
}

}  // namespace

std::string_view scope_display_name(Scope scope) { return scope == Scope::project ? "Project" : "User"; }

std::expected<void, Error> backup_once(const fs::path& path, std::ostream& out) {
  if (!metadata_readable(path)) return {};
  const fs::path backup = path.native() + ".bak";
  if (metadata_readable(backup)) return {};
  std::error_code ec;
  fs::copy_file(path, backup, ec);
  if (ec) return std::unexpected(Error::caused_by("could not back up " + path_text(path), ec));
  out << "  backed up original to " << path_text(backup) << '\n';
  return {};
}

std::expected<ordered_json, Error> read_json_object(const fs::path& path) {
  if (!metadata_readable(path)) return ordered_json::object();
  auto text = read_text(path);
  if (!text) return std::unexpected(text.error());
  if (vesk_core::knowledge::trim_white_space(*text).empty()) return ordered_json::object();
  ordered_json value;
  try {
    value = ordered_json::parse(*text);
  } catch (const ordered_json::parse_error& e) {
    return std::unexpected(Error::caused_by(
        path_text(path) + " exists but is not valid JSON — fix or remove it, then re-run install", e.what()));
  }
  if (!value.is_object()) {
    return std::unexpected(
        Error{path_text(path) + " exists but its top level is not a JSON object — refusing to modify it", {}});
  }
  return value;
}

std::expected<void, Error> write_json_object(const fs::path& path, const ordered_json& object) {
  if (auto created = create_parent(path); !created) return created;
  const std::string bytes = object.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
  if (auto written = write_file_atomically(path, bytes); !written) {
    return std::unexpected(Error::caused_by("could not write " + path_text(path), written.error()));
  }
  return {};
}

std::expected<void, Error> install_claude(std::string_view executable, Scope scope, std::ostream& out) {
  if (scope == Scope::user) {
    out << "Claude Code (user): user-scope servers are managed by the claude CLI. Run:\n";
    out << "  claude mcp add --scope user vesk -- " << shell_quote(executable) << " serve\n";
    return {};
  }
  const fs::path file = ".mcp.json";
  auto root = read_json_object(file);
  if (!root) return std::unexpected(root.error());
  if (auto backed_up = backup_once(file, out); !backed_up) return backed_up;
  const bool had_servers = root->contains("mcpServers");
  ordered_json& servers = (*root)["mcpServers"];
  if (!had_servers) servers = ordered_json::object();
  if (!servers.is_object()) {
    return std::unexpected(Error{".mcp.json has a non-object \"mcpServers\" key — refusing to modify it", {}});
  }
  servers[std::string(kServerName)] = {{"command", executable}, {"args", ordered_json::array({"serve"})}};
  if (auto written = write_json_object(file, *root); !written) return written;
  out << "Claude Code (project): wrote server \"vesk\" (" << executable << " serve) to " << resolved_text(file) << '\n';
  return {};
}

std::expected<void, Error> install_opencode(std::string_view executable, Scope scope, std::ostream& out) {
  fs::path file = "opencode.json";
  if (scope == Scope::user) {
    const auto home_dir = home();
    if (!home_dir) return std::unexpected(Error{"HOME is not set", {}});
    file = *home_dir / ".config/opencode/opencode.json";
  }
  auto root = read_json_object(file);
  if (!root) return std::unexpected(root.error());
  const bool existed = metadata_readable(file);
  if (auto backed_up = backup_once(file, out); !backed_up) return backed_up;
  if (!existed && !root->contains("$schema")) (*root)["$schema"] = kOpenCodeSchema;
  const bool had_mcp = root->contains("mcp");
  ordered_json& mcp = (*root)["mcp"];
  if (!had_mcp) mcp = ordered_json::object();
  if (!mcp.is_object()) {
    return std::unexpected(Error{path_text(file) + " has a non-object \"mcp\" key — refusing to modify it", {}});
  }
  mcp[std::string(kServerName)] = {
      {"type", "local"}, {"command", ordered_json::array({executable, "serve"})}, {"enabled", true}};
  if (auto written = write_json_object(file, *root); !written) return written;
  out << "OpenCode (" << scope_display_name(scope) << " scope): wrote mcp server \"vesk\" (" << executable
      << " serve) to " << resolved_text(file) << '\n';
  return {};
}

std::expected<void, Error> install_codex(std::string_view executable, Scope scope, std::ostream& out) {
  if (scope == Scope::project) {
    out << "Codex: MCP servers are configured globally (~/.codex/config.toml); the project scope does not apply.\n";
  }
  const auto home_dir = home();
  if (!home_dir) return std::unexpected(Error{"HOME is not set", {}});
  const fs::path file = *home_dir / ".codex/config.toml";

  std::string text;
  if (metadata_readable(file)) {
    auto read = read_text(file);
    if (!read) return std::unexpected(read.error());
    text = std::move(*read);
  }
  auto document = TomlDocument::parse(std::move(text));
  if (!document) {
    return std::unexpected(Error::caused_by(
        path_text(file) + " exists but is not valid TOML — fix or remove it, then re-run install", document.error()));
  }
  if (auto backed_up = backup_once(file, out); !backed_up) return backed_up;
  if (document->root_item_kind("mcp_servers") == TomlDocument::ItemKind::other) {
    return std::unexpected(Error{path_text(file) + " has a non-table `mcp_servers` key — refusing to modify it", {}});
  }
  if (auto edited = document->set_table({"mcp_servers", std::string(kServerName)},
                                        {{"command", toml_string(executable)}, {"args", "[\"serve\"]"}});
      !edited) {
    return std::unexpected(Error::caused_by("could not write " + path_text(file), edited.error()));
  }
  if (auto created = create_parent(file); !created) return created;
  if (auto written = write_file_atomically(file, document->text()); !written) {
    return std::unexpected(Error::caused_by("could not write " + path_text(file), written.error()));
  }
  out << "Codex: wrote [mcp_servers.vesk] (command = " << executable << ", args = [\"serve\"]) to " << path_text(file)
      << '\n';
  return {};
}

std::expected<void, Error> run(Client client, Scope scope, std::ostream& out) {
  const auto executable = executable_path();
  if (!executable) return std::unexpected(executable.error());
  switch (client) {
    case Client::claude:
      return install_claude(*executable, scope, out);
    case Client::opencode:
      return install_opencode(*executable, scope, out);
    case Client::codex:
      return install_codex(*executable, scope, out);
    case Client::all:
      if (auto done = install_claude(*executable, scope, out); !done) return done;
      if (auto done = install_opencode(*executable, scope, out); !done) return done;
      return install_codex(*executable, scope, out);
  }
  return {};
}

}  // namespace vesk_mcp::install
