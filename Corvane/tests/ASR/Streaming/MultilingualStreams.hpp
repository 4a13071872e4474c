#pragma once
// What the multilingual engine's tests share: stand-in variant folders, the scripted
// streams and a run that collects what a stream gives.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Corvane/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "Corvane/tests/support/StreamingStandIns.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane::multilingualtest {

using Manager = StreamingNemotronMultilingualAsrManager;
namespace streaming = corvane::standin::streaming;

inline constexpr int64_t frameSamples = 1280;
inline constexpr int64_t chunkSamples = 8 * frameSamples;
inline constexpr int probeToken = streaming::probeTokenBase;

inline const std::vector<int> words{20, 24, 28, 32, 36, 40, 44, 48, streaming::repeatBand};

struct StreamRun {
  std::string text;
  std::vector<TokenTiming> timings;
  std::vector<std::string> partials;
  std::optional<std::string> language;
  int64_t tokenCount = 0;
  bool operator==(const StreamRun&) const = default;
};

inline platform::ml::MLModelConfiguration oneThread() {
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
  configuration.intraOpThreads = 1;
  return configuration;
}

inline std::vector<float> silence(int64_t frames) {
  return std::vector<float>(static_cast<std::size_t>(frames * frameSamples));
}

// Three chunks: "<de>" in frame 1; words in frames 3, 4, 7 (a chunk's last), 8 (the next
// one's first); a held symbol in frame 10 (ten tokens, the cap); the cache probe in frame
// 12; a word held over frames 13 and 14 (one token); a word in frame 20; "<fr>" in 23.
inline std::vector<float> richScript() {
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
inline std::vector<std::pair<int, int64_t>> richTokens(int promptId = 0) {
  std::vector<std::pair<int, int64_t>> tokens{{20, 3}, {24, 4}, {28, 7}, {32, 8}};
  for (int i = 0; i < 10; ++i) tokens.emplace_back(streaming::repeatBand, 10);
  // The caches advanced once per chunk: the second chunk sees cache length 2.
  tokens.emplace_back(probeToken + 10 * promptId + 2, 12);
  tokens.emplace_back(36, 13);
  tokens.emplace_back(40, 20);
  return tokens;
}

inline std::vector<std::pair<int, int64_t>> idsAndFrames(const std::vector<TokenTiming>& timings) {
  std::vector<std::pair<int, int64_t>> result;
  for (const auto& timing : timings) result.emplace_back(timing.tokenId, std::llround(timing.startTime / 0.08));
  return result;
}

// Finishes the stream into `result`, beside the partials it gathered.
inline void finishInto(Manager& engine, StreamRun& result) {
  auto [text, timings] = engine.finishWithTokenTimings();
  result.text = text;
  result.timings = timings;
  result.language = engine.detectedLanguage();
  result.tokenCount = engine.lastDecodeStats().tokenCount;
}

// Feeds the audio in pieces of `piece` samples (all at once when 0) and finishes.
inline StreamRun run(Manager& engine, const std::vector<float>& audio, std::size_t piece = 0) {
  StreamRun result;
  engine.setPartialCallback([&result](const std::string& text) { result.partials.push_back(text); });
  const std::size_t step = piece == 0 ? audio.size() : piece;
  for (std::size_t at = 0; at < audio.size(); at += step) {
    EXPECT_EQ(engine.process(std::span(audio).subspan(at, std::min(step, audio.size() - at))), "");
  }
  finishInto(engine, result);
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

  vesk::testing::TempDir dir;
  int bundles = 0;
};

}  // namespace corvane::multilingualtest
