/*
 * Tests AIToolsModel with shell scripts standing in for vesk-mcp and HOME pointed at a temporary
 * folder. Each test hands the pane the path of an application, and the pane's buttons depend on a
 * vesk-mcp lying beside it. A run reports its end through the main loop, so a test presses a
 * button, checks the busy state at once, then turns the loop until the button is enabled again.
 * Copied text is read back from a headless pasteboard.
 */
#include <gtest/gtest.h>

#include "StandInServer.hpp"
#include "apps/Vesk/settings/AIToolsModel.hpp"
#include "platform/app/headless/HeadlessPlatform.hpp"
#include "platform/system/MainLoop.hpp"
#include "tests/support/Patience.hpp"
#include "tests/support/ScopedEnv.hpp"
#include "tests/support/TempDir.hpp"

namespace vesk {
namespace {

class AIToolsModelTest : public ::testing::Test {
 protected:
  vesk::testing::TempDir home;
  // Built from the path of home, so home has to be declared before it.
  vesk::testing::ScopedEnv homeVariable{"HOME", home.path().c_str()};
  platform::system::MainLoop loop;
  platform::app::HeadlessPasteboard pasteboard;
};

TEST_F(AIToolsModelTest, ThePendingCommandIsCopiedOnceAndTheButtonStaysCopied) {
  // The script prints a heading and then an indented command. The pending command is expected
  // without the two leading spaces.
  testing::writeStandIn(home / "app/vesk-mcp", "echo Run:; echo '  claude mcp add --scope user vesk -- /x serve'");
  AIToolsModel pane(loop, pasteboard, MCPModelOptions{home / "app/Vesk", vesk::testing::patience});
  int changes = 0;
  pane.onChange = [&] { ++changes; };
  // The listener is set before this call, because the changes counted below come from showing the
  // pane.
  pane.paneShown();
  EXPECT_EQ(pane.model().row(MCPClient::claude).status, "Not detected");
  EXPECT_GT(changes, 0);  // the model's changes reach the pane's listener

  EXPECT_TRUE(pane.installEnabled(MCPClient::claude));
  pane.install(MCPClient::claude);
  // Checked without turning the loop, so even a script that ends quickly still counts as running
  // here. The codex button stays enabled because runs are tracked per client.
  EXPECT_FALSE(pane.installEnabled(MCPClient::claude));
  EXPECT_TRUE(pane.installEnabled(MCPClient::codex));
  ASSERT_TRUE(loop.runUntil([&] { return pane.installEnabled(MCPClient::claude); }));

  EXPECT_EQ(pane.copyCommandTitle(MCPClient::claude), "Copy");
  // The snippet is copied before the pending command, while the title can still tell whether a
  // copy changed it.
  pane.copySnippet(MCPClient::claude);
  EXPECT_EQ(pasteboard.string(), pane.model().manualSnippet(MCPClient::claude));
  EXPECT_EQ(pane.copyCommandTitle(MCPClient::claude), "Copy");  // a snippet gives no feedback
  pane.copyPendingCommand(MCPClient::claude);
  EXPECT_EQ(pasteboard.string(), "claude mcp add --scope user vesk -- /x serve");
  ASSERT_EQ(pasteboard.items().size(), 1u);
  EXPECT_EQ(pasteboard.items()[0].types(), std::vector<std::string>{platform::app::Pasteboard::plainTextType});
  EXPECT_EQ(pane.copyCommandTitle(MCPClient::claude), "Copied");

  // A later run's command keeps the button at "Copied".
  pane.install(MCPClient::claude);
  ASSERT_TRUE(loop.runUntil([&] { return pane.installEnabled(MCPClient::claude); }));
  EXPECT_EQ(pane.copyCommandTitle(MCPClient::claude), "Copied");
  EXPECT_EQ(pane.copyCommandTitle(MCPClient::codex), "Copy");
}

TEST_F(AIToolsModelTest, TheTestButtonFollowsTheRun) {
  // The delay leaves time to see the busy title. The reply lists one empty object as its tool,
  // which gives a count of 1 and the singular "tool".
  testing::writeStandIn(home / "app/vesk-mcp", R"(sleep 0.2; echo '{"jsonrpc":"2.0","id":2,"result":{"tools":[{}]}}')");
  AIToolsModel pane(loop, pasteboard, MCPModelOptions{home / "app/Vesk", vesk::testing::patience});
  EXPECT_EQ(pane.testButtonTitle(), "Test Server");
  pane.testServer();
  EXPECT_EQ(pane.testButtonTitle(), "Testing\u2026");
  EXPECT_FALSE(pane.testEnabled());
  ASSERT_TRUE(loop.runUntil([&] { return pane.testEnabled(); }));
  EXPECT_EQ(pane.model().testResult(), "1 tool available \u2713");
  EXPECT_EQ(pane.testButtonTitle(), "Test Server");
}

TEST_F(AIToolsModelTest, WithoutTheProgramEveryRunButtonIsDisabled) {
  // The folder "nowhere" is not created, so there is no vesk-mcp to find beside the application.
  AIToolsModel pane(loop, pasteboard, MCPModelOptions{home / "nowhere/Vesk", vesk::testing::patience});
  EXPECT_FALSE(pane.testEnabled());
  for (const MCPClient client : allMCPClients) EXPECT_FALSE(pane.installEnabled(client));
  pane.setShowManual(MCPClient::codex, true);
  EXPECT_TRUE(pane.showManual(MCPClient::codex));
  EXPECT_FALSE(pane.showManual(MCPClient::claude));
  pane.copyPendingCommand(MCPClient::codex);  // none pending: nothing copied
  EXPECT_FALSE(pasteboard.string());
  EXPECT_EQ(pane.copyCommandTitle(MCPClient::codex), "Copy");
}

}  // namespace
}  // namespace vesk
