// Text normalization in German, Spanish, French, Hindi, Mandarin and Japanese through the C interface,
// English beside them as the reference of the same run:
// - the first call of a language, in a fresh child process each time: it decodes the
//   language's grammars (Hindi's are the largest in the original library);
// - one typical sentence per iteration, cycling through 2,000 sentences with numbers,
//   amounts, dates and times made from each language's templates;
// - a text dense with digits, as a report or a table read aloud is: 100 KB of numbers
//   grouped by spaces ("12 345 678, 12 345 678, …") and of three-digit runs ("123 123 …").
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "text_processing/nemo_tn.h"

namespace {

const std::map<std::string, std::vector<std::string>> kTemplates = {
    {"en",
     {"It costs ${a}.{c} on Jan {d}, {y}.", "We sold {n} units for ${m} in March {y}.",
      "The meeting moved to {h}:{c} pm on {mo}/{d}/{y}.", "Temperatures fell to -{a} degrees by {h}am."}},
    {"de",
     {"Es kostet {a},{c} € am {d}.0{mo}.{y}.", "Wir haben {n} Stück für {m} € im März {y} verkauft.",
      "Das Treffen beginnt um {h}:{c} Uhr am {d}. Mai {y}.",
      "Die Temperatur fiel auf -{a} °C und stieg um {a},{c} %."}},
    {"es",
     {"Cuesta {a},{c} € el {d} de enero de {y}.", "Vendimos {n} unidades por {m} € en marzo de {y}.",
      "La reunión empieza a las {h}:{c} el {d}/0{mo}/{y}.", "La temperatura bajó a -{a} °C y subió un {a},{c} %."}},
    {"fr",
     {"Cela coûte {a},{c} € le {d} janvier {y}.", "Nous avons vendu {n} unités pour {m} € en mars {y}.",
      "La réunion commence à {h}h{c} le {d}/0{mo}/{y}.",
      "La température est tombée à -{a} °C et a monté de {a},{c} %."}},
    {"hi",
     {"इसकी कीमत ₹{a}.{c} है और तारीख {d} जनवरी {y} है।", "हमने मार्च {y} में {n} इकाइयाँ ₹{m} में बेचीं।",
      "बैठक {h}:{c} बजे {d}/0{mo}/{y} को शुरू होगी।", "तापमान -{a} °C तक गिरा और {a}.{c}% बढ़ा।"}},
    {"zh",
     {"{y}年{mo}月{d}日花了¥{a}.{c}。", "我们在{y}年3月卖了{n}件，收入{m}元。",
      "会议{h}:{c}开始，请拨打138{m}{mo}{mo}。", "气温降到-{a}℃，上涨了{a}.{c}%。"}},
    {"ja",
     {"{y}年{mo}月{d}日に¥{a}を払いました。", "{y}年3月に{n}個を{m}円で売りました。", "会議は{h}:{c}に始まります。",
      "気温は-{a}℃まで下がり、{a}.{c}%上がりました。"}},
};

std::vector<std::string> sentences(const std::string& language) {
  std::mt19937 random(2024);
  const auto pick = [&](int low, int high) {
    return std::to_string(std::uniform_int_distribution<int>(low, high)(random));
  };
  const auto& templates = kTemplates.at(language);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < 2000; ++i) {
    std::string sentence = templates[i % templates.size()];
    const auto fill = [&](const std::string& key, const std::function<std::string()>& value) {
      for (auto at = sentence.find(key); at != std::string::npos; at = sentence.find(key))
        sentence.replace(at, key.size(), value());
    };
    fill("{a}", [&] { return pick(1, 999); });
    fill("{c}", [&] { return pick(10, 59); });
    fill("{d}", [&] { return pick(1, 28); });
    fill("{y}", [&] { return pick(1950, 2030); });
    fill("{n}", [&] { return pick(1, 99999); });
    fill("{m}", [&] { return pick(1000, 999999); });
    fill("{h}", [&] { return pick(1, 12); });
    fill("{mo}", [&] { return pick(1, 9); });
    out.push_back(std::move(sentence));
  }
  return out;
}

void normalize(const std::string& text, const char* language) {
  char* spoken = nemo_tn_fst(text.c_str(), language);
  benchmark::DoNotOptimize(spoken);
  nemo_free_string(spoken);
}

// The first call of `language` in a child forked from this process, which has
// normalized nothing in that language: seconds, through a pipe.
double firstCallSeconds(const char* language) {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    const auto start = std::chrono::steady_clock::now();
    normalize(sentences(language).front(), language);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (write(ends[1], &seconds, sizeof seconds) != sizeof seconds) _exit(1);
    _exit(0);
  }
  close(ends[1]);
  double seconds = -1;
  if (read(ends[0], &seconds, sizeof seconds) != sizeof seconds) seconds = -1;
  close(ends[0]);
  waitpid(child, nullptr, 0);
  return seconds;
}

void FirstCall(benchmark::State& state, const char* language) {
  for (auto _ : state) state.SetIterationTime(firstCallSeconds(language));
}

void PerSentence(benchmark::State& state, const char* language) {
  const auto corpus = sentences(language);
  normalize(corpus.front(), language);  // the grammars, decoded before the timing
  std::size_t next = 0;
  for (auto _ : state) {
    normalize(corpus[next], language);
    next = (next + 1) % corpus.size();
  }
}

// 100 KB of `unit` over and over, in one call.
void DigitDense(benchmark::State& state, const char* language, const std::string& unit) {
  std::string text;
  while (text.size() + unit.size() <= 100'000) text += unit;
  normalize(unit, language);  // the grammars, decoded before the timing
  for (auto _ : state) normalize(text, language);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void registerAll() {
  for (const char* language : {"en", "de", "es", "fr", "hi", "zh", "ja"}) {
    benchmark::RegisterBenchmark((std::string("FirstCall/") + language).c_str(), FirstCall, language)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
  }
  for (const char* language : {"en", "de", "es", "fr", "hi", "zh", "ja"}) {
    benchmark::RegisterBenchmark((std::string("PerSentence/") + language).c_str(), PerSentence, language)
        ->Unit(benchmark::kMicrosecond);
  }
  for (const auto& [name, unit] : {std::pair<const char*, const char*>{"GroupedNumbers", "12 345 678, "},
                                   std::pair<const char*, const char*>{"ThreeDigitRuns", "123 "}}) {
    for (const char* language : {"en", "de", "es", "fr", "hi", "zh", "ja"}) {
      benchmark::RegisterBenchmark((std::string("DigitDense/") + name + "/" + language).c_str(), DigitDense, language,
                                   std::string(unit))
          ->Iterations(2)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

const bool kRegistered = (registerAll(), true);

}  // namespace
