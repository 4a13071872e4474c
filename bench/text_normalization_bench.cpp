// English normalization of 10,000 sentences with numbers, dates and money through
// the C interface, against the plain OpenFst sequence on the same grammars and
// sentences (compose the text acceptor with the grammar, shortest path, read the
// output string, for classify, each verbalize candidate and post-processing), and
// the time the first call spends decoding the grammars. Built as C++17: it reads
// the grammars with OpenFst directly.
#include <benchmark/benchmark.h>
#include <fst/compose.h>
#include <fst/shortest-path.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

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
std::optional<std::string> plainRewrite(const tp::Grammar& grammar, const std::string& text) {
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

void NormalizeThroughTheCInterface(benchmark::State& state) {
  const auto& corpus = sentences();
  for (auto _ : state) {
    for (const auto& sentence : corpus) {
      char* spoken = nemo_tn_fst(sentence.c_str(), "en");
      benchmark::DoNotOptimize(spoken);
      nemo_free_string(spoken);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(corpus.size()));
}
BENCHMARK(NormalizeThroughTheCInterface)->Unit(benchmark::kMillisecond)->MinTime(2);

void PlainOpenFstSequence(benchmark::State& state) {
  const auto& corpus = sentences();
  for (auto _ : state) {
    for (const auto& sentence : corpus) benchmark::DoNotOptimize(plainNormalize(sentence));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(corpus.size()));
}
BENCHMARK(PlainOpenFstSequence)->Unit(benchmark::kMillisecond)->MinTime(2);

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
  std::size_t differing = 0;
  for (const auto& sentence : sentences()) {
    char* spoken = nemo_tn_fst(sentence.c_str(), "en");
    differing += plainNormalize(sentence) != spoken;
    nemo_free_string(spoken);
  }
  std::printf("sentences where the plain sequence's text differs: %zu of %zu\n", differing, sentences().size());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
