// The offline diarizer's own costs.
//
// BM_AHCClustering/N and BM_VBxRefinement/N: centroid-linkage clustering and VBx on N
// embeddings (256 values, 12 speakers; VBx on their 128 PLDA features, started from
// the true speakers). References in the same run, on the same input: scipy's centroid
// linkage (bench/centroid_linkage_scipy_reference.py, three runs of Debian's python3
// with python3-scipy, up to 5,000 embeddings: scipy keeps the N² distance matrix), its
// median time the counter "scipy_s" and the ratio "ours_over_scipy"; the numpy
// reference of VBx (Corvane/tests/support/clustering_reference.py, run once per size),
// its time "numpy_vbx_s" and the ratio "vbx_over_numpy". "peak_rss_mb" is the process's peak resident memory after the
// size ran (sizes run in increasing order, so it shows growth).
//
// BM_PipelineOverheadOneHour: one hour of stand-in audio (three voices taking turns)
// through OfflineDiarizerManager::process. The stand-in models are tiny; the model
// time each stage reports in its profiling line is subtracted, leaving the
// pipeline's own work: window filling, powerset decoding, masks, batching, the
// chunk stream, clustering and reconstruction.
//
// BM_PipelineMemory/<hours>: a WAV file of one and of four hours (three minutes of
// rotating turns over and over) through OfflineDiarizerManager::process, which converts
// it into a disk-backed source first: "diarizer_peak_mb" is the process's peak resident
// memory during the run (VmHWM, reset first) above what it held before (with the heap
// that an earlier size freed given back first). Target: at most
// 350 MB for one hour, and flat from one hour to four. "result_digest" (FNV-1a of every
// segment's speaker, times, quality and embedding and of the speaker database, bit for
// bit; in full with --benchmark_format=json) tells two builds' results apart.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <string>

#include "Corvane/Diarizer/Offline/Clustering/AHCClustering.hpp"
#include "Corvane/Diarizer/Offline/Clustering/VBxClustering.hpp"
#include "Corvane/Diarizer/Offline/Manager/OfflineDiarizerManager.hpp"
#include "Corvane/tests/support/ClusteringReference.hpp"
#include "Corvane/tests/support/OfflineDiarizerStandIns.hpp"
#include "bench/CommandOutput.hpp"
#include "bench/ProcessStatus.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/system/SystemLog.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
namespace standins = corvane::standin::offline;

namespace {

constexpr int speakers = 12;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double peakResidentMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// N noisy embeddings around 12 speaker directions, with their speakers.
struct Embeddings {
  std::vector<std::vector<double>> raw;
  std::vector<std::vector<double>> rho;
  std::vector<int> truth;

  explicit Embeddings(std::size_t count) {
    std::mt19937 random(11);
    std::normal_distribution<double> normal;
    std::vector<std::vector<double>> centres(speakers, std::vector<double>(256));
    for (auto& centre : centres)
      for (double& value : centre) value = normal(random);
    for (std::size_t i = 0; i < count; ++i) {
      const int speaker = static_cast<int>(i % speakers);
      std::vector<double> vector(256);
      for (std::size_t d = 0; d < 256; ++d) vector[d] = centres[speaker][d] + 0.4 * normal(random);
      rho.emplace_back(vector.begin(), vector.begin() + 128);
      raw.push_back(std::move(vector));
      truth.push_back(speaker);
    }
  }
};

// The median of scipy's centroid-linkage times on `embeddings`; nothing when python3
// or scipy is missing.
std::optional<double> scipyCentroidLinkageSeconds(const std::vector<std::vector<double>>& embeddings) {
  const vesk::testing::TempDir dir;
  std::ofstream(dir / "params.json")
      << nlohmann::json{{"count", embeddings.size()}, {"dimension", embeddings.front().size()}}.dump();
  std::ofstream rows(dir / "embeddings.f64", std::ios::binary);
  for (const auto& row : embeddings)
    rows.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size() * sizeof(double)));
  rows.close();
  const std::string command = "/usr/bin/python3 '" + std::string(VESK_SOURCE_DIR) +
                              "/bench/centroid_linkage_scipy_reference.py' '" + dir.path().string() + "' 3";
  const std::optional<std::string> output = vesk::bench::commandOutput(command);
  if (!output) return std::nullopt;
  std::vector<double> seconds = nlohmann::json::parse(*output).at("seconds").get<std::vector<double>>();
  std::sort(seconds.begin(), seconds.end());
  return seconds[seconds.size() / 2];
}

void BM_AHCClustering(benchmark::State& state) {
  const Embeddings data(static_cast<std::size_t>(state.range(0)));
  const AHCClustering ahc;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ahc.cluster(data.raw, 0.6));
    seconds += secondsSince(start);
  }
  state.counters["peak_rss_mb"] = peakResidentMegabytes();
  if (data.raw.size() > 5000) return;
  const std::optional<double> scipy = scipyCentroidLinkageSeconds(data.raw);
  if (!scipy) return state.SkipWithError("the scipy reference failed: run scripts/setup --bench (python3-scipy)");
  state.counters["scipy_s"] = *scipy;
  state.counters["ours_over_scipy"] = seconds / static_cast<double>(state.iterations()) / *scipy;
}
BENCHMARK(BM_AHCClustering)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_VBxRefinement(benchmark::State& state) {
  const Embeddings data(static_cast<std::size_t>(state.range(0)));
  OfflineDiarizerConfig config = OfflineDiarizerConfig::default_();
  const std::vector<double> psi(128, 2.0);
  const VBxClustering vbx(config, psi);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(vbx.refine(data.rho, data.truth));
    seconds += secondsSince(start);
  }
  const nlohmann::json job = {{"kind", "vbx"},
                              {"rho", data.rho},
                              {"initialClusters", data.truth},
                              {"psi", psi},
                              {"Fa", config.clustering.warmStartFa},
                              {"Fb", config.clustering.warmStartFb},
                              {"maxIterations", config.vbx.maxIterations},
                              {"epsilon", config.vbx.convergenceTolerance}};
  const double numpy = corvane::testing::runClusteringReference(nlohmann::json::array({job}))[0]["seconds"];
  state.counters["numpy_vbx_s"] = numpy;
  state.counters["vbx_over_numpy"] = seconds / static_cast<double>(state.iterations()) / numpy;
  state.counters["peak_rss_mb"] = peakResidentMegabytes();
}
BENCHMARK(BM_VBxRefinement)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Milliseconds of the model calls a stage's profiling line reports.
double reportedModelMilliseconds() {
  double total = 0;
  const std::regex field("(predictionTotal|fbankTotal|embeddingTotal|pldaTotal)=([0-9.]+)ms");
  for (const auto& record : platform::system::SystemLog::records()) {
    if (!record.message.starts_with("Segmentation timings:") && !record.message.starts_with("Embedding timings:"))
      continue;
    for (std::sregex_iterator it(record.message.begin(), record.message.end(), field), end; it != end; ++it)
      total += std::stod((*it)[2]);
  }
  return total;
}

void BM_PipelineOverheadOneHour(benchmark::State& state) {
  vesk::testing::TempDir dir;
  const OfflineDiarizerModels models = standins::loadModels(dir.path());
  std::vector<standins::Turn> turns;
  for (int minute = 0; minute < 60; ++minute) {
    for (int part = 0; part < 3; ++part) {
      const double start = minute * 60.0 + part * 20.0;
      turns.push_back({1 + (minute + part) % 3, start + 0.5, start + 19.5});
    }
  }
  const std::vector<float> samples = standins::recording(3600.0, turns);
  platform::system::SystemLog::setEnabled(platform::system::LogType::debug, true);
  for (auto _ : state) {
    platform::system::SystemLog::clearRecords();
    OfflineDiarizerManager manager(OfflineDiarizerConfig::default_());
    manager.initialize(models);
    const auto start = std::chrono::steady_clock::now();
    const PreparedDiarization prepared = manager.prepare(samples);
    const DiarizationResult result = manager.cluster(prepared);
    const double wall = secondsSince(start);
    const double model = reportedModelMilliseconds() / 1000;
    state.SetIterationTime(wall);
    state.counters["wall_s"] = wall;
    state.counters["model_calls_s"] = model;
    state.counters["stages_minus_models_s"] =
        prepared.segmentationSeconds + prepared.embeddingExtractionSeconds - model;
    state.counters["clustering_s"] = result.timings->speakerClusteringSeconds;
    state.counters["segments"] = static_cast<double>(result.segments.size());
  }
  state.counters["peak_rss_mb"] = peakResidentMegabytes();
}
BENCHMARK(BM_PipelineOverheadOneHour)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// The turns of the one-hour benchmark: three 19 s turns a minute, the voice moving on
// every turn, over `seconds`.
std::vector<standins::Turn> rotatingTurns(double seconds) {
  std::vector<standins::Turn> turns;
  for (double start = 0; start < seconds; start += 20.0) {
    const int turn = static_cast<int>(start / 20.0);
    turns.push_back({1 + (turn / 3 + turn % 3) % 3, start + 0.5, start + 19.5});
  }
  return turns;
}

// A 32-bit float WAV file of `hours` that repeats three minutes of rotating turns,
// written a period at a time.
std::filesystem::path repeatingRecording(const std::filesystem::path& folder, int hours) {
  const std::vector<float> period = standins::recording(180.0, rotatingTurns(180.0));
  const auto path = folder / ("meeting-" + std::to_string(hours) + "h.wav");
  auto file = platform::audio::AudioFile::createForWriting(
      path, {platform::audio::AudioFileType::wav, platform::audio::AudioFileEncoding::float32, 16000, 1});
  auto buffer = platform::audio::AudioPCMBuffer::create(platform::audio::AudioFormat::standard(16000, 1),
                                                        static_cast<platform::audio::AudioFrameCount>(period.size()));
  std::copy(period.begin(), period.end(), buffer->floatChannelData()[0]);
  buffer->setFrameLength(static_cast<platform::audio::AudioFrameCount>(period.size()));
  for (int piece = 0; piece < hours * 20; ++piece) file.write(*buffer);
  file.close();
  return path;
}

// 32-bit FNV-1a over the bytes of everything the result says.
double resultDigest(const DiarizationResult& result) {
  std::uint32_t hash = 2166136261u;
  const auto add = [&](const void* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ static_cast<const unsigned char*>(data)[i]) * 16777619u;
  };
  const auto addFloats = [&](const std::vector<float>& values) { add(values.data(), values.size() * sizeof(float)); };
  for (const TimedSpeakerSegment& segment : result.segments) {
    add(segment.speakerId.data(), segment.speakerId.size());
    add(&segment.startTimeSeconds, sizeof(float));
    add(&segment.endTimeSeconds, sizeof(float));
    add(&segment.qualityScore, sizeof(float));
    addFloats(segment.embedding);
  }
  if (result.speakerDatabase) {
    for (const auto& [speaker, embedding] : *result.speakerDatabase) {
      add(speaker.data(), speaker.size());
      addFloats(embedding);
    }
  }
  return static_cast<double>(hash);
}

void BM_PipelineMemory(benchmark::State& state) {
  vesk::testing::TempDir dir;
  const OfflineDiarizerModels models = standins::loadModels(dir.path());
  const auto recording = repeatingRecording(dir.path(), static_cast<int>(state.range(0)));
  for (auto _ : state) {
    OfflineDiarizerManager manager(OfflineDiarizerConfig::default_());
    manager.initialize(models);
    // Heap an earlier size freed would otherwise be counted in `before` and reused
    // unseen, hiding that much of this size's peak.
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const double before = vesk::bench::statusMiB("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    const DiarizationResult result = manager.process(recording);
    state.SetIterationTime(secondsSince(start));
    state.counters["diarizer_peak_mb"] = vesk::bench::statusMiB("VmHWM") - before;
    state.counters["segments"] = static_cast<double>(result.segments.size());
    state.counters["speakers"] = static_cast<double>(result.speakerDatabase ? result.speakerDatabase->size() : 0);
    state.counters["result_digest"] = resultDigest(result);
  }
}
BENCHMARK(BM_PipelineMemory)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(1);

}  // namespace
