// Readers of outside files on files crafted to cost the most a reader can be made to spend
// within its size limit: time per MB of file and the process's peak resident memory during
// the call, above what it held before (what earlier calls freed given back first). Sizes in
// the programs' one convention: an MB is 1,000,000 bytes.
// - BM_VoiceHeaderOfEmptyArrays/MB: a PocketTTS voice whose header's "__metadata__" is
//   "[[],[],...]" (each "[]," a value of tens of bytes in a document).
// - BM_VoiceOfEmptyLayers/N: a voice of N layers with empty caches.
// - BM_PldaParametersOfEmptyArrays/MB: PLDA parameters with an ignored member of empty
//   arrays before "tensors".
// - BM_ArpaOneLine/MB: an ARPA file of one unigram line whose word fills the file.
// - BM_ArpaUnigrams/MB: an ordinary ARPA file of short unigram lines, the reference a
//   reader must not fall behind.
// Each of the cases below is measured beside a valid file of its kind and of the same
// size, read by the same reader in the same iteration, taking turns at going first; the
// label names it. Counters: the crafted file's ms_per_MB and peak_MB, the reference's
// (reference_ms_per_MB, reference_peak_MB), and both ratios (time_vs_reference,
// peak_vs_reference).
// - BM_VoiceHeaderDeepBrokenTail/MB: a voice header of zeros nested below the header's
//   three levels, its last brace missing.
// - BM_VoiceHeaderLongNumber/MB, BM_VoiceHeaderLongKey/MB: a voice header of one number,
//   or of one key, filling the file.
// - BM_PldaDeepBrokenTail/MB: PLDA parameters whose ignored member holds zeros nested nine
//   levels deep, its end missing.
// - BM_ArpaDistinctContexts/MB: bigrams that each follow a word of their own, the reference
//   a model of 100,000 words with 37 bigrams after each on average.
// - BM_ArpaRepeatedBigram/MB: one short bigram line again and again (a
//   later line for a pair replaces an earlier one).
// - BM_ArpaMalformedLines/N: N lines whose first field is no number; "warnings" counts the
//   lines the reader wrote to standard error for them.
// A refusal counts as done: the figure is what it cost to get there.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "ArpaModels.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"
#include "Corvane/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "PairedTiming.hpp"
#include "ProcessStatus.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace corvane;

constexpr std::size_t mb = 1000 * 1000;

void writeFile(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

std::string emptyArrays(std::size_t bytes) {
  std::string text;
  text.reserve(bytes + 3);
  while (text.size() + 3 < bytes) text += "[],";
  return text + "[]";
}

// `unit` repeated until the text holds at least `bytes`.
std::string repeated(std::string_view unit, std::size_t bytes) {
  std::string text;
  text.reserve(bytes + unit.size());
  while (text.size() < bytes) text += unit;
  return text;
}

std::size_t megabytes(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)) * mb; }

// A safetensors image: the header's length, little-endian, then the header.
std::string safetensorsImage(const std::string& header) {
  std::string image(8, '\0');
  for (int byte = 0; byte < 8; ++byte) image[byte] = static_cast<char>((header.size() >> (8 * byte)) & 0xFF);
  return image + header;
}

// What one call cost: its time and the peak resident memory it reached above what was
// resident before it.
struct Cost {
  double seconds = 0;
  double peakBytes = 0;
};

Cost measured(const std::function<void()>& call) {
  // What earlier calls freed goes back to the system, and the peak starts again from now.
  malloc_trim(0);
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const double before = vesk::bench::statusBytes("VmRSS");
  const vesk::bench::Elapsed elapsed = vesk::bench::timed([&] {
    try {
      call();
    } catch (const std::exception&) {
    }
  });
  return {elapsed.wallSeconds, vesk::bench::statusBytes("VmHWM") - before};
}

// One call an iteration; the file's size gives the time per MB.
void measureCall(benchmark::State& state, std::uintmax_t fileBytes, const std::function<void()>& call) {
  double peakBytes = 0, seconds = 0;
  for (auto _ : state) {
    const Cost cost = measured(call);
    state.SetIterationTime(cost.seconds);
    seconds += cost.seconds;
    peakBytes = std::max(peakBytes, cost.peakBytes);
  }
  const double fileMB = static_cast<double>(fileBytes) / mb;
  state.counters["file_MB"] = fileMB;
  state.counters["ms_per_MB"] = seconds * 1e3 / static_cast<double>(state.iterations()) / fileMB;
  state.counters["peak_MB"] = peakBytes / mb;
}

// A reader on a crafted file and on a valid one of its kind, in turns inside every
// iteration; the iteration's time is the crafted file's.
void measureBesideReference(benchmark::State& state, const std::string& referenceName, const fs::path& crafted,
                            const fs::path& reference, const std::function<void(const fs::path&)>& read) {
  Cost craftedCost, referenceCost;
  bool craftedFirst = true;
  for (auto _ : state) {
    Cost a, b;
    if (craftedFirst) {
      a = measured([&] { read(crafted); });
      b = measured([&] { read(reference); });
    } else {
      b = measured([&] { read(reference); });
      a = measured([&] { read(crafted); });
    }
    craftedFirst = !craftedFirst;
    state.SetIterationTime(a.seconds);
    craftedCost.seconds += a.seconds;
    referenceCost.seconds += b.seconds;
    craftedCost.peakBytes = std::max(craftedCost.peakBytes, a.peakBytes);
    referenceCost.peakBytes = std::max(referenceCost.peakBytes, b.peakBytes);
  }
  const double iterations = static_cast<double>(state.iterations());
  const double craftedMB = static_cast<double>(fs::file_size(crafted)) / mb;
  const double referenceMB = static_cast<double>(fs::file_size(reference)) / mb;
  state.SetLabel("reference: " + referenceName);
  state.counters["file_MB"] = craftedMB;
  state.counters["reference_file_MB"] = referenceMB;
  state.counters["ms_per_MB"] = craftedCost.seconds * 1e3 / iterations / craftedMB;
  state.counters["reference_ms_per_MB"] = referenceCost.seconds * 1e3 / iterations / referenceMB;
  state.counters["peak_MB"] = craftedCost.peakBytes / mb;
  state.counters["reference_peak_MB"] = referenceCost.peakBytes / mb;
  state.counters["time_vs_reference"] = craftedCost.seconds / referenceCost.seconds;
  state.counters["peak_vs_reference"] = craftedCost.peakBytes / std::max(referenceCost.peakBytes, 1.0);
}

void BM_VoiceHeaderOfEmptyArrays(benchmark::State& state) {
  vesk::testing::TempDir dir;
  const fs::path file = dir / "v.safetensors";
  writeFile(file, safetensorsImage(R"({"__metadata__":[)" + emptyArrays(megabytes(state)) + "]}"));
  measureCall(state, fs::file_size(file), [&] { PocketTtsConstantsLoader::loadVoiceSnapshot(file, "v"); });
}
BENCHMARK(BM_VoiceHeaderOfEmptyArrays)->Arg(8)->Arg(32)->Arg(96)->Iterations(1)->Repetitions(3)->UseManualTime();

// A voice header of `layers` layers whose caches hold `positions` positions each, the
// tensors one after the other.
std::string voiceHeader(std::int64_t layers, std::int64_t positions) {
  const std::int64_t cacheBytes = 2 * positions * 16 * 64 * 4;
  std::string header = "{";
  std::int64_t offset = 0;
  for (std::int64_t layer = 0; layer < layers; ++layer) {
    const std::string prefix = "\"transformer.layers." + std::to_string(layer) + ".self_attn/";
    header += prefix + R"(cache":{"dtype":"F32","shape":[2,1,)" + std::to_string(positions) +
              R"(,16,64],"data_offsets":[)" + std::to_string(offset) + "," + std::to_string(offset + cacheBytes) +
              "]},";
    offset += cacheBytes;
    header += prefix + R"(offset":{"dtype":"I64","shape":[1],"data_offsets":[)" + std::to_string(offset) + "," +
              std::to_string(offset + 8) + "]},";
    offset += 8;
  }
  header.back() = '}';
  return header;
}

void BM_VoiceOfEmptyLayers(benchmark::State& state) {
  vesk::testing::TempDir dir;
  const fs::path file = dir / "v.safetensors";
  writeFile(file, safetensorsImage(voiceHeader(state.range(0), 0)) +
                      std::string(static_cast<std::size_t>(state.range(0)) * 8, '\0'));
  measureCall(state, fs::file_size(file), [&] { PocketTtsConstantsLoader::loadVoiceSnapshot(file, "v"); });
}
BENCHMARK(BM_VoiceOfEmptyLayers)->Arg(20000)->Arg(200000)->Iterations(1)->Repetitions(3)->UseManualTime();

// A valid voice of the deepest model's 24 layers, its caches as long as makes the file
// `bytes` (zeros: finite, as a voice's values must be).
fs::path validVoiceOfSize(const fs::path& file, std::size_t bytes) {
  constexpr std::int64_t layers = 24;
  const std::int64_t positions = static_cast<std::int64_t>(bytes) / (layers * 2 * 16 * 64 * 4);
  const std::string header = voiceHeader(layers, positions);
  const std::size_t data = static_cast<std::size_t>(layers * (2 * positions * 16 * 64 * 4 + 8));
  writeFile(file, safetensorsImage(header) + std::string(data, '\0'));
  return file;
}

void measureVoiceBesideValid(benchmark::State& state, const std::string& header) {
  vesk::testing::TempDir dir;
  const fs::path crafted = dir / "crafted.safetensors";
  writeFile(crafted, safetensorsImage(header));
  const fs::path reference = validVoiceOfSize(dir / "valid.safetensors", fs::file_size(crafted));
  measureBesideReference(state, "a valid voice of 24 layers, of the same size", crafted, reference,
                         [](const fs::path& file) { PocketTtsConstantsLoader::loadVoiceSnapshot(file, "v"); });
}

void BM_VoiceHeaderDeepBrokenTail(benchmark::State& state) {
  measureVoiceBesideValid(state, R"({"__metadata__":{"deep":[[)" + repeated("0,", megabytes(state)) + "0]]}");
}
BENCHMARK(BM_VoiceHeaderDeepBrokenTail)->Arg(80)->Iterations(1)->Repetitions(3)->UseManualTime();

void BM_VoiceHeaderLongNumber(benchmark::State& state) {
  measureVoiceBesideValid(state, R"({"__metadata__":{"n":)" + repeated("1", megabytes(state)) + "}}");
}
BENCHMARK(BM_VoiceHeaderLongNumber)->Arg(80)->Iterations(1)->Repetitions(3)->UseManualTime();

void BM_VoiceHeaderLongKey(benchmark::State& state) {
  measureVoiceBesideValid(state, R"({"__metadata__":{")" + repeated("k", megabytes(state)) + R"(":0}})");
}
BENCHMARK(BM_VoiceHeaderLongKey)->Arg(80)->Iterations(1)->Repetitions(3)->UseManualTime();

void BM_PldaParametersOfEmptyArrays(benchmark::State& state) {
  vesk::testing::TempDir dir;
  writeFile(dir / "plda-parameters.json",
            R"({"other":[)" + emptyArrays(megabytes(state)) + R"(],"tensors":{"psi":{"data_base64":"AACAPw=="}}})");
  measureCall(state, fs::file_size(dir / "plda-parameters.json"),
              [&] { OfflineDiarizerModels::loadPLDAPsi(dir.path()); });
}
BENCHMARK(BM_PldaParametersOfEmptyArrays)->Arg(8)->Arg(32)->Arg(99)->Iterations(1)->Repetitions(3)->UseManualTime();

// Valid PLDA parameters of about `bytes`: psi and as many 256 × 256 tensors as fill the
// file, each in Base64 (zeros) as the real file writes its tensors.
std::string validPldaOfSize(std::size_t bytes) {
  const std::string matrix(4 * 256 * 256 / 3 * 4 + 4, 'A');
  std::string text = R"({"tensors":{"psi":{"data_base64":")" + std::string(128 * 4 / 3 * 4 + 4, 'A') + "\"}";
  for (int tensor = 0; text.size() + matrix.size() + 64 < bytes; ++tensor)
    text += ",\"t" + std::to_string(tensor) + R"(":{"data_base64":")" + matrix + "\"}";
  return text + "}}";
}

void BM_PldaDeepBrokenTail(benchmark::State& state) {
  vesk::testing::TempDir dir;
  fs::create_directories(dir / "crafted");
  fs::create_directories(dir / "valid");
  writeFile(dir / "crafted/plda-parameters.json",
            R"({"tensors":{"psi":{"data_base64":"AACAPw=="}},"other":[[[[[[[[[)" + repeated("0,", megabytes(state)));
  writeFile(dir / "valid/plda-parameters.json", validPldaOfSize(fs::file_size(dir / "crafted/plda-parameters.json")));
  measureBesideReference(state, "valid parameters of 256 x 256 Base64 tensors, of the same size",
                         dir / "crafted/plda-parameters.json", dir / "valid/plda-parameters.json",
                         [](const fs::path& file) { OfflineDiarizerModels::loadPLDAPsi(file.parent_path()); });
}
BENCHMARK(BM_PldaDeepBrokenTail)->Arg(32)->Iterations(1)->Repetitions(3)->UseManualTime();

void BM_ArpaOneLine(benchmark::State& state) {
  vesk::testing::TempDir dir;
  const fs::path file = dir / "lm.arpa";
  writeFile(file, "\\1-grams:\n-1.0\t" + std::string(megabytes(state), 'w') + "\n");
  measureCall(state, fs::file_size(file), [&] { ARPALanguageModel::load(file); });
}
BENCHMARK(BM_ArpaOneLine)->Arg(4)->Arg(16)->Arg(64)->Iterations(1)->Repetitions(3)->UseManualTime();

void BM_ArpaUnigrams(benchmark::State& state) {
  vesk::testing::TempDir dir;
  const fs::path file = dir / "lm.arpa";
  std::string text = "\\data\\\n\\1-grams:\n";
  for (int word = 0; text.size() < megabytes(state); ++word)
    text += "-" + std::to_string(word % 7) + ".25\tword" + std::to_string(word) + "\t-0.5\n";
  writeFile(file, text + "\\end\\\n");
  measureCall(state, fs::file_size(file), [&] { ARPALanguageModel::load(file); });
}
BENCHMARK(BM_ArpaUnigrams)->Arg(16)->Iterations(1)->Repetitions(3)->UseManualTime();

// Counts the lines a call writes to standard error, which goes to a file meanwhile.
class StderrLines {
 public:
  explicit StderrLines(const fs::path& file) : file_(file), saved_(::dup(STDERR_FILENO)) {
    std::fflush(stderr);
    const int into = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(into, STDERR_FILENO);
    ::close(into);
  }
  ~StderrLines() { restore(); }
  StderrLines(const StderrLines&) = delete;
  StderrLines& operator=(const StderrLines&) = delete;

  long count() {
    restore();
    std::ifstream in(file_);
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }

  fs::path file_;
  int saved_;
};

void measureArpaBesideValid(benchmark::State& state, const std::string& crafted) {
  vesk::testing::TempDir dir;
  writeFile(dir / "crafted.arpa", crafted);
  writeFile(dir / "valid.arpa", vesk::bench::validArpaOfSize(crafted.size()));
  StderrLines warnings(dir / "stderr.txt");
  measureBesideReference(state, "a model of 100,000 words and their bigrams, of the same size", dir / "crafted.arpa",
                         dir / "valid.arpa", [](const fs::path& file) { ARPALanguageModel::load(file); });
  state.counters["warnings"] = static_cast<double>(warnings.count()) / static_cast<double>(state.iterations());
}

void BM_ArpaDistinctContexts(benchmark::State& state) {
  std::string text = "\\data\\\n\\2-grams:\n";
  for (long context = 0; text.size() < megabytes(state); ++context) text += "-1\tc" + std::to_string(context) + "\tw\n";
  measureArpaBesideValid(state, text + "\\end\\\n");
}
BENCHMARK(BM_ArpaDistinctContexts)->Arg(71)->Iterations(1)->Repetitions(3)->UseManualTime();

void BM_ArpaRepeatedBigram(benchmark::State& state) {
  std::string text = "\\data\\\n\\2-grams:\n";
  while (text.size() < megabytes(state)) text += "-1 a b\n";
  measureArpaBesideValid(state, text + "\\end\\\n");
}
BENCHMARK(BM_ArpaRepeatedBigram)->Arg(71)->Iterations(1)->Repetitions(3)->UseManualTime();

void BM_ArpaMalformedLines(benchmark::State& state) {
  std::string text = "\\data\\\n\\1-grams:\n";
  for (long line = 0; line < state.range(0); ++line) text += "oops\tw" + std::to_string(line) + "\n";
  measureArpaBesideValid(state, text + "\\end\\\n");
}
BENCHMARK(BM_ArpaMalformedLines)->Arg(1000000)->Iterations(1)->Repetitions(3)->UseManualTime();

}  // namespace
