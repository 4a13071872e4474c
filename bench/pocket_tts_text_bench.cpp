// PocketTTS's SentencePiece encoder against the SentencePiece tools' own `spm_encode`
// (Debian's sentencepiece package), on the same model and text. The model is a 4,000-piece
// unigram model that `spm_train` learns from the licence texts in /usr/share/common-licenses
// with identity normalization (so both encoders read the same text); the text is those
// licences, one line per sentence to encode (about 250 kB, 5,000 lines). Counters report
// megabytes of UTF-8 per second.
// - Process: our `pocket_tts_spm_encode` program (the text on standard input, one line
//   of ids per line out, as `spm_encode --output_format=id` writes them) against
//   `spm_encode`, both as whole processes, paired in every iteration.
// - InProcess: `SentencePieceTokenizer::encode` of every line in this process against the
//   same `spm_encode` process: our encoder's throughput without the process around it.
// Run with --benchmark_repetitions for the median and spread.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Corvane/TTS/PocketTTS/SentencePieceTokenizer.hpp"
#include "PairedTiming.hpp"
#include "platform/system/ChildProcess.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;

struct Fixture {
  vesk::testing::TempDir dir;
  fs::path model, text;
  std::string input;
  std::vector<std::string> lines;

  Fixture() {
    std::string corpus;
    for (const auto& entry : fs::directory_iterator("/usr/share/common-licenses")) {
      if (!entry.is_regular_file()) continue;
      std::ostringstream contents;
      contents << std::ifstream(entry.path()).rdbuf();
      corpus += contents.str();
    }
    // One sentence-sized line each: paragraphs joined, cut after every full stop.
    std::string line;
    for (const char c : corpus) {
      if (c == '\n' || c == '\t') {
        if (!line.empty() && line.back() != ' ') line += ' ';
        continue;
      }
      if (c == ' ' && (line.empty() || line.back() == ' ')) continue;
      line += c;
      if (c == '.' && line.size() > 20) {
        lines.push_back(line);
        input += line + "\n";
        line.clear();
      }
    }
    text = dir / "text.txt";
    std::ofstream(text) << input;
    model = dir / "m.model";
    run("/usr/bin/spm_train",
        {"--input=" + text.string(), "--model_prefix=" + (dir / "m").string(), "--model_type=unigram",
         "--vocab_size=4000", "--hard_vocab_limit=false", "--character_coverage=1.0",
         "--normalization_rule_name=identity", "--remove_extra_whitespaces=false", "--minloglevel=2"},
        std::nullopt);
  }

  static std::string run(const fs::path& program, std::vector<std::string> arguments,
                         std::optional<std::string> standardInput) {
    platform::system::ChildProcessLaunch launch;
    launch.executable = program;
    launch.arguments = std::move(arguments);
    launch.input = std::move(standardInput);
    const auto result = platform::system::runChildProcess(launch);
    if (!result || result->terminationStatus != 0) {
      throw std::runtime_error(program.string() + " failed (scripts/setup installs the sentencepiece tools): " +
                               (result ? result->standardError : result.error().description));
    }
    return result->standardOutput;
  }

  std::string spmEncode() const {
    return run("/usr/bin/spm_encode", {"--model=" + model.string(), "--output_format=id"}, input);
  }
};

const Fixture& fixture() {
  static const Fixture instance;
  return instance;
}

void reportThroughput(benchmark::State& state, std::size_t bytes) {
  const double megabytes = static_cast<double>(bytes) / 1e6;
  state.counters["MB_per_s"] =
      benchmark::Counter(megabytes * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["lines"] = static_cast<double>(fixture().lines.size());
}

void BM_Process(benchmark::State& state) {
  const Fixture& f = fixture();
  // The encoders agree but where two segmentations score the same: ours keeps the longer
  // last piece ("y" + "yyy"), spm_encode not always ("yyy" + "y"). A handful of lines.
  std::istringstream ours(Fixture::run(POCKET_TTS_SPM_ENCODE, {f.model.string()}, f.input)), theirs(f.spmEncode());
  int differing = 0;
  for (std::string a, b; std::getline(ours, a) && std::getline(theirs, b);) differing += a != b;
  vesk::bench::comparePaired(
      state, [&] { benchmark::DoNotOptimize(Fixture::run(POCKET_TTS_SPM_ENCODE, {f.model.string()}, f.input)); },
      [&] { benchmark::DoNotOptimize(f.spmEncode()); });
  reportThroughput(state, f.input.size());
  state.counters["lines_differing"] = differing;
}

void BM_InProcess(benchmark::State& state) {
  const Fixture& f = fixture();
  std::ostringstream modelBytes;
  modelBytes << std::ifstream(f.model, std::ios::binary).rdbuf();
  const corvane::SentencePieceTokenizer tokenizer(modelBytes.str());
  vesk::bench::comparePaired(
      state,
      [&] {
        std::size_t ids = 0;
        for (const std::string& line : f.lines) ids += tokenizer.encode(line).size();
        benchmark::DoNotOptimize(ids);
      },
      [&] { benchmark::DoNotOptimize(f.spmEncode()); });
  reportThroughput(state, f.input.size());
}

}  // namespace

BENCHMARK(BM_Process)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InProcess)->UseManualTime()->Unit(benchmark::kMillisecond);
