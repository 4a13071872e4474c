// Readers of outside files on files crafted to cost the most a reader can be made to spend
// within its size limit: time per MB of file and the process's peak resident memory during
// the call, above what it held before (what earlier calls freed given back first).
// - BM_VoiceHeaderOfEmptyArrays/MB: a PocketTTS voice whose header's "__metadata__" is
//   "[[],[],...]" (each "[]," a value of tens of bytes in a document).
// - BM_VoiceOfEmptyLayers/N: a voice of N layers with empty caches.
// - BM_PldaParametersOfEmptyArrays/MB: PLDA parameters with an ignored member of empty
//   arrays before "tensors".
// - BM_ArpaOneLine/MB: an ARPA file of one unigram line whose word fills the file.
// - BM_ArpaUnigrams/MB: an ordinary ARPA file of short unigram lines, the reference a
//   reader must not fall behind.
// A refusal counts as done: the figure is what it cost to get there.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <fstream>
#include <functional>
#include <string>

#include "Corvane/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"
#include "Corvane/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "PairedTiming.hpp"
#include "ProcessStatus.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace corvane;

constexpr std::size_t mb = 1024 * 1024;

void writeFile(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

std::string emptyArrays(std::size_t bytes) {
  std::string text;
  text.reserve(bytes + 3);
  while (text.size() + 3 < bytes) text += "[],";
  return text + "[]";
}

// A safetensors image: the header's length, little-endian, then the header.
std::string safetensorsImage(const std::string& header) {
  std::string image(8, '\0');
  for (int byte = 0; byte < 8; ++byte) image[byte] = static_cast<char>((header.size() >> (8 * byte)) & 0xFF);
  return image + header;
}

// One call, timed, with the peak resident memory it reached above what was resident
// before; the file's size gives the time per MB.
void measureCall(benchmark::State& state, std::uintmax_t fileBytes, const std::function<void()>& call) {
  double peakMiB = 0, seconds = 0;
  for (auto _ : state) {
    // What earlier calls freed goes back to the system, and the peak starts again from now.
    malloc_trim(0);
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const double before = vesk::bench::statusMiB("VmRSS");
    const vesk::bench::Elapsed elapsed = vesk::bench::timed([&] {
      try {
        call();
      } catch (const std::exception&) {
      }
    });
    state.SetIterationTime(elapsed.wallSeconds);
    seconds += elapsed.wallSeconds;
    peakMiB = std::max(peakMiB, vesk::bench::statusMiB("VmHWM") - before);
  }
  const double fileMB = static_cast<double>(fileBytes) / mb;
  state.counters["file_MB"] = fileMB;
  state.counters["ms_per_MB"] = seconds * 1e3 / static_cast<double>(state.iterations()) / fileMB;
  state.counters["peak_MiB"] = peakMiB;
}

void BM_VoiceHeaderOfEmptyArrays(benchmark::State& state) {
  vesk::testing::TempDir dir;
  const fs::path file = dir / "v.safetensors";
  writeFile(file, safetensorsImage(R"({"__metadata__":[)" + emptyArrays(static_cast<std::size_t>(state.range(0)) * mb) +
                                   "]}"));
  measureCall(state, fs::file_size(file), [&] { PocketTtsConstantsLoader::loadVoiceSnapshot(file, "v"); });
}
BENCHMARK(BM_VoiceHeaderOfEmptyArrays)->Arg(8)->Arg(32)->Arg(96)->Iterations(1)->Repetitions(3)->UseManualTime();

void BM_VoiceOfEmptyLayers(benchmark::State& state) {
  vesk::testing::TempDir dir;
  const fs::path file = dir / "v.safetensors";
  std::string header = "{";
  for (std::int64_t layer = 0; layer < state.range(0); ++layer) {
    const std::string prefix = "\"transformer.layers." + std::to_string(layer) + ".self_attn/";
    header += prefix + R"(cache":{"dtype":"F32","shape":[2,1,0,16,64],"data_offsets":[0,0]},)";
    header += prefix + R"(offset":{"dtype":"I64","shape":[1],"data_offsets":[0,8]},)";
  }
  header.back() = '}';
  writeFile(file, safetensorsImage(header) + std::string(8, '\0'));
  measureCall(state, fs::file_size(file), [&] { PocketTtsConstantsLoader::loadVoiceSnapshot(file, "v"); });
}
BENCHMARK(BM_VoiceOfEmptyLayers)->Arg(20000)->Arg(200000)->Iterations(1)->Repetitions(3)->UseManualTime();

void BM_PldaParametersOfEmptyArrays(benchmark::State& state) {
  vesk::testing::TempDir dir;
  writeFile(dir / "plda-parameters.json", R"({"other":[)" + emptyArrays(static_cast<std::size_t>(state.range(0)) * mb) +
                                              R"(],"tensors":{"psi":{"data_base64":"AACAPw=="}}})");
  measureCall(state, fs::file_size(dir / "plda-parameters.json"),
              [&] { OfflineDiarizerModels::loadPLDAPsi(dir.path()); });
}
BENCHMARK(BM_PldaParametersOfEmptyArrays)->Arg(8)->Arg(32)->Arg(99)->Iterations(1)->Repetitions(3)->UseManualTime();

void BM_ArpaOneLine(benchmark::State& state) {
  vesk::testing::TempDir dir;
  const fs::path file = dir / "lm.arpa";
  writeFile(file, "\\1-grams:\n-1.0\t" + std::string(static_cast<std::size_t>(state.range(0)) * mb, 'w') + "\n");
  measureCall(state, fs::file_size(file), [&] { ARPALanguageModel::load(file); });
}
BENCHMARK(BM_ArpaOneLine)->Arg(4)->Arg(16)->Arg(64)->Iterations(1)->Repetitions(3)->UseManualTime();

void BM_ArpaUnigrams(benchmark::State& state) {
  vesk::testing::TempDir dir;
  const fs::path file = dir / "lm.arpa";
  std::string text = "\\data\\\n\\1-grams:\n";
  for (int word = 0; text.size() < static_cast<std::size_t>(state.range(0)) * mb; ++word)
    text += "-" + std::to_string(word % 7) + ".25\tword" + std::to_string(word) + "\t-0.5\n";
  writeFile(file, text + "\\end\\\n");
  measureCall(state, fs::file_size(file), [&] { ARPALanguageModel::load(file); });
}
BENCHMARK(BM_ArpaUnigrams)->Arg(16)->Iterations(1)->Repetitions(3)->UseManualTime();

}  // namespace
