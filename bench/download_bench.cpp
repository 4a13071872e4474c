// Downloading one 500 MB model file from a hub on 127.0.0.1, through the library's
// resumable download (partial file, validator sidecar, stall watchdog, final move)
// and through the `curl` command on the same machine, from the same server.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Corvane/Shared/Download/FileDownloader.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "Corvane/tests/Download/LocalHub.hpp"
#include "tests/support/TempDir.hpp"

namespace fs = std::filesystem;

namespace {

// 500 MiB, that is 524288000 bytes. Also the size each finished download is checked against.
constexpr std::int64_t fileBytes = 500LL * 1024 * 1024;
const std::string repo = "Tindrel/bench";

struct Fixture {
  Fixture() {
    // The whole file is held in memory, then moved into the hub rather than copied.
    std::string content(static_cast<std::size_t>(fileBytes), '\0');
    // Sets one byte in each 4096-byte block, with values that wrap every 256 blocks, so the
    // content is not uniform. The other bytes stay zero.
    for (std::size_t i = 0; i < content.size(); i += 4096) content[i] = static_cast<char>(i / 4096);
    hub.addFile(repo, "weights.bin", std::move(content), "\"bench\"");
    // Points the library at this hub for the whole process, so it must happen before the first
    // download.
    corvane::ModelRegistry::setBaseURL(hub.baseURL());
  }
  vesk::testing::LocalHub hub;
  vesk::testing::TempDir temp;
};

// Built on first use and shared, so both benchmarks fetch the same content from the same server.
Fixture& fixture() {
  static Fixture shared;
  return shared;
}

void BM_FileDownloaderEnsure(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path destination = f.temp / "library/weights.bin";
  for (auto _ : state) {
    state.PauseTiming();
    // Removing the previous file makes every iteration a full download. This is kept out of the
    // measured time.
    fs::remove(destination);
    state.ResumeTiming();
    corvane::FileDownloader::ensure({"weights.bin", fileBytes}, repo, destination, std::nullopt,
                                    corvane::DownloadConfig::default_(), std::nullopt, {});
  }
  // Runs once after the loop, so it checks the last download.
  if (fs::file_size(destination) != static_cast<std::uintmax_t>(fileBytes)) state.SkipWithError("short file");
  state.SetBytesProcessed(state.iterations() * fileBytes);
}
BENCHMARK(BM_FileDownloaderEnsure)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_CurlCommand(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path destination = f.temp / "curl/weights.bin";
  // curl does not create missing folders for its output file by itself.
  fs::create_directories(destination.parent_path());
  // With -f an HTTP error becomes a non-zero exit status, and --noproxy keeps proxy settings in
  // the environment from rerouting the local request.
  const std::string command = "curl -sf --noproxy '*' -o '" + destination.string() + "' '" + f.hub.baseURL() + "/" +
                              repo + "/resolve/main/weights.bin'";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(destination);
    state.ResumeTiming();
    // The measured time includes starting a shell and the curl process, which is small next to the
    // transfer.
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
  }
  if (fs::file_size(destination) != static_cast<std::uintmax_t>(fileBytes)) state.SkipWithError("short file");
  state.SetBytesProcessed(state.iterations() * fileBytes);
}
BENCHMARK(BM_CurlCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
