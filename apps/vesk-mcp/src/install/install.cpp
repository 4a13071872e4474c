#include "apps/vesk-mcp/src/install/install.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "apps/vesk-mcp/src/install/json_document.hpp"
#include "apps/vesk-mcp/src/install/toml_document.hpp"
#include "apps/vesk-mcp/src/text.hpp"
#include "platform/system/RegularFile.hpp"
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

// A link that names nothing: writing would replace the link with a plain file.
std::optional<fs::path> dangling_link_target(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec)) || fs::exists(fs::status(path, ec))) return std::nullopt;
  return fs::read_symlink(path, ec);
}

std::optional<fs::path> home() {
  // An empty HOME names no folder: taken as set, it would put the files in the working one.
  const char* value = std::getenv("HOME");
  if (!value || !*value) return std::nullopt;
  return fs::path(value);
}

// The absolute form of a written file for messages, or the path as used when it cannot be had.
std::string resolved_text(const fs::path& path) {
  std::error_code ec;
  const fs::path resolved = fs::canonical(path, ec);
  return path_text(ec ? path : resolved);
}

// The file's text, or nothing when there is no file yet. Only a regular file of
// at most ReadLimit::configuration is read (a FIFO would hang the install, a device never
// end), and a link that names nothing is refused: the install would replace it.
std::expected<std::optional<std::string>, Error> read_config_text(const fs::path& path) {
  if (const auto target = dangling_link_target(path)) {
    return std::unexpected(Error{path_text(path) + " is a symbolic link to " + path_text(*target) +
                                     ", which does not exist — refusing to replace the link; create the file it "
                                     "names or remove the link, then re-run install",
                                 {}});
  }
  auto bytes = platform::system::readRegularFile(path, platform::system::ReadLimit::configuration);
  if (!bytes) {
    using Kind = platform::system::FileError::Kind;
    switch (bytes.error().kind) {
      case Kind::missing:
        return std::nullopt;
      case Kind::notRegular:
      case Kind::tooLarge:
        return std::unexpected(
            Error{path_text(path) + " " + bytes.error().reason + " — refusing to read or modify it", {}});
      case Kind::failed:
        break;
    }
    return std::unexpected(Error::caused_by("could not read " + path_text(path), bytes.error().code));
  }
  if (!is_valid_utf8(*bytes)) {
    return std::unexpected(Error::caused_by("could not read " + path_text(path), "stream did not contain valid UTF-8"));
  }
  return std::move(*bytes);
}

// Creates the parent folder as needed and replaces the file's content.
std::expected<void, Error> write_text(const fs::path& path, std::string_view text) {
  if (const fs::path parent = path.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(Error::caused_by("could not create " + path_text(parent), ec));
  }
  if (auto written = platform::system::replaceFileContent(path, text); !written) {
    return std::unexpected(Error::caused_by("could not write " + path_text(path), written.error()));
  }
  return {};
}

std::expected<std::string, Error> executable_path() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(Error::caused_by("could not determine this binary's path", ec));
  const fs::path canonical = fs::canonical(self, ec);
  if (ec) return std::unexpected(Error::caused_by("could not canonicalize this binary's path", ec));
  // The clients' files are UTF-8 text: a path with other bytes would be registered as a
  // different path that names nothing.
  if (!is_valid_utf8(canonical.native())) {
    return std::unexpected(Error{"this binary's path " + path_text(canonical) +
                                     " is not valid UTF-8, so no configuration file can name it — move it to a "
                                     "folder whose path is, then re-run install",
                                 {}});
  }
  return canonical.native();
}

// A client's JSON configuration, to be edited in place; a missing or blank file is an empty
// object. `before` is the file's text as read, none when there was no file.
struct JsonConfig {
  JsonDocument document;
  std::optional<std::string> before;
};

std::expected<JsonConfig, Error> read_json_config(const fs::path& path, JsonDocument::Dialect dialect) {
  auto read = read_config_text(path);
  if (!read) return std::unexpected(read.error());
  std::string text = "{}\n";
  if (read->has_value() && !vesk_core::knowledge::trim_white_space(**read).empty()) text = **read;
  auto document = JsonDocument::parse(std::move(text), dialect);
  if (!document) {
    return std::unexpected(Error::caused_by(
        path_text(path) + " exists but is not valid JSON — fix or remove it, then re-run install", document.error()));
  }
  if (!document->root_is_object()) {
    return std::unexpected(
        Error{path_text(path) + " exists but its top level is not a JSON object — refusing to modify it", {}});
  }
  return JsonConfig{std::move(*document), std::move(*read)};
}

// Refuses what cannot be edited faithfully: a servers key that holds no object, or a name
// given twice (clients differ in which one they read).
std::expected<void, Error> check_servers_key(const JsonDocument& document, const fs::path& file,
                                             const std::string& servers, std::string non_object_refusal) {
  switch (document.member_kind({servers})) {
    case JsonDocument::MemberKind::other:
      return std::unexpected(Error{std::move(non_object_refusal), {}});
    case JsonDocument::MemberKind::repeated:
      return std::unexpected(
          Error{path_text(file) + " has more than one \"" + servers + "\" key — refusing to modify it", {}});
    case JsonDocument::MemberKind::absent:
    case JsonDocument::MemberKind::object:
      break;
  }
  if (document.member_kind({servers, std::string(kServerName)}) == JsonDocument::MemberKind::repeated) {
    return std::unexpected(Error{
        path_text(file) + " has more than one \"vesk\" server under \"" + servers + "\" — refusing to modify it", {}});
  }
  return {};
}

// Backs the file up and writes `text` into it, unless it holds exactly that already (a second
// install): whether the file changed.
std::expected<bool, Error> write_if_changed(const fs::path& file, const std::optional<std::string>& before,
                                            std::string_view text, std::ostream& out) {
  if (before == text) return false;
  if (auto backed_up = backup_once(file, out); !backed_up) return std::unexpected(backed_up.error());
  if (auto written = write_text(file, text); !written) return std::unexpected(written.error());
  return true;
}

// Sets the entry, then backs the file up and writes it, when that changes it: a refused or
// failed edit leaves neither a new file nor a backup behind. Whether the file changed.
std::expected<bool, Error> write_entry(JsonConfig& config, const fs::path& file, const std::vector<std::string>& path,
                                       const ordered_json& entry, std::ostream& out) {
  if (auto set = config.document.set_member(path, entry); !set) {
    return std::unexpected(Error::caused_by("could not write " + path_text(file), set.error()));
  }
  return write_if_changed(file, config.before, config.document.text(), out);
}

// What the line of a client's step says the file got: "wrote …" or that it was so already.
std::string outcome_text(bool changed, std::string_view entry, std::string_view file) {
  if (changed) return "wrote " + std::string(entry) + " to " + std::string(file);
  return std::string(entry) + " is already in " + std::string(file) + ", which is left as it was";
}

// OpenCode reads "opencode.jsonc" before "opencode.json"; an empty folder is the working one.
fs::path opencode_file(const fs::path& folder) {
  const fs::path with_comments = folder / "opencode.jsonc";
  return metadata_readable(with_comments) ? with_comments : folder / "opencode.json";
}

std::string_view client_display_name(Client client) {
  switch (client) {
    case Client::claude:
      return "Claude Code";
    case Client::opencode:
      return "OpenCode";
    case Client::codex:
      return "Codex";
    case Client::all:
      break;
  }
  return "all";
}

std::expected<void, Error> install_one(Client client, std::string_view executable, Scope scope, std::ostream& out) {
  switch (client) {
    case Client::claude:
      return install_claude(executable, scope, out);
    case Client::opencode:
      return install_opencode(executable, scope, out);
    case Client::codex:
      return install_codex(executable, scope, out);
    case Client::all:
      break;
  }
  return {};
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

std::expected<void, Error> install_claude(std::string_view executable, Scope scope, std::ostream& out) {
  if (scope == Scope::user) {
    out << "Claude Code (user): user-scope servers are managed by the claude CLI. Run:\n";
    out << "  claude mcp add --scope user vesk -- " << shell_quote(executable) << " serve\n";
    return {};
  }
  const fs::path file = ".mcp.json";
  auto config = read_json_config(file, JsonDocument::Dialect::json);
  if (!config) return std::unexpected(config.error());
  if (auto checked = check_servers_key(config->document, file, "mcpServers",
                                       ".mcp.json has a non-object \"mcpServers\" key — refusing to modify it");
      !checked) {
    return checked;
  }
  const ordered_json entry = {{"command", executable}, {"args", ordered_json::array({"serve"})}};
  auto written = write_entry(*config, file, {"mcpServers", std::string(kServerName)}, entry, out);
  if (!written) return std::unexpected(written.error());
  out << "Claude Code (project): "
      << outcome_text(*written, "server \"vesk\" (" + std::string(executable) + " serve)", resolved_text(file)) << '\n';
  return {};
}

std::expected<void, Error> install_opencode(std::string_view executable, Scope scope, std::ostream& out) {
  fs::path folder;  // the working folder
  if (scope == Scope::user) {
    const auto home_dir = home();
    if (!home_dir) return std::unexpected(Error{"HOME is not set", {}});
    folder = *home_dir / ".config/opencode";
  }
  const fs::path file = opencode_file(folder);
  auto config = read_json_config(file, JsonDocument::Dialect::jsonc);
  if (!config) return std::unexpected(config.error());
  if (auto checked = check_servers_key(config->document, file, "mcp",
                                       path_text(file) + " has a non-object \"mcp\" key — refusing to modify it");
      !checked) {
    return checked;
  }
  if (!config->before) {
    if (auto set = config->document.set_member({"$schema"}, kOpenCodeSchema); !set) {
      return std::unexpected(Error::caused_by("could not write " + path_text(file), set.error()));
    }
  }
  const ordered_json entry = {
      {"type", "local"}, {"command", ordered_json::array({executable, "serve"})}, {"enabled", true}};
  auto written = write_entry(*config, file, {"mcp", std::string(kServerName)}, entry, out);
  if (!written) return std::unexpected(written.error());
  out << "OpenCode (" << scope_display_name(scope) << " scope): "
      << outcome_text(*written, "mcp server \"vesk\" (" + std::string(executable) + " serve)", resolved_text(file))
      << '\n';
  return {};
}

std::expected<void, Error> install_codex(std::string_view executable, Scope scope, std::ostream& out) {
  if (scope == Scope::project) {
    out << "Codex: MCP servers are configured globally (~/.codex/config.toml); the project scope does not apply.\n";
  }
  const auto home_dir = home();
  if (!home_dir) return std::unexpected(Error{"HOME is not set", {}});
  const fs::path file = *home_dir / ".codex/config.toml";

  auto read = read_config_text(file);
  if (!read) return std::unexpected(read.error());
  auto document = TomlDocument::parse(read->value_or(""));
  if (!document) {
    return std::unexpected(Error::caused_by(
        path_text(file) + " exists but is not valid TOML — fix or remove it, then re-run install", document.error()));
  }
  if (document->root_item_kind("mcp_servers") == TomlDocument::ItemKind::other) {
    return std::unexpected(Error{path_text(file) + " has a non-table `mcp_servers` key — refusing to modify it", {}});
  }
  if (auto edited = document->set_table({"mcp_servers", std::string(kServerName)},
                                        {{"command", toml_string(executable)}, {"args", "[\"serve\"]"}});
      !edited) {
    return std::unexpected(Error::caused_by("could not write " + path_text(file), edited.error()));
  }
  auto written = write_if_changed(file, *read, document->text(), out);
  if (!written) return std::unexpected(written.error());
  out << "Codex: "
      << outcome_text(*written, "[mcp_servers.vesk] (command = " + std::string(executable) + ", args = [\"serve\"])",
                      path_text(file))
      << '\n';
  return {};
}

std::expected<void, Error> run(Client client, Scope scope, std::ostream& out) {
  const auto executable = executable_path();
  if (!executable) return std::unexpected(executable.error());
  if (client != Client::all) return install_one(client, *executable, scope, out);

  // One client's trouble does not keep the others unregistered.
  std::vector<std::string> failures;
  for (const Client one : {Client::claude, Client::opencode, Client::codex}) {
    auto done = install_one(one, *executable, scope, out);
    if (done) continue;
    std::string failure = std::string(client_display_name(one)) + ": " + done.error().message;
    for (const std::string& cause : done.error().causes) failure += " (" + cause + ")";
    failures.push_back(std::move(failure));
  }
  if (failures.empty()) return {};
  return std::unexpected(
      Error{"could not register vesk with " + std::to_string(failures.size()) + " of 3 clients", std::move(failures)});
}

}  // namespace vesk_mcp::install
