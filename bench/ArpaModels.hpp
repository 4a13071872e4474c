#pragma once
// ARPA models as a toolkit writes them, for the benchmarks of reading and scoring them.
#include <cstddef>
#include <string>

namespace vesk::bench {

// The words of a valid model: "w0" to "w99999".
inline constexpr long arpaModelWords = 100000;
// How many bigrams follow each first word, on average.
inline constexpr long arpaBigramsPerWord = 37;

// The first and second word numbers of a valid model's bigram `index`: the bigrams are
// grouped by their first word, their second words in no order.
inline long arpaBigramFirst(long index) { return index / arpaBigramsPerWord % arpaModelWords; }
inline long arpaBigramSecond(long index) { return index * 7919 % arpaModelWords; }

// A valid model of at least `bytes`: the header's counts, the words with their back-offs,
// then bigrams until the file holds `bytes`. Sets `bigrams` to how many it wrote.
inline std::string validArpaOfSize(std::size_t bytes, long* bigrams = nullptr) {
  std::string unigrams = "\n\\1-grams:\n";
  for (long word = 0; word < arpaModelWords; ++word)
    unigrams += "-" + std::to_string(2 + word % 5) + ".4771\tw" + std::to_string(word) + "\t-0.3010\n";
  std::string pairs = "\n\\2-grams:\n";
  long count = 0;
  for (; unigrams.size() + pairs.size() < bytes; ++count)
    pairs += "-1." + std::to_string(count % 1000) + "\tw" + std::to_string(arpaBigramFirst(count)) + "\tw" +
             std::to_string(arpaBigramSecond(count)) + "\n";
  if (bigrams) *bigrams = count;
  return "\\data\\\nngram 1=" + std::to_string(arpaModelWords) + "\nngram 2=" + std::to_string(count) + "\n" +
         unigrams + pairs + "\n\\end\\\n";
}

}  // namespace vesk::bench
