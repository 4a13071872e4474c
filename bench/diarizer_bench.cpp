// The chunked diarizer's own costs.
//
// BM_DiarizerPipelineOverheadPerChunk: the time performCompleteDiarization spends per
// 10-second chunk beyond its model calls. Reference in the same run: the same calls
// (one segmentation prediction, one embedding prediction per local speaker) made back
// to back with prepared inputs. The stand-in models are tiny, so the difference is the
// pipeline's own work: buffer and input copies, powerset decoding, masks, speaker
// assignment, segment building.
//
// BM_SpeakerAssignment/N: assignSpeaker throughput with N known speakers (probes close
// to one of them, so the database keeps its size). Reference: BM_BruteForceNearest/N,
// the bare nearest-neighbour scan (dot products over N unit vectors and the minimum).
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

#include "Corvane/Diarizer/Clustering/SpeakerManager.hpp"
#include "Corvane/Diarizer/Core/DiarizerManager.hpp"
#include "Corvane/Shared/ANEMemoryUtils.hpp"
#include "Corvane/Shared/ZeroCopyFeatureProvider.hpp"
#include "Corvane/tests/support/DiarizerStandIns.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
namespace standins = corvane::standin::diarizer;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Sets both the length of the recording, 6 × 10 s, and the divisor of the per-chunk counters, so
// the two stay in step.
constexpr int chunks = 6;
// Must follow the turns built in the fixture. With a third voice in a chunk the reference would
// lack a call, and that model time would be booked as overhead.
constexpr int embeddingCallsPerChunk = 2;  // two voices in every chunk of the recording

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The folder is declared before the models because members are initialised in order and loading
// needs its path.
struct PipelineFixture {
  vesk::testing::TempDir dir;
  DiarizerModels models = standins::loadModels(dir.path());
  std::vector<float> samples;

  PipelineFixture() {
    std::vector<standins::Turn> turns;
    for (int chunk = 0; chunk < chunks; ++chunk) {
      // Each chunk holds a voice that alternates between 1 and 2, then voice 3, with silence
      // around them. Chunk 3 starts at 30 s and has voice 2 from 30.5 to 34.5 and voice 3 from 35
      // to 39.5.
      const double start = chunk * 10.0;
      turns.push_back({1 + chunk % 2, start + 0.5, start + 4.5});
      turns.push_back({3, start + 5.0, start + 9.5});
    }
    samples = standins::recording(chunks * 10.0, turns);
  }

  // A new manager per pass keeps speakers found in one pass from carrying over to the next.
  // Construction and initialisation come before the clock starts, and the result is released after
  // it is read.
  double diarizePass() const {
    DiarizerConfig config = DiarizerConfig::default_();
    config.clusteringThreshold = 0.65f;
    DiarizerManager manager(config);
    manager.initialize(models);
    const auto start = std::chrono::steady_clock::now();
    auto result = manager.performCompleteDiarization(samples, 16000, 0);
    benchmark::DoNotOptimize(result);
    return secondsSince(start);
  }

  // Inputs are allocated and filled before the clock starts, then reused for every call. The timed
  // part is 6 segmentation and 12 embedding predictions, the count the pipeline is expected to
  // make for this recording.
  double modelCallsOnly() const {
    auto audio = ANEMemoryUtils::createAlignedArray({1, 1, 160000}, MLMultiArrayDataType::float32, true);
    auto waveform = ANEMemoryUtils::createAlignedArray({3, 160000}, MLMultiArrayDataType::float32, true);
    auto mask =
        ANEMemoryUtils::createAlignedArray({3, standins::segmentationFrames}, MLMultiArrayDataType::float32, true);
    // Marks the first of the three mask rows as active in every frame; the other two are left as
    // created.
    for (int64_t f = 0; f < standins::segmentationFrames; ++f) mask->setValue({0, f}, 1.0);
    const ZeroCopyDiarizerFeatureProvider segmentationInput({{"audio", audio}});
    const ZeroCopyDiarizerFeatureProvider embeddingInput({{"waveform", waveform}, {"mask", mask}});
    const auto start = std::chrono::steady_clock::now();
    for (int chunk = 0; chunk < chunks; ++chunk) {
      benchmark::DoNotOptimize(models.segmentationModel->prediction(segmentationInput));
      for (int call = 0; call < embeddingCallsPerChunk; ++call) {
        benchmark::DoNotOptimize(models.embeddingModel->prediction(embeddingInput));
      }
    }
    return secondsSince(start);
  }
};

void BM_DiarizerPipelineOverheadPerChunk(benchmark::State& state) {
  // Static because the benchmark library may call this function several times while it looks for
  // an iteration count, and the models should load only once.
  static PipelineFixture fixture;
  double pipeline = 0, calls = 0;
  for (auto _ : state) {
    const double pass = fixture.diarizePass();
    // The reference runs right after each pass, so slow drifts of the machine affect both sums
    // alike. Only the pass is reported as iteration time.
    calls += fixture.modelCallsOnly();
    pipeline += pass;
    state.SetIterationTime(pass);
  }
  // Total chunks processed: 100 iterations make 600.
  const double perChunk = static_cast<double>(state.iterations()) * chunks;
  state.counters["chunk_us"] = pipeline / perChunk * 1e6;
  state.counters["model_calls_us_per_chunk"] = calls / perChunk * 1e6;
  state.counters["overhead_us_per_chunk"] = (pipeline - calls) / perChunk * 1e6;
  state.counters["pipeline_over_calls"] = pipeline / calls;
}
// The two seconds are counted in manual time, so the run takes longer than that by the reference
// passes.
BENCHMARK(BM_DiarizerPipelineOverheadPerChunk)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The fixed seed makes the data depend on the count alone, so the assignment benchmark and the
// brute-force scan see the same speakers and probes for the same N.
struct KnownSpeakers {
  std::vector<std::vector<float>> embeddings;
  std::vector<std::vector<float>> probes;

  explicit KnownSpeakers(std::size_t count) {
    std::mt19937 random(5);
    std::normal_distribution<float> normal;
    // Normally distributed components scaled to length 1 give a direction with no preferred axis.
    const auto unit = [&] {
      std::vector<float> vector(256);
      float norm = 0;
      for (float& value : vector) {
        value = normal(random);
        norm += value * value;
      }
      for (float& value : vector) value /= std::sqrt(norm);
      return vector;
    };
    for (std::size_t i = 0; i < count; ++i) embeddings.push_back(unit());
    for (std::size_t i = 0; i < 256; ++i) {
      std::vector<float> probe = unit();
      // Probes cycle through the speakers: with 10 speakers, probe 23 belongs to speaker 3. With
      // 1000 speakers only the first 256 are ever probed.
      const auto& base = embeddings[i % count];
      // Random directions in 256 dimensions are almost perpendicular, so the probe has a length of
      // about √1.09 ≈ 1.04 and a cosine similarity of about 0.96 to its speaker. It is not scaled
      // back to length 1.
      for (std::size_t d = 0; d < 256; ++d) probe[d] = base[d] + 0.3f * probe[d];
      probes.push_back(std::move(probe));
    }
  }
};

void BM_SpeakerAssignment(benchmark::State& state) {
  const KnownSpeakers known(static_cast<std::size_t>(state.range(0)));
  SpeakerManager manager(0.84f, 0.56f, 1.0f, 2.0f);
  std::vector<Speaker> speakers;
  for (std::size_t i = 0; i < known.embeddings.size(); ++i) {
    // Ids are one-based strings, so the embedding at index 0 becomes speaker "1".
    speakers.emplace_back(std::to_string(i + 1), std::nullopt, known.embeddings[i], 1.0f);
  }
  manager.initializeKnownSpeakers(speakers);
  // Fill the histories first, as a long meeting would.
  for (int round = 0; round < 50; ++round) {
    // 50 rounds of 256 probes make 12800 assignments outside the timed loop, which then measures a
    // manager whose state has already built up.
    for (const auto& probe : known.probes) manager.assignSpeaker(probe, 2.0f);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(manager.assignSpeaker(known.probes[i++ % known.probes.size()], 2.0f));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpeakerAssignment)->Arg(10)->Arg(100)->Arg(1000);

void BM_BruteForceNearest(benchmark::State& state) {
  const KnownSpeakers known(static_cast<std::size_t>(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& probe = known.probes[i++ % known.probes.size()];
    // The largest value 1 − dot can take for two unit vectors, used as the starting point for the
    // minimum.
    float best = 2;
    std::size_t bestIndex = 0;
    for (std::size_t k = 0; k < known.embeddings.size(); ++k) {
      float dot = 0;
      for (std::size_t d = 0; d < 256; ++d) dot += probe[d] * known.embeddings[k][d];
      // The strict comparison keeps the lowest index on a tie.
      if (1 - dot < best) {
        best = 1 - dot;
        bestIndex = k;
      }
    }
    // Without a use of the index the compiler could drop the whole scan.
    benchmark::DoNotOptimize(bestIndex);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BruteForceNearest)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace
