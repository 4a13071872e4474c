// Registration in each client's files, on temporary HOME and working folders.
#include "apps/vesk-mcp/src/install/install.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/TempDir.hpp"

namespace vesk_mcp::install {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// No test creates or runs this path; it is only compared as text in the files and messages the
// installers produce.
constexpr std::string_view kExe = "/opt/vesk/bin/vesk-mcp";

// Binary mode keeps carriage returns and a byte order mark as they are on disk, which the
// byte-for-byte checks need. A file that cannot be opened reads as "", the same as an empty one,
// so the tests check existence separately where it matters.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces whatever the file held. A bare name such as ".mcp.json" has no parent path, so no
// folder is created for it. The stream is a temporary, so the text is flushed and the file closed
// before the function returns and an installer looks at it.
void write(const fs::path& path, std::string_view text) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Each test runs with HOME and the working directory in fresh temporary folders.
class InstallTest : public ::testing::Test {
 protected:
  // The working directory is saved before it changes, and HOME before it is overwritten; TearDown
  // needs both old values.
  void SetUp() override {
    old_cwd_ = fs::current_path();
    fs::current_path(work_.path());
    const char* old_home = std::getenv("HOME");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    if (old_home) old_home_ = old_home;
    ::setenv("HOME", home_.path().c_str(), 1);
  }
  void TearDown() override {
    // Moves out of the temporary folder while it still exists: the fixture's members, work_ among
    // them, are destroyed after TearDown.
    fs::current_path(old_cwd_);
    // An unset HOME and an empty one are different states, so the variable is removed again if it
    // was not there before.
    if (old_home_) {
      ::setenv("HOME", old_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

  // Two separate folders, so a file written for the wrong scope turns up in the wrong place
  // instead of passing unnoticed.
  vesk::testing::TempDir home_, work_;
  // Collects the output of every call a test makes with it. Tests that compare the whole text of
  // one run among several use streams of their own.
  std::ostringstream out_;

 private:
  fs::path old_cwd_;
  // Empty when HOME was not set at all; an empty string when it was set to nothing.
  std::optional<std::string> old_home_;
};

TEST_F(InstallTest, ClaudeProjectCreatesTheFileWithOneEntry) {
  ASSERT_TRUE(install_claude(kExe, Scope::project, out_));
  EXPECT_EQ(
      read(".mcp.json"),
      "{\n  \"mcpServers\": {\n    \"vesk\": {\n      \"command\": \"/opt/vesk/bin/vesk-mcp\",\n      \"args\": [\n"
      "        \"serve\"\n      ]\n    }\n  }\n}\n");
  // The "wrote" line gives the absolute path with symbolic links resolved, hence the canonical
  // call on the temporary folder. Backup lines and errors for the same file use the short relative
  // name.
  EXPECT_EQ(out_.str(), "Claude Code (project): wrote server \"vesk\" (/opt/vesk/bin/vesk-mcp serve) to " +
                            (fs::canonical(work_.path()) / ".mcp.json").string() + "\n");
}

// A second run finds the entry as it would write it: the file is left as it was (neither
// backed up nor written again) and the line says so, where it once said "wrote". Once the
// file differs, the run backs it up, once, and writes it.
TEST_F(InstallTest, ARunThatWouldChangeNothingLeavesTheFileAloneAndSaysSo) {
  // One client's installer, with program path and scope already bound, and the texts its messages
  // are built from.
  struct Case {
    const char* client;
    std::function<std::expected<void, Error>(std::ostream&)> install;
    fs::path file;
    std::string entry;  // as the client's line names it
    std::string prefix;
  };
  const std::string work = fs::canonical(work_.path()).string();
  // The expected paths differ in form: the Claude and OpenCode messages name the file with links
  // resolved, while the Codex message names it under HOME as HOME is spelled.
  const Case cases[] = {
      {"claude", [](std::ostream& out) { return install_claude(kExe, Scope::project, out); }, work + "/.mcp.json",
       "server \"vesk\" (/opt/vesk/bin/vesk-mcp serve)", "Claude Code (project): "},
      {"opencode", [](std::ostream& out) { return install_opencode(kExe, Scope::user, out); },
       fs::canonical(home_.path()) / ".config/opencode/opencode.json",
       "mcp server \"vesk\" (/opt/vesk/bin/vesk-mcp serve)", "OpenCode (User scope): "},
      {"codex", [](std::ostream& out) { return install_codex(kExe, Scope::user, out); },
       home_.path() / ".codex/config.toml", "[mcp_servers.vesk] (command = /opt/vesk/bin/vesk-mcp, args = [\"serve\"])",
       "Codex: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client);
    // A stream for each run, so that the exact comparisons see one run's output and nothing from
    // the run before.
    std::ostringstream first, second, third;
    ASSERT_TRUE(c.install(first));
    EXPECT_EQ(first.str(), c.prefix + "wrote " + c.entry + " to " + c.file.string() + "\n");
    const std::string created = read(c.file);
    // Taken after the first run as the reference for the second. The inode would change if the
    // file were replaced by another, and the modification time if it were rewritten in place, even
    // with identical bytes; comparing contents alone would miss both.
    struct stat before {};
    ASSERT_EQ(::stat(c.file.c_str(), &before), 0);

    ASSERT_TRUE(c.install(second));
    EXPECT_EQ(second.str(), c.prefix + c.entry + " is already in " + c.file.string() + ", which is left as it was\n");
    struct stat after {};
    ASSERT_EQ(::stat(c.file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(read(c.file), created);
    EXPECT_FALSE(fs::exists(c.file.string() + ".bak"));

    std::string changed = created;
    // "/opt/vesk" is 9 characters long and so is its replacement, so only the program path
    // changes. The entry now differs from what the installer would write, which makes the third
    // run back up and write.
    changed.replace(changed.find("/opt/vesk"), 9, "/old/vesk");
    write(c.file, changed);
    ASSERT_TRUE(c.install(third));
    EXPECT_THAT(third.str(), ::testing::StartsWith("  backed up original to "));
    EXPECT_THAT(third.str(), HasSubstr(c.prefix + "wrote " + c.entry));
    // The backup holds the file as it was just before the third run, with the old path, while the
    // file itself is back to the bytes of the first run.
    EXPECT_EQ(read(c.file.string() + ".bak"), changed);
    EXPECT_EQ(read(c.file), created);
  }
}

// The old entry is replaced as a whole, so its "env" goes. It keeps its place between "other" and
// "last", and the new value is laid out on one line like its surroundings.
TEST_F(InstallTest, ClaudeKeepsOtherServersAndReplacesVeskInPlace) {
  write(".mcp.json",
        R"({"mcpServers": {"other": {"command": "o"}, "vesk": {"command": "/old", "env": {"A": "1"}}, "last": {}},
            "extra": 1.5})");
  ASSERT_TRUE(install_claude(kExe, Scope::project, out_));
  EXPECT_EQ(
      read(".mcp.json"),
      R"({"mcpServers": {"other": {"command": "o"}, "vesk": {"command": "/opt/vesk/bin/vesk-mcp", "args": ["serve"]}, "last": {}},
            "extra": 1.5})");
  EXPECT_THAT(out_.str(), ::testing::StartsWith("  backed up original to .mcp.json.bak\n"));
}

// The file is edited, not rewritten: whatever a JSON library would read into its own types
// and write back in its own form stays as the user wrote it.
TEST_F(InstallTest, EverythingButTheEntryStaysByteForByte) {
  // The entry as it looks two levels deep in a file indented by two spaces: fields at 6 spaces,
  // the array's item at 8. The first two cases share it.
  const std::string entry =
      "\"vesk\": {\n      \"command\": \"/opt/vesk/bin/vesk-mcp\",\n      \"args\": [\n"
      "        \"serve\"\n      ]\n    }";
  struct Case {
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"{\n  \"big\": 123456789012345678901234567890,\n  \"e\": 1E5,\n  \"huge\": 1e400,\n  \"tiny\": -0.0e-999\n}\n",
       "{\n  \"big\": 123456789012345678901234567890,\n  \"e\": 1E5,\n  \"huge\": 1e400,\n  \"tiny\": -0.0e-999,\n"
       "  \"mcpServers\": {\n    " +
           entry + "\n  }\n}\n"},
      {"{\n  \"a\": 1,\n  \"a\": 2,\n  \"mcpServers\": {}\n}",
       "{\n  \"a\": 1,\n  \"a\": 2,\n  \"mcpServers\": {\n    " + entry + "\n  }\n}"},
      {"\xEF\xBB\xBF{\"mcpServers\": {\"x\": 1}}",
       "\xEF\xBB\xBF{\"mcpServers\": {\"x\": 1, \"vesk\": {\"command\": \"/opt/vesk/bin/vesk-mcp\", \"args\": "
       "[\"serve\"]}}}"},
      {"{\r\n\t\"mcpServers\": {\r\n\t\t\"x\": \"\\u00e9\"\r\n\t}\r\n}\r\n",
       "{\r\n\t\"mcpServers\": {\r\n\t\t\"x\": \"\\u00e9\",\r\n\t\t\"vesk\": {\r\n\t\t\t\"command\": "
       "\"/opt/vesk/bin/vesk-mcp\",\r\n\t\t\t\"args\": [\r\n\t\t\t\t\"serve\"\r\n\t\t\t]\r\n\t\t}\r\n\t}\r\n}\r\n"},
  };
  for (const Case& c : cases) {
    write(".mcp.json", c.before);
    ASSERT_TRUE(install_claude(kExe, Scope::project, out_)) << c.before;
    EXPECT_EQ(read(".mcp.json"), c.after);
    EXPECT_EQ(read(".mcp.json.bak"), c.before);
    // Removed so that the next case's check reads the backup of its own run and not a leftover.
    fs::remove(".mcp.json.bak");
  }
}

// Every check comes before the backup and the write: a refusal leaves no trace.
TEST_F(InstallTest, RefusesFilesItCannotEditAndLeavesThemAsTheyWere) {
  // Shared by the syntax errors. The position and the parser's complaint are reported apart from
  // it, in the error's causes.
  const std::string not_json = ".mcp.json exists but is not valid JSON — fix or remove it, then re-run install";
  struct Refusal {
    std::string content;
    std::string message;
    // Empty when the error must carry no causes, as for files that parse but have the wrong shape.
    std::string cause;
  };
  // Columns count from 1. In {"a": 01} the 0 is at column 7 and reads as a complete number, so the
  // 1 at column 8 is where a comma or brace was expected. In the nested case the object is level 1
  // and the first bracket, at column 7, is level 2; level 128 is at column 133, so the bracket at
  // 134 is one too deep. Each element spells out Refusal because the loop deduces its list type
  // from them.
  for (const Refusal& refusal : {
           Refusal{R"({"mcpServers": []})", ".mcp.json has a non-object \"mcpServers\" key — refusing to modify it",
                   ""},
           Refusal{"[1, 2]", ".mcp.json exists but its top level is not a JSON object — refusing to modify it", ""},
           Refusal{R"({"mcpServers": {}, "mcpServers": {}})",
                   ".mcp.json has more than one \"mcpServers\" key — refusing to modify it", ""},
           Refusal{R"({"mcpServers": {"vesk": {}, "vesk": {}}})",
                   ".mcp.json has more than one \"vesk\" server under \"mcpServers\" — refusing to modify it", ""},
           Refusal{"{\"mcpServers\": {}, // mine\n}", not_json,
                   "expected a member name in double quotes at line 1, column 20"},
           Refusal{"{\"a\": 1,}", not_json, "trailing comma before '}' at line 1, column 9"},
           Refusal{"{\"a\": 01}", not_json, "expected ',' or '}' at line 1, column 8"},
           Refusal{"{\"a\": \"\\ud800\"}", not_json,
                   "high surrogate without its low surrogate in a string at line 1, column 14"},
           Refusal{"{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}", not_json,
                   "nested deeper than 128 levels at line 1, column 134"},
       }) {
    write(".mcp.json", refusal.content);
    const auto result = install_claude(kExe, Scope::project, out_);
    ASSERT_FALSE(result.has_value()) << refusal.content;
    EXPECT_EQ(result.error().message, refusal.message);
    EXPECT_EQ(result.error().causes,
              refusal.cause.empty() ? std::vector<std::string>{} : std::vector<std::string>{refusal.cause});
    EXPECT_EQ(read(".mcp.json"), refusal.content);
    EXPECT_FALSE(fs::exists(".mcp.json.bak")) << refusal.content;
  }
}

// What is not a client's file is neither read past its type and size nor replaced.
TEST_F(InstallTest, RefusesWhatIsNotAConfigurationFileAndLeavesItAsItWas) {
  struct Refusal {
    std::string name;
    // Returns void, as ASSERT_EQ inside the FIFO case requires. A failure there ends the lambda,
    // not the test.
    std::function<void()> make;
    std::string message;
  };
  // The kind is judged through a link, so the one to /dev/zero is reported as a character device;
  // the dangling one has no target to judge and is reported as a link. Sizes are in decimal
  // megabytes: 65 << 20 is 68,157,440 bytes, shown as 68.2 MB.
  const std::vector<Refusal> refusals = {
      {"FIFO", [] { ASSERT_EQ(::mkfifo(".mcp.json", 0600), 0); },
       ".mcp.json is a FIFO, not a regular file — refusing to read or modify it"},
      {"link to /dev/zero", [] { fs::create_symlink("/dev/zero", ".mcp.json"); },
       ".mcp.json is a character device, not a regular file — refusing to read or modify it"},
      {"65 MB",
       [] {
         write(".mcp.json", "{}");
         fs::resize_file(".mcp.json", 65 << 20);
       },
       ".mcp.json holds 68.2 MB, more than the 67.1 MB allowed — refusing to read or modify it"},
      {"dangling link", [] { fs::create_symlink("elsewhere/mcp.json", ".mcp.json"); },
       ".mcp.json is a symbolic link to elsewhere/mcp.json, which does not exist — refusing to replace the link; "
       "create the file it names or remove the link, then re-run install"},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    refusal.make();
    // symlink_status looks at the link itself, so the later comparison notices a link that was
    // replaced by a regular file. Following it would fail to find the dangling one's target.
    const auto type = fs::symlink_status(".mcp.json").type();
    const auto result = install_claude(kExe, Scope::project, out_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, refusal.message);
    EXPECT_EQ(fs::symlink_status(".mcp.json").type(), type);
    // Exactly one entry in the folder means that neither a backup nor a temporary file was left
    // beside the original.
    EXPECT_EQ(std::distance(fs::directory_iterator(work_.path()), {}), 1);
    // Removes the link and not its target, and frees the name: mkfifo and create_symlink fail on
    // one that exists.
    fs::remove(".mcp.json");
  }
}

// White space alone is not valid JSON, yet it is accepted here as a file with no members. The
// backup still keeps the original blanks.
TEST_F(InstallTest, BlankFileCountsAsEmptyAndIsBackedUp) {
  write(".mcp.json", " \n\t\n");
  ASSERT_TRUE(install_claude(kExe, Scope::project, out_));
  EXPECT_EQ(read(".mcp.json.bak"), " \n\t\n");
  EXPECT_THAT(read(".mcp.json"), HasSubstr("\"vesk\""));
}

TEST_F(InstallTest, OpenCodeAddsTheSchemaOnlyToANewFile) {
  ASSERT_TRUE(install_opencode(kExe, Scope::project, out_));
  EXPECT_EQ(read("opencode.json"),
            "{\n  \"$schema\": \"https://opencode.ai/config.json\",\n  \"mcp\": {\n    \"vesk\": {\n      \"type\": "
            "\"local\",\n      \"command\": [\n        \"/opt/vesk/bin/vesk-mcp\",\n        \"serve\"\n      ],\n      "
            "\"enabled\": true\n    }\n  }\n}\n");
  EXPECT_EQ(out_.str(), "OpenCode (Project scope): wrote mcp server \"vesk\" (/opt/vesk/bin/vesk-mcp serve) to " +
                            (fs::canonical(work_.path()) / "opencode.json").string() + "\n");

  // This file exists but is empty, so the result starts directly with "mcp" and has no "$schema"
  // line.
  write(home_ / ".config/opencode/opencode.json", "");
  ASSERT_TRUE(install_opencode(kExe, Scope::user, out_));
  EXPECT_THAT(read(home_ / ".config/opencode/opencode.json"), ::testing::StartsWith("{\n  \"mcp\": {"));
}

// OpenCode's configuration is JSON with comments and trailing commas, and "opencode.jsonc"
// comes before "opencode.json".
TEST_F(InstallTest, OpenCodeKeepsCommentsAndPrefersTheJsoncFile) {
  // The comma after "docs" already separates it from the new entry, which gets a trailing comma of
  // its own in the same style.
  const std::string before =
      "{\n  // the model\n  \"model\": \"x\", /* picked */\n  \"mcp\": {\n    \"docs\": {\"type\": \"remote\"},\n  "
      "},\n}\n";
  write(home_ / ".config/opencode/opencode.jsonc", before);
  write(home_ / ".config/opencode/opencode.json", "{}");
  ASSERT_TRUE(install_opencode(kExe, Scope::user, out_));
  EXPECT_EQ(read(home_ / ".config/opencode/opencode.jsonc"),
            "{\n  // the model\n  \"model\": \"x\", /* picked */\n  \"mcp\": {\n    \"docs\": {\"type\": \"remote\"},\n"
            "    \"vesk\": {\n      \"type\": \"local\",\n      \"command\": [\n        \"/opt/vesk/bin/vesk-mcp\",\n"
            "        \"serve\"\n      ],\n      \"enabled\": true\n    },\n  },\n}\n");
  EXPECT_EQ(read(home_ / ".config/opencode/opencode.json"), "{}");
  // The backup line comes directly before the "wrote" line, and both runs of text belong to the
  // .jsonc file.
  EXPECT_THAT(out_.str(), HasSubstr("opencode.jsonc.bak\nOpenCode (User scope): wrote mcp server \"vesk\""));
}

TEST_F(InstallTest, OpenCodeRefusesANonObjectMcpKey) {
  write("opencode.json", R"({"mcp": "none"})");
  const auto result = install_opencode(kExe, Scope::project, out_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "opencode.json has a non-object \"mcp\" key — refusing to modify it");
}

// An empty HOME names no folder; taken as set it would put the files in the working one.
TEST_F(InstallTest, UserScopeWithoutHome) {
  // Covers HOME unset and HOME set to an empty string; both must give the same error. TearDown
  // restores the real value.
  for (const bool empty : {false, true}) {
    if (empty) {
      ::setenv("HOME", "", 1);
    } else {
      ::unsetenv("HOME");
    }
    std::ostringstream out;
    const auto opencode = install_opencode(kExe, Scope::user, out);
    ASSERT_FALSE(opencode);
    EXPECT_EQ(opencode.error().message, "HOME is not set");
    const auto codex = install_codex(kExe, Scope::user, out);
    ASSERT_FALSE(codex);
    EXPECT_EQ(codex.error().message, "HOME is not set");
    // Succeeds without HOME because user scope writes no file for Claude: it prints the command to
    // run. The exact comparison below also shows that the two refused calls before it printed
    // nothing.
    ASSERT_TRUE(install_claude(kExe, Scope::user, out));
    EXPECT_EQ(out.str(),
              "Claude Code (user): user-scope servers are managed by the claude CLI. Run:\n"
              "  claude mcp add --scope user vesk -- /opt/vesk/bin/vesk-mcp serve\n");
    // A path built from an empty HOME would be relative and leave a .config or .codex folder here.
    EXPECT_TRUE(fs::is_empty(work_.path()));
  }
}

TEST_F(InstallTest, CodexCreatesItsFolderAndWritesOnlyTheTable) {
  ASSERT_TRUE(install_codex(kExe, Scope::user, out_));
  EXPECT_EQ(read(home_ / ".codex/config.toml"),
            "[mcp_servers.vesk]\ncommand = \"/opt/vesk/bin/vesk-mcp\"\nargs = [\"serve\"]\n");
  EXPECT_EQ(out_.str(), "Codex: wrote [mcp_servers.vesk] (command = /opt/vesk/bin/vesk-mcp, args = [\"serve\"]) to " +
                            (home_ / ".codex/config.toml").string() + "\n");
}

// Project scope is not an error for Codex: a note is printed and the file under HOME is written as
// for user scope.
TEST_F(InstallTest, CodexProjectScopeNotesTheGlobalFileFirst) {
  ASSERT_TRUE(install_codex(kExe, Scope::project, out_));
  EXPECT_THAT(out_.str(),
              ::testing::StartsWith("Codex: MCP servers are configured globally (~/.codex/config.toml); the "
                                    "project scope does not apply.\nCodex: wrote"));
  EXPECT_TRUE(fs::exists(home_ / ".codex/config.toml"));
}

TEST_F(InstallTest, CodexKeepsCommentsAndOtherTablesByteForByte) {
  // Comments, single quotes, uneven spacing and an array over two lines are details that parsing
  // and writing the file anew would normalise.
  const std::string head =
      "# Codex settings\nmodel = \"o4-mini\"   # default\n\n[mcp_servers.docs]\ncommand = 'npx'\n"
      "args = [ \"-y\",\n  \"docs-server\" ]\n\n";
  // Starts with the blank line that follows the old table, so the replaced part must end with that
  // table's last key, "env", and leave the blank line alone.
  const std::string tail = "\n[profiles.fast]  # quick\nmodel = \"o3\"\n";
  write(home_ / ".codex/config.toml",
        head + "[mcp_servers.vesk]\ncommand = \"/old/vesk-mcp\"\nargs = [\"serve\"]\nenv = { A = \"1\" }\n" + tail);
  ASSERT_TRUE(install_codex(kExe, Scope::user, out_));
  EXPECT_EQ(read(home_ / ".codex/config.toml"),
            head + "[mcp_servers.vesk]\ncommand = \"/opt/vesk/bin/vesk-mcp\"\nargs = [\"serve\"]\n" + tail);
  EXPECT_THAT(out_.str(), HasSubstr("  backed up original to " + (home_ / ".codex/config.toml.bak").string()));
}

TEST_F(InstallTest, CodexRefusesInvalidTomlAndANonTableKey) {
  write(home_ / ".codex/config.toml", "[mcp_servers\n");
  auto result = install_codex(kExe, Scope::user, out_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, (home_ / ".codex/config.toml").string() +
                                        " exists but is not valid TOML — fix or remove it, then re-run install");
  // One cause must accompany the message; its wording is not checked.
  EXPECT_EQ(result.error().causes.size(), 1u);

  // TOML does not let a later [mcp_servers.vesk] header extend an inline table, so appending the
  // entry would make the file invalid.
  const std::string inline_table = "mcp_servers = { other = { command = \"x\" } }\n";
  write(home_ / ".codex/config.toml", inline_table);
  result = install_codex(kExe, Scope::user, out_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            (home_ / ".codex/config.toml").string() + " has a non-table `mcp_servers` key — refusing to modify it");
  EXPECT_EQ(read(home_ / ".codex/config.toml"), inline_table);
  EXPECT_FALSE(fs::exists(home_ / ".codex/config.toml.bak"));
}

TEST_F(InstallTest, PathIsQuotedForTheShellAndEscapedInJsonAndToml) {
  // Holds a space, double quotes and a single quote. For the shell the path is put in single
  // quotes, and the inner one is written by closing the quotes, adding \' and opening them again:
  // it's becomes it'\''s.
  const std::string exe = "/opt/My \"Apps\"/it's/vesk-mcp";
  ASSERT_TRUE(install_claude(exe, Scope::user, out_));
  EXPECT_THAT(out_.str(),
              HasSubstr("  claude mcp add --scope user vesk -- '/opt/My \"Apps\"/it'\\''s/vesk-mcp' serve\n"));
  ASSERT_TRUE(install_claude(exe, Scope::project, out_));
  // Parsed back instead of compared as text, so the check is that escaping returns the same path,
  // however it is written. The TOML check below does likewise.
  EXPECT_EQ(nlohmann::json::parse(read(".mcp.json"))["mcpServers"]["vesk"]["command"], exe);
  ASSERT_TRUE(install_codex(exe, Scope::user, out_));
  const toml::table codex = toml::parse_file((home_ / ".codex/config.toml").string());
  EXPECT_EQ(codex["mcp_servers"]["vesk"]["command"].value<std::string>(), exe);
}

TEST_F(InstallTest, WritesKeepPermissionsAndFollowSymbolicLinks) {
  // The real file lives outside the folder OpenCode reads, which holds a link to it, and has mode
  // 0600 before the run.
  write(home_ / "dotfiles/opencode.json", "{}");
  ::chmod((home_ / "dotfiles/opencode.json").c_str(), 0600);
  fs::create_directories(home_ / ".config/opencode");
  fs::create_symlink(home_ / "dotfiles/opencode.json", home_ / ".config/opencode/opencode.json");
  ASSERT_TRUE(install_opencode(kExe, Scope::user, out_));
  // Renaming a new file over the configured path would replace the link itself; the link must stay
  // and its target receive the entry.
  EXPECT_TRUE(fs::is_symlink(home_ / ".config/opencode/opencode.json"));
  EXPECT_THAT(read(home_ / "dotfiles/opencode.json"), HasSubstr("\"vesk\""));
  EXPECT_EQ(fs::status(home_ / "dotfiles/opencode.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The backup may stay beside the target, but no file with ".tmp-" in its name may be left there.
  for (const auto& entry : fs::directory_iterator(home_ / "dotfiles")) {
    EXPECT_THAT(entry.path().filename().string(), ::testing::Not(HasSubstr(".tmp-")));
  }
}

}  // namespace
}  // namespace vesk_mcp::install
