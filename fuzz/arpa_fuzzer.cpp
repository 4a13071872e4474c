// libFuzzer target over the speech library's reading of an ARPA language model: the input
// is the file. A file is read or refused with ARPAError, nothing else; a model read scores
// the words of the file as it says it holds them.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "fuzz/FuzzTarget.hpp"
#include "platform/system/SystemLog.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using corvane::ARPALanguageModel;
using vesk::fuzz::repeated;
using vesk::fuzz::require;

// The reader warns of malformed lines, and the process's system log keeps its last 4096
// records: memory that grows input after input, which libFuzzer would search for leaks
// after each one. The fuzzer keeps no records.
const bool arpaRecordsOff = [] {
  using platform::system::LogType;
  for (const LogType type : {LogType::debug, LogType::info, LogType::default_, LogType::error, LogType::fault})
    platform::system::SystemLog::setEnabled(type, false);
  return true;
}();

const vesk::testing::TempDir& arpaScratch() {
  static const vesk::testing::TempDir folder;
  return folder;
}

bool sameScore(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// The words of the input's first lines as an entry names them: its second and third fields
// (tabs and spaces between fields), the first being the probability.
std::vector<std::vector<std::string>> entryWords(std::string_view text, std::size_t lines) {
  std::vector<std::vector<std::string>> entries;
  for (std::size_t begin = 0; begin < text.size() && entries.size() < lines;) {
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    std::vector<std::string> fields;
    for (std::size_t at = begin; fields.size() < 3;) {
      at = text.find_first_not_of(" \t", at);
      if (at == std::string_view::npos || at >= end) break;
      const std::size_t fieldEnd = std::min(text.find_first_of(" \t", at), end);
      fields.emplace_back(text.substr(at, fieldEnd - at));
      at = fieldEnd;
    }
    if (fields.size() > 1) entries.emplace_back(fields.begin() + 1, fields.end());
    begin = end + 1;
  }
  return entries;
}

// A bigram found is what scoring gives after its first word; otherwise a known word
// scores its unigram, an unknown one unkLogProb.
void checkScores(const ARPALanguageModel& model, const std::string& word, const std::optional<std::string>& previous) {
  const float score = model.score(word, previous);
  if (previous) {
    if (const auto bigram = model.bigram(*previous, word)) require(sameScore(score, bigram->logProb));
    return;
  }
  const auto unigram = model.unigram(word);
  require(sameScore(score, unigram ? unigram->logProb : ARPALanguageModel::unkLogProb));
}

}  // namespace

std::vector<std::string> vesk::fuzz::generatedSeeds() {
  const std::string unigrams = "\\data\\\nngram 1=2\nngram 2=1\n\n\\1-grams:\n-1.0\ta\t-0.5\n-2.0\tb\n";
  const std::string bigrams = "\n\\2-grams:\n-0.25\ta\tb\n";
  std::string manyWords = "\\1-grams:\n";
  std::string manyFirstWords = "\\2-grams:\n";
  for (int word = 0; word < 50000; ++word) {
    manyWords += "-1.5\tw" + std::to_string(word) + "\t-0.5\n";
    manyFirstWords += "-1\tc" + std::to_string(word) + "\tw\n";
  }
  return {
      // Lines about the most a line may hold (1 MiB), one byte over and far over.
      unigrams + "-1.0\t" + std::string((1 << 20) - 5, 'w') + "\n" + bigrams,
      unigrams + "-1.0\t" + std::string((1 << 20) - 4, 'w') + "\n" + bigrams,
      unigrams + std::string(3 << 20, 'x') + bigrams,
      // A line past the limit without an end.
      unigrams + bigrams + "-1\ta\t" + std::string(2 << 20, 'b'),
      // A number of a megabyte, and one of a megabyte of zeros before its digit.
      unigrams + "-" + std::string(1 << 20, '9') + "\tlong\n" + bigrams,
      unigrams + "-0." + std::string(1 << 20, '0') + "1\tsmall\n" + bigrams,
      // Wide: 50,000 words, and 50,000 bigrams each after a word of its own.
      manyWords,
      manyFirstWords,
      // One bigram line 100,000 times over, under a header that says there is one.
      "\\data\\\nngram 2=1\n\\2-grams:\n" + repeated("-1\ta\tb\n", 100000),
      // Malformed lines by the hundred thousand, told in a dozen warnings.
      "\\1-grams:\n" + repeated("oops\tw\n", 100000),
      // A megabyte of separators on one line, and of line ends.
      unigrams + "-1.0" + std::string(1 << 20, '\t') + "tabs\n" + bigrams,
      unigrams + std::string(1 << 20, '\n') + bigrams,
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = vesk::fuzz::inputText(data, size);
  const auto file = arpaScratch() / "model.arpa";
  vesk::testing::writeTextFile(file, text);
  std::optional<ARPALanguageModel> model;
  try {
    model = ARPALanguageModel::load(file);
  } catch (const corvane::ARPAError&) {
    return 0;
  }
  require(model->unigramCount() <= size && model->bigramCount() <= size);
  for (const auto& words : entryWords(text, 16)) {
    checkScores(*model, words[0], std::nullopt);
    if (words.size() == 2) checkScores(*model, words[1], words[0]);
  }
  return 0;
}
