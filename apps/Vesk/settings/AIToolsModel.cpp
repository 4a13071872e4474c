/*
 * Keeps the per-row display flags in a map beside the owned MCPModel and funnels changes of both
 * into the one onChange callback. Requests for a row read the model's state first, then update
 * that row's flags.
 */
#include "apps/Vesk/settings/AIToolsModel.hpp"

#include "platform/app/Pasteboard.hpp"

namespace vesk {

AIToolsModel::AIToolsModel(platform::system::MainLoop& loop, platform::app::Pasteboard& pasteboard,
                           MCPModelOptions options)
    : pasteboard_(pasteboard), model_(loop, std::move(options)) {
  // Each client gets its row here because later lookups use at(), which throws for a missing key.
  for (const MCPClient client : allMCPClients) rowStates_[client] = RowViewState{};
  model_.onChange = [this] { changed(); };
}

bool AIToolsModel::installEnabled(MCPClient client) const {
  return !model_.row(client).installing && model_.binaryPath().has_value();
}

void AIToolsModel::setShowManual(MCPClient client, bool shown) {
  RowViewState& state = rowStates_.at(client);
  if (state.showManual == shown) return;
  state.showManual = shown;
  changed();
}

void AIToolsModel::copyPendingCommand(MCPClient client) {
  const auto& command = model_.row(client).pendingCommand;
  if (!command) return;
  pasteboard_.setString(*command);
  RowViewState& state = rowStates_.at(client);
  // A repeated copy still refreshes the clipboard above; only the notification is skipped, as the
  // title already reads "Copied".
  if (state.copiedCommand) return;
  state.copiedCommand = true;
  changed();
}

void AIToolsModel::copySnippet(MCPClient client) { pasteboard_.setString(model_.manualSnippet(client)); }

std::string AIToolsModel::projectFolderText() const {
  const auto& folder = model_.projectFolder();
  return folder ? folder->string() : noProjectText;
}

void AIToolsModel::changed() {
  if (onChange) onChange();
}

}  // namespace vesk
