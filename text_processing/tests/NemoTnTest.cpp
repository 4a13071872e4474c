/*
 * Checks the C functions nemo_tn_fst and nemo_free_string, and the C++ NemoTextNormalizer, at
 * their edges: refused codes and texts, ownership of the returned strings, first calls from
 * several threads, and a NUL inside a text. The C results travel in a Result, which gives each
 * string back through nemo_free_string. The threaded tests let each thread write its own slot of a
 * presized vector and read the slots only after joining.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "text_processing/NemoTextNormalizer.hpp"
#include "text_processing/nemo_tn.h"

// Declared outside the unnamed namespace on purpose: inside it, the name would mean a separate
// variable local to this file, not the counter defined elsewhere.
extern int otherFreeStringCalls;

namespace {

// unique_ptr calls its deleter only for a non-null pointer, so a refused call, which returns null,
// never reaches nemo_free_string.
struct Released {
  void operator()(char* s) const { nemo_free_string(s); }
};
using Result = std::unique_ptr<char, Released>;

// Takes ownership of the returned string at once, so it is released even when an assertion leaves
// the test early.
Result normalize(const char* text, const char* lang) { return Result(nemo_tn_fst(text, lang)); }

TEST(NemoTn, AcceptsOnlyTheSevenCodes) {
  // Codes must match exactly: another case, a region suffix, a longer code and a bare first letter
  // are all refused with null.
  for (const char* code : {"EN", "en-US", "", "eng", "e"}) EXPECT_EQ(normalize("1", code), nullptr) << code;
  EXPECT_EQ(normalize(nullptr, "en"), nullptr);
  EXPECT_EQ(normalize("1", nullptr), nullptr);
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte.
  EXPECT_EQ(normalize("\xC3\x28", "en"), nullptr);  // not UTF-8
  EXPECT_EQ(normalize("1", "e\xFF"), nullptr);
}

TEST(NemoTn, EmptyAndUnclassifiedTextsComeBackAsFreshCopies) {
  // An empty text is a valid input: it gives an empty string, whereas null means refusal.
  const auto empty = normalize("", "en");
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty.get(), "");
  const char* blank = "  \t ";
  const auto unchanged = normalize(blank, "en");
  ASSERT_NE(unchanged, nullptr);
  // The caller frees the result, so it must be a new allocation and not the pointer passed in,
  // which here is a string literal.
  EXPECT_NE(unchanged.get(), blank);
  EXPECT_STREQ(unchanged.get(), blank);
  // Called directly because Result skips its deleter on null and would not test this.
  nemo_free_string(nullptr);
}

TEST(NemoTn, ReleasesItsOwnStringsBesideAnotherLibrarysFreeFunction) {
  // The program also holds another library's nemo_free_string; ours is not an
  // exported symbol, so the two never clash and our strings never reach the other.
  const int before = otherFreeStringCalls;
  // Frees without the Result wrapper, between the two readings of the counter, so a call that went
  // to the other function would show up in it.
  nemo_free_string(nemo_tn_fst("5", "en"));
  EXPECT_EQ(otherFreeStringCalls, before);
}

TEST(NemoTn, NormalizesFromManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  // Sized before any thread starts: the vector never reallocates and each thread writes only its
  // own element, so no lock is needed.
  std::vector<std::string> results(8);
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back(
        [&, i] { results[i] = NemoTextNormalizer::normalize("It costs $5.", NemoTextNormalizer::Language::english); });
  }
  // Joining makes the results visible to this thread, and destroying a thread that is still
  // joinable would end the program.
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, "It costs five dollars.");
}

TEST(NemoTn, FirstCallsInSeveralLanguagesAtOnce) {
  // Each language decodes its own grammars on its first call; here all of them at
  // once, two threads each.
  struct Case {
    const char* language;
    const char* written;
    std::string spoken;
  };
  const std::vector<Case> cases = {{"en", "€12", "twelve euros"}, {"de", "12 €", "zwölf Euro"},
                                   {"es", "12 €", "doce euros"},  {"fr", "12 €", "douze euros"},
                                   {"hi", "€12", "बारह यूरो"},     {"zh", "€12", "十二欧元"}};
  // Two slots per case: threads 0 and 1 take case 0, threads 2 and 3 case 1, by the index i / 2.
  std::vector<std::string> results(2 * cases.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // i is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      const auto result = normalize(cases[i / 2].written, cases[i / 2].language);
      // Assigning a null pointer to a std::string is undefined, so a refused call is stored as a
      // text that matches no expected reading.
      results[i] = result ? result.get() : "(null)";
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], cases[i / 2].spoken) << cases[i / 2].language;
}

TEST(NemoTextNormalizer, LanguagesAndTexts) {
  using NemoTextNormalizer::Language;
  // Each language must survive the round trip through its raw value, and the C function must
  // accept that same value as its code.
  for (Language language : {Language::english, Language::mandarin, Language::japanese, Language::french,
                            Language::spanish, Language::german, Language::hindi}) {
    const auto raw = NemoTextNormalizer::rawValue(language);
    EXPECT_EQ(NemoTextNormalizer::languageFromRawValue(raw), language);
    // The temporary std::string provides the terminating NUL and lives until the whole call has
    // finished.
    EXPECT_NE(normalize("x", std::string(raw).c_str()), nullptr);
  }
  EXPECT_EQ(NemoTextNormalizer::languageFromRawValue("EN"), std::nullopt);
  EXPECT_EQ(NemoTextNormalizer::normalize("7 days", Language::english), "seven days");
  EXPECT_EQ(NemoTextNormalizer::normalize("7 Tage", Language::german), "sieben Tage");
  EXPECT_EQ(NemoTextNormalizer::normalize("7 días", Language::spanish), "siete días");
  EXPECT_EQ(NemoTextNormalizer::normalize("7 jours", Language::french), "sept jours");
  EXPECT_EQ(NemoTextNormalizer::normalize("7 दिन", Language::hindi), "सात दिन");
  EXPECT_EQ(NemoTextNormalizer::normalize("7天", Language::mandarin), "七天");
  EXPECT_EQ(NemoTextNormalizer::normalize("7日間", Language::japanese), "七日間");
  // A NUL cannot cross the C interface; the text after it is kept, not cut off.
  EXPECT_EQ(NemoTextNormalizer::normalize(std::string("7 days\0"
                                                      "8 weeks",
                                                      14),
                                          Language::english),
            std::string("seven days\0"
                        "eight weeks",
                        22));
}

}  // namespace
