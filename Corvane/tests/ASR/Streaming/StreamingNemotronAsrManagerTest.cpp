// The English Nemotron engine on stand-in models (see StreamingStandIns.hpp): 160 ms
// chunks of two 80 ms encoder frames, a tone per token.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <utility>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/tests/support/StreamingStandIns.hpp"
#include "platform/ml/MLModelError.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
namespace streaming = corvane::standin::streaming;

namespace {

// At 16 samples per millisecond, 1280 samples are one 80 ms encoder frame.
constexpr int64_t nemotronFrame = 1280;
constexpr int64_t nemotronChunk = 2560;

const std::map<int, std::string> nemotronPieces{{64, "\u2581good"}, {68, "\u2581morning"}, {72, "\u2581all"},
                                                {76, "s"},          {112, "\u2581la"},     {205, "\u2581c5"}};

// A tone of `band` in encoder frame `frame` of the stream, clear of the frame's edges.
void frameTone(std::vector<float>& audio, int band, int64_t frame) {
  // Frame 3, for example, covers samples 3840 to 5120 and its tone runs from 4000 to 4880.
  streaming::addTone(audio, band, frame * nemotronFrame + 160, (frame + 1) * nemotronFrame - 240);
}

// What a listener and a caller get from one stream. The defaulted comparison covers the partials
// and the timings too, so two equal runs also reported the same text in the same steps.
struct NemotronRun {
  std::vector<std::string> partials;
  std::vector<TokenTiming> timings;
  std::string text;
  bool operator==(const NemotronRun&) const = default;
};

class NemotronEngineTest : public ::testing::Test {
 protected:
  std::unique_ptr<StreamingNemotronAsrManager> engine(
      bool fused = false, const streaming::ModelOptions& options = {},
      const std::string& metadata = streaming::smallNemotronMetadata()) {
    // The counter gives each engine its own folder, so a test can hold a clean and a flaky engine
    // without one bundle overwriting the other.
    const auto folder = dir / ("nemotron" + std::to_string(bundles++));
    streaming::writeNemotronBundle(folder, nemotronPieces, metadata, fused, options);
    auto made = std::make_unique<StreamingNemotronAsrManager>();
    made->loadModelsFrom(folder);
    return made;
  }

  // Feeds the audio in the given piece sizes, or in one buffer when none are given, and then
  // finishes the stream.
  static NemotronRun run(StreamingNemotronAsrManager& engine, const std::vector<float>& audio,
                         const std::vector<std::size_t>& pieces = {}) {
    NemotronRun result;
    engine.setPartialCallback([&result](const std::string& text) { result.partials.push_back(text); });
    std::size_t at = 0;
    for (std::size_t piece : pieces.empty() ? std::vector<std::size_t>{audio.size()} : pieces) {
      // Sizes may add up to more than the audio; the last piece is cut to what is left.
      const std::size_t take = std::min(piece, audio.size() - at);
      // process() returns an empty string even when it decodes words; the text arrives through the
      // callback and finishWithTokenTimings().
      EXPECT_EQ(engine.process(*streaming::monoBuffer(std::span(audio).subspan(at, take))), "");
      at += take;
    }
    auto [text, timings] = engine.finishWithTokenTimings();
    result.text = text;
    result.timings = timings;
    return result;
  }

  // "good morning all" in frames 0, 3 and 4, a word piece "s" in frame 7.
  static std::vector<float> phrase() {
    // Ten frames are exactly five chunks, so finishing has nothing to pad. The tones fall in
    // chunks 0, 1, 2 and 3, one each, which is why a run reports four partials.
    std::vector<float> audio(10 * nemotronFrame, 0.0f);
    frameTone(audio, 64, 0);
    frameTone(audio, 68, 3);
    frameTone(audio, 72, 4);
    frameTone(audio, 76, 7);
    return audio;
  }

  vesk::testing::TempDir dir;
  int bundles = 0;
};

}  // namespace

TEST_F(NemotronEngineTest, StreamsTextWithTimingsOnTheStreamsFrames) {
  for (bool fused : {false, true}) {
    SCOPED_TRACE(fused ? "fused" : "decoder and joint");
    // The capture has to exist before the engine is built, because the lines checked below are
    // logged during the load.
    vesk::testing::LogCapture log("NemotronStreaming");
    auto nemotron = engine(fused);
    EXPECT_EQ(log.contains("Loaded fused decoder_joint (B1) \u2014 merged inner-loop path enabled"), fused);
    EXPECT_TRUE(log.contains("Loaded config: 160ms chunks, 16 mel frames"));
    EXPECT_EQ(nemotron->displayName(), "Nemotron 0.6B (160ms)");
    const NemotronRun result = run(*nemotron, phrase());
    EXPECT_EQ(result.text, "good morning alls");
    // One partial per chunk that produced tokens, each the whole running text.
    EXPECT_EQ(result.partials,
              (std::vector<std::string>{"good", "good morning", "good morning all", "good morning alls"}));
    ASSERT_EQ(result.timings.size(), 4u);
    EXPECT_EQ(result.timings[1], (TokenTiming{"\u2581morning", 68, 3 * 0.08, 4 * 0.08, 1.0f}));
    EXPECT_DOUBLE_EQ(result.timings[3].startTime, 7 * 0.08);
    // Finishing handed the timings over, so the engine holds none afterwards.
    EXPECT_TRUE(nemotron->getTokenTimings().empty());
  }
}

TEST_F(NemotronEngineTest, AnyBufferSizesGiveTheResultOfOneBuffer) {
  const std::vector<float> audio = phrase();
  const NemotronRun whole = run(*engine(), audio);
  std::mt19937 random(35);
  // From one sample, far less than a frame, up to three chunks in a single call.
  std::uniform_int_distribution<std::size_t> pieceSize(1, 3 * nemotronChunk);
  for (int trial = 0; trial < 4; ++trial) {
    // The sizes are drawn until they cover the audio. The last one may overshoot, and run() cuts
    // it.
    std::vector<std::size_t> pieces{1};
    for (std::size_t total = 1; total < audio.size(); total += pieces.back()) pieces.push_back(pieceSize(random));
    EXPECT_EQ(run(*engine(), audio, pieces), whole);
  }
}

TEST_F(NemotronEngineTest, AFrameThatKeepsAnsweringStopsAtTenTokens) {
  auto nemotron = engine();
  std::vector<float> audio(nemotronChunk, 0.0f);
  // This tone makes the decoder answer with a token again and again. Without the limit of ten per
  // frame, decoding would not move on to the next frame.
  frameTone(audio, streaming::repeatBand, 1);
  nemotron->appendAudio(*streaming::monoBuffer(audio));
  nemotron->processBufferedAudio();
  const auto timings = nemotron->getTokenTimings();
  ASSERT_EQ(timings.size(), 10u);
  for (const TokenTiming& timing : timings) {
    EXPECT_EQ(timing.tokenId, streaming::repeatBand);
    // Time follows encoder frames, not tokens, so the ten tokens share the start of frame 1.
    EXPECT_DOUBLE_EQ(timing.startTime, 0.08);
  }
}

TEST_F(NemotronEngineTest, FinishingReset) {
  auto nemotron = engine();
  // 1000 samples: padded to one chunk, decoded, handed over.
  std::vector<float> audio(1000, 0.0f);
  streaming::addTone(audio, 64, 100, 900);
  nemotron->appendAudio(*streaming::monoBuffer(audio));
  auto [text, timings] = nemotron->finishWithTokenTimings();
  EXPECT_EQ(text, "good");
  ASSERT_EQ(timings.size(), 1u);
  EXPECT_TRUE(nemotron->getTokenTimings().empty());
  EXPECT_EQ(nemotron->getPartialTranscript(), "");
  EXPECT_EQ(nemotron->finish(), "");

  // The next utterance continues the stream's time line: two frames have passed.
  std::vector<float> next(nemotronChunk, 0.0f);
  frameTone(next, 68, 0);
  nemotron->appendAudio(*streaming::monoBuffer(next));
  nemotron->processBufferedAudio();
  EXPECT_DOUBLE_EQ(nemotron->getTokenTimings().at(0).startTime, 2 * 0.08);
  // After reset() it starts again at frame 0.
  nemotron->reset();
  EXPECT_EQ(nemotron->getPartialTranscript(), "");
  nemotron->appendAudio(*streaming::monoBuffer(next));
  nemotron->processBufferedAudio();
  EXPECT_DOUBLE_EQ(nemotron->getTokenTimings().at(0).startTime, 0.0);
}

TEST_F(NemotronEngineTest, FinishDecodesEveryChunkThatWasOnlyAppended) {
  auto nemotron = engine();
  // Two and a half chunks, a word in each.
  std::vector<float> audio(5 * nemotronChunk / 2, 0.0f);
  frameTone(audio, 64, 0);
  frameTone(audio, 68, 2);
  streaming::addTone(audio, 72, 2 * nemotronChunk + 100, 2 * nemotronChunk + 1100);
  nemotron->appendAudio(*streaming::monoBuffer(audio));
  EXPECT_EQ(nemotron->finish(), "good morning all");
}

TEST_F(NemotronEngineTest, TheDefaultGeometryWithoutMetadata) {
  auto nemotron = engine(false, {}, "");
  EXPECT_EQ(nemotron->config(), NemotronStreamingConfig());
  EXPECT_EQ(nemotron->displayName(), "Nemotron 0.6B (2240ms)");
  const int64_t chunk = nemotron->config().chunkSamples();
  // 28 frames of 1280 samples, or 2240 ms.
  ASSERT_EQ(chunk, 35840);
  std::vector<float> audio(2 * chunk + 100, 0.0f);
  frameTone(audio, 64, 0);
  frameTone(audio, 68, 28);  // the first frame of the second chunk
  // One sample short of a chunk, so nothing may be decoded yet.
  nemotron->appendAudio(*streaming::monoBuffer(std::span(audio).first(static_cast<std::size_t>(chunk - 1))));
  nemotron->processBufferedAudio();
  EXPECT_EQ(nemotron->getPartialTranscript(), "");
  // The remaining 35941 samples complete both chunks, so a single processing call must decode two;
  // 100 samples stay in the buffer.
  nemotron->appendAudio(*streaming::monoBuffer(std::span(audio).subspan(static_cast<std::size_t>(chunk - 1))));
  nemotron->processBufferedAudio();
  EXPECT_EQ(nemotron->getPartialTranscript(), "good morning");
  // 28 frames per chunk: the second chunk's first token is at 28 × 80 ms.
  EXPECT_DOUBLE_EQ(nemotron->getTokenTimings().at(1).startTime, 28 * 0.08);
}

TEST_F(NemotronEngineTest, LoadingRefusals) {
  // The requested 1120 ms does not show before a load: the name still gives the default geometry.
  // Without a configuration this class picks CPU and Neural Engine, whereas the catalogue passes
  // it all compute units.
  StreamingNemotronAsrManager fresh(std::nullopt, NemotronChunkSize::ms1120);
  EXPECT_EQ(fresh.displayName(), "Nemotron 0.6B (2240ms)");
  EXPECT_EQ(fresh.mlConfiguration().computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_TRUE(fresh.mlConfiguration().allowLowPrecisionAccumulationOnGPU);
  EXPECT_EQ(fresh.getPartialTranscript(), "");
  // Processing asks for models before it converts anything: a buffer no converter takes
  // still fails as not initialized.
  auto threeChannels =
      platform::audio::AudioPCMBuffer::create({44100, 3, platform::audio::CommonFormat::int16, false}, 100);
  threeChannels->setFrameLength(100);
  try {
    fresh.process(*threeChannels);
    FAIL() << "processing without models must fail";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.kind(), ASRError::Kind::notInitialized);
  }
  // Appending is accepted without models; it is finish() that refuses.
  fresh.appendAudio(*streaming::monoBuffer(std::vector<float>(100, 0.0f)));
  EXPECT_THROW(fresh.finish(), ASRError);

  // A geometry of no frames is refused before any model loads.
  try {
    engine(false, {}, R"({"chunk_mel_frames": 0})");
    FAIL() << "a chunk of no frames must be refused";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
  }

  // An encoder that gives only zeros did not run.
  try {
    // Loading runs the encoder once and looks at its output, so the error comes from the load and
    // not from the first audio.
    engine(false, {.silentEncoder = true});
    FAIL() << "an all-zero encoder must be refused";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.kind(), ASRError::Kind::encoderInstantiationFailed);
    EXPECT_NE(std::string(error.what()).find("all-zero output on a load-time probe"), std::string::npos);
  }
}

TEST_F(NemotronEngineTest, AModelOfAnotherGeometryFailsTheLoadNamingItsTensor) {
  // The variant's metadata gives a 2 × 8 LSTM; this decoder keeps three layers.
  using vesk::testing::TensorType;
  const auto folder = dir / "three-layers";
  // A complete, fitting bundle comes first and only its decoder is replaced, so the refusal can
  // have no other cause.
  streaming::writeNemotronBundle(folder, nemotronPieces);
  vesk::testing::OnnxGraph decoder("decoder");
  decoder.input("token", TensorType::Int32, {1, 1})
      .input("token_length", TensorType::Int32, {1})
      .input("h_in", TensorType::Float, {3, 1, 8})
      .input("c_in", TensorType::Float, {3, 1, 8})
      .output("decoder_out", TensorType::Float, {1, 8, 1})
      .output("h_out", TensorType::Float, {3, 1, 8})
      .output("c_out", TensorType::Float, {3, 1, 8});
  // The decoder's output is a constant and its states pass straight through. It never has to
  // decode, only to be a valid graph with a wrong layer count.
  decoder.initializer(vesk::testing::OnnxTensor::floats("prediction", {1, 8, 1}, std::vector<float>(8, 0.0f)));
  decoder.node("Identity", {"prediction"}, {"decoder_out"});
  decoder.node("Identity", {"h_in"}, {"h_out"});
  decoder.node("Identity", {"c_in"}, {"c_out"});
  std::filesystem::remove_all(folder / "decoder.mlmodelc");
  vesk::testing::writeCompiledModel(folder / "decoder.mlmodelc", decoder);

  StreamingNemotronAsrManager nemotron;
  try {
    nemotron.loadModelsFrom(folder);
    FAIL() << "a decoder of another geometry must be refused at load";
  } catch (const DownloadError& error) {
    // The whole message is compared: the expected shape stands in parentheses, the one found comes
    // after it.
    EXPECT_EQ(std::string(error.what()),
              "The model decoder.mlmodelc does not fit what this build feeds it and reads from it: its \"h_in\" "
              "(Float32 [2, 1, 8]) has the shape [3, 1, 8] (each model's tensors: docs/model-bundles.md).");
  }
  // The failed load left the manager without models, so it refuses to process.
  EXPECT_THROW(nemotron.processBufferedAudio(), ASRError);
}

TEST_F(NemotronEngineTest, AFailedChunkCommitsNothingSoARetryDecodesItOnce) {
  std::vector<float> audio(6 * nemotronChunk, 0.0f);
  frameTone(audio, 64, 0);
  frameTone(audio, 68, 2);
  // Frame 4's token is decoded before frame 5 fails. If a failed attempt kept it, the retry would
  // give "all" twice.
  frameTone(audio, streaming::flakyBand, 5);  // chunk 2, after a token in frame 4
  frameTone(audio, 72, 4);
  // Chunk 4: the cache length, 1 at the start, is 5 when every chunk before it was
  // encoded once.
  frameTone(audio, streaming::probeBand, 8);
  const NemotronRun clean = run(*engine(), audio);
  EXPECT_EQ(clean.text, "good morning all c5");

  auto flaky = engine(false, {.flakyFailureRate = 0.9f});
  NemotronRun result;
  flaky->setPartialCallback([&result](const std::string& text) { result.partials.push_back(text); });
  flaky->appendAudio(*streaming::monoBuffer(audio));
  // While chunk 2 keeps failing, the text must stay at what chunks 0 and 1 gave.
  const int failures = streaming::retryUntilDecoded([&] { flaky->processBufferedAudio(); },
                                                    [&] { EXPECT_EQ(flaky->getPartialTranscript(), "good morning"); });
  // Without at least one failure the comparison below would prove nothing about retries.
  ASSERT_GT(failures, 0) << "the flaky joint never failed";
  auto finished = flaky->finishWithTokenTimings();
  result.text = finished.text;
  result.timings = finished.timings;
  EXPECT_EQ(result, clean);
}

// A callback that throws, or that drives the engine, fails the call that called it; the
// chunk it heard of has left the buffer all the same and is decoded once.
TEST_F(NemotronEngineTest, ACallbackThatThrowsLeavesItsChunkDecodedOnce) {
  // "good morning" in the first chunk, "all" in the second.
  std::vector<float> audio(4 * nemotronChunk, 0.0f);
  frameTone(audio, 64, 0);
  frameTone(audio, 68, 1);
  frameTone(audio, 72, 3);
  const NemotronRun clean = run(*engine(), audio);
  ASSERT_EQ(clean.text, "good morning all");

  // Calling reset() or process() from inside the callback must fail like a plain exception, and
  // must leave the stream as it was.
  const std::vector<std::pair<const char*, std::function<void(StreamingNemotronAsrManager&)>>> misbehaviours{
      {"throws", [](StreamingNemotronAsrManager&) { throw std::runtime_error("listener failed"); }},
      {"resets", [](StreamingNemotronAsrManager& engine) { engine.reset(); }},
      {"processes",
       [](StreamingNemotronAsrManager& engine) { engine.process(*streaming::monoBuffer(std::vector<float>(1))); }}};
  for (const auto& [name, misbehave] : misbehaviours) {
    SCOPED_TRACE(name);
    auto nemotron = engine();
    NemotronRun result;
    nemotron->setPartialCallback([&, misbehave = misbehave](const std::string& text) {
      // The partial is recorded before the callback fails, since its chunk counts as delivered and
      // will not be reported again.
      result.partials.push_back(text);
      if (result.partials.size() == 1) misbehave(*nemotron);
    });
    nemotron->appendAudio(*streaming::monoBuffer(audio));
    EXPECT_ANY_THROW(nemotron->processBufferedAudio());
    // The failed call stopped after the first chunk; this one goes on with the remaining three.
    nemotron->processBufferedAudio();
    auto [text, timings] = nemotron->finishWithTokenTimings();
    result.text = text;
    result.timings = timings;
    EXPECT_EQ(result, clean);
  }

  // The last chunk, padded by finish().
  auto nemotron = engine();
  bool thrown = false;
  nemotron->setPartialCallback([&thrown](const std::string&) {
    // std::exchange returns the old value, so the first call throws and later ones do not.
    if (!std::exchange(thrown, true)) throw std::runtime_error("listener failed");
  });
  // 160 samples short of a chunk, yet past the second tone, which ends at sample 2320. Both words
  // are therefore in the padded chunk.
  nemotron->appendAudio(*streaming::monoBuffer(std::span(audio).first(2400)));
  EXPECT_THROW(nemotron->finish(), std::runtime_error);
  // The words were already decoded when the callback threw, so the second finish() returns them
  // once.
  EXPECT_EQ(nemotron->finish(), "good morning");
}

// A finish() whose last chunk fails takes its padding back: audio appended afterwards
// follows what was heard, as if the two had come in one piece.
TEST_F(NemotronEngineTest, AFailedFinishKeepsNoPadding) {
  std::vector<float> audio(3 * nemotronChunk, 0.0f);
  frameTone(audio, 64, 0);
  frameTone(audio, streaming::flakyBand, 2);
  frameTone(audio, 68, 4);
  // 3860 samples: one full chunk and 1300 of the next, which finish() must fill with 1260 zeros.
  const std::size_t heard = nemotronChunk + 1300;  // the flaky frame and a little more
  const NemotronRun clean = run(*engine(), audio);
  ASSERT_EQ(clean.text, "good morning");

  auto flaky = engine(false, {.flakyFailureRate = 0.9f});
  flaky->appendAudio(*streaming::monoBuffer(std::span(audio).first(heard)));
  EXPECT_THROW(flaky->finish(), platform::ml::MLModelError);
  // If those zeros stayed in the buffer, the tone of frame 4 would start at sample 6540 instead of
  // 5280 and be timed in frame 5, which the timings check below would show.
  flaky->appendAudio(*streaming::monoBuffer(std::span(audio).subspan(heard)));
  StreamingNemotronAsrManager::FinishResult finished;
  streaming::retryUntilDecoded([&] { finished = flaky->finishWithTokenTimings(); });
  EXPECT_EQ(finished.text, clean.text);
  EXPECT_EQ(finished.timings, clean.timings);
}
