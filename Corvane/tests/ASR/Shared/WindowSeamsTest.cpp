// The recognizers' join of untimed window ids (Canary, Cohere) on token lists, in the
// families' own window geometry: where the windows hear their shared stretch alike,
// where they hear it differently, and where it is silent.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <vector>

#include "Corvane/ASR/Canary/CanaryConfig.hpp"
#include "Corvane/ASR/Cohere/CohereAsrConfig.hpp"
#include "Corvane/ASR/Shared/AudioWindows.hpp"
#include "Corvane/ASR/Shared/SoundActivity.hpp"
#include "Corvane/ASR/Shared/TokenStreamMerging.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/tests/support/SpeechShapedRecordings.hpp"
#include "Corvane/tests/support/WindowFloorJoin.hpp"

namespace corvane {
namespace {

namespace speech = corvane::testing;
using Ids = std::vector<int>;

// How a family cuts a recording, and the most ids one decoder pass gives: Canary keeps
// what a full pass gave, Cohere decodes a full window again as halves.
struct Family {
  const char* name;
  AudioWindows::WindowPlan plan;
  std::size_t passIds;
  int64_t sharedSamples() const { return plan.windowSamples - plan.hopSamples; }
};
const Family canary{"Canary",
                    {CanaryConfig::maxSamples, CanaryConfig::maxSamples - CanaryConfig::chunkOverlapSamples, 0,
                     CanaryConfig::maxSamples},
                    118};
const Family cohere{"Cohere",
                    {CohereAsrConfig::maxSamples, CohereAsrConfig::chunkHopSamples,
                     CohereAsrConfig::chunkOverlapSamples, 2 * CohereAsrConfig::chunkOverlapSamples},
                    99};
const Family families[] = {canary, cohere};

// Sound in every frame of `samples`, or only where `words` are said (at levels that vary
// from word to word, over a floor of noise at −70 dBFS).
SoundActivity soundThroughout(int64_t samples) {
  return SoundActivity::ofFrameEnergies(
      std::vector<float>(static_cast<std::size_t>(samples / SoundActivity::frameSamples + 1), 0.01f));
}
SoundActivity soundOf(int64_t samples, const std::vector<speech::SpokenWord>& words) {
  std::vector<float> energies(static_cast<std::size_t>(samples / SoundActivity::frameSamples + 1), 1e-7f);
  for (const speech::SpokenWord& word : words) {
    const float level = 0.003f + 0.001f * static_cast<float>((word.start / 977) % 40);
    for (int64_t frame = word.start / SoundActivity::frameSamples;
         frame * SoundActivity::frameSamples < word.end && frame < static_cast<int64_t>(energies.size()); ++frame)
      energies[static_cast<std::size_t>(frame)] = level * level;
  }
  return SoundActivity::ofFrameEnergies(std::move(energies));
}

// Two consecutive windows of the family that share a stretch of `sharedIds` ids, each
// window holding as many more as speech at the same pace puts outside the stretch (a
// window's own ids unless `windowIds` says otherwise). Returns the join.
Ids joinTwoWindows(const Family& family, const Ids& stretchEarlier, const Ids& stretchLater, std::size_t sharedIds,
                   std::size_t windowIds = 0) {
  if (windowIds == 0)
    windowIds =
        static_cast<std::size_t>(static_cast<double>(sharedIds) * static_cast<double>(family.plan.windowSamples) /
                                 static_cast<double>(family.sharedSamples()));
  Ids earlier(windowIds - sharedIds);
  std::iota(earlier.begin(), earlier.end(), 1000);
  earlier.insert(earlier.end(), stretchEarlier.begin(), stretchEarlier.end());
  Ids later = stretchLater;
  for (std::size_t k = 0; k < windowIds - sharedIds; ++k) later.push_back(static_cast<int>(5000 + k));
  const SampleWindow first{0, family.plan.windowSamples};
  const SampleWindow second{family.plan.hopSamples, family.plan.hopSamples + family.plan.windowSamples};
  AudioWindows::mergeUntimed(earlier, first, earlier.size(), later, second, soundThroughout(second.end));
  return earlier;
}

// What was said: the earlier window's other ids, the stretch, the later window's.
Ids saidAround(const Ids& stretch, std::size_t outside) {
  Ids said(outside);
  std::iota(said.begin(), said.end(), 1000);
  said.insert(said.end(), stretch.begin(), stretch.end());
  for (std::size_t k = 0; k < outside; ++k) said.push_back(static_cast<int>(5000 + k));
  return said;
}

// The ids 1 … n, and stretches of words from a vocabulary of six, where every id recurs.
Ids range(int from, int to) {
  Ids ids(static_cast<std::size_t>(to - from + 1));
  std::iota(ids.begin(), ids.end(), from);
  return ids;
}
Ids fewWords(std::size_t count, std::mt19937& random) {
  Ids ids;
  for (std::size_t k = 0; k < count; ++k) ids.push_back(std::uniform_int_distribution<int>(1, 6)(random));
  return ids;
}

// Words of 0.1 s said `perSecond` times a second from `from` to `to` seconds, one pace
// after another, as the ids 1, 2, 3, …; and the ids of those a window holds whole.
struct Pace {
  double from, to, perSecond;
};
std::vector<speech::SpokenWord> paced(std::initializer_list<Pace> paces) {
  std::vector<speech::SpokenWord> words;
  for (const Pace& pace : paces) {
    const auto count = static_cast<int>(std::lround((pace.to - pace.from) * pace.perSecond));
    for (int k = 0; k < count; ++k) {
      const auto start = static_cast<int64_t>((pace.from + 0.05 + k / pace.perSecond) * 16000);
      words.push_back({static_cast<int>(words.size()) + 1, start, start + 1600});
    }
  }
  return words;
}
Ids heardBy(const std::vector<speech::SpokenWord>& words, SampleWindow window) {
  Ids ids;
  for (const speech::SpokenWord& word : words)
    if (word.start >= window.start && word.end <= window.end) ids.push_back(word.id);
  return ids;
}

TEST(WindowSeamsTest, WindowsThatHearTheStretchAlikeMeetWhereTheirIdsLineUp) {
  const SampleWindow first{0, 240000}, second{192000, 432000};
  // Speech faster or slower in the shared 3 s than around them: the sound of the stretch
  // says how many words it holds.
  for (const auto& words :
       {paced({{0, 12, 3}, {12, 15, 6}, {15, 27, 3}}), paced({{0, 12, 6}, {12, 15, 1}, {15, 27, 6}}),
        paced({{0, 12, 2}, {12, 15, 5}, {15, 27, 1}}), paced({{0, 12, 4}, {12, 15, 0.4}, {15, 27, 4}})}) {
    Ids joined = heardBy(words, first);
    AudioWindows::mergeUntimed(joined, first, joined.size(), heardBy(words, second), second, soundOf(432000, words));
    EXPECT_EQ(joined, heardBy(words, {0, 432000}));
  }

  // Where every frame sounds, the ids alone say where the windows meet.
  const auto merge = [&](Ids a, const Ids& b) {
    AudioWindows::mergeUntimed(a, first, a.size(), b, second, soundThroughout(432000));
    return a;
  };
  // Three times as many ids in the shared 3 s as each window's average puts there.
  EXPECT_EQ(merge(range(1, 54), range(37, 90)), range(1, 90));
  // The ids that end one window and start the next, too few for a run of four.
  EXPECT_EQ(merge(range(1, 20), range(18, 40)), range(1, 40));
  // The earlier window's last id is a word its end cut, heard whole by the later window.
  Ids cut = range(1, 20);
  cut.back() = 99;
  EXPECT_EQ(merge(cut, range(16, 40)), range(1, 40));
  // One word said over and over: 31 ids in the first window, 30 in the second, and the
  // pace puts 6 in the shared 3 s.
  EXPECT_EQ(merge(Ids(31, 7), Ids(30, 7)).size(), 55u);
  // An empty window adds nothing, and the first window is taken whole.
  EXPECT_EQ(merge(range(1, 20), {}), range(1, 20));
  EXPECT_EQ(merge({}, range(1, 20)), range(1, 20));
}

// A window's start cuts a word as surely as its end does, and a word inside the shared
// stretch may be heard differently by the two windows: whatever the stretch holds, at
// most one id is lost or repeated. Stretches are of a few recurring words, so that the
// ids line up by chance in many places.
TEST(WindowSeamsTest, WindowsThatHearTheStretchDifferentlyLoseOrRepeatOneIdAtMost) {
  std::mt19937 random(73);
  const auto other = [&](int id) { return id % 6 + 1 + std::uniform_int_distribution<int>(0, 4)(random) % 5; };
  for (const Family& family : families) {
    SCOPED_TRACE(family.name);
    // The later window heard a fragment in place of the stretch's first id: the 10 ids
    // expected there share their last id with the first.
    EXPECT_EQ(joinTwoWindows(family, {50, 2, 3, 4, 5, 6, 7, 8, 9, 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 1}, 10),
              saidAround({50, 2, 3, 4, 5, 6, 7, 8, 9, 1},
                         static_cast<std::size_t>(10 * family.plan.windowSamples / family.sharedSamples()) - 10));
    for (std::size_t shared = 6; shared <= 32; shared += 2) {
      for (int variant = 0; variant < 12; ++variant) {
        const Ids stretch = fewWords(shared, random);
        Ids earlier = stretch, later = stretch;
        const std::size_t middle = std::uniform_int_distribution<std::size_t>(1, shared - 2)(random);
        const char* kind = "";
        switch (variant % 6) {
          case 0:
            kind = "the later window's first id substituted";
            later.front() = other(later.front());
            break;
          case 1:
            kind = "an id inserted before the later window's first";
            later.insert(later.begin(), other(later.front()));
            break;
          case 2:
            kind = "both cut edges heard differently";
            later.front() = other(later.front());
            earlier.back() = other(earlier.back());
            break;
          case 3:
            kind = "the later window's first id left out and the earlier window's last substituted";
            later.erase(later.begin());
            earlier.back() = other(earlier.back());
            break;
          case 4:
            kind = "an id in the middle heard differently by the later window";
            later[middle] = other(later[middle]);
            break;
          case 5:
            kind = "an id in the middle heard differently by the earlier window";
            earlier[middle] = other(earlier[middle]);
            break;
        }
        SCOPED_TRACE(::testing::Message() << kind << ", " << shared << " ids shared");
        const std::size_t outside =
            static_cast<std::size_t>(static_cast<double>(shared) * static_cast<double>(family.plan.windowSamples) /
                                     static_cast<double>(family.sharedSamples())) -
            shared;
        EXPECT_LE(StringUtils::levenshteinDistance(joinTwoWindows(family, earlier, later, shared),
                                                   saidAround(stretch, outside)),
                  1);
      }
    }
  }
}

// More ids than 32 in the shared stretch, heard alike, the first and the last the same.
TEST(WindowSeamsTest, ALongStretchIsJoinedWhole) {
  std::mt19937 random(7);
  for (const Family& family : families) {
    SCOPED_TRACE(family.name);
    for (const std::size_t shared : {33u, 40u, 48u, 64u}) {
      Ids stretch = fewWords(shared, random);
      stretch.back() = stretch.front();
      const std::size_t windowIds =
          static_cast<std::size_t>(static_cast<double>(shared) * static_cast<double>(family.plan.windowSamples) /
                                   static_cast<double>(family.sharedSamples()));
      EXPECT_EQ(joinTwoWindows(family, stretch, stretch, shared), saidAround(stretch, windowIds - shared)) << shared;
    }
    // 40 distinct ids shared by windows of 80: speech densest where the windows meet.
    Ids stretch = range(1, 40);
    stretch.back() = 1;
    EXPECT_EQ(joinTwoWindows(family, stretch, stretch, 40, 80), saidAround(stretch, 40));
  }
}

// Both windows heard the words at their edges of the stretch differently, though the sound
// says no word runs across either edge, or across one of them: what the windows heard
// alike between is still where they meet. One id alike between two heard differently is
// chance, unless both edges may cut a word.
TEST(WindowSeamsTest, EdgesHeardDifferentlyAreJoinedWhetherOrNotAWordRunsAcrossThem) {
  const struct {
    Ids earlier, later;
    std::size_t joinedIds;     // with 16 ids before the stretch and 16 after it
    std::size_t whereBothCut;  // where a word may run across both edges
  } rows[] = {
      {{1, 2, 3, 4}, {9, 2, 3, 8}, 36, 36}, {{1, 2, 3, 4}, {9, 2, 3, 4}, 36, 36},
      {{1, 2, 3, 4}, {1, 2, 3, 8}, 36, 36}, {{1, 2, 3, 4, 5}, {9, 2, 3, 7, 8}, 37, 37},
      {{5, 6, 7}, {8, 6, 9}, 38, 35},
  };
  for (const auto& row : rows) {
    for (const bool earlierEndMayCut : {false, true}) {
      for (const bool laterStartMayCut : {false, true}) {
        Ids joined = range(100, 115), later = row.later;
        joined.insert(joined.end(), row.earlier.begin(), row.earlier.end());
        const Ids after = range(200, 215);
        later.insert(later.end(), after.begin(), after.end());
        const auto expected = static_cast<double>(row.earlier.size());
        TokenStreamMerging::joinOverStretch(joined, later,
                                            {20, expected, expected, false, earlierEndMayCut, laterStartMayCut});
        SCOPED_TRACE(::testing::Message()
                     << ::testing::PrintToString(row.earlier) << " / " << ::testing::PrintToString(row.later)
                     << ", a word may run across the "
                     << "earlier window's end: " << earlierEndMayCut << ", the later's start: " << laterStartMayCut);
        EXPECT_EQ(joined.size(), earlierEndMayCut && laterStartMayCut ? row.whereBothCut : row.joinedIds);
        EXPECT_EQ(Ids(joined.begin(), joined.begin() + 16), range(100, 115));
        EXPECT_EQ(Ids(joined.end() - 16, joined.end()), after);
      }
    }
  }
}

// Edges no word runs across, heard differently, with one id said over and over between
// them in both windows (a talker too quiet for the recognizer in the stretch, between words
// said again and again): they line up by chance, and every id is kept.
TEST(WindowSeamsTest, OneIdSaidOverAndOverBetweenEdgesHeardDifferentlyTellsNothing) {
  for (const auto& [earlier, later] :
       {std::pair<Ids, Ids>{{5, 1, 1, 1, 1}, {2, 1, 1, 1, 3}}, std::pair<Ids, Ids>{{5, 1, 1, 1}, {2, 1, 1, 3}}}) {
    SCOPED_TRACE(::testing::PrintToString(earlier) + " / " + ::testing::PrintToString(later));
    Ids joined = range(100, 115), next = later;
    joined.insert(joined.end(), earlier.begin(), earlier.end());
    const Ids after = range(200, 215);
    next.insert(next.end(), after.begin(), after.end());
    Ids expected = joined;
    expected.insert(expected.end(), next.begin(), next.end());
    TokenStreamMerging::joinOverStretch(joined, next, {20, 2.2, 2.2, false, false, false});
    EXPECT_EQ(joined, expected);
  }
}

// A stretch the sound says is silent, with the words just before it said again just after
// it: the windows share none of them, and each saying is kept, however long the phrase (a
// speaker repeating a sentence after a pause, a counting drill).
TEST(WindowSeamsTest, ASilentStretchKeepsBothSayingsOfTheWordsAroundIt) {
  // Phrases of 1 to 16 words (a count is one too); "7 8 7 8 …" said twice over.
  const Ids runs[] = {range(1, 1),  range(1, 3),   range(1, 5),
                      range(1, 8),  range(40, 48), range(1, 10),
                      range(1, 12), range(40, 55), {7, 8, 7, 8, 7, 8, 7, 8, 7, 8}};
  for (const Ids& run : runs) {
    SCOPED_TRACE(::testing::PrintToString(run));
    const Ids before = range(100, 119), after = range(200, 219);
    Ids joined = before, later = run;
    joined.insert(joined.end(), run.begin(), run.end());
    later.insert(later.end(), after.begin(), after.end());
    TokenStreamMerging::joinOverStretch(joined, later, {joined.size(), 0, 0, true, false, false});
    Ids expected = before;
    for (int times = 0; times < 2; ++times) expected.insert(expected.end(), run.begin(), run.end());
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_EQ(joined, expected);
  }
}

// Stretches in which one id in every three to five is heard differently by one window or
// the other, the edges mostly among them, whether or not a word runs across the edges:
// wherever the join that knew no edge from another (6284405's) kept what was said but for
// a word, so does the join, and it never keeps the stretch twice where that one did not.
TEST(WindowSeamsTest, StretchesHeardDifferentlyEveryFewIdsAreJoinedWhereTheEarlierJoinJoinedThem) {
  for (const Family& family : families) {
    for (const int vocabulary : {0, 30}) {  // 0: every id of the stretch a word of its own
      SCOPED_TRACE(::testing::Message() << family.name << ", a vocabulary of " << vocabulary);
      std::mt19937 random(91);
      for (int trial = 0; trial < 200; ++trial) {
        const auto shared = std::uniform_int_distribution<std::size_t>(4, 24)(random);
        Ids stretch;
        for (std::size_t k = 0; k < shared; ++k)
          stretch.push_back(vocabulary == 0 ? static_cast<int>(k + 1)
                                            : std::uniform_int_distribution<int>(1, vocabulary)(random));
        Ids earlierStretch = stretch, laterStretch = stretch;
        if (std::bernoulli_distribution(0.75)(random)) earlierStretch.back() = 800;
        if (std::bernoulli_distribution(0.75)(random)) laterStretch.front() = 801;
        for (std::size_t at = std::uniform_int_distribution<std::size_t>(3, 5)(random); at + 1 < shared;
             at += std::uniform_int_distribution<std::size_t>(3, 5)(random))
          (std::bernoulli_distribution(0.5)(random) ? earlierStretch : laterStretch)[at] = 900 + static_cast<int>(at);
        const auto outside =
            static_cast<std::size_t>(static_cast<double>(shared) * static_cast<double>(family.plan.windowSamples) /
                                     static_cast<double>(family.sharedSamples())) -
            shared;
        Ids earlier(outside);
        std::iota(earlier.begin(), earlier.end(), 1000);
        earlier.insert(earlier.end(), earlierStretch.begin(), earlierStretch.end());
        Ids later = laterStretch;
        for (std::size_t k = 0; k < outside; ++k) later.push_back(static_cast<int>(5000 + k));
        const bool earlierEndMayCut = std::bernoulli_distribution(0.5)(random);
        const bool laterStartMayCut = std::bernoulli_distribution(0.5)(random);
        const auto expected = static_cast<double>(shared);
        Ids joined = earlier, joinedBefore = earlier;
        TokenStreamMerging::joinOverStretch(
            joined, later, {earlier.size(), expected, expected, false, earlierEndMayCut, laterStartMayCut});
        speech::WindowFloorJoin::joinOverStretch(joinedBefore, later, earlier.size(), expected, expected);
        const Ids said = saidAround(stretch, outside);
        SCOPED_TRACE(::testing::Message() << "heard " << ::testing::PrintToString(earlierStretch) << " / "
                                          << ::testing::PrintToString(laterStretch)
                                          << ", a word across the edges: " << earlierEndMayCut << laterStartMayCut);
        const int errors = StringUtils::levenshteinDistance(joined, said);
        const int errorsBefore = StringUtils::levenshteinDistance(joinedBefore, said);
        if (errorsBefore <= 1) {
          EXPECT_LE(errors, 1) << "the earlier join: " << errorsBefore;
        }
        EXPECT_LE(errors, errorsBefore + 1);
      }
    }
  }
}

// Each window hears the words of a recording that lie in it, as a recognizer does: a word
// its edge cuts may be left out, heard as another word, or as another word and itself.
class WindowHearing {
 public:
  WindowHearing(const speech::SpeechShapedRecording& recording, const Family& family, int vocabulary, uint32_t seed)
      : recording_(recording), family_(family), vocabulary_(vocabulary), seed_(seed) {}

  std::optional<Ids> operator()(SampleWindow window, bool lastResort) const {
    std::mt19937 random(seed_ ^ static_cast<uint32_t>(window.start * 31 + window.end));
    const auto anyWord = [&] { return std::uniform_int_distribution<int>(1, vocabulary_)(random); };
    Ids ids;
    for (const speech::SpokenWord& word : recording_.words) {
      const int64_t heard = std::min(word.end, window.end) - std::max(word.start, window.start);
      if (heard <= 0) continue;
      if (heard == word.end - word.start) {
        ids.push_back(word.id);
        continue;
      }
      const double part = static_cast<double>(heard) / static_cast<double>(word.end - word.start);
      const double roll = std::uniform_real_distribution<double>(0, 1)(random);
      if (part < 0.3) {
        if (roll < 0.4) ids.push_back(anyWord());
      } else if (roll < 0.35) {
        ids.push_back(word.id);
      } else if (roll < 0.7) {
        ids.push_back(anyWord());
      } else if (roll < 0.85) {
        // A fragment heard as a word of its own beside the word.
        const bool atStart = word.start < window.start;
        ids.push_back(atStart ? anyWord() : word.id);
        ids.push_back(atStart ? word.id : anyWord());
      }
    }
    if (ids.size() > family_.passIds) {
      if (!lastResort && family_.plan.splitOverlapSamples > 0) return std::nullopt;
      ids.resize(family_.passIds);
    }
    return ids;
  }

 private:
  const speech::SpeechShapedRecording& recording_;
  const Family& family_;
  int vocabulary_;
  uint32_t seed_;
};

// Speech-shaped recordings of 2 to 6 windows, heard window by window: no seam is off by
// more than one word, and no recording is worse than the plain merge by more than one
// word a seam.
TEST(WindowSeamsTest, SpeechShapedRecordingsAreJoinedWithinAWordASeam) {
  constexpr int vocabulary = 60;
  for (const Family& family : families) {
    SCOPED_TRACE(family.name);
    int exact = 0, exactPlain = 0, seamsOff = 0, seamsOffPlain = 0, seamCount = 0;
    const int recordings = 200;
    for (int n = 0; n < recordings; ++n) {
      const uint32_t seed = static_cast<uint32_t>(1 + n);
      std::mt19937 random(seed);
      const speech::SpeechShape shape{
          .windowSamples = family.plan.windowSamples, .hopSamples = family.plan.hopSamples, .vocabulary = vocabulary};
      const auto recording = speech::speechShapedRecording(shape, 2 + n % 5, random);
      const WindowHearing hear(recording, family, vocabulary, seed);
      const std::function<std::optional<Ids>(SampleWindow, bool)> decode = std::cref(hear);
      const SoundActivity activity = soundOf(recording.totalSamples, recording.words);
      std::vector<int64_t> seams;
      const Ids joined = AudioWindows::decodeJoinedUntimed(
          recording.totalSamples, family.plan, decode,
          [&](Ids& joined, SampleWindow first, std::size_t firstTokens, const Ids& later, SampleWindow second) {
            seams.push_back(AudioWindows::cutBetween(first, second));
            AudioWindows::mergeUntimed(joined, first, firstTokens, later, second, activity);
          });
      const Ids plain =
          AudioWindows::decodeJoinedUntimed(recording.totalSamples, family.plan, decode,
                                            [](Ids& joined, SampleWindow, std::size_t, const Ids& later, SampleWindow) {
                                              joined = TokenStreamMerging::mergeTokenStreams(joined, later, 32, 4);
                                            });
      const auto errors = speech::errorsBySeam(joined, recording.words, seams);
      const auto errorsPlain = speech::errorsBySeam(plain, recording.words, seams);
      const int total = std::accumulate(errors.begin(), errors.end(), 0);
      const int totalPlain = std::accumulate(errorsPlain.begin(), errorsPlain.end(), 0);
      SCOPED_TRACE(::testing::Message() << "recording " << seed << ": " << recording.words.size() << " words, "
                                        << seams.size() << " seams");
      for (std::size_t k = 0; k < seams.size(); ++k)
        EXPECT_LE(errors[k], 1) << "the seam at sample " << seams[k] << " (the plain merge: " << errorsPlain[k] << ")";
      EXPECT_LE(total, totalPlain + static_cast<int>(seams.size()));
      exact += total == 0;
      exactPlain += totalPlain == 0;
      seamCount += static_cast<int>(seams.size());
      seamsOff += static_cast<int>(std::count_if(errors.begin(), errors.end(), [](int e) { return e > 1; }));
      seamsOffPlain +=
          static_cast<int>(std::count_if(errorsPlain.begin(), errorsPlain.end(), [](int e) { return e > 1; }));
    }
    ::testing::Test::RecordProperty(std::string(family.name) + "_exact",
                                    std::to_string(exact) + " of " + std::to_string(recordings) + " (plain merge " +
                                        std::to_string(exactPlain) +
                                        "); seams off by more than a word: " + std::to_string(seamsOff) + " of " +
                                        std::to_string(seamCount) + " (plain " + std::to_string(seamsOffPlain) + ")");
  }
}

TEST(SoundActivityTest, FramesCountWhereTheyStandAboveTheWindowsFloor) {
  // Silence, then a burst of 1000 samples from sample 1000, and noise at −50 dBFS with a
  // louder stretch from sample 8000 on.
  std::vector<float> samples(16000, 0.0f);
  std::fill(samples.begin() + 1000, samples.begin() + 2000, 0.05f);
  std::mt19937 random(1);
  std::normal_distribution<float> noise(0.0f, 0.003f);
  for (std::size_t k = 4000; k < samples.size(); ++k) samples[k] = noise(random) + (k >= 8000 ? 0.2f : 0.0f);
  const SoundActivity activity(samples);
  // Frames of 320 samples: the burst covers frames 3 to 6 (960 … 2240), part of them.
  EXPECT_EQ(activity.soundingSamples({0, 3840}, {1000, 1100}).inWindow, 1280);
  EXPECT_EQ(activity.soundingSamples({0, 3840}, {1000, 1100}).inPart, 100);
  // Against its own floor the noise is no sound; the loud stretch is.
  EXPECT_EQ(activity.soundingSamples({4000, 16000}, {4000, 8100}).inWindow, 8000);
  EXPECT_EQ(activity.soundingSamples({4000, 16000}, {4000, 8100}).inPart, 100);
  // Nothing above −70 dBFS: no sound at all.
  const SoundActivity quiet(std::vector<float>(4000, 1e-4f));
  EXPECT_EQ(quiet.soundingSamples({0, 4000}, {0, 4000}).inWindow, 0);
  EXPECT_EQ(activity.soundingSamples({0, 3840}, {3000, 2000}).inPart, 0);
}

// Sound that barely clears a floor that wanders (a crowd's babble in a pause at 1e-5, about
// 9 dB above the quiet fifth of frames between 1e-6 and 2e-6) beside words 40 dB above it
// is unsure, and a stretch where only it sounds is silent; where the words themselves
// stand out as little, it is as sure as they are. A steady floor does not wander up by
// chance: what stands out from it at all (7 dB above a floor of 1e-6, like a far talker)
// is sound.
TEST(SoundActivityTest, SoundThatBarelyClearsAWanderingFloorIsUnsureBesideWordsFarAboveIt) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> wandering(1e-6f, 2e-6f);
  for (const bool steady : {false, true}) {
    for (const float wordEnergy : {1e-1f, 1e-5f}) {
      SCOPED_TRACE(::testing::Message() << (steady ? "a steady floor" : "a floor that wanders") << ", words at "
                                        << wordEnergy);
      // Two frames of a word in every ten, but for a pause from frame 400 to 600 with two
      // frames of babble in every five.
      std::vector<float> energies(1000);
      for (float& energy : energies) energy = steady ? 1e-6f : wandering(random);
      for (std::size_t k = 0; k < energies.size(); k += 10)
        if (k < 400 || k >= 600) energies[k] = energies[k + 1] = wordEnergy;
      for (std::size_t k = 400; k < 600; k += 5) energies[k] = energies[k + 1] = steady ? 5e-6f : 1e-5f;
      const SoundActivity activity = SoundActivity::ofFrameEnergies(std::move(energies));
      const SampleWindow pause{450 * SoundActivity::frameSamples, 550 * SoundActivity::frameSamples};
      EXPECT_EQ(activity.soundingSamples(pause, pause).inPart, 40 * SoundActivity::frameSamples);
      EXPECT_EQ(activity.soundingClearly(pause), steady || wordEnergy < 1e-3f ? 40 * SoundActivity::frameSamples : 0);
    }
  }
}

}  // namespace
}  // namespace corvane
