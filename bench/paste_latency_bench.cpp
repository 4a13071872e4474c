// The time from the push-to-talk key's release to the dictation in a window that
// pastes at once, through the built program and a reference build of it
// (VESK_REFERENCE_PROGRAM, e.g. an older revision's bin/Vesk), side by side: each on a
// desktop of its own (Xvfb, a PulseAudio server whose microphone carries the speech,
// the test text field with the focus, the stand-in recognizer in the program's model
// cache), one dictation each per iteration, taking turns at going first. The time is
// the release (the key's event acknowledged by the X server) to the field's own
// record of its text changing, both on CLOCK_MONOTONIC; it includes the recognizer
// and the paste's fixed wait. Counters: reference_s and ratio (candidate over
// reference) of the means.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "Corvane/ASR/Parakeet/AsrModels.hpp"
#include "Corvane/tests/support/ParakeetStandIns.hpp"
#include "tests/support/DesktopServices.hpp"
#include "tests/support/ScopedEnv.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/TextField.hpp"
#include "tests/support/XTestKeyboard.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using vesk::testing::BackgroundProcess;

namespace {

const std::vector<std::string> pieces = {"\u2581zorb", "\u2581ships", "\u2581today"};

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// One program on a desktop of its own, ready to dictate into the field.
class Desk {
 public:
  explicit Desk(const std::string& program) {
    const fs::path home = dir_.path() / "home";
    {
      vesk::testing::ScopedEnv ownHome("HOME", home.c_str());
      corvane::standin::writeV3Bundle(corvane::AsrModels::defaultCacheDirectory(corvane::AsrModelVersion::v3), pieces);
    }
    const std::map<std::string, std::optional<std::string>> desktop{{"DISPLAY", display_.name()},
                                                                    {"PULSE_SERVER", pulse_.server()}};
    field_.emplace(std::vector<std::string>{TEXTFIELD_PROGRAM, status().string(), "on the clipboard"},
                   dir_.path() / "field.log", desktop);
    auto environment = desktop;
    environment["HOME"] = home.string();
    environment["REGISTRY_URL"] = "http://127.0.0.1:9";
    vesk_.emplace(std::vector<std::string>{program}, dir_.path() / "vesk.log", environment);
    ready_ = vesk::testing::waitFor(
        [&] { return fs::exists(status()) && vesk_->logText().find("ready — hold") != std::string::npos; });
  }
  bool ready() const { return ready_; }
  std::string log() const { return vesk_->logText(); }

  // Seconds from the release to the text in the field; none when it did not come.
  std::optional<double> dictate() {
    vesk::testing::ScopedEnv display("DISPLAY", display_.name().c_str());
    const auto settled = occurrences(vesk_->logText(), "previous clipboard restored");
    const auto before = vesk::testing::readFieldStatus(status()).changedAt;
    vesk::testing::XTestKeyboard hands;
    hands.key("Super_R", true);
    if (!vesk::testing::waitFor([&] { return occurrences(vesk_->logText(), "listening…") > settled; })) return {};
    pulse_.feed(speech_);
    pulse_.waitUntilRead();
    std::this_thread::sleep_for(300ms);
    const auto released = std::chrono::steady_clock::now();
    hands.key("Super_R", false);
    long long changedAt = 0;
    if (!vesk::testing::waitFor([&] {
          changedAt = vesk::testing::readFieldStatus(status()).changedAt;
          return changedAt != before && occurrences(vesk_->logText(), "previous clipboard restored") > settled;
        }))
      return {};
    const auto releasedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(released.time_since_epoch()).count();
    return static_cast<double>(changedAt - releasedNs) * 1e-9;
  }

 private:
  fs::path status() const { return dir_.path() / "field.txt"; }

  vesk::testing::TempDir dir_;
  vesk::testing::XvfbDisplay display_;
  vesk::testing::PulseDaemon pulse_;
  std::optional<BackgroundProcess> field_;
  std::optional<BackgroundProcess> vesk_;
  bool ready_ = false;
  const std::vector<float> speech_ = corvane::standin::audioWith(32000, {{2, 0}, {6, 1}, {10, 2}});
};

void BM_ReleaseToTextInAQuickWindow(benchmark::State& state) {
  const char* reference = std::getenv("VESK_REFERENCE_PROGRAM");
  if (reference == nullptr) return state.SkipWithError("set VESK_REFERENCE_PROGRAM to the reference build's Vesk");
  Desk theirs(reference);
  Desk ours(VESK_PROGRAM);
  if (!theirs.ready() || !ours.ready())
    return state.SkipWithError(("not ready:\n" + theirs.log() + ours.log()).c_str());
  double oursTotal = 0, theirsTotal = 0;
  bool oursFirst = true;
  for (auto _ : state) {
    std::optional<double> a, b;
    if (oursFirst) {
      a = ours.dictate();
      b = theirs.dictate();
    } else {
      b = theirs.dictate();
      a = ours.dictate();
    }
    oursFirst = !oursFirst;
    if (!a || !b) return state.SkipWithError(("no paste:\n" + theirs.log() + ours.log()).c_str());
    state.SetIterationTime(*a);
    oursTotal += *a;
    theirsTotal += *b;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["reference_s"] = theirsTotal / n;
  state.counters["ratio"] = oursTotal / theirsTotal;
}
BENCHMARK(BM_ReleaseToTextInAQuickWindow)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace
