// The multilingual Nemotron engine on stand-in models (see StreamingStandIns.hpp): 640 ms
// chunks of eight 80 ms encoder frames, a tone per token, language tags as tones.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <utility>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "Corvane/tests/ASR/Streaming/MultilingualStreams.hpp"
#include "platform/ml/MLModelError.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/ScopedEnv.hpp"

using namespace corvane;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using vesk::testing::ScopedEnv;

using namespace corvane::multilingualtest;

TEST_F(MultilingualTest, TwoLanguageStreamsGiveTheirTextAndLanguage) {
  auto engine = manager();
  std::vector<float> german = silence(16);
  streaming::addFrameTone(german, streaming::germanTagBand, 1);
  streaming::addFrameTone(german, 20, 3);
  streaming::addFrameTone(german, 24, 9);
  const StreamRun first = run(*engine, german);
  EXPECT_EQ(first.text, "w20 w24");
  EXPECT_EQ(first.language, "de");
  EXPECT_EQ(first.tokenCount, 3);  // the tag counts, yet has no text and no timing
  EXPECT_EQ(first.partials, (std::vector<std::string>{"w20", "w20 w24"}));
  ASSERT_EQ(first.timings.size(), 2u);
  EXPECT_EQ(first.timings[0], (TokenTiming{"\u2581w20", 20, 3 * 0.08, 4 * 0.08, 1.0f}));
  EXPECT_DOUBLE_EQ(first.timings[1].startTime, 9 * 0.08);

  engine->reset();
  std::vector<float> french = silence(8);
  streaming::addFrameTone(french, streaming::frenchTagBand, 0);
  streaming::addFrameTone(french, 44, 2);
  streaming::addFrameTone(french, 48, 5);
  streaming::addFrameTone(french, streaming::germanTagBand, 6);  // a later tag changes nothing
  const StreamRun second = run(*engine, french);
  EXPECT_EQ(second.text, "w44 w48");
  EXPECT_EQ(second.language, "fr");
  EXPECT_DOUBLE_EQ(second.timings.at(0).startTime, 2 * 0.08);  // reset restarted the time line
}

TEST_F(MultilingualTest, EveryDecodeArrangementGivesTheSameTokens) {
  const std::vector<std::pair<std::string, std::set<std::string>>> arrangements{
      {"bare decoder + joint", {"decoder", "joint"}},
      {"B1", {"decoder_joint"}},
      {"B2", {"decoder_joint_argmax"}},
      {"B3+B1", {"decoder_joint_noencproj"}},
      {"B3+B1 before B2", {"decoder_joint_noencproj", "decoder", "joint"}},
  };
  for (const auto& [name, models] : arrangements) {
    auto engine = manager({.models = models});
    const StreamRun result = run(*engine, richScript());
    EXPECT_EQ(idsAndFrames(result.timings), richTokens()) << name;
    EXPECT_EQ(result.language, "de") << name;
    EXPECT_EQ(engine->specWindowsTotal(), 0) << name;
  }
}

TEST_F(MultilingualTest, SpeculativeBlankDecodingGivesTheGreedyTokensAndTimings) {
  struct Case {
    int64_t window;
    bool float16;
    std::set<std::string> perSymbol;
  };
  const std::vector<Case> cases{{4, false, {"decoder", "joint", "decoder_joint_argmax"}},
                                {3, true, {"decoder", "joint", "decoder_joint_noencproj"}},
                                {8, false, {"decoder", "joint"}},
                                {1, false, {"decoder", "joint", "decoder_joint"}}};
  for (const Case& test : cases) {
    auto models = test.perSymbol;
    models.insert("joint_noencproj_batched");
    const auto folder = bundle({.models = models, .window = test.window, .float16BatchedLogits = test.float16});
    Manager speculative(oneThread());
    speculative.loadModels(folder);
    EXPECT_EQ(speculative.jointNoEncProjBatchedK(), test.window);
    const StreamRun withSpeculation = run(speculative, richScript());
    EXPECT_EQ(idsAndFrames(withSpeculation.timings), richTokens()) << test.window;
    EXPECT_GT(speculative.specWindowsTotal(), 0);
    EXPECT_EQ(speculative.specWindowsTotal(), speculative.specWindowsAllBlank() + speculative.specWindowsHitNonBlank());

    ScopedEnv off("CORVANE_ENABLE_SMART_SPECULATIVE", "FALSE");
    Manager greedy(oneThread());
    greedy.loadModels(folder);
    EXPECT_EQ(run(greedy, richScript()), withSpeculation) << test.window;
    EXPECT_EQ(greedy.specWindowsTotal(), 0);
  }
}

TEST_F(MultilingualTest, AllBlankWindowsCostOneDecoderAndOneJointCallEach) {
  auto engine = manager({.window = 3});
  run(*engine, silence(8));  // one chunk of 8 blank frames: windows [0, 3), [3, 6), [6, 8)
  EXPECT_EQ(engine->specWindowsTotal(), 3);
  EXPECT_EQ(engine->specWindowsAllBlank(), 3);
  EXPECT_EQ(engine->specWindowsHitNonBlank(), 0);
}

TEST_F(MultilingualTest, PrefetchAndChunkingChangeNothing) {
  const auto folder = bundle();
  Manager whole(oneThread());
  whole.loadModels(folder);
  const StreamRun inOneCall = run(whole, richScript());  // every chunk but the last prefetches the next
  EXPECT_EQ(idsAndFrames(inOneCall.timings), richTokens());

  Manager chunked(oneThread());
  chunked.loadModels(folder);
  EXPECT_EQ(run(chunked, richScript(), chunkSamples), inOneCall);  // nothing to prefetch

  ScopedEnv noPrefetch("CORVANE_DISABLE_TRIPLE_STAGE", "");
  Manager single(oneThread());
  single.loadModels(folder);
  EXPECT_EQ(run(single, richScript()), inOneCall);

  Manager withoutTimeCache(oneThread());  // its encoder output cannot be prefetched
  withoutTimeCache.loadModels(bundle({.encoderWithoutTimeCache = true}));
  EXPECT_EQ(run(withoutTimeCache, richScript()), inOneCall);
}

TEST_F(MultilingualTest, PromptIdsReachTheEncoderAndStatefulEncodersKeepTheirOwnState) {
  std::vector<float> probes = silence(16);
  streaming::addFrameTone(probes, streaming::probeBand, 2);
  streaming::addFrameTone(probes, streaming::probeBand, 10);
  for (bool stateful : {false, true}) {
    auto engine = manager({.statefulEncoder = stateful});
    EXPECT_EQ(engine->encoderIsStateful(), stateful);
    engine->setLanguage("fr");
    EXPECT_EQ(engine->promptId(), 3);
    // The tensor encoder counts from cache length 1; the state counts chunks from 0.
    const int first = probeToken + 30 + (stateful ? 0 : 1);
    EXPECT_EQ(idsAndFrames(run(*engine, probes).timings),
              (std::vector<std::pair<int, int64_t>>{{first, 2}, {first + 1, 10}}));
    engine->reset();  // a fresh state, the same prompt
    EXPECT_EQ(idsAndFrames(run(*engine, probes).timings).at(0).first, first);
  }
}

TEST_F(MultilingualTest, ForcedPrefixSeedsTheLanguageTagAndNamesTheLanguage) {
  vesk::testing::LogCapture log("NemotronMultilingualStreaming");
  auto engine = manager();
  engine->setForcedPrefix(true);
  engine->setLanguage("en-US");
  EXPECT_TRUE(log.contains("Forced prefix: no lang-tag token for en-US; skipping seed"));
  EXPECT_EQ(engine->lastToken(), streaming::multilingualTestBlank);

  engine->setLanguage("fr");
  EXPECT_EQ(engine->lastToken(), streaming::frenchTagBand);
  EXPECT_EQ(engine->detectedLanguage(), "fr");
  std::vector<float> audio = silence(8);
  streaming::addFrameTone(audio, 44, 2);
  streaming::addFrameTone(audio, streaming::germanTagBand, 6);
  const StreamRun result = run(*engine, audio);
  EXPECT_EQ(result.text, "w44");
  EXPECT_EQ(result.language, "fr");

  engine->reset();  // seeds again from the zero state
  EXPECT_EQ(engine->lastToken(), streaming::frenchTagBand);
  EXPECT_EQ(engine->detectedLanguage(), "fr");

  auto fusedOnly = manager({.models = {"decoder_joint_argmax"}});
  log.clear();
  fusedOnly->setForcedPrefix(true);
  fusedOnly->setLanguage("fr");  // no bare decoder: nothing to seed with
  EXPECT_EQ(fusedOnly->lastToken(), streaming::multilingualTestBlank);
  EXPECT_EQ(fusedOnly->detectedLanguage(), std::nullopt);
  EXPECT_FALSE(log.anyContains("Forced prefix:"));
}

TEST_F(MultilingualTest, ChunksAreCutFromTheBufferAndFinishPadsTheRest) {
  auto engine = manager();
  std::vector<float> audio = silence(8);
  streaming::addFrameTone(audio, 20, 7);
  engine->process(std::span(audio).first(chunkSamples - 1));
  EXPECT_EQ(engine->processedChunks(), 0);
  engine->process(std::span(audio).last(1));
  EXPECT_EQ(engine->processedChunks(), 1);
  EXPECT_EQ(engine->getPartialTranscript(), "w20");

  std::vector<float> tail(100, 0.0f);
  engine->process(tail);
  EXPECT_EQ(engine->finish(), "w20");
  EXPECT_EQ(engine->processedChunks(), 2);  // the 100 samples padded to a chunk
  EXPECT_EQ(engine->finish(), "");
  EXPECT_EQ(engine->lastDecodeStats(), (Manager::DecodeStats{0, std::nullopt, 2}));

  // Chunks that appendAudio buffered are all decoded by finish.
  std::vector<float> appended = silence(24);
  streaming::addFrameTone(appended, 24, 1);
  streaming::addFrameTone(appended, 28, 20);
  engine->appendAudio(*streaming::monoBuffer(appended));
  engine->setAppendTerminalPunctuation(true);
  EXPECT_EQ(engine->finish(), "W24 w28.");

  // A long stream: the buffer is compacted once 17 chunks went through.
  engine->reset();
  const std::vector<float> longStream = silence(8 * 17);
  engine->process(longStream);
  EXPECT_EQ(engine->processedChunks(), 17);
}

TEST_F(MultilingualTest, UnloadedManagersRefuseAudioWithoutKeepingIt) {
  Manager engine(oneThread());
  std::vector<float> audio = silence(8);
  streaming::addFrameTone(audio, 20, 3);
  EXPECT_THROW(engine.process(audio), ASRError);
  EXPECT_THROW(engine.finish(), ASRError);
  EXPECT_EQ(engine.getPartialTranscript(), "");
  engine.setLanguage("de");
  EXPECT_EQ(engine.promptId(), 101);  // the default dictionary has no "de"
  engine.loadModels(bundle());
  EXPECT_EQ(engine.promptId(), 0);  // loading resets the prompt to the variant's default
  EXPECT_EQ(engine.finish(), "");   // the refused samples were not kept
  engine.cleanup();
  EXPECT_THROW(engine.process(audio), ASRError);
  EXPECT_THROW(engine.setPromptId(int64_t{1} << 40), ASRError);
}

TEST_F(MultilingualTest, AFailedPrefetchDoesNotUndoTheCommittedChunk) {
  constexpr int failingBand = 60;
  auto engine = manager({.failingBand = failingBand});
  std::vector<float> audio = silence(16);
  streaming::addFrameTone(audio, 20, 2);
  streaming::addFrameTone(audio, failingBand, 12);
  // The first chunk's prefetch of the second fails; the first chunk stands, and the
  // second fails in its own step, staying buffered.
  EXPECT_THROW(engine->process(audio), platform::ml::MLModelError);
  EXPECT_EQ(engine->processedChunks(), 1);
  EXPECT_EQ(engine->absoluteFrameBase(), 8);
  EXPECT_EQ(engine->getPartialTranscript(), "w20");
  EXPECT_THROW(engine->process({}), platform::ml::MLModelError);
  EXPECT_EQ(engine->getPartialTranscript(), "w20");  // never decoded twice
}

TEST_F(MultilingualTest, AChunkThatFailsAfterItsEncoderCallCommitsNothing) {
  // B3+B1 alone, with an encoder that gives no projection: every chunk fails to decode.
  auto engine = manager({.models = {"decoder_joint_noencproj"}, .encoderWithoutProjection = true});
  std::vector<float> audio = silence(8);
  streaming::addFrameTone(audio, 20, 1);
  try {
    engine->process(audio);
    FAIL() << "no arrangement can decode";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.message(), "No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
  }
  EXPECT_EQ(engine->lastToken(), streaming::multilingualTestBlank);
  EXPECT_EQ(engine->processedChunks(), 0);
  EXPECT_EQ(engine->absoluteFrameBase(), 0);
  EXPECT_EQ(engine->getPartialTranscript(), "");
  EXPECT_TRUE(engine->getTokenTimings().empty());

  // A joint that fails now and then on a flaky frame, after tokens of the same chunk were
  // emitted: the chunk's tokens, timings, decoder state and caches (both encoder kinds;
  // the probes count the encoded chunks) are those of a run that never failed. The whole
  // stream in one call also has every chunk after the first come from the prefetch slot.
  std::vector<float> flakyAudio = silence(24);
  streaming::addFrameTone(flakyAudio, 20, 2);
  streaming::addFrameTone(flakyAudio, 24, 9);
  streaming::addFrameTone(flakyAudio, streaming::probeBand, 10);
  streaming::addFrameTone(flakyAudio, streaming::flakyBand, 12);
  streaming::addFrameTone(flakyAudio, 28, 13);
  streaming::addFrameTone(flakyAudio, streaming::probeBand, 18);
  streaming::addFrameTone(flakyAudio, 32, 20);
  for (bool stateful : {false, true}) {
    SCOPED_TRACE(stateful ? "stateful encoder" : "cache tensors");
    const std::set<std::string> greedy{"decoder_joint_argmax"};
    auto clean = manager({.models = greedy, .statefulEncoder = stateful});
    const StreamRun expected = run(*clean, flakyAudio);
    ASSERT_EQ(expected.timings.size(), 6u);

    auto flaky = manager({.models = greedy, .statefulEncoder = stateful, .flakyFailureRate = 0.9f});
    StreamRun result;
    flaky->setPartialCallback([&result](const std::string& text) { result.partials.push_back(text); });
    flaky->appendAudio(*streaming::monoBuffer(flakyAudio));
    const int failures = streaming::retryUntilDecoded([&] { flaky->process(std::span<const float>()); },
                                                      [&] {
                                                        EXPECT_EQ(flaky->getPartialTranscript(), "w20");
                                                        EXPECT_EQ(flaky->processedChunks(), 1);
                                                      });
    ASSERT_GT(failures, 0) << "the flaky joint never failed";
    finishInto(*flaky, result);
    EXPECT_EQ(result, expected);
  }
}

// A callback that throws, or that drives the engine, fails the call that called it; the
// chunk it heard of has left the buffer all the same and is decoded once.
TEST_F(MultilingualTest, ACallbackThatThrowsLeavesItsChunkDecodedOnce) {
  std::vector<float> audio = silence(24);
  streaming::addFrameTone(audio, 20, 2);
  streaming::addFrameTone(audio, 24, 5);  // two words in the first chunk
  streaming::addFrameTone(audio, 28, 12);
  streaming::addFrameTone(audio, 32, 21);
  auto clean = manager();
  const StreamRun expected = run(*clean, audio);
  ASSERT_EQ(expected.text, "w20 w24 w28 w32");

  const std::vector<std::pair<const char*, std::function<void(Manager&)>>> misbehaviours{
      {"throws", [](Manager&) { throw std::runtime_error("listener failed"); }},
      {"resets", [](Manager& engine) { engine.reset(); }},
      {"processes", [](Manager& engine) { engine.process(silence(1)); }}};
  for (const auto& [name, misbehave] : misbehaviours) {
    SCOPED_TRACE(name);
    auto engine = manager();
    StreamRun result;
    engine->setPartialCallback([&, misbehave = misbehave](const std::string& text) {
      result.partials.push_back(text);
      if (result.partials.size() == 1) misbehave(*engine);
    });
    engine->appendAudio(*streaming::monoBuffer(audio));
    EXPECT_ANY_THROW(engine->process(std::span<const float>()));
    EXPECT_EQ(engine->processedChunks(), 1);
    engine->process(std::span<const float>());
    finishInto(*engine, result);
    EXPECT_EQ(result, expected);
  }

  // The last chunk, padded by finish().
  auto engine = manager();
  bool thrown = false;
  engine->setPartialCallback([&thrown](const std::string&) {
    if (!std::exchange(thrown, true)) throw std::runtime_error("listener failed");
  });
  engine->process(std::span(audio).first(8000));
  EXPECT_THROW(engine->finish(), std::runtime_error);
  EXPECT_EQ(engine->finish(), "w20 w24");
}

// A finish() whose last chunk fails takes its padding back: audio appended afterwards
// follows what was heard, as if the two had come in one piece.
TEST_F(MultilingualTest, AFailedFinishKeepsNoPadding) {
  std::vector<float> audio = silence(8);
  streaming::addFrameTone(audio, 20, 1);
  streaming::addFrameTone(audio, streaming::flakyBand, 9);
  std::vector<float> more = silence(6);
  streaming::addFrameTone(more, 24, 4);
  std::vector<float> whole = audio;
  whole.resize(static_cast<std::size_t>(10 * frameSamples));
  whole.insert(whole.end(), more.begin(), more.end());
  const std::set<std::string> greedy{"decoder_joint_argmax"};
  auto clean = manager({.models = greedy});
  const StreamRun expected = run(*clean, whole);
  ASSERT_EQ(expected.text, "w20 w24");

  auto flaky = manager({.models = greedy, .flakyFailureRate = 0.9f});
  flaky->process(std::span(whole).first(static_cast<std::size_t>(10 * frameSamples)));
  EXPECT_THROW(flaky->finish(), platform::ml::MLModelError);
  flaky->appendAudio(*streaming::monoBuffer(more));
  Manager::FinishResult finished;
  streaming::retryUntilDecoded([&] { finished = flaky->finishWithTokenTimings(); });
  EXPECT_EQ(finished.text, expected.text);
  EXPECT_EQ(idsAndFrames(finished.timings), idsAndFrames(expected.timings));
}

TEST_F(MultilingualTest, SpeculationRefusesAProjectionOfAnotherWidth) {
  auto engine = manager({.encoderProjectionWidth = 600});
  try {
    engine->process(silence(8));
    FAIL() << "a window of 640-wide rows cannot be filled from 600-wide frames";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.message(), "Speculative decoding needs encoder_proj [1, 8, 640], not [1, 8, 600]");
  }
}

TEST_F(MultilingualTest, FourStreamsOnSharedModelsDecodeAsOneAlone) {
  const auto folder = bundle();
  Manager alone(oneThread());
  alone.loadModels(folder);
  alone.setLanguage("de");
  const StreamRun expected = run(alone, richScript());
  EXPECT_EQ(idsAndFrames(expected.timings), richTokens(2));

  const SharedNemotronMultilingualModels shared = Manager::preloadShared(folder, oneThread());
  std::vector<std::unique_ptr<Manager>> managers;
  std::vector<StreamRun> results(4);
  for (int i = 0; i < 4; ++i) {
    managers.push_back(std::make_unique<Manager>());
    managers.back()->loadFromShared(shared);
    managers.back()->setLanguage("de");
    EXPECT_EQ(managers.back()->jointNoEncProjBatchedK(), 4);
  }
  std::vector<std::thread> streams;
  for (int i = 0; i < 4; ++i) {
    streams.emplace_back([&, i] {
      results[static_cast<std::size_t>(i)] = run(*managers[static_cast<std::size_t>(i)], richScript(), 3000);
    });
  }
  for (auto& stream : streams) stream.join();
  for (const StreamRun& result : results) EXPECT_EQ(result, expected);
  EXPECT_EQ(managers[0]->models().encoder, shared.encoder());
}

namespace {

// With a threshold of 0.01 and the default hangover of 2: speech alone, then speech, two
// quiet chunks, speech and a quiet chunk. Returns what differs from the expected.
std::string quietStreamProblems(const std::filesystem::path& folder) {
  Manager engine(oneThread());
  engine.loadModels(folder);
  std::string problems;
  auto expect = [&problems](bool holds, const std::string& what) {
    if (!holds) problems += what + "; ";
  };
  // Speech alone: nothing is skipped and nothing changes.
  const StreamRun speech = run(engine, richScript());
  expect(idsAndFrames(speech.timings) == richTokens(), "speech decoded differently");
  expect(engine.vadSkipCount() == 0, "speech was skipped");

  engine.reset();
  std::vector<float> audio = silence(40);
  streaming::addFrameTone(audio, 20, 3);
  streaming::addFrameTone(audio, streaming::probeBand, 26);  // after the skipped chunk
  streaming::addFrameTone(audio, 24, 34);
  const StreamRun quiet = run(engine, audio);
  // Chunk 1 is the first quiet one and still decoded; chunk 2 is skipped, its frames
  // counted; chunk 3 is speech again; chunk 4 is quiet once more and decoded.
  expect(engine.vadSkipCount() == 1, "skipped " + std::to_string(engine.vadSkipCount()) + " chunks");
  expect(engine.processedChunks() == 4, "processed " + std::to_string(engine.processedChunks()) + " chunks");
  // The skipped chunk left the caches alone: chunk 3 is the third encoded one.
  const std::vector<std::pair<int, int64_t>> tokens{{20, 3}, {probeToken + 3, 26}, {24, 34}};
  expect(idsAndFrames(quiet.timings) == tokens, "tokens or timings moved");
  return problems;
}

}  // namespace

// The threshold is read once per process: the test runs itself again in a child process
// with the variables set.
TEST_F(MultilingualTest, QuietChunksAreSkippedAfterTheHangoverOnly) {
  if (std::getenv("CORVANE_VAD_RMS_THRESHOLD")) {
    EXPECT_EQ(quietStreamProblems(bundle()), "");
    return;
  }
  const std::string command = "env -u CORVANE_VAD_HANGOVER_CHUNKS CORVANE_VAD_RMS_THRESHOLD=0.01 '" +
                              std::filesystem::read_symlink("/proc/self/exe").string() +
                              "' --gtest_filter=MultilingualTest.QuietChunksAreSkippedAfterTheHangoverOnly";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(MultilingualFrames, FrameFunctionsReadThroughStridesAndRefuseWhatDoesNotFit) {
  // "encoded" [1, 3, 2] stored time-major (strides 6, 1, 3): element (0, i, t) = 10 t + i.
  std::vector<float> storage{0, 1, 2, 10, 11, 12};
  const MLMultiArray encoded(storage.data(), {1, 3, 2}, MLMultiArrayDataType::float32, {6, 1, 3});
  auto step = Manager::extractEncoderStep(encoded, 1);
  EXPECT_EQ(step->shape(), (std::vector<int64_t>{1, 3, 1}));
  EXPECT_EQ(step->value(2), 12);
  MLMultiArray wrongBuffer({1, 2, 1}, MLMultiArrayDataType::float32);
  EXPECT_THROW(Manager::fillEncoderStep(wrongBuffer, encoded, 0), ASRError);
  EXPECT_THROW(Manager::fillEncoderStep(*step, encoded, 2), ASRError);

  // "encoder_proj" [1, 2, 3], the same storage read as frames of 3.
  const MLMultiArray projection(storage.data(), {1, 2, 3}, MLMultiArrayDataType::float32, {6, 3, 1});
  auto row = Manager::extractEncoderProjStep(projection, 1);
  EXPECT_EQ(row->shape(), (std::vector<int64_t>{1, 1, 3}));
  EXPECT_EQ(row->value(0), 10);
  EXPECT_THROW(Manager::extractEncoderProjStep(projection, 2), ASRError);
  MLMultiArray wideBuffer({1, 1, 640}, MLMultiArrayDataType::float32);
  EXPECT_THROW(Manager::fillEncoderProjStep(wideBuffer, projection, 0), ASRError);
  const MLMultiArray flat(storage.data(), {6}, MLMultiArrayDataType::float32, {1});
  EXPECT_THROW(Manager::sliceDecoderOutput(flat), ASRError);
  EXPECT_EQ(Manager::sliceDecoderOutput(encoded)->value(1), 1);

  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::pair<std::vector<float>, int64_t>> maxima{
      {{1, 3, 3, 2}, 1}, {{nan, 2, nan, 5}, 3}, {{-inf, -inf}, 0}, {{nan, nan}, 0}, {{}, 0}};
  for (auto [values, index] : maxima) {
    const MLMultiArray scores(values.data(), {static_cast<int64_t>(values.size())}, MLMultiArrayDataType::float32, {1});
    EXPECT_EQ(Manager::findMaxIndex(scores), index);
  }
}

TEST_F(MultilingualTest, AdoptingSharedModelsKeepsTheStreamSoFar) {
  auto engine = manager({.window = 4});
  std::vector<float> audio = silence(16);
  streaming::addFrameTone(audio, 20, 2);
  streaming::addFrameTone(audio, 24, 12);
  const std::size_t half = static_cast<std::size_t>(chunkSamples + chunkSamples / 2);
  engine->process(std::span(audio).first(half));
  EXPECT_EQ(engine->getPartialTranscript(), "w20");

  // Other models with another window: the buffered audio, the tokens and the time line stay.
  engine->loadFromShared(Manager::preloadShared(bundle({.window = 8}), oneThread()));
  EXPECT_EQ(engine->jointNoEncProjBatchedK(), 8);
  engine->process(std::span(audio).subspan(half));
  const auto [text, timings] = engine->finishWithTokenTimings();
  EXPECT_EQ(text, "w20 w24");
  EXPECT_EQ(idsAndFrames(timings), (std::vector<std::pair<int, int64_t>>{{20, 2}, {24, 12}}));
}
