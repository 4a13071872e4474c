// English normalization through the C interface, each figure against the plain
// OpenFst sequence on the same grammars (compose the text acceptor with the grammar,
// shortest path, read the output string, for classify, each verbalize candidate and
// post-processing, over the whole text at once):
// - per sentence, over 10,000 typical sentences with numbers, dates and money;
// - long digit-dense text ("12 " repeated) of 1 KB, 10 KB and 100 KB: time and the
//   peak memory the text adds to a process that has loaded the grammars, each size
//   in a child process of its own. The reference stops at 1 KB: composing whole
//   texts, it takes about 18 s and 1.6 GB at 10 KB.
// And the time the first call spends decoding the grammars. Built as C++17: it reads
// the grammars with OpenFst directly.
#include <benchmark/benchmark.h>
#include <fst/compose.h>
#include <fst/shortest-path.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/ProcessStatus.hpp"
#include "text_processing/nemo_tn.h"
#include "text_processing/src/fst/driver.hpp"
#include "text_processing/src/fst/embedded.hpp"
#include "text_processing/src/fst/en.hpp"

namespace {

namespace tp = text_processing::fst;

std::vector<std::string> sentences() {
  static const std::vector<std::string> corpus = [] {
    const std::vector<std::string> templates = {
        "It costs ${a}.{c} on Jan {d}, {y}.",
        "We sold {n} units for ${m} in March {y}.",
        "The meeting moved to {h}:{c} pm on {mo}/{d}/{y}.",
        "She finished {o} out of {n} runners.",
        "Temperatures fell to -{a} degrees and rose {a}.{c} points by {h}am.",
        "Invoice {n} was paid on {y}-0{mo}-{d} for €{a}.",
        "Call me at {h}:{c} about the {o} draft, it is {a}.{c}% done.",
        "Around {m} people attended on {d} March {y}, paying £{a} each.",
    };
    std::mt19937 random(2024);
    const auto pick = [&](int low, int high) {
      return std::to_string(std::uniform_int_distribution<int>(low, high)(random));
    };
    const auto ordinal = [&] {
      const int n = std::uniform_int_distribution<int>(1, 120)(random);
      const char* suffix = (n % 100 >= 11 && n % 100 <= 13) ? "th"
                           : n % 10 == 1                    ? "st"
                           : n % 10 == 2                    ? "nd"
                           : n % 10 == 3                    ? "rd"
                                                            : "th";
      return std::to_string(n) + suffix;
    };
    std::vector<std::string> out;
    for (int i = 0; i < 10000; ++i) {
      std::string sentence = templates[static_cast<std::size_t>(i) % templates.size()];
      const auto fill = [&](const std::string& key, const std::function<std::string()>& value) {
        for (auto at = sentence.find(key); at != std::string::npos; at = sentence.find(key))
          sentence.replace(at, key.size(), value());
      };
      fill("{a}", [&] { return pick(1, 999); });
      fill("{c}", [&] { return std::to_string(10 + std::uniform_int_distribution<int>(0, 49)(random)); });
      fill("{d}", [&] { return pick(1, 28); });
      fill("{y}", [&] { return pick(1950, 2030); });
      fill("{n}", [&] { return pick(1, 99999); });
      fill("{m}", [&] { return pick(1000, 9999999); });
      fill("{h}", [&] { return pick(1, 12); });
      fill("{mo}", [&] { return pick(1, 9); });
      fill("{o}", ordinal);
      out.push_back(std::move(sentence));
    }
    return out;
  }();
  return corpus;
}

// Plain OpenFst: compose, shortest path, read the output labels.
std::optional<std::string> plainRewrite(const tp::Grammar& searched, const std::string& text) {
  const auto& grammar = searched.transducer();
  ::fst::StdVectorFst acceptor;
  auto state = acceptor.AddState();
  acceptor.SetStart(state);
  for (unsigned char byte : text) {
    const auto next = acceptor.AddState();
    acceptor.AddArc(state, ::fst::StdArc(byte, byte, ::fst::TropicalWeight::One(), next));
    state = next;
  }
  acceptor.SetFinal(state, ::fst::TropicalWeight::One());
  ::fst::StdVectorFst composed, best;
  ::fst::Compose(acceptor, grammar, &composed);
  ::fst::ShortestPath(composed, &best);
  if (best.Start() == ::fst::kNoStateId) return std::nullopt;
  std::string output;
  for (auto at = best.Start(); best.Final(at) == ::fst::TropicalWeight::Zero();) {
    ::fst::ArcIterator<::fst::StdVectorFst> arcs(best, at);
    if (arcs.Done()) return std::nullopt;
    if (arcs.Value().olabel != 0) output.push_back(static_cast<char>(arcs.Value().olabel));
    at = arcs.Value().nextstate;
  }
  if (output.empty()) return std::nullopt;
  return output;
}

std::string collapseSpaces(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != ' ' || out.empty() || out.back() != ' ') out.push_back(c);
  }
  return out;
}

// The driver's steps with every grammar application done the plain way.
std::string plainNormalize(const std::string& text) {
  const auto classified = plainRewrite(tp::en::CLASSIFY(), text);
  if (!classified) return text;
  std::string joined;
  for (const auto& token : tp::driver::TagParser(*classified).fields()) {
    for (const auto& candidate : tp::driver::permute({token})) {
      if (auto spoken = plainRewrite(tp::en::VERBALIZE(), candidate)) {
        joined += (joined.empty() ? "" : " ") + *spoken;
        break;
      }
    }
  }
  joined = collapseSpaces(joined);
  while (!joined.empty() && joined.back() == ' ') joined.pop_back();
  if (!joined.empty() && joined.front() == ' ') joined.erase(0, 1);
  if (auto tidied = plainRewrite(tp::en::POST(), joined)) joined = std::move(*tidied);
  for (const char* mark : {".", ",", "!", "?", ";", ":"}) {
    const std::string spaced = std::string(" ") + mark;
    for (auto at = joined.find(spaced); at != std::string::npos; at = joined.find(spaced, at)) joined.erase(at, 1);
  }
  return collapseSpaces(tp::driver::post_process_punct(text, joined));
}

std::string normalizeThroughTheCInterface(const std::string& text) {
  char* spoken = nemo_tn_fst(text.c_str(), "en");
  std::string result = spoken ? spoken : "";
  nemo_free_string(spoken);
  return result;
}

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The median and range of repeated CPU-time measurements.
struct Spread {
  double median, low, high;
};
Spread spreadOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

// Seconds of CPU time per call of `work`, `repetitions` times.
Spread timed(int repetitions, const std::function<void()>& work) {
  std::vector<double> seconds;
  for (int i = 0; i < repetitions; ++i) {
    const double start = threadCpuSeconds();
    work();
    seconds.push_back(threadCpuSeconds() - start);
  }
  return spreadOf(seconds);
}

// The peak resident memory of this process so far, in KiB (VmHWM).
long peakKib() { return static_cast<long>(vesk::bench::statusMiB("VmHWM") * 1024.0); }

// Runs `work` once in a child process that has loaded the grammars, and returns how
// far it raised the child's peak resident memory, in MiB.
double addedPeakMib(const std::function<void()>& work) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    const long before = peakKib();
    work();
    const long added = peakKib() - before;
    if (write(pipeEnds[1], &added, sizeof added) != sizeof added) _exit(1);
    _exit(0);
  }
  close(pipeEnds[1]);
  long added = -1;
  if (read(pipeEnds[0], &added, sizeof added) != sizeof added) added = -1;
  close(pipeEnds[0]);
  waitpid(child, nullptr, 0);
  return static_cast<double>(added) / 1024.0;
}

std::string digitDense(std::size_t bytes) {
  std::string text;
  while (text.size() + 3 <= bytes) text += "12 ";
  return text;
}

void perSentence() {
  const auto& corpus = sentences();
  const auto throughC = timed(5, [&] {
    for (const auto& sentence : corpus) benchmark::DoNotOptimize(normalizeThroughTheCInterface(sentence));
  });
  const auto plain = timed(3, [&] {
    for (const auto& sentence : corpus) benchmark::DoNotOptimize(plainNormalize(sentence));
  });
  const double count = static_cast<double>(corpus.size()) / 1e6;  // microseconds per sentence
  std::printf("per sentence (%zu typical sentences, CPU time, median [min-max] of 5 and 3 runs):\n", corpus.size());
  std::printf("  C interface  %8.1f us [%.1f-%.1f]\n", throughC.median / count, throughC.low / count,
              throughC.high / count);
  std::printf("  plain OpenFst %7.1f us [%.1f-%.1f]   ratio plain/ours %.1f\n", plain.median / count, plain.low / count,
              plain.high / count, plain.median / throughC.median);
}

void longText() {
  const std::vector<std::size_t> sizes = {1000, 10000, 100000};
  // Memory first, each in a child of a process that has normalized only sentences, so
  // that no long text has grown the search's working memory yet.
  std::vector<double> oursMib, plainMib;
  for (const std::size_t bytes : sizes) {
    const std::string text = digitDense(bytes);
    oursMib.push_back(addedPeakMib([&] { benchmark::DoNotOptimize(normalizeThroughTheCInterface(text)); }));
    plainMib.push_back(bytes <= 1000 ? addedPeakMib([&] { benchmark::DoNotOptimize(plainNormalize(text)); }) : -1);
  }
  std::printf(
      "digit-dense text (\"12 \" repeated), CPU time median [min-max] of 5 runs (reference: 3), and the\n"
      "peak memory the text adds to a process with the grammars loaded:\n");
  std::printf("  %7s %24s %10s %26s %10s %7s\n", "bytes", "ours s", "ours MiB", "plain OpenFst s", "plain MiB",
              "ratio");
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::string text = digitDense(sizes[i]);
    const auto ours = timed(5, [&] { benchmark::DoNotOptimize(normalizeThroughTheCInterface(text)); });
    std::printf("  %7zu %9.3f [%.3f-%.3f] %10.1f", text.size(), ours.median, ours.low, ours.high, oursMib[i]);
    if (plainMib[i] >= 0) {
      const auto plain = timed(3, [&] { benchmark::DoNotOptimize(plainNormalize(text)); });
      std::printf(" %10.3f [%.3f-%.3f] %10.1f %7.1f\n", plain.median, plain.low, plain.high, plainMib[i],
                  plain.median / ours.median);
    } else {
      std::printf(" %26s %10s %7s\n", "-", "-", "-");
    }
    std::fflush(stdout);
  }
}

void DecodeEnglishGrammars(benchmark::State& state) {
  namespace embedded = tp::en::embedded;
  for (auto _ : state) {
    for (const auto* grammar : {&embedded::classify, &embedded::verbalize, &embedded::postProcess}) {
      benchmark::DoNotOptimize(tp::load_gz(grammar->data, grammar->size));
    }
  }
}
BENCHMARK(DecodeEnglishGrammars)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Before anything touches the grammars: the first call decodes all three.
  const auto start = std::chrono::steady_clock::now();
  nemo_free_string(nemo_tn_fst("It costs $5.", "en"));
  const double firstCall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("first English call (grammar load included): %.1f ms\n", firstCall);
  // The plain sequence reads each text whole, with the driver's own steps between the
  // grammars: where it differs, only the cheapest-path search differs.
  std::size_t differing = 0;
  for (const auto& sentence : sentences())
    differing += plainNormalize(sentence) != normalizeThroughTheCInterface(sentence);
  std::printf("sentences where the plain sequence's text differs: %zu of %zu\n", differing, sentences().size());
  perSentence();
  longText();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
