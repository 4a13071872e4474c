// Vocabulary boosting on the road of a dictation, with the application as the program
// builds it: the stand-in recognizer hears a near miss of a dictionary term, the
// stand-in CTC model hears the term in the same recording, and the user's spelling is
// what is pasted and stored, until the user disables the term.
#include "Corvane/ASR/Parakeet/AsrModels.hpp"
#include "Corvane/tests/support/CtcStandIns.hpp"
#include "Corvane/tests/support/ParakeetStandIns.hpp"
#include "apps/Vesk/VeskApp.hpp"
#include "apps/Vesk/tests/PipelineFixture.hpp"
#include "platform/system/Directories.hpp"

using namespace std::chrono_literals;
using vesk::testing::PipelineTest;
namespace standin = corvane::standin;

TEST_F(PipelineTest, ATermHeardCloseButWrongIsPastedAndStoredAsTheUserSpellsIt) {
  vesk::testing::OwnHome ownHome(dir.path() / "home");
  standin::writeV3Bundle(corvane::AsrModels::defaultCacheDirectory(corvane::AsrModelVersion::v3),
                         {"\u2581send", "\u2581sorbanet", "\u2581today"});
  standin::writeCtcBundle(corvane::CtcModels::defaultCacheDirectory(corvane::CtcModelVariant::ctc110m));
  // The recognizer hears "send sorbanet today"; the CTC model, frame for frame, "send zorbanet today".
  auto speech = standin::audioWith(32000, {{0, 0}, {6, 1}, {16, 2}});
  standin::writeCtcTokens(speech, 0, standin::characterIds("send"));
  standin::writeCtcTokens(speech, 6, standin::characterIds("zorbanet"));
  standin::writeCtcTokens(speech, 16, standin::characterIds("today"));
  auto wav = dir.path() / "speech.wav";
  standin::writeWav(wav, speech);

  auto databasePath = platform::system::applicationSupportDirectory() / "Vesk" / "vesk.sqlite";
  std::filesystem::create_directories(databasePath.parent_path());
  const auto termId = vesk::VeskStore::open(databasePath.string())->addDictionaryTerm("Zorbanet", {});
  // Nothing may come from the network: the models are in the cache, the embedding model is not.
  setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);

  vesk::AppDelegate app(programEnvironment(), vesk::AppComponents::standard(loop));
  app.applicationDidFinishLaunching();
  auto& pipeline = *app.pipeline();
  ASSERT_TRUE(loop.runUntil([&] { return log.anyContains("dictionary: vocabulary biasing"); }));
  ASSERT_TRUE(log.contains("dictionary: vocabulary biasing active for 1 term(s)."));

  auto dictate = [&](const std::string& expected) {
    press();
    audio.feedFile(mic, wav);
    audio.drain();
    loop.advance(2000ms);
    release();
    EXPECT_TRUE(loop.runUntil([&] { return pasteboard.string() == expected; }))
        << pasteboard.string().value_or("(nothing)");
    loop.advance(500ms);  // Command-V, then the clipboard as it was
    EXPECT_TRUE(loop.runUntil([&] { return !pipeline.isBusy() && pipeline.history().handedOver() == 0; }));
  };
  dictate("send Zorbanet today");
  EXPECT_TRUE(log.contains("transcript: \"send Zorbanet today\""));
  EXPECT_TRUE(log.contains("dictionary (acoustic): sorbanet -> Zorbanet"));

  // Disabled in the dictionary: the session is rebuilt, and the recognizer's spelling stands.
  pipeline.store()->updateDictionaryTerm(termId, "Zorbanet", {}, false);
  pipeline.reloadDictionary();
  ASSERT_TRUE(loop.runUntil([&] { return log.anyContains("vocabulary biasing off"); }));
  EXPECT_TRUE(log.contains("dictionary: vocabulary biasing off (no enabled entries)."));
  dictate("send sorbanet today");

  auto rows = pipeline.store()->recentDictations(10);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].rawText, "send Zorbanet today");
  EXPECT_EQ(rows[0].rawText, "send sorbanet today");
  app.applicationWillTerminate();
}
