// Meeting processing of a long recording on stand-in models.
//
// BM_MeetingProcessing/M: one M-minute meeting (two voices taking turns every 5 s,
// the stand-in recognizer's word in every frame of speech) from its WAV file to a
// stored meeting: the time of each stage (read: the file into the disk-backed mono
// signal; diarize; transcribe, model loading included; merge; store: recordMeeting
// into a fresh database) and the process's peak resident memory during the run
// (VmHWM, reset before it) with the peak of its anonymous part (RssAnon, sampled):
// the signal lives in a temporary file read a window at a time, so neither may grow
// with M (the diarizer and the recognizer read the signal a chunk at a time); compare the
// peaks across lengths, and with the mono signal alone (3.84 MB a minute).
//
// Reference in the same run: the time the stage's models spent in the runtime, from the
// model layer's counts (platform/ml/MLModelUsage.hpp) taken at each stage's start and end.
// For diarize and transcribe, "<stage>_model_s" and "<stage>_model_calls" give that time
// and the number of predictions, and "<stage>_vs_model" the stage's time over it: what the
// pipeline costs beyond its model calls (the transcribe stage includes loading its models).
// The model time is summed over the threads that ran the predictions, so a stage that runs
// models on several threads at once can take less than it (a ratio below 1); the process's
// CPU time in the stage, also summed over threads, is set beside it as "<stage>_cpu_s" and
// "<stage>_cpu_vs_model".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "Corvane/ASR/Parakeet/AsrModels.hpp"
#include "Corvane/Diarizer/Core/DiarizerModels.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/tests/support/DiarizerStandIns.hpp"
#include "Corvane/tests/support/ParakeetStandIns.hpp"
#include "apps/Vesk/meetings/MeetingProcessor.hpp"
#include "apps/Vesk/meetings/WavStreamWriter.hpp"
#include "apps/Vesk/vesk_core/VeskStore.hpp"
#include "bench/PairedTiming.hpp"
#include "bench/ProcessStatus.hpp"
#include "platform/ml/MLModelUsage.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using Clock = std::chrono::steady_clock;

using vesk::bench::statusMiB;
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The largest anonymous (heap and stack) resident memory seen while it lives,
// sampled every 20 ms: what the process owns, apart from file pages it maps.
class AnonymousPeak {
 public:
  AnonymousPeak()
      : thread_([this] {
          while (!done_) {
            peak_ = std::max(peak_.load(), statusMiB("RssAnon"));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~AnonymousPeak() { stop(); }
  double stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> done_ = false;
  std::atomic<double> peak_ = 0;
  std::thread thread_;
};

// All models' predictions so far and their time in the runtime, with the process's CPU time.
struct ModelTotals {
  double seconds = 0;
  double predictions = 0;
  double cpuSeconds = vesk::bench::processCpuSeconds();
};
ModelTotals modelTotals() {
  ModelTotals totals;
  for (const auto& usage : platform::ml::modelUsage()) {
    totals.seconds += usage.runtimeSeconds;
    totals.predictions += static_cast<double>(usage.predictions);
  }
  return totals;
}

struct Environment {
  vesk::testing::TempDir dir;
  Environment() {
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("TMPDIR", dir.path().c_str(), 1);
    corvane::ModelHub::setOfflineMode(true);
    corvane::standin::diarizer::writeModels(corvane::DiarizerModels::defaultModelsDirectory());
    corvane::standin::writeV3Bundle(corvane::AsrModels::defaultCacheDirectory(corvane::AsrModelVersion::v3),
                                    {"\u2581hello", "\u2581there"});
  }
  // Written ten minutes at a time, both channels alike.
  std::filesystem::path recording(int minutes) {
    auto url = dir / ("meeting-" + std::to_string(minutes) + ".wav");
    if (std::filesystem::exists(url)) return url;
    vesk::WavStreamWriter writer(url, 2, 16000);
    for (int piece = 0; piece * 10 < minutes; ++piece) {
      const double seconds = std::min(10, minutes - piece * 10) * 60.0;
      std::vector<corvane::standin::diarizer::Turn> turns;
      for (double start = 0; start < seconds; start += 10) {
        turns.push_back({1, start + 0.5, start + 4.5});
        turns.push_back({2, start + 5.5, start + 9.5});
      }
      auto samples = corvane::standin::diarizer::recording(seconds, turns);
      std::vector<std::int16_t> frames;
      frames.reserve(samples.size() * 2);
      for (float value : samples) {
        auto sample = static_cast<std::int16_t>(value * 32767);
        frames.insert(frames.end(), {sample, sample});
      }
      writer.append(frames);
    }
    writer.finish();
    return url;
  }
};

Environment& environment() {
  static Environment shared;
  return shared;
}

void BM_MeetingProcessing(benchmark::State& state) {
  const int minutes = static_cast<int>(state.range(0));
  auto& env = environment();
  const auto url = env.recording(minutes);
  std::map<std::string, double> stages;
  std::size_t utterances = 0;
  double peak = 0, anonymousPeak = 0;
  for (auto _ : state) {
    resetPeakResident();
    AnonymousPeak anonymous;
    std::map<std::string, Clock::time_point> marks;
    std::map<std::string, ModelTotals> modelMarks;
    auto progress = [&](const std::string& text) {
      if (text.starts_with("diarizing… ")) return;
      marks.emplace(text, Clock::now());
      modelMarks.emplace(text, modelTotals());
    };
    const auto start = Clock::now();
    auto result = vesk::MeetingProcessor::runPipeline(url, progress);
    const auto merged = Clock::now();
    auto store = vesk::VeskStore::open((env.dir / ("store-" + std::to_string(minutes) + ".sqlite")).string());
    std::vector<vesk::MeetingSegmentInput> segments;
    for (const auto& u : result) segments.push_back({u.speakerLabel, u.tStartMs, u.tEndMs, u.text, u.confidence});
    const auto storeStart = Clock::now();
    store->recordMeeting("Meeting", "2026-03-04T09:15:30Z", "2026-03-04T10:15:30Z", url.string(), segments);
    const auto stored = Clock::now();
    peak = statusMiB("VmHWM");
    anonymousPeak = anonymous.stop();
    auto span = [](Clock::time_point from, Clock::time_point to) {
      return std::chrono::duration<double>(to - from).count();
    };
    stages["read_s"] = span(start, marks.at("loading diarizer models…"));
    stages["diarize_s"] = span(marks.at("loading diarizer models…"), marks.at("loading speech models…"));
    stages["transcribe_s"] = span(marks.at("loading speech models…"), marks.at("merging transcript with speakers…"));
    auto modelsBetween = [&](const std::string& stage, const std::string& from, const std::string& to) {
      const double seconds = modelMarks.at(to).seconds - modelMarks.at(from).seconds;
      stages[stage + "_model_s"] = seconds;
      stages[stage + "_model_calls"] = modelMarks.at(to).predictions - modelMarks.at(from).predictions;
      stages[stage + "_vs_model"] = seconds > 0 ? stages.at(stage + "_s") / seconds : 0;
      const double cpu = modelMarks.at(to).cpuSeconds - modelMarks.at(from).cpuSeconds;
      stages[stage + "_cpu_s"] = cpu;
      stages[stage + "_cpu_vs_model"] = seconds > 0 ? cpu / seconds : 0;
    };
    modelsBetween("diarize", "loading diarizer models…", "loading speech models…");
    modelsBetween("transcribe", "loading speech models…", "merging transcript with speakers…");
    stages["merge_s"] = span(marks.at("merging transcript with speakers…"), merged);
    stages["store_s"] = span(storeStart, stored);
    utterances = result.size();
  }
  for (const auto& [name, seconds] : stages) state.counters[name] = seconds;
  state.counters["utterances"] = static_cast<double>(utterances);
  state.counters["peak_rss_MiB"] = peak;
  state.counters["peak_anon_MiB"] = anonymousPeak;
  state.counters["mono_signal_MiB"] = minutes * 60.0 * 16000 * 4 / (1024 * 1024);
}
BENCHMARK(BM_MeetingProcessing)->Arg(10)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
