#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "apps/Vesk/library/AskEngine.hpp"
#include "apps/Vesk/tests/ChatServer.hpp"
#include "platform/system/Preferences.hpp"
#include "platform/system/SecretStore.hpp"
#include "tests/support/TempDir.hpp"

using namespace std::chrono_literals;
using vesk::AskEngine;
using vesk::KSearchHit;
using vesk::testing::ChatServer;

namespace {

KSearchHit hit(std::string kind, std::optional<std::string> title, std::int64_t tStartMs,
               std::optional<std::string> speaker, std::string snippet) {
  KSearchHit h;
  h.kind = std::move(kind);
  h.title = std::move(title);
  h.tStartMs = tStartMs;
  h.speaker = std::move(speaker);
  h.snippet = std::move(snippet);
  return h;
}

const std::vector<KSearchHit> threeHits = {
    hit("meeting", "Weekly sync", 205000, "Speaker 2", "the budget is approved"),
    hit("meeting", std::nullopt, 59999, std::nullopt, "ship it on Friday"),
    hit("dictation", std::nullopt, -5, std::nullopt, "remember the \"budget\" memo"),
};

class AskEngineTest : public ::testing::Test {
 protected:
  vesk::testing::TempDir dir;
  platform::system::Preferences prefs{"com.vesk.app", dir.path()};
  platform::system::InMemorySecretStore secrets;
  ChatServer server;

  AskEngine engine(std::optional<std::string> model = "qwen3-4b", std::chrono::milliseconds timeout = 30s) {
    return AskEngine(server.baseURL(), std::move(model), std::nullopt, timeout);
  }
  nlohmann::json lastBody() { return nlohmann::json::parse(server.lastBody); }
};

}  // namespace

TEST_F(AskEngineTest, SettingsGiveTheAddressModelKeyAndAtLeastThirtySeconds) {
  auto bare = AskEngine::fromDefaults(prefs, secrets);
  EXPECT_EQ(bare.urlString(), "http://localhost:1234/v1");
  EXPECT_EQ(bare.baseURL(), "http://localhost:1234/v1");
  EXPECT_EQ(bare.configuredModel(), std::nullopt);
  EXPECT_FALSE(bare.hasAPIKey());
  EXPECT_EQ(bare.timeout(), 30s);

  struct Case {
    std::int64_t storedMs;
    std::chrono::milliseconds budget;
  };
  for (auto [stored, budget] : {Case{3000, 30s}, Case{29999, 30s}, Case{45000, 45s}}) {
    prefs.set("cleanupTimeoutMs", stored);
    EXPECT_EQ(AskEngine::fromDefaults(prefs, secrets).timeout(), budget) << stored;
  }

  // Clean-up switched off does not switch Ask off; the key is the secret store's.
  prefs.set("cleanupEnabled", false);
  prefs.set("cleanupURL", " http://example.test/v1");
  prefs.set("cleanupModel", "my-model");
  secrets.setSecret("cleanupAPIKey", "sk-ask");
  auto configured = AskEngine::fromDefaults(prefs, secrets);
  EXPECT_EQ(configured.urlString(), " http://example.test/v1");  // taken as stored
  EXPECT_EQ(configured.configuredModel(), "my-model");
  EXPECT_TRUE(configured.hasAPIKey());
}

TEST_F(AskEngineTest, ContextBlockNumbersLabelsAndTimesTheExcerpts) {
  EXPECT_EQ(AskEngine::contextBlock(threeHits),
            "[1] [Weekly sync @ 03:25 — Speaker 2] the budget is approved\n\n"
            "[2] [Meeting @ 00:59] ship it on Friday\n\n"
            "[3] [Dictation @ 00:00] remember the \"budget\" memo");
  EXPECT_EQ(AskEngine::citationLabel(hit("meeting", "", 6'000'000, std::nullopt, "")), " @ 100:00");
  EXPECT_EQ(AskEngine::citationLabel(hit("dictation", std::nullopt, 75'000, "Ann", "")), "Dictation @ 01:15");
}

TEST_F(AskEngineTest, DetectsTheModelAndSendsTheExcerptsWithTheQuestion) {
  prefs.set("cleanupURL", server.baseURL());
  secrets.setSecret("cleanupAPIKey", "sk-secret-123");
  server.completionBody = ChatServer::completion("\n  The budget was approved [1], shipping Friday [2].  \n");

  auto outcome = AskEngine::fromDefaults(prefs, secrets).answer("What about the budget?", threeHits);
  EXPECT_EQ(outcome, AskEngine::Outcome::answer("The budget was approved [1], shipping Friday [2]."));
  EXPECT_EQ(server.lastModelsAuthorization, "Bearer sk-secret-123");
  EXPECT_EQ(server.lastAuthorization, "Bearer sk-secret-123");
  EXPECT_EQ(server.lastContentType, "application/json");
  EXPECT_EQ(server.lastPath, "/v1/chat/completions");
  auto body = lastBody();
  EXPECT_EQ(body.size(), 3u);
  EXPECT_EQ(body["model"], "qwen3-4b");  // the list's first id holds "embed"
  EXPECT_TRUE(body["temperature"].is_number_float());
  EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.2);
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0], (nlohmann::json{{"role", "system"}, {"content", AskEngine::systemPrompt}}));
  EXPECT_EQ(std::string(AskEngine::systemPrompt).size(), 394u);
  EXPECT_EQ(body["messages"][1]["role"], "user");
  EXPECT_EQ(body["messages"][1]["content"], "Excerpts from the user's meetings and dictations:\n\n" +
                                                AskEngine::contextBlock(threeHits) +
                                                "\n\nQuestion: What about the budget?");
}

TEST_F(AskEngineTest, ModelDetection) {
  struct Case {
    std::string modelsBody;
    std::optional<std::string> model;  // none: the question fails
  };
  const Case cases[] = {
      {R"({"data":[{"id":"nomic-embed-text"},{"id":"Embed-chat"},{"id":"llama"}]})", "Embed-chat"},
      {R"({"data":[{"id":"bge-embed"},{"id":"e5-embed"}]})", "bge-embed"},
      {R"({"data":[]})", std::nullopt},
      {"<html>not json</html>", std::nullopt},
  };
  for (const auto& c : cases) {
    server.modelsBody = c.modelsBody;
    server.lastBody.clear();
    auto outcome = engine(std::nullopt).answer("q", threeHits);
    if (c.model) {
      EXPECT_TRUE(outcome.answered) << c.modelsBody;
      EXPECT_EQ(lastBody()["model"], *c.model);
    } else {
      EXPECT_EQ(outcome, AskEngine::Outcome::failure("no cleanupModel is set and the server listed none"))
          << c.modelsBody;
      EXPECT_TRUE(server.lastBody.empty());
    }
  }

  // A configured model is sent unchanged, without asking for the list.
  const int listed = server.modelsRequests;
  EXPECT_TRUE(engine(" custom/model ").answer("q", threeHits).answered);
  EXPECT_EQ(lastBody()["model"], " custom/model ");
  EXPECT_EQ(server.modelsRequests, listed);
}

TEST_F(AskEngineTest, CompletionOutcomes) {
  struct Case {
    int status;
    std::string body;
    AskEngine::Outcome outcome;
  };
  const Case cases[] = {
      {500, ChatServer::completion("an answer the status disowns"), AskEngine::Outcome::failure("HTTP 500")},
      {404, "", AskEngine::Outcome::failure("HTTP 404")},
      {200, ChatServer::completion(" \n\n "), AskEngine::Outcome::failure("unparseable or empty completion")},
      {200, R"({"choices":[]})", AskEngine::Outcome::failure("unparseable or empty completion")},
      {200, R"({"choices":[{"message":{"content":null}}]})",
       AskEngine::Outcome::failure("unparseable or empty completion")},
      {200, "not json", AskEngine::Outcome::failure("unparseable or empty completion")},
      {200, R"({"choices":[{"message":{"content":"first"}},{"message":{"content":"second"}}]})",
       AskEngine::Outcome::answer("first")},
  };
  for (const auto& c : cases) {
    server.completionStatus = c.status;
    server.completionBody = c.body;
    EXPECT_EQ(engine().answer("q", threeHits), c.outcome) << c.status << " " << c.body;
  }
}

TEST_F(AskEngineTest, NothingIsSentToAnInvalidAddress) {
  AskEngine invalid("not a url", std::nullopt, std::nullopt, 30s);
  EXPECT_EQ(invalid.baseURL(), std::nullopt);
  EXPECT_EQ(invalid.answer("q", threeHits),
            AskEngine::Outcome::failure("the configured cleanupURL is not a valid URL"));
}

TEST_F(AskEngineTest, ASlowReplyFailsAtTheBudget) {
  server.holdCompletions = true;  // only the budget ends the call
  auto outcome = engine("m", 300ms).answer("q", threeHits);
  EXPECT_EQ(outcome, AskEngine::Outcome::failure("timed out after 0.3 seconds"));
  EXPECT_EQ(server.completionsAnswered, 0);
}

TEST_F(AskEngineTest, AServerThatWentAwayFailsWithTheTransportError) {
  auto gone = std::make_unique<ChatServer>();
  const auto url = gone->baseURL();
  gone.reset();
  for (std::optional<std::string> model : {std::optional<std::string>("m"), std::optional<std::string>()}) {
    auto outcome = AskEngine(url, model, std::nullopt, 30s).answer("q", threeHits);
    EXPECT_FALSE(outcome.answered);
    if (model) {
      EXPECT_FALSE(outcome.text.empty());
      EXPECT_EQ(outcome.text.find("timed out"), std::string::npos) << outcome.text;
    } else {
      EXPECT_EQ(outcome.text, "no cleanupModel is set and the server listed none");
    }
  }
}
