/*
 * Turns the command line into one action: help, version, install or serve. CLI11 fills the local
 * strings and the Cli struct during parsing, and the code after it looks at which subcommand was
 * parsed, so neither install nor serve runs until the arguments have passed their checks. Help and
 * install return early; whatever is left, a bare command included, serves. Failures come back as
 * Error values and are printed here.
 */
#include "apps/vesk-mcp/src/cli.hpp"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <string>
#include <vector>

#include "apps/vesk-mcp/src/install/install.hpp"
#include "apps/vesk-mcp/src/serve.hpp"

namespace vesk_mcp {
namespace {

constexpr int kUsageStatus = 2;

struct Cli {
  ServeArgs serve;
  std::string client;
  std::string scope = "project";
};

// The parser's IsMember check admits four names, so the last return stands for "all"; a name added
// to that list needs a case here, or it configures every client.
install::Client client_named(const std::string& name) {
  if (name == "claude") return install::Client::claude;
  if (name == "opencode") return install::Client::opencode;
  if (name == "codex") return install::Client::codex;
  return install::Client::all;
}

void print_error(const Error& error) { std::cerr << "Error: " << error_report(error) << std::endl; }

}  // namespace

int main(int argc, char** argv) {
  Cli cli;
  std::string db;
  std::string models;
  CLI::App app{
      "Vesk MCP server: search and read your local meeting transcripts and dictations from Claude Code, OpenCode, or "
      "Codex",
      "vesk-mcp"};
  app.set_version_flag("-V,--version", "vesk-mcp 0.1.0");
  app.require_subcommand(0, 1);
  CLI::Option* db_option =
      app.add_option("--db", db,
                     "Path to the Vesk SQLite database (default: ~/Library/Application Support/Vesk/vesk.sqlite)")
          ->type_name("DB");
  CLI::Option* models_option =
      app.add_option(
             "--models", models,
             "Directory of the cached embedding model used for hybrid search (default: ~/Library/Application "
             "Support/Vesk/models). If the model isn't cached there, search degrades to keyword-only — it never "
             "downloads anything")
          ->type_name("MODELS");

  CLI::App* serve_command = app.add_subcommand("serve", "Serve MCP over stdio (the default when no command is given)");
  // Lets options unknown to the subcommand reach the parent, so `vesk-mcp serve --db x` works as
  // well as `vesk-mcp --db x serve`.
  serve_command->fallthrough();

  CLI::App* install_command =
      app.add_subcommand("install", "Register this binary as an MCP server with AI coding tools");
  install_command->fallthrough();
  install_command->add_option("--client", cli.client, "Which client to configure")
      ->type_name("CLIENT")
      ->required()
      ->check(CLI::IsMember(std::vector<std::string>{"claude", "opencode", "codex", "all"}));
  install_command
      ->add_option("--scope", cli.scope,
                   "Where the config lives: the current directory or the home directory\n"
                   "  project: Config in the current directory (per-repo)\n"
                   "  user: Config in the user's home directory (all repos)")
      ->type_name("SCOPE")
      ->capture_default_str()
      ->check(CLI::IsMember(std::vector<std::string>{"project", "user"}));

  std::string help_topic;
  CLI::App* help_command = app.add_subcommand("help", "Print this message or the help of the given command");
  help_command->add_option("COMMAND", help_topic, "The command to describe")
      ->check(CLI::IsMember(std::vector<std::string>{"serve", "install", "help"}));

  // The help and version exceptions derive from ParseError, so their handlers must come first, or
  // a plain --help would end as a usage error.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForVersion& version) {
    std::cout << version.what() << '\n';
    return 0;
  } catch (const CLI::ParseError& error) {
    // The subcommand stays marked as parsed after its own options fail, so `install` without
    // --client gets the install usage line.
    const bool in_install = install_command->parsed();
    std::cerr << "vesk-mcp: error: " << error.what() << '\n'
              << (in_install ? "Usage: vesk-mcp install [OPTIONS] --client <CLIENT>\n"
                             : "Usage: vesk-mcp [OPTIONS] [SUBCOMMAND]\n")
              << "Run with --help for more information.\n";
    return kUsageStatus;
  }

  if (help_command->parsed()) {
    // The parser's own help() would describe the selected "help" command instead.
    std::cout << (help_topic.empty() ? app.get_formatter()->make_help(&app, "vesk-mcp", CLI::AppFormatMode::Normal)
                                     : app.get_subcommand(help_topic)->help("vesk-mcp"));
    return 0;
  }
  if (install_command->parsed()) {
    auto done = install::run(client_named(cli.client),
                             cli.scope == "user" ? install::Scope::user : install::Scope::project, std::cout);
    // With "all", some clients may be done before another one fails; their lines go out ahead of
    // the error.
    std::cout.flush();
    if (!done) {
      print_error(done.error());
      return 1;
    }
    return 0;
  }
  // Only options actually given replace what ServeArgs starts with, so leaving out --db or
  // --models keeps its initial value.
  if (db_option->count() > 0) cli.serve.db = db;
  if (models_option->count() > 0) cli.serve.models = models;
  if (auto served = serve(cli.serve); !served) {
    print_error(served.error());
    return 1;
  }
  return 0;
}

}  // namespace vesk_mcp
