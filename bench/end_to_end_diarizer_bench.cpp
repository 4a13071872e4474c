// The end-to-end diarizers' own costs.
//
// BM_SortformerStreamingOverheadPerChunk: the streaming Sortformer diarizer with the
// default preset's geometry (6-frame cores, FIFO 40, speaker cache 188, 512-wide
// embeddings) fed a 2-minute four-speaker tone recording in 0.48 s pieces, one
// process() per piece, then finalizeSession(). Reference in the same run: the model
// calls alone (runMainModel back to back with full cache and FIFO inputs, as many as
// the stream ran). The stand-in model is tiny, so the difference is the diarizer's own
// work per chunk: mel frames, chunk cutting, the speaker-cache and FIFO update with its
// compressions, and the timeline.
//
// BM_TimelineTwoHourStream/stored: a DiarizerTimeline fed a 2-hour stream (90,000
// frames of 0.08 s, 4 speakers taking turns, with overlaps) in Sortformer-shaped chunks
// (6 finalized and 7 tentative frames). Counters: frames per second, and the memory the
// timeline holds (stored predictions and segments, and the process's resident-set growth)
// at 10 minutes and at 2 hours. /1: the same with maxStoredFrames at 1,000 frames.
// Reference: BM_ThresholdPassTwoHours, one plain pass over the same predictions
// comparing each value with the onset threshold, the least any segmenter must do.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>

#include "Corvane/Diarizer/DiarizerTimeline.hpp"
#include "Corvane/Diarizer/Sortformer/SortformerDiarizer.hpp"
#include "Corvane/Shared/SecondsSince.hpp"
#include "Corvane/tests/support/EndToEndStandIns.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;

namespace {

namespace e2e = corvane::standin::endtoend;

// Resident set size in bytes.
double residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

struct SortformerFixture {
  vesk::testing::TempDir dir;
  std::filesystem::path model = e2e::writeSortformerModel(dir / "sortformer.mlpackage", SortformerConfig::default_());
  std::vector<float> samples;

  SortformerFixture() {
    std::vector<e2e::Turn> turns;
    for (int minute = 0; minute < 2; ++minute)
      for (int speaker = 0; speaker < 4; ++speaker) {
        const double start = minute * 60.0 + speaker * 14.0;
        turns.push_back({speaker, start + 1, start + 16});
      }
    samples = e2e::recording(120, turns);
  }
};

void BM_SortformerStreamingOverheadPerChunk(benchmark::State& state) {
  static SortformerFixture fixture;
  SortformerDiarizer diarizer;
  diarizer.initialize(fixture.model, platform::ml::MLComputeUnits::cpuOnly);
  const SortformerConfig config = SortformerConfig::default_();
  const SortformerModels models = SortformerModels::load(config, fixture.model, platform::ml::MLComputeUnits::cpuOnly);
  const std::vector<float> chunk(static_cast<std::size_t>(config.chunkMelFrames() * config.melFeatures), -5.0f);
  const std::vector<float> cache(static_cast<std::size_t>(config.spkcacheLen * config.preEncoderDims), 0.1f);
  const std::vector<float> fifo(static_cast<std::size_t>(config.fifoLen * config.preEncoderDims), 0.1f);
  const std::size_t piece = static_cast<std::size_t>(config.coreFrames() * config.melStride);
  double pipeline = 0, calls = 0, chunks = 0;
  for (auto _ : state) {
    diarizer.reset();
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < fixture.samples.size(); at += piece)
      diarizer.process(std::span(fixture.samples).subspan(at, std::min(piece, fixture.samples.size() - at)));
    diarizer.finalizeSession();
    const double pass = secondsSince(start);
    // Chunks this pass ran: one per core of 6 frames.
    const double ran = std::ceil(static_cast<double>(diarizer.numFramesProcessed()) / 6.0);
    const auto callStart = std::chrono::steady_clock::now();
    for (int i = 0; i < static_cast<int>(ran); ++i)
      benchmark::DoNotOptimize(models.runMainModel(chunk, 112, cache, 188, fifo, 40));
    calls += secondsSince(callStart);
    pipeline += pass;
    chunks += ran;
    state.SetIterationTime(pass);
  }
  state.counters["chunks"] = chunks / static_cast<double>(state.iterations());
  state.counters["chunk_us"] = pipeline / chunks * 1e6;
  state.counters["model_call_us"] = calls / chunks * 1e6;
  state.counters["overhead_us_per_chunk"] = (pipeline - calls) / chunks * 1e6;
  state.counters["pipeline_over_calls"] = pipeline / calls;
}
BENCHMARK(BM_SortformerStreamingOverheadPerChunk)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5);

constexpr std::int64_t twoHourFrames = 2 * 3600 * 25 / 2;  // 12.5 frames per second
constexpr std::int64_t tenMinuteFrames = 10 * 60 * 25 / 2;

// Frame-major predictions of 4 speakers taking turns of 2 to 20 s with some overlap.
const std::vector<float>& twoHourPredictions() {
  static const std::vector<float> predictions = [] {
    std::mt19937 random(3);
    std::uniform_int_distribution<int> turnFrames(25, 250);
    std::uniform_int_distribution<int> speakerPick(0, 3);
    std::uniform_real_distribution<float> jitter(0.0f, 0.1f);
    std::vector<float> values(static_cast<std::size_t>(twoHourFrames * 4));
    int speaker = 0, left = 0, previous = -1, overlap = 0;
    for (std::int64_t f = 0; f < twoHourFrames; ++f) {
      if (left-- <= 0) {
        previous = speaker;
        speaker = speakerPick(random);
        left = turnFrames(random);
        overlap = 10;
      }
      for (int s = 0; s < 4; ++s) {
        const bool on = s == speaker || (s == previous && overlap > 0);
        values[static_cast<std::size_t>(f * 4 + s)] = on ? 0.85f + jitter(random) : 0.05f + jitter(random);
      }
      --overlap;
    }
    return values;
  }();
  return predictions;
}

std::size_t heldBytes(const DiarizerTimeline& timeline) {
  std::size_t segments = 0;
  for (const auto& [slot, speaker] : timeline.speakers()) segments += static_cast<std::size_t>(speaker->segmentCount());
  return timeline.finalizedPredictions().size() * sizeof(float) + segments * sizeof(DiarizerSegment);
}

void BM_TimelineTwoHourStream(benchmark::State& state) {
  const std::vector<float>& predictions = twoHourPredictions();
  DiarizerTimelineConfig config = DiarizerTimelineConfig::sortformerDefault();
  if (state.range(0) == 1) config.maxStoredFrames = 1000;
  double tenMinuteBytes = 0, twoHourBytes = 0, tenMinuteResident = 0, twoHourResident = 0;
  for (auto _ : state) {
    const double residentBefore = residentBytes();
    DiarizerTimeline timeline(config);
    double elapsed = 0;
    for (std::int64_t frame = 0; frame < twoHourFrames; frame += 6) {
      const std::int64_t finalized = std::min<std::int64_t>(6, twoHourFrames - frame);
      const std::int64_t tentative = std::min<std::int64_t>(7, twoHourFrames - frame - finalized);
      const float* first = predictions.data() + frame * 4;
      std::vector<float> done(first, first + finalized * 4);
      std::vector<float> ahead(first + finalized * 4, first + (finalized + tentative) * 4);
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(timeline.addPredictions(std::move(done), std::move(ahead)));
      elapsed += secondsSince(start);
      if (frame + finalized >= tenMinuteFrames && frame < tenMinuteFrames) {
        state.PauseTiming();
        tenMinuteBytes = static_cast<double>(heldBytes(timeline));
        tenMinuteResident = residentBytes() - residentBefore;
        state.ResumeTiming();
      }
    }
    timeline.finalize();
    twoHourBytes = static_cast<double>(heldBytes(timeline));
    twoHourResident = residentBytes() - residentBefore;
    state.SetIterationTime(elapsed);
  }
  state.counters["frames_per_s"] = benchmark::Counter(
      static_cast<double>(twoHourFrames) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["held_kB_10min"] = tenMinuteBytes / 1024;
  state.counters["held_kB_2h"] = twoHourBytes / 1024;
  state.counters["rss_growth_kB_10min"] = tenMinuteResident / 1024;
  state.counters["rss_growth_kB_2h"] = twoHourResident / 1024;
}
BENCHMARK(BM_TimelineTwoHourStream)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5);

void BM_ThresholdPassTwoHours(benchmark::State& state) {
  const std::vector<float>& predictions = twoHourPredictions();
  for (auto _ : state) {
    std::int64_t onsets = 0;
    for (float p : predictions) onsets += p > 0.5f;
    benchmark::DoNotOptimize(onsets);
  }
  state.counters["frames_per_s"] = benchmark::Counter(
      static_cast<double>(twoHourFrames) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ThresholdPassTwoHours)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace
