#include <gtest/gtest.h>

#include <string>

#include "Corvane/Shared/AudioWAV.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsManager.hpp"
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsSession.hpp"
#include "Corvane/tests/TTS/PocketTTS/PocketTtsPackFiles.hpp"
#include "Corvane/tests/TTS/PocketTTS/PocketTtsShapeModels.hpp"
#include "Corvane/tests/TTS/PocketTTS/PocketTtsStandIns.hpp"
#include "Corvane/tests/support/TemporaryHomeTest.hpp"
#include "platform/audio/AudioFile.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/Failure.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace standin;
using vesk::testing::writeCompiledModel;

using vesk::testing::failure;

// Cuts the audio into frames of 1920 samples and reads the token out of each. An incomplete frame
// at the end is ignored: 4000 samples give two tokens and leave 160 samples unread.
std::vector<int> tokensOf(const std::vector<float>& samples) {
  std::vector<int> tokens;
  for (std::size_t start = 0; start + 1920 <= samples.size(); start += 1920)
    tokens.push_back(readStandInFrame({samples.begin() + start, samples.begin() + start + 1920}).token);
  return tokens;
}

// Takes the stream by value, so it is let go of on return, and drains it until next gives an empty
// result. An error in the stream comes out of here as an exception.
std::vector<float> samplesOf(PocketTtsFrameStream frames) {
  std::vector<float> samples;
  while (auto frame = frames.next()) samples.insert(samples.end(), frame->samples.begin(), frame->samples.end());
  return samples;
}

// An english pack in the cache, on the stand-in models of the synthesis tests (six layers,
// joint caches), with the preset voices "alba" (code 2) and "bella" (code 5) and the Mimi
// encoder; the hub is never asked.
class PocketTtsManagerTest : public corvane::testing::TemporaryHomeTest {
 protected:
  // Everything has to be on disk before a test calls initialize, because offline mode rules out
  // fetching a file that is absent.
  PocketTtsManagerTest() {
    ModelHub::setOfflineMode(true);
    // The folder must match the language and base path that manager() passes, or the pack would
    // not be found.
    const fs::path root = base() / "Models/pocket-tts/v2.1/english";
    writeCompiledModel(root / "cond_prefill.mlmodelc",
                       pocketTtsCacheGraph(PocketTtsCacheModel::condPrefill, PocketTtsCacheLayout::joint, 6));
    writeCompiledModel(root / "flowlm_step.mlmodelc",
                       pocketTtsCacheGraph(PocketTtsCacheModel::flowlmStep, PocketTtsCacheLayout::joint, 6));
    writeCompiledModel(root / "flow_decoder_fused.mlmodelc", pocketTtsFlowDecoderGraph());
    writeCompiledModel(root / "mimi_decoder.mlmodelc", pocketTtsMimiGraph());
    writeStandInMimiState(root);
    const auto constants = standInConstants();
    const fs::path folder = root / "constants_bin";
    pockettest::writeBytes(folder / "bos_emb.bin", pockettest::floatBytes(constants->bosEmbedding));
    pockettest::writeBytes(folder / "text_embed_table.bin", pockettest::floatBytes(constants->textEmbedTable));
    pockettest::writeBytes(folder / "bos_before_voice.bin", pockettest::floatBytes(*constants->bosBeforeVoice));
    pockettest::writeBytes(folder / "tokenizer.model", pockettest::tokenizerModel());
    // The snapshots have six layers like the two cache models above; another count would be
    // refused when the voice is put into the cache.
    for (const auto& [name, code] : {std::pair{"alba", 2.0f}, std::pair{"bella", 5.0f}})
      pockettest::writeBytes(folder / (std::string(name) + ".safetensors"),
                             pockettest::safetensorsVoice(*standInSnapshotVoice(code, 6).cacheSnapshot));
    // The encoder lies beside the versioned language folder, not inside it, so it can be found
    // without the pack.
    pockettest::writeMimiEncoder(base() / "Models/pocket-tts/mimi_encoderv2.mlmodelc");
  }

  fs::path base() const { return dir.path() / "base"; }
  PocketTtsManager manager() { return PocketTtsManager("alba", PocketTtsLanguage::english, base()); }
};

// Before initialize, all four ways to speak fail with the same message, and the file version must
// fail without touching an existing file.
TEST_F(PocketTtsManagerTest, SpeaksAParagraphAsAWavInBatchAndStreaming) {
  auto tts = manager();
  const std::string paragraph = "A cat sat. It sat on a mat all day long, and then it slept.";
  const fs::path wavFile = dir.path() / "out.wav";
  pockettest::writeBytes(wavFile, "old");
  const std::string notInitialized = "Model PocketTTS model not initialized not found";
  EXPECT_EQ(failure([&] { tts.synthesize(paragraph); }), notInitialized);
  EXPECT_EQ(failure([&] { tts.synthesizeStreaming(paragraph); }), notInitialized);
  EXPECT_EQ(failure([&] { tts.makeSession(); }), notInitialized);
  EXPECT_EQ(failure([&] { tts.synthesizeToFile(paragraph, wavFile); }), notInitialized);
  EXPECT_EQ(StringUtils::readWholeFile(wavFile, 1 << 20), "old");
  EXPECT_FALSE(tts.isAvailable());

  tts.initialize();
  EXPECT_TRUE(tts.isAvailable());
  EXPECT_TRUE(log.contains("PocketTtsManager initialized"));
  const auto detailed = tts.synthesizeDetailed(paragraph);
  const std::vector<int> spoken = tokensOf(detailed.samples);
  EXPECT_EQ(static_cast<int>(spoken.size()), detailed.frameCount);
  // A floor on the length makes sure that the comparisons with the streamed audio and the file are
  // not made on a near-empty result.
  EXPECT_GT(detailed.frameCount, 20);
  EXPECT_NEAR(readStandInFrame({detailed.samples.begin(), detailed.samples.begin() + 1920}).voice, 3 * 2, 0.01);
  // Streaming must say the same tokens in the same order as the batch call; the samples themselves
  // are not compared.
  EXPECT_EQ(tokensOf(samplesOf(tts.synthesizeStreaming(paragraph))), spoken);

  tts.synthesizeToFile(paragraph, wavFile);
  // Reads the file back through the platform's audio reader, which checks the header as well: 24
  // kHz, one channel and as many frames as there were samples.
  const auto wav = platform::audio::AudioFile::openForReading(wavFile);
  EXPECT_EQ(wav.processingFormat().sampleRate, 24000);
  EXPECT_EQ(wav.processingFormat().channelCount, 1u);
  EXPECT_EQ(wav.length(), static_cast<std::int64_t>(detailed.samples.size()));
  for (const auto& entry : fs::directory_iterator(dir.path()))  // nothing written beside it is left
    EXPECT_TRUE(entry.is_directory() || entry.path() == wavFile) << entry.path();

  // A failed synthesis leaves the last file as it was.
  const std::string before = StringUtils::readWholeFile(wavFile, 1 << 20);
  EXPECT_EQ(failure([&] { tts.synthesizeToFile(paragraph, wavFile, "?!"); }),
            "Processing failed: Invalid voice name: ?!");
  EXPECT_EQ(StringUtils::readWholeFile(wavFile, 1 << 20), before);

  // The new default takes effect on the next call without another initialize.
  tts.setDefaultVoice("bella");
  EXPECT_NEAR(readStandInFrame(tts.synthesizeDetailed("Hi.").samples).voice, 3 * 5, 0.01);

  const auto session = tts.makeSession("alba", 0.7f, 42);
  session->enqueue("A cat.");
  // Finishing tells the session that no more text will follow, which lets the draining loop on the
  // next line reach an end.
  session->finish();
  EXPECT_FALSE(tokensOf(samplesOf(session->frames())).empty());

  tts.cleanup();
  EXPECT_FALSE(tts.isAvailable());
  EXPECT_EQ(failure([&] { tts.synthesize(paragraph); }), notInitialized);
  // The messages of the first load have to be cleared, or the check below would find them. The
  // second initialize must come without the loading message.
  log.clear();
  tts.initialize();
  EXPECT_FALSE(log.anyContains("Loading PocketTTS CoreML models"));
}

// Goes through two different failures and a recovery on the same manager, which must report itself
// unavailable after each failure and still work once the files are right.
TEST_F(PocketTtsManagerTest, AFailedInitializeIsNotReportedAsSuccessLater) {
  const fs::path decoder = base() / "Models/pocket-tts/v2.1/english/mimi_decoder.mlmodelc";
  fs::rename(decoder, dir.path() / "decoder");
  auto tts = manager();
  // failure() gives "no error" when nothing is thrown, so this only asks for some error and leaves
  // its wording open.
  EXPECT_NE(failure([&] { tts.initialize(); }), "no error");
  EXPECT_FALSE(tts.isAvailable());
  fs::rename(dir.path() / "decoder", decoder);
  // This decoder loads as a model but has an output of shape [1, 5], so it fails later than the
  // absent one did, at key discovery.
  pockettest::writeShapeModel(decoder, {{"latent", {1, 32}}}, {{"var_1", {1, 5}}});  // no audio output
  EXPECT_EQ(failure([&] { tts.initialize(); }), "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output");
  EXPECT_FALSE(tts.isAvailable());
  // The folder is removed first so that nothing of the unusable model is left among the files of
  // the good one.
  fs::remove_all(decoder);
  writeCompiledModel(decoder, pocketTtsMimiGraph());
  tts.initialize();
  EXPECT_FALSE(tokensOf(tts.synthesizeDetailed("A cat.").samples).empty());
}

// Cloning needs only the encoder, so it works before initialize, although availability is reported
// only after a pack has been loaded.
TEST_F(PocketTtsManagerTest, ClonesWithoutInitializeAndReadsSavedVoicesBack) {
  auto tts = manager();
  EXPECT_FALSE(tts.isVoiceCloningAvailable());
  const std::vector<float> reference(48000, 0.125f);
  const auto voice = tts.cloneVoice(reference);
  // The prompt has one entry for every 1920 samples: 48000 / 1920 = 25, which is two seconds at 24
  // kHz.
  EXPECT_EQ(voice.promptLength, 25);
  EXPECT_FALSE(tts.isVoiceCloningAvailable());  // no pack loaded yet

  const fs::path recording = dir.path() / "reference.wav";
  const auto wav = AudioWAV::data(reference, 24000, false);
  pockettest::writeBytes(recording, std::string(wav.begin(), wav.end()));
  const fs::path saved = dir.path() / "voice.bin";
  const auto cloned = tts.cloneVoiceToFile(recording, saved);
  // The prompt must come back from the file exactly as it was returned, without rounding.
  EXPECT_EQ(tts.loadClonedVoice(saved).audioPrompt, cloned.audioPrompt);

  tts.initialize();
  EXPECT_TRUE(tts.isVoiceCloningAvailable());
  const auto spoken = tts.synthesizeDetailed("A cat.", std::nullopt);
  // The voice cloned before initialize is still usable after it, in streaming and in batch.
  EXPECT_FALSE(tokensOf(samplesOf(tts.synthesizeStreaming("A cat.", cloned))).empty());
  EXPECT_FALSE(tts.synthesize("A cat.", cloned).empty());
  EXPECT_FALSE(spoken.audio.empty());
}

}  // namespace
}  // namespace corvane
