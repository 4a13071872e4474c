#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Corvane/TTS/PocketTTS/PocketTTSError.hpp"
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsSynthesisLoop.hpp"
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsSynthesizer.hpp"
#include "Corvane/tests/TTS/PocketTTS/PocketTtsStandInStore.hpp"
#include "Corvane/tests/TTS/PocketTTS/PocketTtsSynthesisTestSupport.hpp"
#include "platform/net/Cancellation.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane {
namespace {

using namespace standin;
using namespace pockettest;
using PocketTtsSynthesizer::StoreContents;

struct PlacementCase {
  PocketTtsModelPlacement placement;
  float firstSequenceMark;  // NaN start (joint layout) or the BOS latent's value 0
  std::optional<int> utteranceIndex;
};

class PocketTtsStreaming : public ::testing::TestWithParam<PlacementCase> {};

// One pipeline check per placement: every chunk speaks its own tokens in the voice, ends a few
// frames after end of speech, and the decoder state runs on from chunk to chunk.
TEST_P(PocketTtsStreaming, SpeaksEveryChunkInTheVoiceOnOneDecoderStream) {
  vesk::testing::TempDir dir;
  // The stateful engine has the language's six layers.
  const int layers = GetParam().placement == PocketTtsModelPlacement::aneState ? 6 : 2;
  const StoreContents store = standInStore(dir.path(), GetParam().placement, layers);
  // With the limit of 8 tokens passed below, this text splits into at least three chunks, enough
  // to see what carries over from one to the next.
  const std::string text = "The cat sat on the mat today. It purred. Then it slept until noon.";
  const auto frames = readAll(
      PocketTtsSynthesizer::synthesizeStreaming(store, text, standInSnapshotVoice(7, layers), 0.7f, 42, 8, english));

  // Compares chunk, frame and token for the whole stream at once, so a dropped, repeated or
  // reordered frame fails here.
  EXPECT_EQ(heard(frames), expectedSpeech(text, *store.constantsBundle, 8));
  // Chunk indexes start at 0, so the last frame's index plus one is the count. Each frame must
  // already name that total, which means the text is split before the first frame goes out.
  const int chunkCount = frames.back().chunkIndex + 1;
  EXPECT_GT(chunkCount, 2);
  for (std::size_t index = 0; index < frames.size(); ++index) {
    const StandInFrame said = readStandInFrame(frames[index].samples);
    EXPECT_EQ(frames[index].samples.size(), 1920u);
    EXPECT_EQ(frames[index].chunkCount, chunkCount);
    EXPECT_EQ(frames[index].utteranceIndex, GetParam().utteranceIndex);
    // The mark adds up the cached voice positions: three of value 7 give 21. A chunk that lost the
    // voice, or got it twice, would be off by a multiple of 7.
    EXPECT_NEAR(said.voice, 3 * 7, 0.01);  // the snapshot's three cached positions
    // The counter follows the position in the whole stream, not in the chunk. If the decoder state
    // were reset between chunks, it would fall back to its start value at each chunk's first
    // frame.
    EXPECT_EQ(said.counter, standInMimiCounterStart + static_cast<int>(index));
    // Only the first frame of a chunk shows how its sequence was started, so the mark is read
    // there and nowhere else.
    if (frames[index].frameIndex == 0) {
      EXPECT_NEAR(said.sequenceMark, GetParam().firstSequenceMark, 0.01);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Placements, PocketTtsStreaming,
                         ::testing::Values(PlacementCase{PocketTtsModelPlacement::gpu, -1.0f, std::nullopt},
                                           PlacementCase{PocketTtsModelPlacement::ane, 0.5f, std::nullopt},
                                           PlacementCase{PocketTtsModelPlacement::aneState, 0.5f, 0}));

TEST(PocketTtsSynthesis, BatchIsTheStreamJoinedAndEncodedAsWav) {
  vesk::testing::TempDir dir;
  const StoreContents store = standInStore(dir.path(), PocketTtsModelPlacement::gpu);
  const std::string text = "Hello there. How are you doing on this fine day?";
  const PocketTtsVoiceData voice = standInSnapshotVoice(5, 2);
  const auto streamed = readAll(PocketTtsSynthesizer::synthesizeStreaming(store, text, voice, 0.7f, 9, 50, english));
  // Same seed, temperature and token limit as the stream above; the extra false switches the
  // clean-up filters off, since they would change the samples.
  const auto result = PocketTtsSynthesizer::synthesize(store, text, voice, 0.7f, 9, false, 50, english);

  EXPECT_EQ(result.samples, joinedSamples(streamed));
  EXPECT_EQ(result.frameCount, static_cast<int>(streamed.size()));
  EXPECT_EQ(result.samples.size(), 1920u * result.frameCount);
  EXPECT_FALSE(result.eosStep);
  // A WAV header of 44 bytes, then 2 bytes for each 16-bit sample. This is an ASSERT because the
  // reads below need the bytes to be there.
  ASSERT_EQ(result.audio.size(), 44 + 2 * result.samples.size());
  EXPECT_EQ(std::memcmp(result.audio.data(), "RIFF", 4), 0);
  std::uint32_t rate = 0;
  // The sample rate is a 32-bit little-endian field at byte 24 of the header. The plain copy reads
  // it correctly on a little-endian machine.
  std::memcpy(&rate, result.audio.data() + 24, 4);
  EXPECT_EQ(rate, 24000u);

  // The same seed repeats the audio bit for bit; another seed draws other noise.
  EXPECT_EQ(PocketTtsSynthesizer::synthesize(store, text, voice, 0.7f, 9, false, 50, english).samples, result.samples);
  const auto reseeded = PocketTtsSynthesizer::synthesize(store, text, voice, 0.7f, 10, false, 50, english);
  // The seed changes the noise but not the words: the other seed gives the same chunks, frames and
  // tokens, while the samples differ.
  EXPECT_EQ(heard(readAll(PocketTtsSynthesizer::synthesizeStreaming(store, text, voice, 0.7f, 10, 50, english))),
            heard(streamed));
  EXPECT_NE(reseeded.samples, result.samples);
  // Without a seed every run draws its own.
  EXPECT_NE(PocketTtsSynthesizer::synthesize(store, text, voice, 0.7f, std::nullopt, false, 50, english).samples,
            PocketTtsSynthesizer::synthesize(store, text, voice, 0.7f, std::nullopt, false, 50, english).samples);

  // The clean-up filters change the samples, not their number.
  const auto cleaned = PocketTtsSynthesizer::synthesize(store, text, voice, 0.7f, 9, true, 50, english);
  EXPECT_EQ(cleaned.samples.size(), result.samples.size());
  EXPECT_NE(cleaned.samples, result.samples);
}

TEST(PocketTtsSynthesis, PrefillOneTokenAtATimeGivesTheSameAudio) {
  vesk::testing::TempDir withPrefill, withoutPrefill;
  // The last argument decides whether the store has a prefill model. Without one, the conditioning
  // is fed through the cond step model one token at a time.
  const StoreContents fast = standInStore(withPrefill.path(), PocketTtsModelPlacement::gpu, 2, true);
  const StoreContents stepwise = standInStore(withoutPrefill.path(), PocketTtsModelPlacement::gpu, 2, false);
  const std::string text = "A cloned voice reads this.";
  // Both kinds of voice are tried because they enter differently: a snapshot brings cached state,
  // while a cloned voice has to be conditioned itself. The samples must match exactly, not just
  // closely.
  for (const PocketTtsVoiceData& voice : {standInSnapshotVoice(3, 2), standInClonedVoice(4, 3)}) {
    const auto expected = PocketTtsSynthesizer::synthesize(fast, text, voice, 0.7f, 1, false, 50, english);
    EXPECT_EQ(PocketTtsSynthesizer::synthesize(stepwise, text, voice, 0.7f, 1, false, 50, english).samples,
              expected.samples);
  }
  // A cloned voice is conditioned after the bos-before-voice vector (all zeros here).
  const auto cloned =
      PocketTtsSynthesizer::synthesize(fast, text, standInClonedVoice(4, 3), 0.7f, 1, false, 50, english);
  // Three prompt frames of value 4 add up to 12. The zero vector placed before them adds nothing
  // to the sum.
  EXPECT_NEAR(readStandInFrame(cloned.samples).voice, 3 * 4, 0.01);
}

TEST(PocketTtsSynthesis, AFailureInTheLoopEndsTheStreamWithItsError) {
  vesk::testing::TempDir dir;
  StoreContents store = standInStore(dir.path(), PocketTtsModelPlacement::gpu);
  // The bundle is copied before it is damaged, and the store is then pointed at the copy, so the
  // shared original stays as it was.
  auto constants = std::make_shared<PocketTtsConstantsBundle>(*store.constantsBundle);
  constants->bosBeforeVoice = std::vector<float>(1000, 0.0f);
  store.constantsBundle = constants;
  // The cloned voice is conditioned in each chunk's prefill, on the generation thread.
  PocketTtsFrameStream stream =
      PocketTtsSynthesizer::synthesizeStreaming(store, "Hi.", standInClonedVoice(1), 0.7f, 1, 50, english);
  // synthesizeStreaming has already returned by now. The error arises on the generation thread and
  // reaches the reader through next().
  EXPECT_EQ(processingMessage([&] { stream.next(); }), "bos_before_voice has 1000 floats, expected 1024");
  EXPECT_FALSE(stream.next());  // the error is reported once
  EXPECT_EQ(processingMessage([&] {
              // The batch call meets the same failure but throws it directly, as it hands no
              // stream to the caller.
              PocketTtsSynthesizer::synthesize(store, "Hi.", standInClonedVoice(1), 0.7f, 1, false, 50, english);
            }),
            "bos_before_voice has 1000 floats, expected 1024");
}

TEST(PocketTtsSynthesis, MissingPiecesOfTheStoreAreNamedInOrder) {
  vesk::testing::TempDir dir;
  const StoreContents loaded = standInStore(dir.path(), PocketTtsModelPlacement::gpu);
  // Each case takes away a piece and names the expected message. The first two take away two
  // pieces at once to pin the order: constants are reported before the cond step model, and that
  // model before the decoder keys.
  const std::vector<std::pair<std::function<void(StoreContents&)>, std::string>> cases = {
      {[](StoreContents& s) { s.constantsBundle = nullptr, s.condStepModel = nullptr; },
       "PocketTTS constants not loaded"},
      {[](StoreContents& s) { s.condStepModel = nullptr, s.mimiDecoderKeys.reset(); },
       "PocketTTS cond_step model not loaded"},
      {[](StoreContents& s) { s.flowlmStepModel = nullptr; }, "PocketTTS flowlm_step model not loaded"},
      {[](StoreContents& s) { s.flowDecoderModel = nullptr; }, "PocketTTS flow_decoder model not loaded"},
      {[](StoreContents& s) { s.mimiDecoderModel = nullptr; }, "PocketTTS mimi_decoder model not loaded"},
      {[](StoreContents& s) { s.condLayerKeys.reset(); }, "PocketTTS cond_step layer keys not discovered"},
      {[](StoreContents& s) { s.flowlmLayerKeys.reset(); }, "PocketTTS flowlm_step layer keys not discovered"},
      {[](StoreContents& s) { s.mimiDecoderKeys.reset(); }, "PocketTTS mimi_decoder keys not discovered"},
      {[](StoreContents& s) { s.languageRootDirectory.reset(); }, "PocketTTS repository not loaded"},
  };
  const PocketTtsVoiceData voice = standInSnapshotVoice(1, 2);
  for (const auto& [remove, message] : cases) {
    // Each case starts from a fresh copy of the loaded store, so the removals do not add up.
    StoreContents store = loaded;
    remove(store);
    // Both entry points must check the store during the call itself. For streaming, that means the
    // error comes from synthesizeStreaming and not from a later next().
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { PocketTtsSynthesizer::synthesizeStreaming(store, "Hi.", voice, 0.7f, 1, 50, english); },
             [&] { PocketTtsSynthesizer::makeSession(store, voice, 0.7f, 1, english); }}) {
      try {
        call();
        ADD_FAILURE() << "no error for " << message;
      } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.kind(), TTSErrorKind::modelNotFound);
        EXPECT_EQ(std::string(error.what()), "Model " + message + " not found");
      }
    }
  }
}

// The entry points the manager calls read the store bound to the calling thread.
TEST(PocketTtsSynthesis, EntryPointsReadTheBoundStore) {
  const PocketTtsVoiceData voice = standInSnapshotVoice(1, 2);
  // With no store bound, the failure is of the processing kind, unlike the model-not-found errors
  // of a store that is bound but empty.
  EXPECT_EQ(processingMessage([&] { PocketTtsSynthesizer::synthesize("Hi.", voice, 0.7f, 1, false, 50, english); }),
            "PocketTtsSynthesizer requires a model store context.");
  EXPECT_EQ(processingMessage([&] { PocketTtsSynthesizer::makeSession(voice, 0.7f, 1, english); }),
            "PocketTtsSynthesizer requires a model store context.");
  vesk::testing::TempDir dir;
  PocketTtsModelStore store(english, dir.path(), PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
  // Binds the store only while `call` runs and returns the message thrown. "no error" stands for a
  // call that went through, so the comparison fails with readable text.
  const auto notFound = [&](const std::function<void()>& call) -> std::string {
    try {
      PocketTtsSynthesizer::withModelStore(store, call);
    } catch (const PocketTTSError& error) {
      EXPECT_EQ(error.kind(), TTSErrorKind::modelNotFound);
      return error.what();
    }
    return "no error";
  };
  // Not loaded yet: the store's pieces and its language root are missing.
  EXPECT_EQ(notFound([&] { PocketTtsSynthesizer::synthesizeStreaming("Hi.", voice, 0.7f, 1, 50, english); }),
            "Model PocketTTS constants not loaded not found");
  EXPECT_EQ(notFound([&] { PocketTtsSynthesizer::makeSession(voice, 0.7f, 1, english); }),
            "Model PocketTTS constants not loaded not found");
  // A voice given by name has to be fetched from the store first. The unknown pack folder is
  // therefore reported before the missing constants.
  EXPECT_EQ(notFound([&] { PocketTtsSynthesizer::synthesize("Hi.", "alba", 0.7f, 1, false, 50, english); }),
            "Model PocketTTS repository not loaded not found");
  // All three calls above ended by throwing, so this also shows that the binding is undone when an
  // exception leaves withModelStore.
  EXPECT_EQ(PocketTtsSynthesizer::Context::modelStore(), nullptr);  // the binding ends with the call
}

// The chunks a streaming synthesis has started, by their first lines ("Stream chunk 3/120:
// '…'"), and the chunk count those lines name.
struct StartedChunks {
  long started = 0;
  long total = 0;
};
StartedChunks startedChunks() {
  StartedChunks chunks;
  for (const std::string& line : vesk::testing::logLines("PocketTtsSynthesizer")) {
    if (!line.starts_with("Stream chunk ")) continue;
    // "Stream chunk " is 13 characters long, so the rest begins with the number. For "3/120: '…'"
    // the first non-digit is at 1, and what follows it is "120: '…'", from which stol reads 120
    // and stops at the colon.
    const std::string_view rest = std::string_view(line).substr(13);
    const std::size_t slash = rest.find_first_not_of("0123456789");
    // Position 0 means there was no number and npos means there was nothing after it. Both are
    // tested before rest[slash] is read.
    if (slash == 0 || slash == std::string_view::npos || rest[slash] != '/') continue;  // an EOS line
    ++chunks.started;
    chunks.total = std::stol(std::string(rest.substr(slash + 1)));
  }
  return chunks;
}

TEST(PocketTtsSynthesis, CancelledReaderEndsTheStreamAndGenerationStops) {
  vesk::testing::TempDir dir;
  const StoreContents store = standInStore(dir.path(), PocketTtsModelPlacement::gpu);
  std::string text;
  // Forty sentences at 10 tokens a chunk give far more chunks than can be finished before the
  // reader cancels.
  for (int sentence = 0; sentence < 40; ++sentence)
    text += "Sentence number " + std::to_string(sentence) + " is here. ";
  // The capture has to be in place before the stream starts, or the first chunk's line would be
  // missed and the counts below would be too low.
  vesk::testing::LogCapture log("PocketTtsSynthesizer");
  long startedBeforeCancel = 0;
  {
    PocketTtsFrameStream stream =
        PocketTtsSynthesizer::synthesizeStreaming(store, text, standInSnapshotVoice(1, 2), 0.7f, 1, 10, english);
    // Waiting for one frame makes sure that generation is under way, so the cancel meets a running
    // thread.
    ASSERT_TRUE(stream.next());
    // Counted before the cancel. The generation thread keeps running meanwhile, so this is a lower
    // bound and not an exact figure.
    startedBeforeCancel = startedChunks().started;
    platform::net::CancellationToken token;
    token.cancel();
    const platform::net::CancellationScope scope(token);
    EXPECT_FALSE(stream.next());  // ends, without an error
  }                               // the generation thread has been joined here
  // Counted only after the join, when no further line can arrive.
  const StartedChunks chunks = startedChunks();
  // Guards the check below: if at most one chunk had been left to start, the limit would hold even
  // for a generation that ignored the cancel.
  ASSERT_LT(startedBeforeCancel + 1, chunks.total) << "generation ended before the reader cancelled";
  // At most the chunk whose start raced with the cancel began after it.
  EXPECT_LE(chunks.started, startedBeforeCancel + 1) << "of " << chunks.total << " chunks";
}

}  // namespace
}  // namespace corvane
