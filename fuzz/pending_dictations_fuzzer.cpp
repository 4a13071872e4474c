// libFuzzer target over the application's reading of its file of kept dictations
// (pending-dictations.jsonl, one JSON object a line, a file the user may edit or copy): the
// input is the file. Whatever it holds, the dictations read from it are written back whole
// and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/Vesk/dictation/PendingDictations.hpp"
#include "fuzz/FuzzTarget.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;
using vesk::PendingDictations;
using vesk::fuzz::repeated;
using vesk::fuzz::require;

const vesk::testing::TempDir& pendingScratch() {
  static const vesk::testing::TempDir folder;
  return folder;
}

// A line of a dictation whose raw text and duration are the JSON texts given.
std::string dictationLine(const std::string& rawText, const std::string& duration = "1000") {
  return R"({"rawText":)" + rawText +
         R"(,"cleanedText":null,"appContext":null,"startedAt":"2026-01-01T00:00:00.000Z",)"
         R"("endedAt":"2026-01-01T00:00:01.000Z","durationMs":)" +
         duration + "}";
}

}  // namespace

std::vector<std::string> vesk::fuzz::generatedSeeds() {
  const std::string good = dictationLine("\"hello\"") + "\n";
  return {
      // Deep: a million levels on a line, with and without their ends.
      good + repeated("[", 1 << 20) + repeated("]", 1 << 20) + "\n" + good,
      good + repeated(R"({"a":)", 200000) + "\n",
      // As long as a line may be (16 MiB), nested all through.
      good + repeated("[", PendingDictations::maxLineBytes) + "\n" + good,
      // Wide: a line of a million values.
      good + "[" + repeated("0,", 1 << 20) + "0]\n",
      // Long: a raw text, a member's name and a duration of a megabyte.
      dictationLine("\"" + std::string(1 << 20, 'w') + "\"") + "\n",
      good + R"({")" + std::string(1 << 20, 'k') + R"(":0})" + "\n",
      dictationLine("\"d\"", std::string(1 << 20, '9')) + "\n",
      // A line longer than a line may hold (16 MiB), between two that are not.
      good + std::string((16 << 20) + 1, ' ') + "\n" + good,
      // A million empty lines, and lines of white space only.
      repeated("\n", 1 << 20) + good,
      repeated(" \t\r\n", 1 << 18) + good,
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path folder = pendingScratch() / "kept";
  const fs::path fallback = pendingScratch() / "fallback";
  fs::remove_all(folder);
  fs::remove_all(fallback);
  vesk::testing::writeTextFile(folder / PendingDictations::fileName, vesk::fuzz::inputText(data, size));
  PendingDictations read(folder, fallback);
  read.load();
  if (read.empty()) return 0;
  require(read.save());
  PendingDictations again(folder, fallback);
  again.load();
  require(again.entries() == read.entries());
  return 0;
}
