// The multilingual Nemotron engine on stand-in models (see StreamingStandIns.hpp): 640 ms
// chunks of eight 80 ms encoder frames, a tone per token, language tags as tones.
#include <gtest/gtest.h>

#include <thread>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "Corvane/tests/support/StreamingStandIns.hpp"
#include "platform/ml/MLModelError.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/ScopedEnv.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
using Manager = StreamingNemotronMultilingualAsrManager;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using vesk::testing::ScopedEnv;
namespace streaming = corvane::standin::streaming;

namespace {

constexpr int64_t frameSamples = 1280;
constexpr int64_t chunkSamples = 8 * frameSamples;
constexpr int probeToken = streaming::probeTokenBase;

const std::vector<int> words{20, 24, 28, 32, 36, 40, 44, 48, streaming::repeatBand};

struct StreamRun {
  std::string text;
  std::vector<TokenTiming> timings;
  std::vector<std::string> partials;
  std::optional<std::string> language;
  int64_t tokenCount = 0;
  bool operator==(const StreamRun&) const = default;
};

platform::ml::MLModelConfiguration oneThread() {
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
  configuration.intraOpThreads = 1;
  return configuration;
}

std::vector<float> silence(int64_t frames) {
  return std::vector<float>(static_cast<std::size_t>(frames * frameSamples));
}

// Three chunks: "<de>" in frame 1; words in frames 3, 4, 7 (a chunk's last), 8 (the next
// one's first); a held symbol in frame 10 (ten tokens, the cap); the cache probe in frame
// 12; a word held over frames 13 and 14 (one token); a word in frame 20; "<fr>" in 23.
std::vector<float> richScript() {
  std::vector<float> audio = silence(24);
  streaming::addFrameTone(audio, streaming::germanTagBand, 1);
  streaming::addFrameTone(audio, 20, 3);
  streaming::addFrameTone(audio, 24, 4);
  streaming::addFrameTone(audio, 28, 7);
  streaming::addFrameTone(audio, 32, 8);
  streaming::addFrameTone(audio, streaming::repeatBand, 10);
  streaming::addFrameTone(audio, streaming::probeBand, 12);
  streaming::addTone(audio, 36, 13 * frameSamples + 256, 14 * frameSamples + 1024);
  streaming::addFrameTone(audio, 40, 20);
  streaming::addFrameTone(audio, streaming::frenchTagBand, 23);
  return audio;
}

// The ids and start frames the rich script must give (language tags have no timing).
std::vector<std::pair<int, int64_t>> richTokens(int promptId = 0) {
  std::vector<std::pair<int, int64_t>> tokens{{20, 3}, {24, 4}, {28, 7}, {32, 8}};
  for (int i = 0; i < 10; ++i) tokens.emplace_back(streaming::repeatBand, 10);
  // The caches advanced once per chunk: the second chunk sees cache length 2.
  tokens.emplace_back(probeToken + 10 * promptId + 2, 12);
  tokens.emplace_back(36, 13);
  tokens.emplace_back(40, 20);
  return tokens;
}

std::vector<std::pair<int, int64_t>> idsAndFrames(const std::vector<TokenTiming>& timings) {
  std::vector<std::pair<int, int64_t>> result;
  for (const auto& timing : timings) result.emplace_back(timing.tokenId, std::llround(timing.startTime / 0.08));
  return result;
}

class MultilingualTest : public ::testing::Test {
 protected:
  std::filesystem::path bundle(const streaming::MultilingualModelOptions& options = {},
                               const std::string& metadata = streaming::smallMultilingualMetadata()) {
    const auto folder = dir / ("variant" + std::to_string(bundles++));
    streaming::writeMultilingualBundle(folder, streaming::multilingualPieces(words), options, metadata);
    return folder;
  }

  std::unique_ptr<Manager> manager(const streaming::MultilingualModelOptions& options = {}) {
    auto made = std::make_unique<Manager>(oneThread());
    made->loadModels(bundle(options));
    return made;
  }

  // Feeds the audio in pieces of `piece` samples (all at once when 0) and finishes.
  static StreamRun run(Manager& engine, const std::vector<float>& audio, std::size_t piece = 0) {
    StreamRun result;
    engine.setPartialCallback([&result](const std::string& text) { result.partials.push_back(text); });
    const std::size_t step = piece == 0 ? audio.size() : piece;
    for (std::size_t at = 0; at < audio.size(); at += step) {
      EXPECT_EQ(engine.process(std::span(audio).subspan(at, std::min(step, audio.size() - at))), "");
    }
    auto [text, timings] = engine.finishWithTokenTimings();
    result.text = text;
    result.timings = timings;
    result.language = engine.detectedLanguage();
    result.tokenCount = engine.lastDecodeStats().tokenCount;
    return result;
  }

  vesk::testing::TempDir dir;
  int bundles = 0;
};

}  // namespace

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

TEST_F(MultilingualTest, AChunkWithoutADecodePathFailsAndKeepsTheDecoderState) {
  // B3+B1 alone, with an encoder that gives no projection.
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
