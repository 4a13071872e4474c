#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "apps/Vesk/settings/MCPModel.hpp"

namespace platform::app {
class Pasteboard;
}

namespace vesk {

// The AI tools pane's state beyond the model's: which rows show their manual
// configuration, which pending command was copied, the texts and enabled states of
// the buttons, and copying to the clipboard. Owns the pane's MCPModel; the widget only
// renders this and forwards presses. Main thread; `onChange` after every change of
// this or the model's state.
class AIToolsModel {
 public:
  static constexpr const char* introText =
      "Vesk ships a local MCP server that lets AI coding tools search and read your meeting transcripts and "
      "dictations \u2014 everything stays on this computer, read-only. Register it once per tool below.";
  static constexpr const char* missingBinaryText = "vesk-mcp binary not found next to the app \u2014 reinstall Vesk.";
  static constexpr const char* testFooterText =
      "Starts the server, performs the MCP handshake over stdio, and lists its tools.";
  static constexpr const char* noProjectText = "None chosen (project files such as .mcp.json are not checked)";

  AIToolsModel(platform::system::MainLoop& loop, platform::app::Pasteboard& pasteboard, MCPModelOptions options = {});

  std::function<void()> onChange;

  MCPModel& model() { return model_; }
  const MCPModel& model() const { return model_; }

  // Each time the pane is shown: detection runs again.
  void paneShown() { model_.refreshDetection(); }

  bool installEnabled(MCPClient client) const;
  void install(MCPClient client) { model_.install(client); }
  std::string testButtonTitle() const { return model_.testing() ? "Testing\u2026" : "Test Server"; }
  bool testEnabled() const { return !model_.testing() && model_.binaryPath().has_value(); }
  void testServer() { model_.testServer(); }

  bool showManual(MCPClient client) const { return rowState(client).showManual; }
  void setShowManual(MCPClient client, bool shown);
  // "Copy", or "Copied" for good once the row's pending command was copied.
  std::string copyCommandTitle(MCPClient client) const { return rowState(client).copiedCommand ? "Copied" : "Copy"; }
  void copyPendingCommand(MCPClient client);
  // The client's snippet, computed anew; no feedback of its own.
  void copySnippet(MCPClient client);

  void chooseProjectFolder(std::optional<std::filesystem::path> folder) { model_.setProjectFolder(std::move(folder)); }
  std::string projectFolderText() const;

 private:
  struct RowViewState {
    bool showManual = false;
    bool copiedCommand = false;
  };
  const RowViewState& rowState(MCPClient client) const { return rowStates_.at(client); }
  void changed();

  platform::app::Pasteboard& pasteboard_;
  std::map<MCPClient, RowViewState> rowStates_;
  MCPModel model_;
};

}  // namespace vesk
