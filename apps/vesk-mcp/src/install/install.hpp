#pragma once
#include <expected>
#include <filesystem>
#include <ostream>
#include <string_view>

#include "apps/vesk-mcp/src/error.hpp"

namespace vesk_mcp::install {

// The AI coding clients `install` can register with, in the order of help and error texts.
enum class Client { claude, opencode, codex, all };
// Where a client's configuration lives.
enum class Scope { project, user };

// "Project" or "User".
std::string_view scope_display_name(Scope scope);

// Registers this executable, started as "<path> serve", under the server name "vesk"; the
// progress lines go to `out`. `all` runs Claude Code, OpenCode and Codex in turn, each whatever
// became of the one before, and fails naming each client that failed. Every step checks the
// file fully before it backs it up and writes it, and leaves everything but the "vesk" entry
// byte for byte; OpenCode's file may hold comments and trailing commas.
std::expected<void, Error> run(Client client, Scope scope, std::ostream& out);

std::expected<void, Error> install_claude(std::string_view executable, Scope scope, std::ostream& out);
std::expected<void, Error> install_opencode(std::string_view executable, Scope scope, std::ostream& out);
std::expected<void, Error> install_codex(std::string_view executable, Scope scope, std::ostream& out);

// Copies the file to "<path>.bak" unless the file is missing or a backup already exists.
std::expected<void, Error> backup_once(const std::filesystem::path& path, std::ostream& out);

}  // namespace vesk_mcp::install
