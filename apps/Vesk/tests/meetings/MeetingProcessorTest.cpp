/*
 * Tests how a recorded meeting becomes labelled speaker turns, first step by step on hand-made
 * data, then as a whole on recording files. Tokens become timed words, segments give a map from
 * speaker ids to labels, and the merge takes words, segments and that map together to form
 * utterances. Where there are no word timings, each segment is transcribed alone instead. The
 * dictionary is applied to finished utterances. The pipeline fixture moves HOME and TMPDIR into
 * its own directory before each test body, so models have to be written after that and before
 * processing starts.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "Corvane/ASR/Parakeet/AsrModels.hpp"
#include "Corvane/Diarizer/Core/DiarizerModels.hpp"
#include "Corvane/Shared/AudioSampleSource.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/tests/support/DiarizerStandIns.hpp"
#include "Corvane/tests/support/ParakeetStandIns.hpp"
#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/dictation/ReplacementEngine.hpp"
#include "apps/Vesk/meetings/MeetingProcessor.hpp"
#include "apps/Vesk/meetings/WavStreamWriter.hpp"
#include "platform/system/MainLoop.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempDir.hpp"

using corvane::TimedSpeakerSegment;
using corvane::TokenTiming;
using vesk::MeetingProcessor;
using vesk::MeetingUtterance;
using vesk::WordSpan;

namespace {

// The default confidence is 0.5, so a word made of default tokens also averages to exactly 0.5.
TokenTiming token(std::string text, double start, double end, float confidence = 0.5f) {
  return {std::move(text), 0, start, end, confidence};
}
// The tests vary the speaker and the times; the other two fields stay fixed, one empty and one at
// 1.0.
TimedSpeakerSegment segment(std::string speaker, float start, float end) {
  return {std::move(speaker), {}, start, end, 1.0f};
}
std::vector<std::string> texts(const std::vector<WordSpan>& words) {
  std::vector<std::string> out;
  for (const auto& word : words) out.push_back(word.text);
  return out;
}

TEST(MeetingWords, TokensJoinIntoTimedWords) {
  // Blank and padding tokens are dropped, and a leading marker opens a new word. "Hello" runs from
  // the start of its first piece (0.10) to the end of its last (0.30), and its confidence is the
  // mean of the two pieces kept: (0.5 + 1.0) / 2 = 0.75. The dropped tokens' 0.5 does not enter
  // the mean.
  auto words = MeetingProcessor::wordSpans({token("\u2581Hel", 0.10, 0.20, 0.5f), token("<blank>", 0.2, 0.25),
                                            token("lo", 0.20, 0.30, 1.0f), token("<pad>", 0.3, 0.35),
                                            token("\u2581world", 0.40, 0.60)});
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0], (WordSpan{"Hello", 0.10, 0.30, 0.75}));
  EXPECT_EQ(words[1], (WordSpan{"world", 0.40, 0.60, 0.5}));

  // A first token without the marker starts a word; a bare marker makes none of its own.
  EXPECT_EQ(texts(MeetingProcessor::wordSpans(
                {token("so", 0, 0.1), token("\u2581", 0.1, 0.2), token("on", 0.2, 0.3), token(" next", 0.3, 0.4)})),
            (std::vector<std::string>{"so", "on", "next"}));
  EXPECT_TRUE(MeetingProcessor::wordSpans({}).empty());
}

TEST(MeetingWords, SpeakersAreLabelledInOrderOfFirstAppearance) {
  auto labels = MeetingProcessor::speakerLabels({segment("x", 0, 1), segment("y", 1, 2), segment("x", 2, 3)});
  EXPECT_EQ(labels, (std::map<std::string, std::string>{{"x", "SPEAKER_00"}, {"y", "SPEAKER_01"}}));
  std::vector<TimedSpeakerSegment> many;
  // The number in a label is padded to two digits but not cut to them: the 101st speaker has index
  // 100 and gets all three digits.
  for (int i = 0; i < 101; ++i) many.push_back(segment(std::to_string(i), static_cast<float>(i), i + 1.0f));
  EXPECT_EQ(MeetingProcessor::speakerLabels(many)["100"], "SPEAKER_100");
}

TEST(MeetingWords, EachWordTakesTheSpeakerOfTheSegmentAtItsMidpoint) {
  // The gap from 2 to 3 and the open end after 4 are deliberate: words there lie in no segment,
  // yet the merge still has to give them a speaker.
  std::vector<TimedSpeakerSegment> segments = {segment("a", 0, 1), segment("b", 1, 2), segment("a", 3, 4)};
  auto labels = MeetingProcessor::speakerLabels(segments);
  auto speakerOf = [&](double start, double end) {
    // A single word goes through the merge, so the one utterance that comes back shows which
    // speaker was chosen.
    auto merged = MeetingProcessor::mergeByWordTimings({{"w", start, end, std::nullopt}}, segments, labels);
    return merged.at(0).speakerLabel;
  };
  EXPECT_EQ(speakerOf(0.9, 1.1), "SPEAKER_01");  // midpoint on a's end: b, which starts there
  EXPECT_EQ(speakerOf(2.4, 2.6), "SPEAKER_01");  // equally near b and the second a: the earlier
  EXPECT_EQ(speakerOf(5.0, 6.0), "SPEAKER_00");  // after everything: the segment that ends latest
  // A speaker that is absent from the label map falls back to SPEAKER_00 instead of failing or
  // leaving the label empty.
  std::vector<TimedSpeakerSegment> unlabelled = {segment("ghost", 0, 1)};
  EXPECT_EQ(MeetingProcessor::mergeByWordTimings({{"w", 0, 1, std::nullopt}}, unlabelled, {}).at(0).speakerLabel,
            "SPEAKER_00");
}

TEST(MeetingWords, ConsecutiveWordsOfOneSpeakerMakeOneUtterance) {
  std::vector<TimedSpeakerSegment> segments = {segment("a", 0, 2), segment("b", 2, 3), segment("a", 3, 5)};
  auto labels = MeetingProcessor::speakerLabels(segments);
  // The odd times are exact in binary, so they test rounding at the tie: 62.5 ms becomes 63 and
  // 1937.5 ms becomes 1938. A word without a confidence is left out of the mean, so "one two"
  // keeps 0.5; "four" has none at all and its utterance has none either. Speaker a's last word
  // stays a separate turn because b spoke in between.
  std::vector<WordSpan> words = {{"one", 0.0625, 0.5, 0.5},
                                 {"two", 1.0, 1.9375, std::nullopt},
                                 {"three", 2.1, 2.5, 0.9},
                                 {"four", 3.5, 4.0, std::nullopt}};
  auto merged = MeetingProcessor::mergeByWordTimings(words, segments, labels);
  EXPECT_EQ(merged, (std::vector<MeetingUtterance>{{"SPEAKER_00", 63, 1938, "one two", 0.5},
                                                   {"SPEAKER_01", 2100, 2500, "three", 0.9},
                                                   {"SPEAKER_00", 3500, 4000, "four", std::nullopt}}));
}

TEST(MeetingWords, WithoutWordTimingsEachSegmentIsTranscribedAlone) {
  std::vector<float> signal(16000 * 5, 0.0f);
  corvane::ArrayAudioSampleSource source(signal);
  // At 16 kHz, the second segment has 8,000 samples and is padded to 32,000. The third asks for 2
  // to 7 s of a 5 s signal, so it is cut to 3 s, or 48,000 samples.
  std::vector<TimedSpeakerSegment> segments = {segment("a", 0.0f, 0.29f), segment("b", 1.0f, 1.5f),
                                               segment("a", 2.0f, 7.0f)};
  auto labels = MeetingProcessor::speakerLabels(segments);
  std::vector<std::size_t> lengths;
  std::vector<std::string> progress;
  auto merged = MeetingProcessor::transcribePerSegment(
      source, segments, labels,
      [&](std::vector<float> samples) {
        lengths.push_back(samples.size());
        corvane::ASRResult result;
        // The size is already 1 on the first call, which is for segment b since the short one
        // never gets here. Its answer comes back trimmed to "hi".
        result.text = lengths.size() == 1 ? " hi \n" : "  ";
        result.confidence = 0.8f;
        return result;
      },
      [&](const std::string& text) { progress.push_back(text); });
  // The 0.29 s segment is skipped; 0.5 s is padded to 2 s; the last ends with the
  // signal; a blank answer gives nothing.
  EXPECT_EQ(lengths, (std::vector<std::size_t>{32000, 48000}));
  // The padding does not reach the times: the utterance ends at 1500 ms, where the segment does.
  // The expected confidence is widened from 0.8f because the double 0.8 is a different number.
  EXPECT_EQ(merged, (std::vector<MeetingUtterance>{{"SPEAKER_01", 1000, 1500, "hi", static_cast<double>(0.8f)}}));
  // Progress counts the segments given, so the skipped one is announced too.
  EXPECT_EQ(progress, (std::vector<std::string>{"transcribing segment 1/3…", "transcribing segment 2/3…",
                                                "transcribing segment 3/3…"}));
}

TEST(MeetingReplacements, RulesApplyInOrderAndAreLogged) {
  vesk::testing::LogCapture log{vesk::veskLogCategory};
  MeetingProcessor processor;
  std::vector<MeetingUtterance> utterances = {{"SPEAKER_00", 0, 10, "x marks", 0.5}};
  EXPECT_EQ(MeetingProcessor::applyReplacements(utterances, nullptr), utterances);
  // The callback holds an expectation of its own, which would pass unnoticed if it never ran; this
  // flag shows that it did, before the call returned.
  bool answered = false;
  processor.currentReplacements([&](auto rules) {
    answered = true;
    EXPECT_EQ(rules, nullptr);  // no provider, no engine
  });
  EXPECT_TRUE(answered);

  // The second rule works on the result of the first: "x marks" becomes "y marks", then "z marks".
  // In the opposite order it would stop at "y marks".
  vesk::ReplacementEngine engine({{1, "y", {"x"}, true}, {2, "z", {"y"}, true}});
  auto rewritten = MeetingProcessor::applyReplacements(utterances, &engine);
  EXPECT_EQ(rewritten[0].text, "z marks");
  EXPECT_EQ(rewritten[0].tStartMs, 0);
  EXPECT_TRUE(log.contains("dictionary (meeting): x -> y"));
  EXPECT_TRUE(log.contains("dictionary (meeting): y -> z"));

  processor.replacementProvider = [](auto done) { done({{1, "Zorbanet", {"marks"}, true}}); };
  std::shared_ptr<const vesk::ReplacementEngine> current;
  processor.currentReplacements([&](auto rules) { current = std::move(rules); });
  ASSERT_NE(current, nullptr);
  // The text still starts with "x": the earlier rewriting returned new utterances and left the
  // given ones as they were.
  EXPECT_EQ(MeetingProcessor::applyReplacements(utterances, current.get())[0].text, "x Zorbanet");
}

// The whole pipeline on a recording file: stand-in diarizer and recognizer models
// in the speech library's cache of a home of the test's own.
class MeetingPipelineTest : public ::testing::Test {
 protected:
  vesk::testing::TempDir dir;
  // A std::string cannot be built from the null pointer getenv returns for an unset variable,
  // hence the empty string in its place.
  std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  std::string savedTemp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  void SetUp() override {
    // The default model directories are asked for in the test bodies, so HOME has to be changed by
    // then.
    setenv("HOME", (dir / "home").c_str(), 1);
    // The directory has to exist before it serves as TMPDIR, and one test lists it afterwards to
    // look for leftovers.
    std::filesystem::create_directories(dir / "tmp");
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    corvane::ModelHub::setOfflineMode(true);  // everything comes from the cache
  }
  void TearDown() override {
    corvane::ModelHub::setOfflineMode(false);
    setenv("HOME", savedHome.c_str(), 1);
    // An empty saved value stands for a variable that was not set, so it is removed again rather
    // than left defined as empty.
    if (savedTemp.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", savedTemp.c_str(), 1);
    }
  }
  // Both channels carry the same signal, so the mono mix is the signal.
  std::filesystem::path recordingOf(const std::vector<float>& signal) {
    auto url = dir / "meeting.wav";
    vesk::WavStreamWriter writer(url, 2, 16000);
    std::vector<std::int16_t> frames;
    for (float value : signal) {
      // Full scale, 1.0, becomes 32767 and louder values are held there; a larger product would
      // not fit in 16 bits.
      auto sample = static_cast<std::int16_t>(std::min(value, 1.0f) * 32767);
      frames.insert(frames.end(), {sample, sample});
    }
    writer.append(frames);
    // The header gets its final sizes here, so this has to come before the file is read.
    writer.finish();
    return url;
  }
};

TEST_F(MeetingPipelineTest, AnEmptyRecordingGivesNothingWithoutModels) {
  std::vector<std::string> progress;
  auto utterances =
      MeetingProcessor::runPipeline(recordingOf({}), [&](const std::string& p) { progress.push_back(p); });
  EXPECT_TRUE(utterances.empty());
  EXPECT_EQ(progress, std::vector<std::string>{"reading audio…"});
}

TEST_F(MeetingPipelineTest, AnUnreadableFileFailsTheProcessing) {
  std::ofstream(dir / "junk.wav") << "not audio";
  EXPECT_THROW(MeetingProcessor::runPipeline(dir / "junk.wav", [](const std::string&) {}), vesk::ProcessingError);
}

TEST_F(MeetingPipelineTest, ARecordingBecomesSpeakerTurnsWithTheDictionaryApplied) {
  namespace diar = corvane::standin::diarizer;
  diar::writeModels(corvane::DiarizerModels::defaultModelsDirectory());
  corvane::standin::writeV3Bundle(corvane::AsrModels::defaultCacheDirectory(corvane::AsrModelVersion::v3),
                                  {"\u2581zorb", "\u2581ships"});
  // Voice 1 speaks from 0.5 to 4 s, voice 2 from 5 to 9 s.
  auto url = recordingOf(diar::recording(10, {{1, 0.5, 4}, {2, 5, 9}}));

  vesk::testing::LogCapture log{vesk::veskLogCategory};
  platform::system::ManualClock clock;
  platform::system::MainLoop loop(clock);
  MeetingProcessor processor;
  processor.replacementProvider = [](auto done) { done({{1, "Zorbanet", {"zorb"}, true}}); };
  std::vector<std::string> progress;
  std::mutex progressMutex;
  std::optional<platform::system::AsyncResult<std::vector<MeetingUtterance>>> outcome;
  processor.process(
      loop, url, nullptr,
      [&](const std::string& text) {
        // Progress may arrive on another thread than the loop's, hence the lock. The list is read
        // without it further down, once the outcome is in.
        std::lock_guard lock(progressMutex);
        progress.push_back(text);
      },
      [&](auto result) { outcome = std::move(result); });
  ASSERT_TRUE(loop.runUntil([&] { return outcome.has_value(); }));
  // The optional holds a result that may itself be an error: one star reaches the result, two
  // reach the utterances.
  ASSERT_TRUE(*outcome) << outcome->error().message();
  const auto& utterances = **outcome;
  // One turn per voice; the stand-in recognizer hears its one word in every
  // encoder frame of speech.
  ASSERT_EQ(utterances.size(), 2u);
  EXPECT_EQ(utterances[0].speakerLabel, "SPEAKER_00");
  EXPECT_EQ(utterances[1].speakerLabel, "SPEAKER_01");
  EXPECT_NEAR(utterances[0].tStartMs, 500, 100);
  EXPECT_NEAR(utterances[0].tEndMs, 4000, 100);
  EXPECT_NEAR(utterances[1].tStartMs, 5000, 100);
  EXPECT_LE(utterances[1].tEndMs, 9000);
  for (const auto& utterance : utterances) {
    EXPECT_TRUE(utterance.text.starts_with("Zorbanet Zorbanet")) << utterance.text;
    // The search is case-sensitive, so the capital in "Zorbanet" does not match and a hit means a
    // word the dictionary missed.
    EXPECT_EQ(utterance.text.find("zorb"), std::string::npos);
    ASSERT_TRUE(utterance.confidence);
  }
  EXPECT_TRUE(log.contains("dictionary (meeting): zorb -> Zorbanet"));
  std::vector<std::string> steps;
  std::vector<int> percents;
  for (const auto& text : progress) {
    // The trailing space tells the two apart: "diarizing…" alone is a step, while "diarizing…
    // 100%" is a percentage, of which std::stoi reads the digits and stops at the sign.
    if (!text.starts_with("diarizing… ")) steps.push_back(text);
    if (text.starts_with("diarizing… ")) percents.push_back(std::stoi(text.substr(std::string("diarizing… ").size())));
  }
  // Each step once, in order.
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()) &&
              std::adjacent_find(percents.begin(), percents.end()) == percents.end())
      << ::testing::PrintToString(percents);
  EXPECT_EQ(steps,
            (std::vector<std::string>{"reading audio…", "loading diarizer models…", "diarizing…",
                                      "loading speech models…", "transcribing…", "merging transcript with speakers…"}));
  // The check for rising percentages would pass on an empty list; this one requires that they were
  // reported, up to the end.
  EXPECT_NE(std::find(progress.begin(), progress.end(), "diarizing… 100%"), progress.end());
  // The temporary signal is gone.
  for (const auto& entry : std::filesystem::directory_iterator(dir / "tmp")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("corvane-streaming-")) << entry.path();
  }
}

}  // namespace
