#pragma once
// A candidate and its reference measured side by side inside every iteration, taking
// turns at going first, so that both see the same load on a shared machine. The
// iteration's (manual) time is the candidate's; counters give the reference's time, the
// CPU time of both (the whole process's, so a runtime's pool threads count) and the
// ratios. Register with UseManualTime(): the default main runs repetitions and prints
// their median and spread (cv) for every figure.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>

namespace vesk::bench {

struct Elapsed {
  double wallSeconds = 0;
  double cpuSeconds = 0;
};

inline double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

template <typename Body>
Elapsed timed(Body&& body) {
  const double cpuStart = processCpuSeconds();
  const auto wallStart = std::chrono::steady_clock::now();
  body();
  Elapsed elapsed;
  elapsed.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  elapsed.cpuSeconds = processCpuSeconds() - cpuStart;
  return elapsed;
}

struct PairedMeans {
  Elapsed candidate;
  Elapsed reference;
};

// Counters: reference_s and cpu_s / reference_cpu_s per iteration, ratio (wall) and
// cpu_ratio, candidate over reference. Returns both sides' means per iteration.
template <typename Candidate, typename Reference>
PairedMeans comparePaired(benchmark::State& state, Candidate&& candidate, Reference&& reference) {
  Elapsed ours, theirs;
  bool candidateFirst = true;
  for (auto _ : state) {
    Elapsed a, b;
    if (candidateFirst) {
      a = timed(candidate);
      b = timed(reference);
    } else {
      b = timed(reference);
      a = timed(candidate);
    }
    candidateFirst = !candidateFirst;
    state.SetIterationTime(a.wallSeconds);
    ours.wallSeconds += a.wallSeconds;
    ours.cpuSeconds += a.cpuSeconds;
    theirs.wallSeconds += b.wallSeconds;
    theirs.cpuSeconds += b.cpuSeconds;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["reference_s"] = theirs.wallSeconds / n;
  state.counters["cpu_s"] = ours.cpuSeconds / n;
  state.counters["reference_cpu_s"] = theirs.cpuSeconds / n;
  state.counters["ratio"] = ours.wallSeconds / theirs.wallSeconds;
  state.counters["cpu_ratio"] = theirs.cpuSeconds > 0 ? ours.cpuSeconds / theirs.cpuSeconds : 0;
  return {{ours.wallSeconds / n, ours.cpuSeconds / n}, {theirs.wallSeconds / n, theirs.cpuSeconds / n}};
}

}  // namespace vesk::bench
