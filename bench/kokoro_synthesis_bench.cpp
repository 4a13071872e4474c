// The Kokoro engine on its stand-in stage models (Corvane/tests/support/VaroreDezStandIns),
// whose model calls are tiny, so that what the engine adds shows:
//
// BM_KokoroChain/<path>: 200 phonemes (about 6 s of audio at 240 samples per frame) per
// iteration. "model_ms_per_audio_s" is the seven predictions as the synthesizer times them;
// "overhead_ms_per_audio_s" the rest of the call per second of audio: tensors built, half
// and single copies between stages, durations, the output read back. Path 0 is the
// synthesizer alone; path 1 the manager's phonemes-to-WAV call (vocabulary encoding, voice
// row, synthesizer, WAV bytes). "overhead_ratio" is overhead over model time. The real
// vocoder speaks 600 samples per frame, so per second of audio the frame-proportional
// share of the overhead is smaller there than with these 240-sample frames.
//
// BM_KokoroEnglishPhonemizer: a 2,000-word paragraph (lexicon words with commas and full
// stops, one word in twenty an acronym spelled as letters, one in twenty left to the word
// model, here a function that spells it) through VaroreDezEnglishPhonemizer, against the
// same words split at spaces and looked up once in the lexicon (the floor of any lexicon
// reading), in turns inside every iteration; "words_per_s" is the phonemizer's rate,
// "ratio" its time over the floor's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "Corvane/Shared/AudioWAV.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/VaroreDez/G2P/English/VaroreDezEnglishPhonemizer.hpp"
#include "Corvane/TTS/VaroreDez/Pipeline/VaroreDezSynthesizer.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezManager.hpp"
#include "Corvane/tests/support/VaroreDezStandIns.hpp"
#include "PairedTiming.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace corvane;
namespace fs = std::filesystem;

struct ChainFixture {
  vesk::testing::TempDir dir;
  std::string phonemes;
  std::unique_ptr<VaroreDezManager> manager;

  ChainFixture() {
    ModelHub::setOfflineMode(true);  // everything is in the folder
    const fs::path folder = dir.path() / VaroreDezVariant::english.repo().folderName();
    standin::writeVaroreDezStages(folder);
    std::map<std::string, int> vocabulary;
    for (char c = 'a'; c <= 'z'; ++c) vocabulary[std::string(1, c)] = c - 'a' + 1;
    standin::writeVaroreDezVocab(folder / "vocab.json", vocabulary);
    standin::writeVaroreDezVoice(folder / "af_heart.bin", 0.25f);
    for (int i = 0; i < 200; ++i) phonemes += static_cast<char>('a' + (i * 7) % 26);
    manager = std::make_unique<VaroreDezManager>(
        VaroreDezVariant::english,
        VaroreDezManagerOptions{.directory = dir.path(), .computeUnits = VaroreDezComputeUnits::cpuOnly()});
    manager->store()->loadIfNeeded();
  }
};

ChainFixture& chain() {
  static ChainFixture fixture;
  return fixture;
}

void BM_KokoroChain(benchmark::State& state) {
  ChainFixture& fixture = chain();
  const bool throughManager = state.range(0) == 1;
  const auto vocab = fixture.manager->store()->vocabulary();
  const auto style = fixture.manager->store()->voicePack("af_heart")->slice(200);
  const std::vector<std::int32_t> ids = vocab->encode(fixture.phonemes);
  double total = 0, model = 0, audio = 0;
  for (auto _ : state) {
    VaroreDezSynthesisResult result;
    const auto start = std::chrono::steady_clock::now();
    if (throughManager) {
      result = fixture.manager->synthesizeFromPhonemesDetailed(fixture.phonemes);
      benchmark::DoNotOptimize(AudioWAV::data(result.samples, 24000, true));
    } else {
      result = VaroreDezSynthesizer::synthesize(ids, style.styleS, style.styleTimbre, 1, *fixture.manager->store());
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    model += result.timings.totalMs() / 1000;
    audio += result.durationSeconds();
  }
  state.counters["model_ms_per_audio_s"] = 1000 * model / audio;
  state.counters["overhead_ms_per_audio_s"] = 1000 * (total - model) / audio;
  state.counters["overhead_ratio"] = (total - model) / model;
}

struct PhonemizerFixture {
  std::unique_ptr<VaroreDezEnglishPhonemizer> phonemizer;
  std::unordered_map<std::string, std::vector<std::string>> lexicon;
  std::string text;
  std::size_t words = 0;

  PhonemizerFixture() {
    // 5,000 lexicon words of four to nine letters, with their letters as tokens.
    std::vector<std::string> vocabulary;
    for (int i = 0; i < 5000; ++i) {
      std::string word;
      for (int k = 0, n = 4 + i % 6; k < n; ++k) word += static_cast<char>('a' + (i * 31 + k * 7) % 26);
      std::vector<std::string> tokens;
      for (const char c : word) tokens.emplace_back(1, c);
      lexicon[word] = tokens;
      vocabulary.push_back(word);
    }
    VaroreDezEnglishPhonemizer::Lexicon caseSensitive;
    for (char c = 'A'; c <= 'Z'; ++c) caseSensitive[std::string(1, c)] = {std::string(1, static_cast<char>(c + 32))};
    for (int i = 0; i < 2000; ++i, ++words) {
      if (i % 20 == 7)
        text += "NASA";
      else if (i % 20 == 13)
        text += "zqxj" + std::to_string(i);  // left to the word model
      else
        text += (i % 10 == 0 ? "The" : vocabulary[(i * 97) % vocabulary.size()]);
      text += i % 15 == 14 ? ". " : i % 7 == 6 ? ", " : " ";
    }
    phonemizer = std::make_unique<VaroreDezEnglishPhonemizer>(
        std::make_shared<const VaroreDezEnglishPhonemizer::Lexicon>(lexicon),
        std::make_shared<const VaroreDezEnglishPhonemizer::Lexicon>(caseSensitive),
        std::unordered_map<std::string, std::string>{}, std::unordered_set<std::string>{",", "."});
  }
};

void BM_KokoroEnglishPhonemizer(benchmark::State& state) {
  static const PhonemizerFixture fixture;
  const auto spell = [](const std::string& key) {
    std::vector<std::string> tokens;
    for (const std::string& c : StringUtils::characters(key)) tokens.push_back(c);
    return std::optional(tokens);
  };
  vesk::bench::comparePaired(
      state, [&] { benchmark::DoNotOptimize(fixture.phonemizer->phonemize(fixture.text, spell)); },
      [&] {
        std::string out;
        std::size_t begin = 0;
        while (begin < fixture.text.size()) {
          const std::size_t end = std::min(fixture.text.find(' ', begin), fixture.text.size());
          if (const auto found = fixture.lexicon.find(fixture.text.substr(begin, end - begin));
              found != fixture.lexicon.end())
            for (const std::string& token : found->second) out += token;
          out += ' ';
          begin = end + 1;
        }
        benchmark::DoNotOptimize(out);
      });
  state.counters["words_per_s"] =
      benchmark::Counter(static_cast<double>(fixture.words), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_KokoroChain)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KokoroEnglishPhonemizer)->UseManualTime()->Unit(benchmark::kMillisecond);
