// libFuzzer target over the application's reading of the copies of kept dictations it wrote
// into its log (vesk.log, "<time> [<pid>] <message>" a line): the input is the log. The
// copies taken back are distinct dictations, each a line of the file of kept dictations
// would hold.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/dictation/PendingDictations.hpp"
#include "fuzz/FuzzTarget.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using vesk::PendingDictation;
using vesk::PendingDictations;
using vesk::fuzz::repeated;
using vesk::fuzz::require;

const std::string copyPrefix(vesk::kLogCopyPrefix);
const std::string takenBack(vesk::kLogCopiesTakenBack);

const vesk::testing::TempDir& logScratch() {
  static const vesk::testing::TempDir folder;
  return folder;
}

std::string logLine(const std::string& message) { return "2026-01-01T00:00:00.000Z [42] " + message + "\n"; }

std::string copyLine(const std::string& rawText) {
  return logLine(copyPrefix + PendingDictations::line({.rawText = rawText,
                                                       .cleanedText = {},
                                                       .appContext = {},
                                                       .startedAt = "2026-01-01T00:00:00.000Z",
                                                       .endedAt = "2026-01-01T00:00:01.000Z",
                                                       .durationMs = 1000}));
}

}  // namespace

std::vector<std::string> vesk::fuzz::generatedSeeds() {
  const std::string good = copyLine("hello");
  return {
      // Deep: a copy nested a million levels, with and without its ends.
      good + logLine(copyPrefix + repeated("[", 1 << 20) + repeated("]", 1 << 20)) + good,
      good + logLine(copyPrefix + repeated(R"({"a":)", 200000)),
      // A copy as long as a line of the file of kept dictations may be (16 MiB), nested all through.
      good + logLine(copyPrefix + repeated("[", PendingDictations::maxLineBytes)) + good,
      // Wide: a copy of a million values.
      good + logLine(copyPrefix + "[" + repeated("0,", 1 << 20) + "0]"),
      // Long: a copy of a megabyte, and a line past what a copy may hold (16 MiB).
      copyLine(std::string(1 << 20, 'w')),
      good + logLine(copyPrefix + std::string((16 << 20) + 100, 'x')) + good,
      // A hundred thousand copies of one dictation, then the mark, then one.
      repeated(good, 100000) + logLine(takenBack) + copyLine("after"),
      // A megabyte of a time stamp without its process, and of line ends.
      good + "2026-01-01T00:00:00.000Z [" + std::string(1 << 20, '4') + "\n",
      repeated("\r\n", 1 << 19) + good,
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto log = logScratch() / "vesk.log";
  vesk::testing::writeTextFile(log, vesk::fuzz::inputText(data, size));
  const std::vector<PendingDictation> copies = PendingDictations::copiesInLog(log);
  const std::unordered_set<PendingDictation> distinct(copies.begin(), copies.end());
  require(distinct.size() == copies.size());
  return 0;
}
