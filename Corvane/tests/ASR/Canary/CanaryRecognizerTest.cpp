// The Canary recognizer and its model bundle on stand-ins scripted by marker frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "Corvane/ASR/Canary/CanaryConfig.hpp"
#include "Corvane/ASR/Canary/CanaryManager.hpp"
#include "Corvane/ASR/Canary/CanaryModelNames.hpp"
#include "Corvane/ASR/Canary/CanaryModels.hpp"
#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Shared/AudioWindows.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/tests/Download/LocalHub.hpp"
#include "Corvane/tests/support/CanaryStandIns.hpp"
#include "Corvane/tests/support/SpeechShapedRecordings.hpp"
#include "Corvane/tests/support/TemporaryHomeTest.hpp"
#include "tests/support/CompiledModel.hpp"

namespace {

using namespace corvane;
namespace canary = corvane::standin::canary;
namespace fs = std::filesystem;

const fs::path& bundleFolder() {
  static const vesk::testing::TempDir folder;
  static const fs::path written = canary::writeBundle(folder.path() / "int8", CanaryPrecision::int8);
  return written;
}

CanaryManager standInManager(const fs::path& folder = bundleFolder(),
                             CanaryPrecision precision = CanaryPrecision::int8) {
  return CanaryManager(CanaryModels::load(folder, precision),
                       {CanaryConfig::promptEnTranscribePnc.begin(), CanaryConfig::promptEnTranscribePnc.end()});
}

class CanaryRecognizerTest : public corvane::testing::TemporaryHomeTest {};

// `count` markers every `spacing` frames from `first`, their values cycling through `values`.
std::vector<canary::Marker> spoken(int count, int64_t first, int64_t spacing, const std::vector<int>& values) {
  std::vector<canary::Marker> markers;
  for (int n = 0; n < count; ++n)
    markers.push_back({first + n * spacing, values[static_cast<std::size_t>(n) % values.size()]});
  return markers;
}

std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream stream(text);
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

}  // namespace

TEST_F(CanaryRecognizerTest, TranscribesLongAudioInJoinedWindows) {
  CanaryManager manager = standInManager();
  // 40 s: windows [0, 15), [12, 27), [24, 39) and [36, 40) s; the overlaps hear markers twice.
  const auto markers = canary::markerSequence(3, 500, 7);
  EXPECT_EQ(manager.transcribe(canary::audio(640000, markers)), canary::expectedText(markers));
  // One window exactly, and one sample more (two windows).
  const auto oneWindow = canary::markerSequence(2, 187, 9);
  EXPECT_EQ(manager.transcribe(canary::audio(240000, oneWindow)), canary::expectedText(oneWindow));
  EXPECT_EQ(manager.transcribe(canary::audio(240001, oneWindow)), canary::expectedText(oneWindow));
  // Silence and no audio at all give no text.
  EXPECT_EQ(manager.transcribe(std::vector<float>{}), "");
  EXPECT_EQ(manager.transcribe(std::vector<float>(100000)), "");
}

TEST_F(CanaryRecognizerTest, ThePromptLeadsEveryWindowAndTextLosesItsTags) {
  // The stand-in decoder answers its prompt-error token unless the ten ids it is given
  // first are the English transcription prompt.
  const std::vector<canary::Marker> markers{{5, 12}, {9, canary::tagMarker}, {14, canary::unknownMarker}, {20, 7}};
  EXPECT_EQ(standInManager().transcribe(canary::audio(48000, markers)), "m12 m7");
  std::vector<int32_t> otherTask(CanaryConfig::promptEnTranscribePnc.begin(),
                                 CanaryConfig::promptEnTranscribePnc.end());
  otherTask[1] = 8;  // another language
  CanaryManager other(CanaryModels::load(bundleFolder(), CanaryPrecision::int8), otherTask);
  EXPECT_EQ(other.transcribe(canary::audio(48000, markers)).substr(0, 11), "PROMPTERROR");

  // A decoder with no position beyond the prompt gives no text.
  vesk::testing::TempDir shortDecoder;
  canary::writeBundle(shortDecoder.path(), CanaryPrecision::fp16, {.decoderPositions = 10});
  EXPECT_EQ(standInManager(shortDecoder.path(), CanaryPrecision::fp16).transcribe(canary::audio(48000, markers)), "");
  EXPECT_TRUE(log.anyContains("fills the decoder's 10 positions"));
}

TEST_F(CanaryRecognizerTest, ADecodeThatRunsOutOfPositionsSaysSo) {
  // 150 markers in one window: the decoder's 118 free positions end before the end token.
  std::vector<canary::Marker> markers;
  for (int64_t frame = 10; frame < 160; ++frame) markers.push_back({frame, static_cast<int>(frame % 2 + 1)});
  const std::string text = standInManager().transcribe(canary::audio(240000, markers));
  EXPECT_EQ(std::count(text.begin(), text.end(), ' ') + 1, 118);
  EXPECT_TRUE(log.anyContains("A Canary window stopped at its limit of 118 tokens before the end token"));
}

// Without the stretch the windows share, the longest common run of at least four ids
// (the first found of equally long ones) joins them, and the prefix is never shortened.
TEST_F(CanaryRecognizerTest, JoiningWindowStreams) {
  const struct {
    std::vector<int> prefix, suffix, joined;
  } rows[] = {
      {{1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {{1, 2, 3, 4, 5, 6}, {4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 4, 5, 6, 7}},  // a run of 3 joins nothing
      {{1, 2, 3, 4, 9, 9}, {1, 2, 3, 4, 8}, {1, 2, 3, 4, 9, 9, 8}},
      {{1, 2, 3, 4, 9}, {1, 2, 3, 4, 8, 7}, {1, 2, 3, 4, 9, 8, 7}},
      {{1, 2, 3}, {2, 3, 9}, {1, 2, 3, 2, 3, 9}},
      {{1, 2, 3}, {5, 6}, {1, 2, 3, 5, 6}},
      {{5, 6, 7, 8, 0, 1, 2, 3, 4}, {1, 2, 3, 4, 9, 5, 6, 7, 8, 10}, {5, 6, 7, 8, 0, 1, 2, 3, 4, 10}},
      {{}, {5}, {5}},
      {{5}, {}, {5}},
  };
  for (const auto& row : rows) EXPECT_EQ(CanaryManager::mergeTokenStreams(row.prefix, row.suffix, 32, 4), row.joined);
}

// Two windows, [0, 15) and [12, 27) s: speech that repeats matches at many places; the
// windows meet where the words that end one start the other, and where those are one
// word over and over, or two in turn, the pace says how many they share.
TEST_F(CanaryRecognizerTest, RepeatedSpeechIsJoinedWhereTheWindowsMeet) {
  CanaryManager manager = standInManager();
  const struct {
    const char* name;
    std::vector<canary::Marker> markers;
  } cases[] = {
      // 31 in the first window, 30 in the second, 6 of them in both.
      {"one word 55 times", spoken(55, 3, 6, {24})},
      {"two words in turn", spoken(55, 3, 6, {24, 40})},
      // "m51 m52 m53 m54" just before the shared 3 s and again just after them, three
      // words in between that both windows heard.
      {"a phrase said twice", spoken(28, 10, 12, {1,  2,  3,  4,  5,  6,  7,  8,  51, 52, 53, 54, 9,  10,
                                                  11, 51, 52, 53, 54, 12, 13, 14, 15, 16, 17, 18, 19, 20})},
      // The same phrase 4.8 s later: once across the start of the shared 3 s, once just
      // after them.
      {"a phrase said again 5 s later", spoken(28, 10, 12, {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 51, 52, 53, 54,
                                                            11, 51, 52, 53, 54, 12, 13, 14, 15, 16, 17, 18, 19, 20})},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string text = manager.transcribe(canary::audio(432000, test.markers));
    EXPECT_EQ(std::count(text.begin(), text.end(), ' ') + 1, static_cast<std::ptrdiff_t>(test.markers.size()));
    EXPECT_EQ(text, canary::expectedText(test.markers));
  }
}

// Distinct words, however densely spoken inside the 3 s two windows share ([12, 15) s,
// frames 150 to 187) and outside them, are joined exactly where the ids line up.
TEST_F(CanaryRecognizerTest, DistinctWordsAreJoinedExactlyAtAnyDensity) {
  CanaryManager manager = standInManager();
  const struct {
    int64_t outside, inside;  // frames between words
  } paces[] = {{30, 4}, {30, 3}, {30, 2}, {8, 3},   {45, 6},  {4, 30}, {3, 30},
               {2, 30}, {3, 8},  {6, 45}, {45, 20}, {20, 45}, {12, 12}};
  for (const auto& pace : paces) {
    SCOPED_TRACE(::testing::Message() << "a word every " << pace.outside << " frames, every " << pace.inside
                                      << " in the shared 3 s");
    std::vector<canary::Marker> markers;
    const auto say = [&](int64_t from, int64_t to, int64_t spacing) {
      for (int64_t frame = from; frame < to; frame += spacing)
        markers.push_back({frame, static_cast<int>(markers.size() % 60) + 1});
    };
    say(3, 148, pace.outside);
    say(151, 187, pace.inside);
    say(190, 336, pace.outside);
    const std::string text = manager.transcribe(canary::audio(432000, markers));
    EXPECT_EQ(wordsOf(text).size(), markers.size());
    EXPECT_EQ(text, canary::expectedText(markers));
  }
}

// One word said over and over, or two in turn, at an even pace: the ids cannot tell where
// the windows meet, and the pace says how many words they share: at most one word lost or
// repeated at each seam, whatever the length of the last window and in whichever frame the
// words start.
TEST_F(CanaryRecognizerTest, RepeatedWordsAtAnEvenPaceAreJoinedByThePace) {
  CanaryManager manager = standInManager();
  const struct {
    int64_t samples;
    // The frames the first word starts in: these two, or for `halfAPaceLater` the first and
    // half a pace after it.
    int64_t firsts[2];
    bool halfAPaceLater;
    // The words end a pace before the recording does, or else keep off its last frame.
    bool pauseAtTheEnd;
  } recordings[] = {
      {432000, {1, 1}, true, false},                       // [0, 15) and [12, 27) s
      {624000, {1, 1}, true, false},                       // and [24, 39) s
      {340 * canary::markerSamples, {5, 9}, false, true},  // the last window short: [24, 27.2) s
      {480 * canary::markerSamples, {5, 9}, false, true},  // or long: [24, 38.4) s
  };
  for (const auto& recording : recordings) {
    const int64_t samples = recording.samples, frames = samples / canary::markerSamples;
    std::vector<int64_t> seams;
    const auto windows = AudioWindows::overlapping(samples, CanaryConfig::maxSamples,
                                                   CanaryConfig::maxSamples - CanaryConfig::chunkOverlapSamples);
    for (std::size_t k = 1; k < windows.size(); ++k)
      seams.push_back(AudioWindows::cutBetween(windows[k - 1], windows[k]));
    for (const std::vector<int>& values : {std::vector<int>{24}, std::vector<int>{24, 40}}) {
      for (int64_t pace = 4; pace <= 45; ++pace) {
        for (const int64_t first :
             {recording.firsts[0], recording.firsts[1] + (recording.halfAPaceLater ? pace / 2 : 0)}) {
          const int64_t endBefore = recording.pauseAtTheEnd ? frames - pace + 1 : frames - 1;
          const auto markers = spoken(static_cast<int>((endBefore - first + pace - 1) / pace), first, pace, values);
          SCOPED_TRACE(::testing::Message() << values.size() << " word(s) every " << pace << " frames from frame "
                                            << first << ", " << samples << " samples");
          std::vector<corvane::testing::SpokenWord> said;
          for (const auto& marker : markers)
            said.push_back(
                {marker.value, marker.frame * canary::markerSamples, (marker.frame + 1) * canary::markerSamples});
          std::vector<int> heard;
          for (const std::string& word : wordsOf(manager.transcribe(canary::audio(samples, markers))))
            heard.push_back(std::stoi(word.substr(1)));
          const auto errors = corvane::testing::errorsBySeam(heard, said, seams);
          for (std::size_t k = 0; k < seams.size(); ++k)
            EXPECT_LE(errors[k], 1) << said.size() << " said, " << heard.size() << " heard; the seam at " << seams[k];
        }
      }
    }
  }
}

// A marker in frame 187 is cut by the first window's end at 15 s: that window hears half
// of it (a marker of half the value), the second window hears it whole.
TEST_F(CanaryRecognizerTest, AWordCutByAWindowsEndIsTakenFromTheNextWindow) {
  CanaryManager manager = standInManager();
  auto markers = canary::markerSequence(3, 330, 7);
  std::erase_if(markers, [](const canary::Marker& marker) { return marker.frame > 180 && marker.frame < 195; });
  markers.push_back({187, 40});
  std::sort(markers.begin(), markers.end(), [](const auto& a, const auto& b) { return a.frame < b.frame; });
  EXPECT_EQ(manager.transcribe(canary::audio(432000, markers)), canary::expectedText(markers));

  // Only two words in the shared 3 s, the cut one among them: too few for a run of four.
  const std::vector<canary::Marker> sparse{{20, 11},  {60, 12},  {100, 13}, {140, 14}, {170, 15},
                                           {187, 40}, {220, 16}, {260, 17}, {300, 18}};
  EXPECT_EQ(manager.transcribe(canary::audio(432000, sparse)), canary::expectedText(sparse));
}

// The shared 3 s ([12, 15) s, frames 150 to 187) are silent, and the words just before
// them are said again, or nearly, just after them: the windows share no word there.
TEST_F(CanaryRecognizerTest, ASilentSharedStretchSharesNoWords) {
  CanaryManager manager = standInManager();
  const struct {
    std::vector<int> before, after;
  } phrases[] = {{{1, 2, 3}, {1, 2, 9}}, {{1, 3}, {1, 9}}, {{1}, {1}}, {{1, 2, 3}, {1, 2, 3}}, {{1, 2}, {1, 2}}};
  for (const auto& phrase : phrases) {
    SCOPED_TRACE(canary::expectedText(spoken(static_cast<int>(phrase.before.size()), 0, 1, phrase.before)) + " / " +
                 canary::expectedText(spoken(static_cast<int>(phrase.after.size()), 0, 1, phrase.after)));
    std::vector<canary::Marker> markers = spoken(9, 4, 12, {20, 21, 22, 23, 24, 25, 26, 27, 28});
    const auto beforeFrom = static_cast<int64_t>(147 - 6 * (phrase.before.size() - 1));
    for (const auto& marker : spoken(static_cast<int>(phrase.before.size()), beforeFrom, 6, phrase.before))
      markers.push_back(marker);
    for (const auto& marker : spoken(static_cast<int>(phrase.after.size()), 190, 6, phrase.after))
      markers.push_back(marker);
    for (const auto& marker : spoken(11, 214, 11, {30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40}))
      markers.push_back(marker);
    EXPECT_EQ(manager.transcribe(canary::audio(432000, markers)), canary::expectedText(markers));
  }
}

// Speech-shaped recordings of 2 to 6 windows on the stand-ins (one frame a word, a word
// that the end of a window cuts heard at half its level): no seam is off by more than a
// word.
TEST_F(CanaryRecognizerTest, SpeechShapedRecordingsAreJoinedWithinAWordASeam) {
  CanaryManager manager = standInManager();
  const corvane::testing::SpeechShape shape{.windowSamples = CanaryConfig::maxSamples,
                                            .hopSamples = CanaryConfig::maxSamples - CanaryConfig::chunkOverlapSamples,
                                            .vocabulary = 60,
                                            .shortestWord = canary::markerSamples,
                                            .longestWord = canary::markerSamples,
                                            .shortestGap = canary::markerSamples,
                                            .longestGap = 10 * canary::markerSamples,
                                            .grid = canary::markerSamples};
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    std::mt19937 random(seed);
    const auto recording = corvane::testing::speechShapedRecording(shape, 2 + static_cast<int>(seed % 5), random);
    std::vector<canary::Marker> markers;
    for (const auto& word : recording.words) markers.push_back({word.start / canary::markerSamples, word.id});
    std::vector<int> heard;
    for (const std::string& word : wordsOf(manager.transcribe(canary::audio(recording.totalSamples, markers))))
      heard.push_back(std::stoi(word.substr(1)));
    const auto errors = corvane::testing::errorsBySeam(heard, recording.words, recording.seams);
    for (std::size_t k = 0; k < errors.size(); ++k)
      EXPECT_LE(errors[k], 1) << "recording " << seed << ", the seam at sample " << recording.seams[k];
  }
}

TEST_F(CanaryRecognizerTest, ModelOutputsOfTheWrongShapeAreRefused) {
  vesk::testing::TempDir folder;
  canary::writeBundle(folder.path(), CanaryPrecision::int8, {.encoderWithoutLength = true, .encoderFloat16 = true});
  // Without "encoder_length" all 188 frames count; 16-bit encodings are read as such.
  EXPECT_EQ(standInManager(folder.path()).transcribe(canary::audio(48000, {{5, 12}})), "m12");

  // An encoder whose output size depends on the audio: 128 × (valid frames / 3).
  vesk::testing::writeCompiledModel(folder.path() / "EncoderInt8.mlmodelc", [] {
    using vesk::testing::OnnxTensor;
    using vesk::testing::TensorType;
    vesk::testing::OnnxGraph graph("narrow");
    graph.input("features", TensorType::Float, {1, 128, 1501})
        .input("features_length", TensorType::Int32, {1})
        .output("encoder", TensorType::Float, {"batch", "width", "frames"})
        .initializer(OnnxTensor::int64s("starts", {3}, {0, 0, 0}))
        .initializer(OnnxTensor::int64s("leading", {2}, {1, 1024}))
        .initializer(OnnxTensor::int64s("three", {1}, {3}));
    graph.node("Cast", {"features_length"}, {"length"}).attr("to", static_cast<int64_t>(TensorType::Int64));
    graph.node("Div", {"length", "three"}, {"frames"});
    graph.node("Concat", {"leading", "frames"}, {"ends"}).attr("axis", 0);
    graph.node("Slice", {"features", "starts", "ends"}, {"encoder"});
    return graph;
  }());
  try {
    standInManager(folder.path()).transcribe(canary::audio(48000, {{5, 12}}));
    ADD_FAILURE() << "read 188 frames of 1024 values from 100 of 128";
  } catch (const ASRError& error) {
    EXPECT_NE(error.message().find("gave `encoder` the shape [1, 128, 100]"), std::string::npos) << error.message();
  }
}

TEST_F(CanaryRecognizerTest, TheBundleDownloadsAndLoadsByPrecision) {
  EXPECT_EQ(canaryPrecisionFromRawValue("int4"), CanaryPrecision::int4);
  EXPECT_FALSE(canaryPrecisionFromRawValue("INT8"));
  EXPECT_EQ(ModelNames::Canary::requiredModels(CanaryPrecision::int4),
            (NameSet{"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc",
                     "vocab.json"}));
  const auto plan = CanaryModels::bundlePlan(CanaryPrecision::int8);
  EXPECT_EQ(plan.file("Encoder").computeUnits, platform::ml::MLComputeUnits::cpuOnly);
  EXPECT_EQ(CanaryModels::bundlePlan(CanaryPrecision::fp16).file("Decoder").computeUnits,
            platform::ml::MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(plan.file("Preprocessor").computeUnits, platform::ml::MLComputeUnits::cpuOnly);

  // The repository on a local hub: the int8 files and, beside them, the fp16 ones.
  vesk::testing::LocalHub hub;
  vesk::testing::TempDir fp16;
  canary::writeBundle(fp16.path(), CanaryPrecision::fp16);
  for (const fs::path& root : {bundleFolder(), fp16.path()}) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream file(entry.path(), std::ios::binary);
      hub.addFile(Repo(Repo::canary1bV2).remotePath(), fs::relative(entry.path(), root).string(),
                  std::string(std::istreambuf_iterator<char>(file), {}));
    }
  }
  ModelRegistry::setBaseURL(hub.baseURL());
  const fs::path directory = CanaryModels::modelDirectory();
  EXPECT_FALSE(CanaryModels::modelsExist(directory, CanaryPrecision::int8));
  auto manager = CanaryManager::load(CanaryPrecision::int8);
  EXPECT_EQ(manager->transcribe(canary::audio(48000, {{5, 12}})), "m12");
  EXPECT_TRUE(CanaryModels::modelsExist(directory, CanaryPrecision::int8));
  // The fp16 files do not count for int8, nor the other way round.
  EXPECT_FALSE(CanaryModels::modelsExist(directory, CanaryPrecision::fp16));

  // Present files skip the network; a missing one fetches the precision's set again.
  const std::size_t before = hub.requests().size();
  EXPECT_EQ(CanaryModels::download(CanaryPrecision::int8), directory);
  EXPECT_EQ(hub.requests().size(), before);
  EXPECT_TRUE(log.anyContains("Canary models already present at: "));
  fs::remove_all(directory / "Projection.mlmodelc");
  CanaryModels::download(CanaryPrecision::int8);
  EXPECT_TRUE(CanaryModels::modelsExist(directory, CanaryPrecision::int8));

  // A preprocessor that is only a package is compiled at every load.
  fs::remove_all(directory / "Preprocessor.mlmodelc");
  vesk::testing::writeModelPackage(directory / "Preprocessor.mlpackage", canary::preprocessorGraph());
  EXPECT_EQ(CanaryManager(CanaryModels::load(directory, CanaryPrecision::int8), {16053, 7, 4, 16, 64, 64, 5, 9, 11, 13})
                .transcribe(canary::audio(48000, {{5, 12}})),
            "m12");
  EXPECT_FALSE(fs::exists(directory / "Preprocessor.mlmodelc"));
  fs::remove_all(directory / "Preprocessor.mlpackage");
  try {
    CanaryModels::load(directory, CanaryPrecision::int8);
    ADD_FAILURE() << "loaded without a preprocessor";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.message(), "Canary model not found: Preprocessor");
  }
}
