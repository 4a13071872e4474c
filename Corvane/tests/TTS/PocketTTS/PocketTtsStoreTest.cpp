/*
 * Runs the pack downloader and the model store against a fake hub, with no network beyond it. The
 * fixture writes tiny shape models to a scratch folder and serves them; the store then downloads
 * into a separate base folder, loads from there and answers questions about keys, voices and
 * cloning. Tests judge the result by three things: the files under the base folder, the captured
 * log lines and the requests the hub recorded. Several tests clear the log or the requests
 * halfway, so the order of their steps matters. Stores made in one test share the base folder, so
 * a later store finds what an earlier one downloaded.
 */
#include <gtest/gtest.h>

#include <string>

#include "Corvane/Shared/Download/AssetDownloader.hpp"
#include "Corvane/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"
#include "Corvane/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "Corvane/TTS/PocketTTS/PocketTTSError.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsModelNames.hpp"
#include "Corvane/tests/Download/ServeFolder.hpp"
#include "Corvane/tests/TTS/PocketTTS/PocketTtsPackFiles.hpp"
#include "Corvane/tests/TTS/PocketTTS/PocketTtsShapeModels.hpp"
#include "Corvane/tests/TTS/TtsHubTest.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/support/Failure.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
namespace PackDownloader = PocketTtsResourceDownloader;
using Placement = PocketTtsModelPlacement;
using Precision = PocketTtsPrecision;

const std::string pocketRepo = "Tindrel/pocket-tts-coreml";

using vesk::testing::failure;

// A hub that holds the english and german_24l packs in every placement, packages and files a
// download leaves out, a preset voice and the Mimi encoder.
class PocketTtsStoreTest : public corvane::testing::TtsHubTest {
 protected:
  // The scratch tree mirrors the repository's layout, v2.1/<language>/..., because it is served as
  // it stands. It lies beside the "base" folder that stores download into, so a file found under
  // base must have come through the hub. The layer count differs per pack (6 and 24) because the
  // store's keys and voices depend on it.
  PocketTtsStoreTest() {
    const fs::path scratch = dir.path() / "scratch";
    for (const auto& [language, layers] : {std::pair{"english", 6}, std::pair{"german_24l", 24}}) {
      const fs::path pack = scratch / "v2.1" / language;
      pockettest::writeShapePack(
          pack,
          {"cond_prefill.mlmodelc", "cond_prefill_ane.mlmodelc", "flowlm_step.mlmodelc", "flowlm_stepv2.mlmodelc",
           "flowlm_step_ane.mlmodelc", "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc", "constants_bin"},
          layers);
      // These three are decoys: a stray file, an uncompiled package and a plain "constants"
      // folder. Tests later check that none of them reaches the disk.
      pockettest::writeBytes(pack / "verify.wav", "RIFF");
      pockettest::writeBytes(pack / "flowlm_step.mlpackage" / "Manifest.json", "{}");
      pockettest::writeBytes(pack / "constants" / "a.bin", "x");
    }
    // The encoder sits at the root of the repository, not in a language folder, so both languages
    // use the same one.
    pockettest::writeMimiEncoder(scratch / "mimi_encoderv2.mlmodelc");
    corvane::testing::serveFolder(hub, pocketRepo, scratch);
  }
  // A voice the pack does not bring: only a fetch of its own finds it.
  void addVoiceToHub(const std::string& language, int layers) {
    // Call this only once a test wants the voice to be found. Until then a load leaves no alba
    // file in constants_bin, which the download test relies on.
    hub.addFile(pocketRepo, "v2.1/" + language + "/constants_bin/alba.safetensors",
                pockettest::presetVoice(layers, 4).image());
  }

  fs::path models() const { return dir.path() / "base" / "Models" / "pocket-tts"; }
  fs::path english() const { return models() / "v2.1" / "english"; }
  // Each call gives a new store with nothing loaded, yet all of them point at the same base
  // folder. A test can therefore tell what a store holds in memory from what is merely on disk.
  PocketTtsModelStore store(Placement placement, Precision precision = Precision::fp16,
                            PocketTtsLanguage language = PocketTtsLanguage::english) {
    return {language, dir.path() / "base", precision, placement};
  }
};

TEST_F(PocketTtsStoreTest, LeavesOutWhatTheChosenPlacementDoesNotUse) {
  // The filter works from the set of models the placement needs: the same path may be wanted for
  // one precision and skipped for another.
  const std::set<std::string> gpu = ModelNames::PocketTTS::requiredModels(Precision::fp16, Placement::gpu);
  struct Case {
    std::string path;
    bool skipped;
  };
  // Folder names are matched whole and at any depth: "constants" is left out even inside
  // mimi_decoder.mlmodelc, which is itself wanted, while "constants_bin" is kept. flowlm_stepv2 is
  // a valid model but belongs to int8, so an fp16 set skips it.
  for (const Case& c : std::vector<Case>{{"v2.1/english/verify.wav", true},
                                         {"v2.1/english/x.mlpackage/Manifest.json", true},
                                         {"v2.1/english/.DS_Store", true},
                                         {"v2.1/english/constants/a.bin", true},
                                         {"v2.1/english/flowlm_stepv2.mlmodelc/coremldata.bin", true},
                                         {"v2.1/english/constants_bin/bos_emb.bin", false},
                                         {"v2.1/english/mimi_decoder.mlmodelc/model.mil", false},
                                         {"v2.1/english/mimi_decoder.mlmodelc/constants/x", true}})
    EXPECT_EQ(PackDownloader::shouldSkipAsset(c.path, gpu), c.skipped) << c.path;
}

TEST_F(PocketTtsStoreTest, DownloadsAPackOnceThenLoadsNothingTwice) {
  auto gpu = store(Placement::gpu);
  // Voices live in the pack's folder, which the store learns only by loading. The doubled ending
  // comes from the error type, which wraps its text as "Model ... not found".
  EXPECT_EQ(failure([&] { gpu.voiceData("alba"); }), "Model PocketTTS repository not loaded not found");
  gpu.loadIfNeeded();
  EXPECT_TRUE(log.contains("Downloading PocketTTS english (fp16) language pack from HuggingFace (v2.1/english)..."));
  for (const char* entry : {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc",
                            "mimi_decoder.mlmodelc", "constants_bin/text_embed_table.bin"})
    EXPECT_TRUE(fs::exists(english() / entry)) << entry;
  // Left out for different reasons: models of another precision or placement, the decoys, and a
  // voice that is not on the hub yet.
  for (const char* entry : {"flowlm_stepv2.mlmodelc", "cond_prefill_ane.mlmodelc", "verify.wav",
                            "flowlm_step.mlpackage", "constants", "constants_bin/alba.safetensors"})
    EXPECT_FALSE(fs::exists(english() / entry)) << entry;
  EXPECT_FALSE(fs::exists(models() / "mimi_encoderv2.mlmodelc"));

  EXPECT_EQ(gpu.repoDir(), english());
  // With a prefill model in the pack, one model fills both roles, so the two accessors return the
  // same object and the two key sets agree.
  EXPECT_EQ(gpu.condStep(), gpu.condPrefill());
  EXPECT_TRUE(gpu.hasCondPrefill());
  EXPECT_EQ(gpu.condPrefillStepLayerKeys(), gpu.condStepLayerKeys());
  EXPECT_EQ(gpu.flowLMStepLayerKeys().eosLogit, "var_901");
  EXPECT_EQ(gpu.mimiDecoderKeys().audioOutput, "var_audio");
  EXPECT_EQ(gpu.constants()->textEmbedTable.size(), 4u * 1024);
  // Only the aneState placement fills this slot; elsewhere asking for it is an error, not an empty
  // result.
  EXPECT_EQ(failure([&] { gpu.stateModels(); }), "Model PocketTTS state models not loaded not found");
  EXPECT_TRUE(log.contains("Loaded cond_prefill.mlmodelc (computeUnits=2)"));
  EXPECT_TRUE(log.contains("Loaded mimi_decoder.mlmodelc (computeUnits=0)"));

  // Voices: one fetch per file, one cache entry per name as given.
  addVoiceToHub("english", 6);
  // The first call fetches the file and parses it; the second is answered from the cache. "al-ba"
  // is cleaned to the same file name, so it needs no request, but it is a new cache key and the
  // file is parsed again. Hence one request and two "Loaded" lines for three calls.
  const auto voice = gpu.voiceData("alba");
  EXPECT_EQ(voice.cacheSnapshot->layers.size(), 6u);
  gpu.voiceData("alba");
  gpu.voiceData("al-ba");
  EXPECT_EQ(fileRequests("alba.safetensors"), 1u);
  EXPECT_EQ(vesk::testing::countLinesStartingWith("PocketTtsConstantsLoader", "Loaded PocketTTS voice"), 2);
  // Cleaning leaves nothing of this name, so it is refused before any file is looked for. A
  // well-formed but unknown name gets as far as the hub and reports its 404.
  EXPECT_EQ(failure([&] { gpu.voiceData("?!"); }), "Processing failed: Invalid voice name: ?!");
  const std::string missing = failure([&] { gpu.voiceData("nobody"); });
  EXPECT_EQ(missing, "Unexpected response (status 404) while downloading nobody voice prompt (english)");

  // Clearing both records here makes the checks below speak only of the repeated loads.
  hub.clearRequests();
  log.clear();
  gpu.loadIfNeeded();
  EXPECT_TRUE(log.lines().empty());
  // A new store has nothing in memory, so it does load again, but it finds the whole pack on disk
  // and sends no request.
  auto again = store(Placement::gpu);
  again.loadIfNeeded();
  EXPECT_TRUE(log.contains("PocketTTS english (fp16) models found in cache"));
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(PocketTtsStoreTest, PrecisionAndPlacementChooseTheStepModel) {
  // This temporary store is there only for what it leaves on disk: a pack with the fp16 step
  // model.
  store(Placement::gpu).loadIfNeeded();
  auto int8 = store(Placement::gpu, Precision::int8);
  int8.loadIfNeeded();  // the fp16 step is not there: the pack is fetched again for the int8 one
  EXPECT_TRUE(fs::exists(english() / "flowlm_stepv2.mlmodelc"));
  // Switching precision swaps the step model on disk, so the folder does not gather both variants.
  // Going back to fp16 would need another download.
  EXPECT_FALSE(fs::exists(english() / "flowlm_step.mlmodelc"));
  EXPECT_TRUE(log.contains("Removed unused PocketTTS variant on disk: flowlm_step.mlmodelc"));
  EXPECT_TRUE(log.contains("Loaded flowlm_stepv2.mlmodelc (computeUnits=2)"));

  // Precision does not matter here: the ane placement has a step model of its own and uses it even
  // when int8 is asked for.
  auto ane = store(Placement::ane, Precision::int8);
  ane.loadIfNeeded();
  EXPECT_TRUE(log.contains("Loaded flowlm_step_ane.mlmodelc (computeUnits=3)"));
  // The expected keys are built from the layer count alone, 6 for english, and use the prefill
  // kind because the prefill model also serves as the cond step.
  EXPECT_EQ(ane.condStepLayerKeys(), PocketTtsLayerKeys::aneKeys(6, PocketTtsLayerKeys::ModelKind::condPrefillKind));
  EXPECT_EQ(ane.flowLMStepLayerKeys().transformerOut, "transformer_out");
}

TEST_F(PocketTtsStoreTest, TheStatePlacementNeedsItsHandInstalledModel) {
  auto state = store(Placement::aneState);
  // The load fails only after the rest of the pack has been downloaded, as the decoder check below
  // shows. The message carries the full path where the model has to be put.
  const std::string message = failure([&] { state.loadIfNeeded(); });
  EXPECT_TRUE(
      message.starts_with("Model pocket_state.mlmodelc is required for the `.aneState` placement but is not "
                          "published upstream."))
      << message;
  EXPECT_NE(message.find((english() / "pocket_state.mlmodelc").string()), std::string::npos);
  EXPECT_TRUE(fs::exists(english() / "mimi_decoder.mlmodelc"));

  pockettest::writeShapeStateModel(english() / "pocket_state.mlmodelc", 6);
  hub.clearRequests();
  // The same store object recovers once the file is there, and without any request, since
  // everything else was fetched by the failed attempt.
  state.loadIfNeeded();
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_TRUE(
      log.contains("Loaded pocket_state.mlmodelc (functions: prefill, generate; computeUnits=cpuAndNeuralEngine)"));
  EXPECT_EQ(state.stateModels().generate->modelDescription().functionName, "generate");
  EXPECT_EQ(state.mimiDecoderKeys().audioOutput, "var_audio");
  // The state model takes the place of both the cond and the step model, so their accessors report
  // them as missing even after a successful load.
  EXPECT_FALSE(state.hasCondPrefill());
  EXPECT_EQ(failure([&] { state.condStep(); }), "Model PocketTTS cond_step model not loaded not found");
  EXPECT_EQ(failure([&] { state.flowLMStepLayerKeys(); }),
            "Model PocketTTS flowlm_step layer keys not discovered not found");
}

// A load that fails part-way keeps nothing, so the next load tries again instead of
// reporting success with pieces missing.
TEST_F(PocketTtsStoreTest, ALoadThatFailsPartWayIsTriedAgain) {
  // Filling the disk through the downloader alone lets the test damage one model before a store
  // first reads the pack.
  PackDownloader::ensureModels(PocketTtsLanguage::english, dir.path() / "base", Precision::fp16, Placement::gpu);
  const fs::path decoder = english() / "mimi_decoder.mlmodelc";
  fs::remove_all(decoder);
  // An output of shape [1, 5] cannot be matched to the [1, 1, 1920] audio frame the store looks
  // for, so discovering the decoder's keys fails.
  pockettest::writeShapeModel(decoder, pockettest::mimiDecoderInputs(), {{"var_1", {1, 5}}});
  auto gpu = store(Placement::gpu);
  EXPECT_EQ(failure([&] { gpu.loadIfNeeded(); }), "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output");
  EXPECT_EQ(failure([&] { gpu.condStep(); }), "Model PocketTTS cond_step model not loaded not found");
  EXPECT_EQ(gpu.repoDir(), english());  // the pack's folder is known, so voices work
  addVoiceToHub("english", 6);
  EXPECT_NO_THROW(gpu.voiceData("alba"));

  fs::remove_all(decoder);
  // Restoring the decoder on disk is enough: the same store loads completely, with no reset in
  // between.
  pockettest::writeShapePack(english(), {"mimi_decoder.mlmodelc"}, 6);
  gpu.loadIfNeeded();
  EXPECT_NO_THROW(gpu.mimiDecoderKeys());

  // A model that does not take what the synthesis feeds fails at load, naming it.
  fs::remove_all(english() / "flow_decoder_fused.mlmodelc");
  // This decoder takes only transformer_out. The load has to name the absent latent_init input, so
  // that the fault does not first show up during synthesis.
  pockettest::writeShapeModel(english() / "flow_decoder_fused.mlmodelc", {{"transformer_out", {1, 1024}}},
                              {{"latent_final", {1, 32}}});
  auto other = store(Placement::gpu);
  EXPECT_NE(failure([&] { other.loadIfNeeded(); }).find("latent_init"), std::string::npos);
}

TEST_F(PocketTtsStoreTest, TwentyFourLayerPacksBackfillTheirProjectionFiles) {
  const auto german = PocketTtsLanguage::german24L;
  const fs::path root = PackDownloader::ensureModels(german, dir.path() / "base", Precision::fp16, Placement::gpu);
  EXPECT_EQ(root, models() / "v2.1" / "german_24l");
  // Neither projection file is on the hub: a fresh pack only warns about the pinv.
  EXPECT_TRUE(log.anyContains("Failed to fetch encoder_recover_pinv.bin: Unexpected response (status 404)"));
  // 32768 floats of 4 bytes are the 131072 bytes that the log line below reports. The file goes to
  // the root of the repository and lands beside the packs, not inside one.
  hub.addFile(pocketRepo, "encoder_recover_pinv.bin", pockettest::floatBytes(std::vector<float>(32768, 1.0f)));
  // Removing one file makes the cached pack incomplete without making it invalid, so the next call
  // fetches just what is missing.
  fs::remove(root / "constants_bin" / "bos_before_voice.bin");
  log.clear();
  EXPECT_EQ(PackDownloader::ensureModels(german, dir.path() / "base", Precision::fp16, Placement::gpu), root);
  EXPECT_TRUE(log.contains("Backfilling bos_before_voice.bin for cached german_24l pack..."));
  EXPECT_TRUE(log.contains("Wrote bos_before_voice.bin (4096 bytes)"));
  // speaker_proj_weight.bin is still absent from the hub. That is only logged, and the call still
  // returns the pack's folder.
  EXPECT_TRUE(log.anyContains("No speaker_proj_weight.bin for german_24l (Unexpected response (status 404)"));
  EXPECT_TRUE(log.contains("Wrote encoder_recover_pinv.bin (131072 bytes)"));
  EXPECT_TRUE(fs::exists(models() / "encoder_recover_pinv.bin"));

  // The 6-layer packs fetch neither.
  hub.clearRequests();
  // The english pack is not on disk yet, so this is a real download, and the zero below is not
  // merely a cache hit.
  PackDownloader::ensureModels(PocketTtsLanguage::english, dir.path() / "base", Precision::fp16, Placement::gpu);
  EXPECT_EQ(fileRequests("speaker_proj_weight"), 0u);
}

TEST_F(PocketTtsStoreTest, TheMimiEncoderComesOnlyWhenCloningAsksForIt) {
  auto gpu = store(Placement::gpu);
  fs::create_directories(models());
  EXPECT_FALSE(gpu.isMimiEncoderAvailable());
  EXPECT_EQ(failure([&] { gpu.mimiEncoder(); }),
            "Model Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first. not found");
  gpu.loadMimiEncoderIfNeeded();
  EXPECT_TRUE(fs::exists(models() / "mimi_encoderv2.mlmodelc" / "coremldata.bin"));
  // Having the encoder on disk and in memory is not enough: availability is answered only once
  // loadIfNeeded has told the store where its pack is.
  EXPECT_FALSE(gpu.isMimiEncoderAvailable());  // the store does not know its pack yet
  gpu.loadIfNeeded();
  EXPECT_TRUE(gpu.isMimiEncoderAvailable());
  EXPECT_EQ(gpu.mimiEncoder(), gpu.mimiEncoder());
  EXPECT_TRUE(log.contains("Loading Mimi encoder for voice cloning..."));

  // With the folder gone the encoder must be fetched again, but its listing now comes back as an
  // empty array. A download with nothing to fetch must end in an error instead of passing as
  // complete.
  fs::remove_all(models() / "mimi_encoderv2.mlmodelc");
  hub.setListingOverride([](const httplib::Request& request, httplib::Response& response) {
    if (request.path.find("mimi_encoderv2") == std::string::npos) return false;
    response.set_content(R"([])", "application/json");
    return true;
  });
  EXPECT_EQ(failure([&] { PackDownloader::ensureMimiEncoder(dir.path() / "base"); }),
            "Download failed: Failed to download Mimi encoder model");
}

TEST_F(PocketTtsStoreTest, ClonesPlaceTheVoiceOnlyWithBothProjectionFiles) {
  auto german = store(Placement::gpu, Precision::fp16, PocketTtsLanguage::german24L);
  // The missing encoder is reported before the audio file is opened, so the path that does not
  // exist plays no part in the message.
  EXPECT_EQ(failure([&] { german.cloneVoice(dir.path() / "missing.wav"); }),
            "Model Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first. not found");
  german.loadMimiEncoderIfNeeded();
  // At 1920 samples a frame, 48000 samples give 48000 / 1920 = 25 frames, the prompt length
  // expected below.
  const std::vector<float> audio(48000, 0.25f);
  // Before a load the store knows no pack, so it clones without projection and says nothing.
  EXPECT_EQ(german.cloneVoice(audio).promptLength, 25);
  EXPECT_FALSE(log.anyContains("speaker projection"));

  german.loadIfNeeded();
  const fs::path germanRoot = models() / "v2.1" / "german_24l";
  const std::string missingAssets = "PocketTTS speaker projection assets missing for german_24l";
  // A loaded 24-layer pack expects both projection files. Without them the clone still succeeds,
  // unprojected, and a warning says so.
  german.cloneVoice(audio);
  EXPECT_TRUE(log.anyContains(missingAssets));
  pockettest::writeBytes(models() / "encoder_recover_pinv.bin",
                         pockettest::floatBytes(std::vector<float>(32768, 0.0f)));
  // One byte short of 32768 floats. A file of the wrong size counts as absent, so both the size
  // warning and the missing-assets warning appear.
  pockettest::writeBytes(germanRoot / "constants_bin" / "speaker_proj_weight.bin", std::string(131071, '\0'));
  log.clear();
  german.cloneVoice(audio);
  EXPECT_TRUE(
      log.contains("PocketTTS projection file speaker_proj_weight.bin has 131071 bytes, expected 131072; ignoring."));
  EXPECT_TRUE(log.anyContains(missingAssets));

  // With both files the clone is placed (a zero projection gives zero frames), and the
  // projection is kept.
  pockettest::writeBytes(germanRoot / "constants_bin" / "speaker_proj_weight.bin",
                         pockettest::floatBytes(std::vector<float>(32768, 0.0f)));
  EXPECT_EQ(german.cloneVoice(audio).audioPrompt, std::vector<float>(25 * 1024, 0.0f));
  // With the file deleted, the same zero frames and a silent log can only come from the projection
  // held in memory.
  fs::remove(germanRoot / "constants_bin" / "speaker_proj_weight.bin");
  log.clear();
  EXPECT_EQ(german.cloneVoice(audio).audioPrompt, std::vector<float>(25 * 1024, 0.0f));
  EXPECT_FALSE(log.anyContains("speaker projection"));

  // A 6-layer pack has no projection step, so the frames keep the encoder's own values and nothing
  // is logged, although the pinv file is still on disk.
  auto english = store(Placement::gpu);
  english.loadIfNeeded();
  english.loadMimiEncoderIfNeeded();
  log.clear();
  EXPECT_NE(english.cloneVoice(audio).audioPrompt[0], 0.0f);  // unplaced, and english says nothing of it
  EXPECT_FALSE(log.anyContains("PocketTTS live voice cloning"));
  EXPECT_FALSE(log.anyContains("speaker projection"));
}

}  // namespace
}  // namespace corvane
