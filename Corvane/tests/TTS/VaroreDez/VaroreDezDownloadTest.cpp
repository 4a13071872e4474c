#include <gtest/gtest.h>

#include "Corvane/Shared/Download/AssetDownloader.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/TTS/VaroreDez/Assets/VaroreDezResourceDownloader.hpp"
#include "Corvane/TTS/VaroreDez/Pipeline/VaroreDezVoicePack.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezError.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezManager.hpp"
#include "Corvane/tests/TTS/VaroreDez/VaroreDezTestSupport.hpp"
#include "Corvane/tests/support/WordG2PStandIns.hpp"

namespace {

using namespace corvane;
using namespace corvane::varoredeztest;
using vesk::testing::LocalHub;
namespace fs = std::filesystem;
namespace Downloader = VaroreDezResourceDownloader;

// models() is the cache that the code under test fills, and scratch() holds files before they are
// published. Keeping them apart means that a file found under models() arrived through the hub.
class VaroreDezDownloadTest : public HubTestBase {
 protected:
  fs::path models() const { return dir.path() / "models"; }
  fs::path scratch() const { return dir.path() / "scratch"; }
  fs::path englishFolder() const { return models() / "kokoro-82m-coreml" / "ANE"; }
  // The word model and the lexicon at the repository's root.
  void publishEnglishFrontEnd() {
    // The order matters: an ofstream does not create folders, so the word model is written first,
    // and the folder is served once the lexicon is in it too.
    standin::writeEnglishG2P(scratch() / "kokoro");
    std::ofstream(scratch() / "kokoro" / "us_lexicon_cache.json")
        << R"({"lower": {"hello": ["h", "e", "l", "o"]}, "caseSensitive": {}})";
    corvane::testing::serveFolder(hub, hubRepository, scratch() / "kokoro");
  }
};

// Model files go to the directory given in the options, but the word model and the lexicon go to
// the cache under the home folder. "hello" comes out as "helo" because the lexicon lists the
// phonemes h, e, l, o.
TEST_F(VaroreDezDownloadTest, FillsAnEmptyCacheThenAsksTheHubForNothing) {
  publishVariant(hub, scratch() / "en", VaroreDezVariant::english);
  publishEnglishFrontEnd();
  VaroreDezManager english(VaroreDezVariant::english,
                           {.directory = models(), .computeUnits = VaroreDezComputeUnits::cpuOnly()});
  english.initialize();
  EXPECT_TRUE(log.anyContains("Downloading Kokoro models (english) from HuggingFace..."));
  EXPECT_TRUE(fs::exists(dir.path() / ".cache/corvane/Models/kokoro/us_lexicon_cache.json"));
  EXPECT_TRUE(fs::exists(dir.path() / ".cache/corvane/Models/kokoro/G2PEncoder.mlmodelc/coremldata.bin"));
  EXPECT_EQ(english.phonemes("hello"), "helo");
  EXPECT_FALSE(english.synthesize("hello").empty());

  // From here on any request counts, listings included: a full cache must be recognised from the
  // disk alone.
  hub.clearRequests();
  log.clear();
  EXPECT_EQ(Downloader::ensureModels(VaroreDezVariant::english, models()), englishFolder());
  EXPECT_TRUE(log.contains("Kokoro models (english) found in cache at " + englishFolder().string()));
  Downloader::ensureG2PAssets(std::nullopt);
  EXPECT_TRUE(Downloader::ensureEnglishLexicon(std::nullopt));
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(VaroreDezDownloadTest, AHubThatFailsHalfWayLeavesTheStoreEmptyAndTheNextCallFinishes) {
  publishVariant(hub, scratch() / "en", VaroreDezVariant::english);
  const std::string vocoderGraph = "ANE/KokoroVocoder.mlmodelc/model.onnx";
  // The first transfer breaks off half-way and is resumed from where it stopped.
  hub.script(hubRepository, vocoderGraph, {LocalHub::Action::cutAfter(100)});
  VaroreDezModelStore store(models(), VaroreDezComputeUnits::cpuOnly(), VaroreDezVariant::english);
  store.loadIfNeeded();
  EXPECT_TRUE(store.isLoaded());
  const auto resumed = hub.requestsFor(vocoderGraph);
  // The first request broke off after 100 bytes, so the second must ask for the rest from byte 100
  // on. The size is asserted before that request is read.
  ASSERT_EQ(resumed.size(), 2u);
  EXPECT_EQ(resumed[1].header("Range"), "bytes=100-");

  // A hub that keeps failing after some files: the call fails and nothing loads.
  fs::remove_all(models());
  store.cleanup();
  // One scripted 404 is enough to fail the call, although the transfer cut off earlier was
  // resumed.
  hub.script(hubRepository, vocoderGraph, {LocalHub::Action::statusCode(404)});
  EXPECT_THROW(store.loadIfNeeded(), std::exception);
  EXPECT_FALSE(store.isLoaded());
  EXPECT_TRUE(fs::exists(englishFolder() / "KokoroAlbert.mlmodelc" / "coremldata.bin"));  // what came stays
  // Once the hub answers again, only what is missing is fetched.
  hub.clearRequests();
  // The same store is used again without another cleanup, so a failed load must leave it able to
  // retry.
  store.loadIfNeeded();
  EXPECT_TRUE(store.isLoaded());
  EXPECT_TRUE(hub.requestsFor("KokoroAlbert.mlmodelc/model.onnx").empty());
  EXPECT_FALSE(hub.requestsFor(vocoderGraph).empty());
}

TEST_F(VaroreDezDownloadTest, VoicePacksAreFetchedAloneUnderTheVariantsFolder) {
  const VaroreDezVoicePack heart(standin::varoreDezVoice(heartCode));
  // The raw bytes of the floats are the file format, so the same string serves as the file for
  // both variants.
  const std::string voiceBytes(reinterpret_cast<const char*>(heart.storage().data()), VaroreDezVoicePack::fileBytes);
  hub.addFile(hubRepository, "ANE/af_heart.bin", voiceBytes);
  hub.addFile(hubRepository, "ANE-zh/voices/zf_001.bin", voiceBytes);
  const fs::path en = models() / "en", zh = models() / "zh";

  // Punctuation and spaces leave the name; the English voice lies at the folder's root.
  EXPECT_EQ(Downloader::ensureVoicePack("af_ heart!", en, VaroreDezVariant::english), en / "af_heart.bin");
  // The size is given in decimal units: 522240 bytes are 522.2 kB.
  EXPECT_TRUE(log.contains("Downloaded voice pack 'af_heart' (522.2 kB)"));
  EXPECT_EQ(Downloader::ensureVoicePack("zf_001", zh, VaroreDezVariant::mandarin), zh / "voices" / "zf_001.bin");
  // Loading the fetched file compares its contents, not just its path, with what was published.
  EXPECT_EQ(VaroreDezVoicePack::load(zh / "voices" / "zf_001.bin").storage(), heart.storage());

  hub.clearRequests();
  Downloader::ensureVoicePack("af_heart", en, VaroreDezVariant::english);
  EXPECT_TRUE(hub.requests().empty());  // present and whole
  // Three bytes are enough to show that a file is judged by its size and not just by being there.
  // The call before made no request, so the single one counted below is the new fetch.
  std::ofstream(en / "af_heart.bin", std::ios::trunc) << "cut";
  Downloader::ensureVoicePack("af_heart", en, VaroreDezVariant::english);
  EXPECT_EQ(hub.requestsFor("af_heart.bin").size(), 1u);  // a truncated file is fetched again
  EXPECT_EQ(fs::file_size(en / "af_heart.bin"), VaroreDezVoicePack::fileBytes);
  const std::string wrongSize = (en / "af_heart.bin").string() + " holds 3 bytes, expected 522240";
  EXPECT_TRUE(log.contains("Voice pack 'af_heart' at " + wrongSize + "; fetching it again"));
  // Offline, the failure still says what is wrong with the file.
  std::ofstream(en / "af_heart.bin", std::ios::trunc) << "cut";
  ModelHub::setOfflineMode(true);
  // The message joins both causes: the file's wrong size and the reason it could not be replaced.
  EXPECT_EQ(failure([&] { Downloader::ensureVoicePack("af_heart", en, VaroreDezVariant::english); }),
            "VaroreDez voice pack is invalid: " + wrongSize +
                ", and fetching it again failed: Corvane offline mode: fetchData(af_heart voice pack) blocked");
  // Switched back on, since the unknown voice below must fail on the hub's answer and not on being
  // offline.
  ModelHub::setOfflineMode(false);

  // Cleaning the name leaves nothing of "!! ?", and the error quotes the name as it was given.
  EXPECT_EQ(failure([&] { Downloader::ensureVoicePack("!! ?", en, VaroreDezVariant::english); }),
            "VaroreDez download failed: Invalid voice name: !! ?");
  EXPECT_THROW(Downloader::ensureVoicePack("missing", en, VaroreDezVariant::english), AssetDownloader::Error);
  // A failed fetch must not leave a file behind that a later call could take for the voice.
  EXPECT_FALSE(fs::exists(en / "missing.bin"));
}

// Models and voice fail separately. loadIfNeeded throws because of the voice, yet isLoaded is
// true, so a caller must not take the exception to mean that there are no models.
TEST_F(VaroreDezDownloadTest, ADefaultVoiceThatFailsLeavesTheStoreLoaded) {
  publishVariant(hub, scratch() / "en", VaroreDezVariant::english);
  // Added after the variant is published, so that this text takes the place of the voice at the
  // same path.
  hub.addFile(hubRepository, "ANE/af_heart.bin", "not a voice");
  VaroreDezModelStore store(models(), VaroreDezComputeUnits::cpuOnly(), VaroreDezVariant::english);
  try {
    store.loadIfNeeded();
    FAIL();
  } catch (const VaroreDezError& error) {
    EXPECT_EQ(error.kind(), VaroreDezError::Kind::invalidVoicePack);
  }
  EXPECT_TRUE(store.isLoaded());
  store.loadIfNeeded();  // at once: the voice is not tried again here
  // A good voice is now on the hub, and the first request for it replaces the bad file without
  // reloading the store.
  publishVariant(hub, scratch() / "en2", VaroreDezVariant::english);
  EXPECT_NO_THROW(store.voicePack("af_heart"));  // but on its first request
}

// The two pinyin tables are required, and their absence is an exception. The Jieba tables and the
// g2pW bundle are optional: without them the call returns nothing and logs why, and Mandarin
// carries on with less.
TEST_F(VaroreDezDownloadTest, OptionalMandarinFilesDegradeAndRequiredOnesFail) {
  const fs::path zh = models() / "zh";
  hub.addFile(hubRepository, "ANE-zh/assets/pinyin_phrases.bin", "");
  // The length is passed explicitly because the data contains zero bytes, at which a plain C
  // string would end.
  hub.addFile(hubRepository, "ANE-zh/assets/pinyin_single.bin", std::string("\x60\x4F\0\0\0", 5));
  hub.addFile(hubRepository, "ANE-zh/assets/jieba_hmm_start.bin", std::string(16, '\0'));
  EXPECT_EQ(Downloader::ensureMandarinG2P(zh), zh / "g2p");
  EXPECT_TRUE(log.contains("Cached pinyin_single.bin (5 bytes)"));

  // The transition table is missing on the hub: the warning names the status, nothing is returned.
  EXPECT_FALSE(Downloader::ensureMandarinJiebaHmm(zh));
  EXPECT_TRUE(log.anyContains("Jieba HMM asset 'jieba_hmm_trans.bin' unavailable (Unexpected response (status 404)"));
  EXPECT_TRUE(fs::exists(zh / "g2p" / "jieba_hmm_start.bin"));  // what came stays

  // Both text files are there and the compiled bundle is not, which is enough to make the whole
  // g2pW step return nothing.
  hub.addFile(hubRepository, "ANE-zh/g2pw/vocab.txt", "[PAD]\n[UNK]\n[CLS]\n[SEP]\n");
  hub.addFile(hubRepository, "ANE-zh/g2pw/POLYPHONIC_CHARS.txt", "好 ㄏㄠˇ\n");
  EXPECT_FALSE(Downloader::ensureMandarinG2pw(zh));
  EXPECT_TRUE(log.contains("g2pW CoreML bundle missing at " + (zh / "g2pw" / "g2pw.mlmodelc").string() +
                           " \u2014 Mandarin G2P will run dict-only"));

  hub.addFile(hubRepository, "ANE-zh/assets/pinyin_phrases.bin", "x");
  // One of the two required files is removed while the hub still has it, so the exception comes
  // from being offline.
  fs::remove(zh / "g2p" / "pinyin_phrases.bin");
  ModelHub::setOfflineMode(true);
  EXPECT_THROW(Downloader::ensureMandarinG2P(zh), DownloadError);
}

// Nothing is published here, so the hub answers 404. The lexicon call turns that into an empty
// result and a log line, and a caller can go on without the lexicon.
TEST_F(VaroreDezDownloadTest, AnUnreachableLexiconFallsBackToTheWordModel) {
  EXPECT_FALSE(Downloader::ensureEnglishLexicon(models()));
  EXPECT_TRUE(log.anyContains("English lexicon cache unavailable (Unexpected response (status 404)"));
}

}  // namespace
