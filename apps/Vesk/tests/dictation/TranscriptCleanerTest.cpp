#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/dictation/TranscriptCleaner.hpp"
#include "apps/Vesk/shared/TextUtilities.hpp"
#include "apps/Vesk/tests/ChatServer.hpp"
#include "platform/system/Preferences.hpp"
#include "platform/system/SecretStore.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempDir.hpp"

using namespace std::chrono_literals;
using vesk::DictionaryEntry;
using vesk::TranscriptCleaner;
using vesk::testing::ChatServer;
using vesk::testing::LogCapture;

namespace {

class CleanerTest : public ::testing::Test {
 protected:
  vesk::testing::TempDir dir;
  platform::system::Preferences prefs{"com.vesk.app", dir.path()};
  platform::system::InMemorySecretStore secrets;
  ChatServer server;
  LogCapture log{vesk::veskLogCategory};

  std::optional<TranscriptCleaner> fromDefaults() { return TranscriptCleaner::fromDefaults(prefs, secrets); }
  nlohmann::json lastBody() { return nlohmann::json::parse(server.lastBody); }
};

// A port on 127.0.0.1 that nothing listens on.
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace

TEST_F(CleanerTest, DefaultsDetectTheModelAndSendTheStandardRequest) {
  prefs.set("cleanupURL", server.baseURL());
  secrets.setSecret("cleanupAPIKey", "sk-secret-123");
  auto cleaner = fromDefaults();
  ASSERT_TRUE(cleaner);
  EXPECT_EQ(cleaner->model(), "qwen3-4b");
  EXPECT_EQ(cleaner->timeout(), 3000ms);
  EXPECT_EQ(server.lastModelsAuthorization, "Bearer sk-secret-123");
  EXPECT_TRUE(log.contains("cleanup: qwen3-4b @ " + server.baseURL() + " (fail-open, 3000 ms budget)"));

  auto outcome = cleaner->clean("um so hello", {DictionaryEntry{1, "Zorbanet", {}, true}});
  EXPECT_TRUE(outcome.cleaned);
  EXPECT_EQ(outcome.text, "Cleaned text.");
  EXPECT_EQ(outcome.failure, std::nullopt);
  EXPECT_EQ(server.lastPath, "/v1/chat/completions");
  EXPECT_EQ(server.lastAuthorization, "Bearer sk-secret-123");
  EXPECT_EQ(server.lastContentType, "application/json");
  auto body = lastBody();
  EXPECT_EQ(body["model"], "qwen3-4b");
  EXPECT_TRUE(body["temperature"].is_number_integer());
  EXPECT_EQ(body["temperature"], 0);
  EXPECT_EQ(body["reasoning_effort"], "none");
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["messages"][0]["content"],
            TranscriptCleaner::systemPrompt({DictionaryEntry{1, "Zorbanet", {}, true}}));
  EXPECT_EQ(body["messages"][1], (nlohmann::json{{"role", "user"}, {"content", "um so hello"}}));
  EXPECT_EQ(body.size(), 4u);
  EXPECT_FALSE(log.anyContains("sk-secret-123"));
}

TEST_F(CleanerTest, ModelDetectionPicksTheFirstChatModel) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> model;
  };
  prefs.set("cleanupURL", server.baseURL() + "/");
  for (const auto& c : std::vector<Case>{
           {200, R"({"data":[{"id":"a-embed"},{"id":"b-embed"}]})", "a-embed"},
           {200, R"({"data":[{"id":"Embed-large"},{"id":"chat"}]})", "Embed-large"},
           {404, R"({"data":[{"id":"served-anyway"}]})", "served-anyway"},
           {200, R"({"data":[]})", std::nullopt},
           {200, R"({"data":[{"id":"ok"},{"name":"no id"}]})", std::nullopt},
           {200, "<html>not json</html>", std::nullopt},
       }) {
    server.modelsStatus = c.status;
    server.modelsBody = c.body;
    auto cleaner = fromDefaults();
    EXPECT_EQ(cleaner ? std::optional(cleaner->model()) : std::nullopt, c.model) << c.body;
  }
  EXPECT_TRUE(log.contains("cleanup: no server at " + server.baseURL() +
                           "/ (and no cleanupModel default set) —\nraw transcripts will paste. Start LM Studio/Ollama "
                           "or set\ncleanupURL to enable cleanup."));
}

TEST_F(CleanerTest, SettingsThatTurnCleanupOffOrAreRefused) {
  prefs.set("cleanupEnabled", false);
  EXPECT_FALSE(fromDefaults());
  EXPECT_TRUE(log.contains("cleanup: disabled (cleanupEnabled=false) — raw transcripts will paste."));
  prefs.remove("cleanupEnabled");
  for (const std::string url : {"", "   ", "http://exa mple.com"}) {
    prefs.set("cleanupURL", url);
    EXPECT_FALSE(fromDefaults()) << url;
    EXPECT_TRUE(log.contains("cleanup: invalid cleanupURL '" + url + "' — disabled.")) << url;
  }
  prefs.set("cleanupURL", "http://127.0.0.1:" + std::to_string(closedPort()) + "/v1");
  EXPECT_FALSE(fromDefaults());
  EXPECT_TRUE(log.anyContains("cleanup: no server at http://127.0.0.1:"));
}

TEST_F(CleanerTest, BudgetBelowTheSettingsRangeFallsBackToTheDefault) {
  prefs.set("cleanupURL", server.baseURL());
  prefs.set("cleanupModel", "m");
  struct Case {
    std::int64_t stored;
    std::chrono::milliseconds budget;
  };
  for (const auto& c : std::vector<Case>{{-5, 3000ms}, {0, 3000ms}, {99, 3000ms}, {100, 100ms}, {45000, 45000ms}}) {
    prefs.set("cleanupTimeoutMs", c.stored);
    auto cleaner = fromDefaults();
    ASSERT_TRUE(cleaner);
    EXPECT_EQ(cleaner->timeout(), c.budget) << c.stored;
  }
  EXPECT_EQ(server.completionRequests, 0);  // a configured model needs no probe, nor a request
}

TEST_F(CleanerTest, CompletionOutcomes) {
  TranscriptCleaner cleaner(server.baseURL(), "m", std::nullopt, 3000ms, "none");
  struct Case {
    int status;
    std::string body;
    bool cleaned;
    std::string text;
    std::optional<std::string> failure;
  };
  for (const auto& c : std::vector<Case>{
           {200, ChatServer::completion("  \n Hello there. \n"), true, "Hello there.", std::nullopt},
           {200, ChatServer::completion(" \n "), false, "raw", "unparseable or empty completion"},
           {201, ChatServer::completion("Fine."), false, "raw", "HTTP 201"},
           {500, "oops", false, "raw", "HTTP 500"},
           {200, R"({"choices":[{"message":{"content":null}}]})", false, "raw", "unparseable or empty completion"},
           {200, R"({"choices":[{"message":{"content":"a"}},{"index":1}]})", false, "raw",
            "unparseable or empty completion"},
           {200, R"({"choices":[]})", false, "raw", "unparseable or empty completion"},
       }) {
    server.completionStatus = c.status;
    server.completionBody = c.body;
    auto outcome = cleaner.clean("raw", {});
    EXPECT_EQ(outcome.cleaned, c.cleaned) << c.body;
    EXPECT_EQ(outcome.text, c.text) << c.body;
    EXPECT_EQ(outcome.failure, c.failure) << c.body;
  }
}

TEST_F(CleanerTest, SlowReplyFailsOpenAtTheBudget) {
  server.holdCompletions = true;  // only the budget ends the call
  TranscriptCleaner cleaner(server.baseURL(), "m", std::nullopt, 250ms, "none");
  auto outcome = cleaner.clean("raw text", {});
  EXPECT_FALSE(outcome.cleaned);
  EXPECT_EQ(outcome.text, "raw text");
  EXPECT_EQ(outcome.failure, "timed out after 0.25 seconds");
  EXPECT_GE(outcome.elapsed, 250ms);
  EXPECT_EQ(server.completionsAnswered, 0);
}

TEST_F(CleanerTest, ServerDownFailsOpenWithTheTransportError) {
  TranscriptCleaner cleaner("http://127.0.0.1:" + std::to_string(closedPort()) + "/v1", "m", std::nullopt, 3000ms,
                            "none");
  auto outcome = cleaner.clean("raw", {});
  EXPECT_FALSE(outcome.cleaned);
  EXPECT_EQ(outcome.failure, "Could not connect to the server.");
}

TEST_F(CleanerTest, ReasoningDefaultLeavesTheFieldOut) {
  TranscriptCleaner plain(server.baseURL(), "m", std::nullopt, 3000ms, "default");
  plain.clean("x", {});
  EXPECT_FALSE(lastBody().contains("reasoning_effort"));
  TranscriptCleaner capital(server.baseURL(), "m", std::nullopt, 3000ms, "Default");
  capital.clean("x", {});
  EXPECT_EQ(lastBody()["reasoning_effort"], "Default");
  EXPECT_EQ(server.lastAuthorization, "");
}

TEST_F(CleanerTest, CredentialsInTheURLAreNeverShown) {
  auto url = "http://ada:hunter2@127.0.0.1:" + std::to_string(server.port()) + "/v1";
  prefs.set("cleanupURL", url);
  auto cleaner = fromDefaults();
  ASSERT_TRUE(cleaner);
  EXPECT_EQ(cleaner->displayURL(), server.baseURL());
  auto settings = vesk::CleanupSettings::read(prefs);
  EXPECT_EQ(vesk::cleanupDescription(cleaner, settings), "Cleanup: qwen3-4b @ " + server.baseURL());
  // Without a client the line still agrees with the settings: on but serverless, or off.
  EXPECT_EQ(vesk::cleanupDescription(std::nullopt, settings), "Cleanup: on — no server at " + server.baseURL());
  settings.enabled = false;
  EXPECT_EQ(vesk::cleanupDescription(std::nullopt, settings), "Cleanup: off");
  prefs.set("cleanupURL", "http://ada:hunter2@exa mple.com/v1");
  EXPECT_FALSE(fromDefaults());
  EXPECT_TRUE(log.contains("cleanup: invalid cleanupURL 'http://exa mple.com/v1' — disabled."));
  EXPECT_FALSE(log.anyContains("hunter2"));
  EXPECT_FALSE(log.anyContains("ada:"));
}

TEST_F(CleanerTest, KeyLeftInThePreferencesFileMovesToTheSecretStore) {
  prefs.set("cleanupURL", server.baseURL());
  prefs.set("cleanupModel", "m");
  prefs.set("cleanupAPIKey", "sk-old");
  auto cleaner = fromDefaults();
  ASSERT_TRUE(cleaner);
  EXPECT_TRUE(cleaner->hasAPIKey());
  EXPECT_EQ(secrets.secret("cleanupAPIKey"), "sk-old");
  EXPECT_FALSE(prefs.contains("cleanupAPIKey"));
  EXPECT_FALSE(platform::system::Preferences("com.vesk.app", dir.path()).contains("cleanupAPIKey"));
  cleaner->clean("x", {});
  EXPECT_EQ(server.lastAuthorization, "Bearer sk-old");
  EXPECT_FALSE(log.anyContains("sk-old"));
}

TEST(TranscriptCleanerPrompt, FixedTextAndDictionaryTerms) {
  auto base = TranscriptCleaner::systemPrompt({});
  EXPECT_EQ(vesk::characterCount(base), 490u);
  EXPECT_EQ(base.back(), '.');
  auto withTerms = TranscriptCleaner::systemPrompt(
      {{1, "Zorbanet", {"zorb"}, true}, {2, "Hidden", {}, false}, {3, " Ada ", {}, true}});
  EXPECT_EQ(withTerms, base +
                           "\n\nUser dictionary — these exact spellings are authoritative: Zorbanet,  Ada . When the "
                           "transcript contains a similar-sounding or phonetically close word that clearly refers to "
                           "one of these, correct it to the exact spelling shown. Do not force a replacement when the "
                           "text clearly means something else.");
  EXPECT_EQ(TranscriptCleaner::systemPrompt({{2, "Hidden", {}, false}}), base);
}
