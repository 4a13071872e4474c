#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>

#include "Corvane/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "tests/support/FifoRelease.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/Patience.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

constexpr float ln10 = ARPALanguageModel::log10ToNat;

fs::path writeTextFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Written by hand in the standard layout: tabs between probability, n-gram and
// back-off, spaces between the words of an n-gram; CR LF line ends; a trigram
// section; and lines the reader must pass over.
const char* handWritten =
    "\\data\\\r\n"
    "ngram 1=4\r\n"
    "ngram 2=3\r\n"
    "ngram 3=1\r\n"
    "\r\n"
    "\\1-grams:   \r\n"
    "-1.0\tthe\t-0.5\r\n"
    "-2.0\tcat\t-0.25\r\n"
    "-1.5 dog\r\n"
    "-0.75\tsat\tnot-a-number\r\n"
    "oops\tbroken\r\n"
    "     \r\n"
    "\\2-grams:\r\n"
    "-0.3\tthe cat\t-0.1\r\n"
    "-0.6 the dog\r\n"
    "-0.9\tcat\r\n"
    "\\3-grams:\r\n"
    "-0.2\tthe cat sat\r\n"
    "\\end\\\r\n"
    "\\1-grams:\r\n"
    "-3.0\tlate\r\n";

}  // namespace

TEST(ARPALanguageModelTest, ReadsAHandWrittenFileWithBackOff) {
  vesk::testing::TempDir dir;
  const ARPALanguageModel model = ARPALanguageModel::load(writeTextFile(dir / "lm.arpa", handWritten));
  EXPECT_EQ(model.unigramCount(), 4u);  // "oops" is malformed; "late" comes after \end\.
  EXPECT_EQ(model.unigram("the"), (ARPALanguageModel::Entry{-1.0f * ln10, -0.5f * ln10}));
  EXPECT_EQ(model.unigram("dog"), (ARPALanguageModel::Entry{-1.5f * ln10, 0.0f}));
  EXPECT_EQ(model.unigram("sat")->backoff, 0.0f);  // an unreadable back-off is 0
  EXPECT_EQ(model.unigram("late"), std::nullopt);
  EXPECT_EQ(model.bigramCount(), 2u);
  EXPECT_EQ(model.bigram("the", "cat"), (ARPALanguageModel::Entry{-0.3f * ln10, -0.1f * ln10}));
  EXPECT_EQ(model.bigram("the", "dog")->backoff, 0.0f);
  EXPECT_EQ(model.bigram("cat", "the"), std::nullopt);

  // A known bigram is its own probability, whatever the history's back-off.
  EXPECT_EQ(model.score("cat", "the"), -0.3f * ln10);
  // Otherwise the history's back-off plus the unigram.
  EXPECT_FLOAT_EQ(model.score("sat", "the"), -0.5f * ln10 - 0.75f * ln10);
  EXPECT_FLOAT_EQ(model.score("zebra", "cat"), -0.25f * ln10 + ARPALanguageModel::unkLogProb);
  EXPECT_EQ(model.score("zebra", "unknown"), -23.026f);
  EXPECT_EQ(model.score("the", std::nullopt), -1.0f * ln10);
  EXPECT_EQ(model.score("late", std::nullopt), -23.026f);
}

TEST(ARPALanguageModelTest, RefusesWhatItCannotReadWhole) {
  vesk::testing::TempDir dir;
  // Nothing there, a folder, a FIFO (never opened: it would block the load), a device (it
  // would never end) and a sparse file past the 2 GB of model data are no ARPA file, and
  // the refusal says which.
  fs::create_directory(dir / "folder.arpa");
  ASSERT_EQ(::mkfifo((dir / "fifo.arpa").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero.arpa");
  writeTextFile(dir / "huge.arpa", "");
  fs::resize_file(dir / "huge.arpa", (std::uintmax_t{2} << 30) + 1);
  const vesk::testing::FifoRelease release(dir / "fifo.arpa", vesk::testing::patience);
  for (const auto& [name, why] :
       std::vector<std::pair<std::string, std::string>>{{"missing.arpa", "does not exist"},
                                                        {"folder.arpa", "is a folder, not a regular file"},
                                                        {"fifo.arpa", "is a FIFO, not a regular file"},
                                                        {"zero.arpa", "is a character device, not a regular file"},
                                                        {"huge.arpa", "holds "}}) {
    SCOPED_TRACE(name);
    const std::string path = (dir / name).string();
    try {
      ARPALanguageModel::load(dir / name);
      FAIL();
    } catch (const ARPAError& error) {
      EXPECT_EQ(error.kind(), ARPAError::Kind::cannotOpen);
      EXPECT_EQ(error.path(), path);
      EXPECT_TRUE(std::string(error.what())
                      .starts_with("Cannot open ARPA file: " + path + ". The file \"" + path + "\" " + why))
          << error.what();
    }
  }
  EXPECT_FALSE(release.released());
  // A line that is not UTF-8 is an error, not the silent end of a shorter model.
  const auto broken = writeTextFile(dir / "broken.arpa", "\\1-grams:\n-1\tthe\n-1\tca\xff\n-1\tdog\n");
  try {
    ARPALanguageModel::load(broken);
    FAIL();
  } catch (const ARPAError& error) {
    EXPECT_EQ(error.kind(), ARPAError::Kind::invalidText);
    EXPECT_NE(std::string(error.what()).find("line 3"), std::string::npos);
  }
  // The last line needs no line feed; a file without \end\ is whole as read.
  const ARPALanguageModel model =
      ARPALanguageModel::load(writeTextFile(dir / "short.arpa", "\\1-grams:\n-1\tthe\n-2\tend"));
  EXPECT_EQ(model.unigram("end")->logProb, -2.0f * ln10);
}

TEST(ARPALanguageModelTest, ReadsWhatALanguageModelToolkitWrites) {
  const char* tlm = "/usr/lib/irstlm/bin/tlm";
  if (!fs::exists(tlm)) GTEST_SKIP() << "irstlm is not installed (scripts/setup installs it)";
  vesk::testing::TempDir dir;
  writeTextFile(dir / "corpus.txt",
                "<s> the cat sat </s>\n<s> the dog sat </s>\n<s> a cat ran </s>\n<s> the cat ran </s>\n");
  const std::string command = std::string(tlm) + " -tr=" + (dir / "corpus.txt").string() +
                              " -n=2 -lm=wb -o=" + (dir / "tool.arpa").string() + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);

  // Read the tool's own numbers back independently of the reader under test.
  std::ifstream file(dir / "tool.arpa");
  std::map<std::string, float> listed;
  std::string line, section;
  while (std::getline(file, line)) {
    if (line.starts_with("\\")) {
      section = line;
      continue;
    }
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const auto end = line.find('\t', tab + 1);
    listed[section + line.substr(tab + 1, end == std::string::npos ? std::string::npos : end - tab - 1)] =
        std::stof(line.substr(0, tab));
  }
  const ARPALanguageModel model = ARPALanguageModel::load(dir / "tool.arpa");
  ASSERT_TRUE(listed.contains("\\2-grams:the cat"));
  EXPECT_FLOAT_EQ(model.score("cat", "the"), listed["\\2-grams:the cat"] * ln10);
  EXPECT_FLOAT_EQ(model.score("ran", "a"), model.unigram("a")->backoff + listed["\\1-grams:ran"] * ln10);
  EXPECT_EQ(model.bigramCount(), static_cast<size_t>(std::count_if(listed.begin(), listed.end(), [](const auto& entry) {
              return entry.first.starts_with("\\2-grams:");
            })));
}

// A malformed line is quoted in the warning whole when short, else by its first 64 bytes
// (never a character cut in two) and its length; a line past 1 MiB is no entry and is let
// go as it passes. One such line was once logged whole (a 67 MB log line) and rescanned at
// every 64 KiB read.
TEST(ARPALanguageModelTest, QuotesAShortExcerptOfMalformedLinesAndSkipsOverlongOnes) {
  vesk::testing::TempDir dir;
  constexpr std::size_t limit = 1 << 20;
  const std::string longWord = "-1\t" + std::string(limit - 3, 'w');  // exactly the limit
  std::string accented = "x";
  for (int k = 0; k < 100; ++k) accented += "\u00e9";
  const std::string overlong = "-2\t" + std::string(3 * limit, 'o');
  const auto file = writeTextFile(dir / "lm.arpa", "\\1-grams:\noops\t1\n" + accented + "\n" + longWord + "\n" +
                                                       overlong + "\n" + overlong + "x\r\n-3\tafter\n" + overlong);
  const vesk::testing::LogCapture log("ARPALanguageModel");
  const ARPALanguageModel model = ARPALanguageModel::load(file);
  EXPECT_EQ(model.unigramCount(), 2u);
  EXPECT_EQ(model.unigram(std::string(limit - 3, 'w'))->logProb, -1.0f * ln10);
  EXPECT_EQ(model.unigram("after")->logProb, -3.0f * ln10);
  std::string accentedStart = "x";
  for (int k = 0; k < 31; ++k) accentedStart += "\u00e9";
  const std::string overlongStart = "-2\t" + std::string(61, 'o') + "\u2026 (";
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "Skipping malformed ARPA line: oops\t1",
                "Skipping malformed ARPA line: " + accentedStart + "\u2026 (201 bytes)",
                "Skipping malformed ARPA line: " + overlongStart + std::to_string(3 * limit + 3) + " bytes)",
                "Skipping malformed ARPA line: " + overlongStart + std::to_string(3 * limit + 5) + " bytes)",
                "Skipping malformed ARPA line: " + overlongStart + std::to_string(3 * limit + 3) + " bytes)",
            }));
}

// Lines cut across the 64 KiB reads in every way read as the same lines: the same entries
// between blank lines of seeded random lengths make the same model as without them.
TEST(ARPALanguageModelTest, LinesAcrossReadsMakeTheSameModel) {
  vesk::testing::TempDir dir;
  std::mt19937 random(75);
  std::string entries = "\\1-grams:\n", padded = entries;
  for (int word = 0; word < 300; ++word) {
    const std::string line = "-" + std::to_string(word % 9) + ".5\tw" + std::to_string(word) + "\t-0.25";
    entries += line + "\n";
    padded += std::string(random() % 3000, ' ') + line + (random() % 2 ? "\r\n" : "\n");
    padded += std::string(random() % 3 == 0 ? random() % 200000 : 0, ' ') + "\n";
  }
  const ARPALanguageModel expected = ARPALanguageModel::load(writeTextFile(dir / "plain.arpa", entries));
  const ARPALanguageModel model = ARPALanguageModel::load(writeTextFile(dir / "padded.arpa", padded));
  ASSERT_EQ(expected.unigramCount(), 300u);
  EXPECT_EQ(model.unigramCount(), 300u);
  for (int word = 0; word < 300; ++word) {
    const std::string name = "w" + std::to_string(word);
    EXPECT_EQ(model.unigram(name), expected.unigram(name)) << name;
  }
}

// The first ten malformed lines are told one by one, the rest in one warning that counts
// them and names the file (a million such lines once wrote a million warnings). A file
// with ten at most writes no count.
TEST(ARPALanguageModelTest, TellsTenMalformedLinesAndCountsTheRest) {
  vesk::testing::TempDir dir;
  for (const int count : {10, 1000}) {
    SCOPED_TRACE(count);
    std::string text = "\\1-grams:\n";
    for (int line = 0; line < count; ++line)
      text += "oops\tw" + std::to_string(line) + "\n-1\tv" + std::to_string(line) + "\n";
    const fs::path file = writeTextFile(dir / "lm.arpa", text);
    const vesk::testing::LogCapture log("ARPALanguageModel");
    EXPECT_EQ(ARPALanguageModel::load(file).unigramCount(), static_cast<std::size_t>(count));
    std::vector<std::string> expected;
    for (int line = 0; line < 10; ++line)
      expected.push_back("Skipping malformed ARPA line: oops\tw" + std::to_string(line));
    if (count > 10) expected.push_back("Skipped 990 more malformed ARPA lines of " + file.string() + " (1000 in all)");
    EXPECT_EQ(log.lines(), expected);
  }
}

// Each word is kept once and each bigram under its words' numbers: the model scores and
// holds exactly what a map of second words for each first word held, on seeded files of
// repeated words and entries (a later line replaces an earlier one), bigrams of words
// without a unigram, words that begin one bigram or many, skipped lines between, words
// that are not ASCII, numbers written in the ways files write them and lines padded with
// Unicode white space, under a header whose count of bigrams is missing, right, too low or
// too high. The last two files hold thousands of words and many batches of bigrams, so that
// both tables grow and wrap.
TEST(ARPALanguageModelTest, HoldsWhatAMapOfMapsHoldsOnSeededFiles) {
  vesk::testing::TempDir dir;
  using Entry = ARPALanguageModel::Entry;
  const std::vector<std::string> spellings = {"w", "w\u00e9", "\u5358\u8a9e", "W-"};
  const std::vector<std::string> padding = {"", "", " ", "\t", "\r", "\u3000", "\u00a0", "\u2028", " \u3000\t"};
  for (unsigned seed = 1; seed <= 42; ++seed) {
    SCOPED_TRACE(seed);
    const bool large = seed > 40;
    std::mt19937 random(seed);
    const int vocabulary = large ? 3000 : 2 + static_cast<int>(random() % 40);
    const auto wordOf = [&](unsigned number) { return spellings[number % spellings.size()] + std::to_string(number); };
    const auto word = [&] { return wordOf(random() % vocabulary); };
    // A value of two decimals, in one of the texts that read back as that float.
    const auto value = [&](std::string& text) {
      const float v = static_cast<float>(static_cast<int>(random() % 800) - 400) / 100.0f;
      char written[64];
      const char* formats[] = {"%.9g", "%a", "%+.9g", "%.9e"};
      std::snprintf(written, sizeof written, formats[random() % 4], static_cast<double>(v));
      text = random() % 2 ? std::to_string(v) : written;
      return v;
    };
    const auto padded = [&](const std::string& line) {
      return padding[random() % padding.size()] + line + padding[random() % padding.size()] + "\n";
    };
    std::map<std::string, Entry> unigrams;
    std::map<std::string, std::map<std::string, Entry>> bigrams;
    std::string text = "\\1-grams:\n", p, b;
    for (int line = large ? 4000 : static_cast<int>(random() % 60); line > 0; --line) {
      const std::string w = word();
      const float pv = value(p), bv = value(b);
      text += padded(p + "\t" + w + "\t" + b);
      unigrams[w] = {pv * ln10, bv * ln10};
      if (random() % 8 == 0) text += "x\t" + word() + "\n";
    }
    text += "\\2-grams:\n";
    std::string firstWord = word();
    const int bigramLines = large ? 80000 : static_cast<int>(random() % 300);
    for (int line = bigramLines; line > 0; --line) {
      if (random() % 3 != 0) firstWord = random() % 4 == 0 ? "c" + std::to_string(line) : word();
      const std::string second = word();
      const float pv = value(p);
      const bool withBackoff = random() % 2;
      const float bv = withBackoff ? value(b) : 0.0f;
      text += padded(p + "\t" + firstWord + "\t" + second + (withBackoff ? "\t" + b : ""));
      bigrams[firstWord][second] = {pv * ln10, bv * ln10};
      if (random() % 10 == 0) text += p + "\t" + firstWord + "\n";  // too few fields
    }
    const std::string claims[] = {"", std::to_string(bigramLines), std::to_string(bigramLines / 2 + 1), "1",
                                  "1000000000000"};
    const std::string& claim = claims[large ? seed - 40 : seed % 5];
    const std::string header = "\\data\\\n" + (claim.empty() ? "" : "ngram 2=" + claim + "\n");
    const ARPALanguageModel model =
        ARPALanguageModel::load(writeTextFile(dir / "lm.arpa", header + text + "\\end\\\n"));

    std::size_t bigramCount = 0;
    for (const auto& [first, seconds] : bigrams) bigramCount += seconds.size();
    EXPECT_EQ(model.unigramCount(), unigrams.size());
    EXPECT_EQ(model.bigramCount(), bigramCount);
    if (large) {
      EXPECT_GT(bigramCount, std::size_t{1} << 16);
    }
    const auto reference = [&](const std::string& w, const std::optional<std::string>& prev) {
      float backoff = 0;
      if (prev) {
        if (auto history = bigrams.find(*prev); history != bigrams.end()) {
          if (auto found = history->second.find(w); found != history->second.end()) return found->second.logProb;
        }
        if (auto unigram = unigrams.find(*prev); unigram != unigrams.end()) backoff = unigram->second.backoff;
      }
      const auto unigram = unigrams.find(w);
      return backoff + (unigram == unigrams.end() ? ARPALanguageModel::unkLogProb : unigram->second.logProb);
    };
    const auto expectPair = [&](const std::string& prev, const std::string& w) {
      EXPECT_EQ(model.score(w, prev), reference(w, prev)) << prev << " " << w;
      const auto history = bigrams.find(prev);
      const bool held = history != bigrams.end() && history->second.contains(w);
      EXPECT_EQ(model.bigram(prev, w), held ? std::optional<Entry>(history->second.at(w)) : std::nullopt)
          << prev << " " << w;
    };
    std::vector<std::string> words = {"unknown", "w", wordOf(vocabulary) + "x"};
    for (int k = 0; k < vocabulary; ++k) words.push_back(wordOf(k));
    for (const auto& [first, seconds] : bigrams) words.push_back(first);
    for (const std::string& w : words) {
      const auto unigram = unigrams.find(w);
      EXPECT_EQ(model.unigram(w), unigram == unigrams.end() ? std::nullopt : std::optional<Entry>(unigram->second));
      EXPECT_EQ(model.score(w, std::nullopt), reference(w, std::nullopt)) << w;
      if (!large) {
        for (const std::string& prev : words) expectPair(prev, w);
      }
    }
    if (large) {  // every bigram held, and as many pairs of words drawn at random
      for (const auto& [prev, seconds] : bigrams) {
        for (const auto& [w, entry] : seconds) expectPair(prev, w);
      }
      for (std::size_t pair = 0; pair < bigramCount; ++pair)
        expectPair(words[random() % words.size()], words[random() % words.size()]);
    }
  }
}
