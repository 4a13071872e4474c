// One dictation from the key to a row in a real database, through the store's C interface.
#include "apps/Vesk/StatusItemController.hpp"
#include "apps/Vesk/library/RealKnowledgeService.hpp"
#include "apps/Vesk/tests/ChatServer.hpp"
#include "apps/Vesk/tests/PipelineFixture.hpp"
#include "apps/Vesk/vesk_core/VeskStore.hpp"
#include "platform/system/Directories.hpp"

using namespace std::chrono_literals;

namespace {

class NoMeetings final : public vesk::MeetingControls {
 public:
  vesk::MeetingState state() const override { return {}; }
  std::int64_t processingCount() const override { return 0; }
  void setOnStateChange(std::function<void(const vesk::MeetingState&)>) override {}
  void startRecording() override {}
  void stopRecording() override {}
  std::vector<vesk::MeetingRecord> recentMeetings(std::uint32_t) override { return {}; }
  void transcript(std::int64_t, std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
};

}  // namespace

using vesk::testing::PipelineTest;

TEST_F(PipelineTest, DictationLandsInTheDatabase) {
  vesk::testing::ChatServer server;
  server.completionBody = vesk::testing::ChatServer::completion("Zorbanet ships today.");
  prefs.set("cleanupEnabled", true);
  prefs.set("cleanupURL", server.baseURL());
  transcriber->text = "zorb ships today";

  // The store fetches its embedding model from the registry: keep that on this machine.
  setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);
  auto env = environment();
  env.openStore = [](const std::filesystem::path& path) -> std::shared_ptr<vesk::VeskStoreProtocol> {
    return vesk::VeskStore::open(path.string());
  };
  pipeline = std::make_unique<vesk::DictationPipeline>(env);
  auto realStore = [&] { return pipeline->store(); };
  vesk::RealKnowledgeService knowledge(loop, realStore);
  pipeline->onDictationStored = [&] { knowledge.indexSoon(); };
  pipeline->start();
  ASSERT_TRUE(loop.runUntil([&] { return realStore() != nullptr; }));
  realStore()->addDictionaryTerm("Zorbanet", {"zorb"});
  pipeline->reloadDictionary();
  ASSERT_TRUE(loop.runUntil([&] { return pipeline->modelsReady() && !pipeline->dictionaryEntries().empty(); }));
  EXPECT_TRUE(std::filesystem::exists(platform::system::applicationSupportDirectory() / "Vesk" / "vesk.sqlite"));

  dictate(1200ms, 19200);
  finishRun();

  auto rows = realStore()->recentDictations(10);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].rawText, "Zorbanet ships today");
  EXPECT_EQ(rows[0].cleanedText, "Zorbanet ships today.");
  EXPECT_EQ(rows[0].appContext, "com.example.editor");
  EXPECT_EQ(rows[0].startedAt, "2026-01-01T00:00:00Z");
  EXPECT_EQ(rows[0].durationMs, 1200);
  EXPECT_EQ(realStore()->dictationCount(), 1);
  EXPECT_TRUE(log.contains("dictation #" + std::to_string(rows[0].id) + " stored."));
  EXPECT_EQ(pasteboard.items().size(), 0u);  // the empty clipboard came back empty

  // Indexing follows 3 s after the dictation was stored.
  loop.advance(2900ms);
  EXPECT_FALSE(log.anyContains("knowledge:"));
  loop.advance(100ms);
  ASSERT_TRUE(loop.runUntil([&] { return log.anyContains("knowledge:"); }));
  // Without the embedding model (its hub points at a closed local port here) the
  // pass fails and waits for the next kick.
  EXPECT_TRUE(log.anyContains("knowledge: background indexing failed (embedding model unavailable"));

  NoMeetings meetings;
  auto menuEnv = environment();
  vesk::StatusItemController menu(menuEnv, *pipeline, meetings, nullptr, nullptr);
  menu.menu().open();
  auto& recent = *menu.menu().item("Recent Dictations")->submenu;
  ASSERT_EQ(recent.items().size(), 1u);
  EXPECT_EQ(recent.items()[0]->title.rfind("Zorbanet ships today. — ", 0), 0u);
  EXPECT_TRUE(recent.items()[0]->title.ends_with(" ago"));
  unsetenv("REGISTRY_URL");
}
