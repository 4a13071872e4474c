// The seams of Canary's and Cohere's long-audio windows on recordings as rooms and
// microphones make them, through the stand-ins: noise floors, hum, changes of the talker's
// loudness, a clipped window, a microphone far too quiet, sounds that are not speech in a
// pause; a DC offset, a floor that cycles, music, babble or a fan across a seam, and a
// room's echo; a phrase or a count said just before a pause and again just after it, a
// soft talker across the table, and a soft reply after a loud word; words said softly or
// whispered over music across a seam, a far talker, fast speech saying a phrase again at
// each seam, and a television below the talker. Each window is heard
// alone once, and its ids are joined five ways: as the recognizers join them (with the
// recording's sound), by the plain merge, by the earlier join whose floor was the quiet
// fifth of whole seconds, by the one before it, which judged each window's sound against
// that window's own floor, and by the one before that, which knew nothing of the sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "Corvane/ASR/Canary/CanaryConfig.hpp"
#include "Corvane/ASR/Canary/CanaryManager.hpp"
#include "Corvane/ASR/Canary/CanaryModels.hpp"
#include "Corvane/ASR/Cohere/CoherePipeline.hpp"
#include "Corvane/ASR/Shared/AudioWindows.hpp"
#include "Corvane/ASR/Shared/SoundActivity.hpp"
#include "Corvane/ASR/Shared/TokenStreamMerging.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/tests/support/CanaryStandIns.hpp"
#include "Corvane/tests/support/CohereStandIns.hpp"
#include "Corvane/tests/support/EarlierWindowJoin.hpp"
#include "Corvane/tests/support/RoomSound.hpp"
#include "Corvane/tests/support/SecondFloorJoin.hpp"
#include "Corvane/tests/support/SpeechShapedRecordings.hpp"
#include "Corvane/tests/support/WindowFloorJoin.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane {
namespace {

namespace speech = corvane::testing;
using RoomIds = std::vector<int>;
using speech::SpokenWord;

enum class Room {
  clean,
  noiseAt50,
  noiseAt40,
  noiseAt30,
  humAt30,
  humAt20,
  loudnessStep,
  sentencesApart,
  clippedWindow,
  down60,
  down80,
  nonSpeechInPause,
  offsetAt50,
  offsetAt40,
  cyclingFloor,
  musicOrBabbleAcrossASeam,
  fanSwitchedOn,
  reverberation,
  phraseSaidTwice,
  countingDrill,
  softTalkerAcrossTheTable,
  softReplyAfterALoudWord,
  softWordsOverMusic,
  whisperOverMusic,
  farTalkerAcrossTheTable,
  fastSpeechSayingAPhraseAgain,
  televisionBelowTheTalker,
};
// Floors, levels and a microphone's faults; sound that stays, comes and goes, or lingers.
constexpr Room floorsAndLevels[] = {Room::clean,         Room::noiseAt50, Room::noiseAt40,    Room::noiseAt30,
                                    Room::humAt30,       Room::humAt20,   Room::loudnessStep, Room::sentencesApart,
                                    Room::clippedWindow, Room::down60,    Room::down80,       Room::nonSpeechInPause};
constexpr Room offsetsCyclesAndEchoes[] = {Room::offsetAt50,    Room::offsetAt40,
                                           Room::cyclingFloor,  Room::musicOrBabbleAcrossASeam,
                                           Room::fanSwitchedOn, Room::reverberation};
// Words said twice around a pause, and a person heard softly: across the table, or
// replying after a loud word.
constexpr Room sayingsAndSoftTalkers[] = {Room::phraseSaidTwice, Room::countingDrill, Room::softTalkerAcrossTheTable,
                                          Room::softReplyAfterALoudWord};
// Speech the sound barely shows, heard by both windows: words said softly or whispered
// over music, and a far talker; fast speech that says a phrase again across a seam, and
// a television playing below the talker.
constexpr Room softSpeechFastSpeechAndATelevision[] = {
    Room::softWordsOverMusic, Room::whisperOverMusic, Room::farTalkerAcrossTheTable, Room::fastSpeechSayingAPhraseAgain,
    Room::televisionBelowTheTalker};

const char* roomName(Room room) {
  switch (room) {
    case Room::clean:
      return "clean";
    case Room::noiseAt50:
      return "white noise at -50 dBFS";
    case Room::noiseAt40:
      return "white noise at -40 dBFS";
    case Room::noiseAt30:
      return "white noise at -30 dBFS";
    case Room::humAt30:
      return "50 Hz hum at -30 dBFS";
    case Room::humAt20:
      return "50 Hz hum at -20 dBFS";
    case Room::loudnessStep:
      return "a 20 dB step of loudness inside a window, over -40 dBFS";
    case Room::sentencesApart:
      return "sentences 20 dB apart over -40 dBFS";
    case Room::clippedWindow:
      return "one window clipped";
    case Room::down60:
      return "the whole recording 60 dB down";
    case Room::down80:
      return "the whole recording 80 dB down";
    case Room::nonSpeechInPause:
      return "non-speech sound in a pause";
    case Room::offsetAt50:
      return "a DC offset of -50 dBFS";
    case Room::offsetAt40:
      return "a DC offset of -40 dBFS";
    case Room::cyclingFloor:
      return "noise at -30 dBFS cycling on and off every 3 to 6 s over -50 dBFS";
    case Room::musicOrBabbleAcrossASeam:
      return "music or babble 10 to 20 dB below the talker for 5 to 30 s across seams";
    case Room::fanSwitchedOn:
      return "a fan switched on near a seam, 10 to 20 dB below the talker";
    case Room::reverberation:
      return "reverberation of 0.3 to 1 s";
    case Room::phraseSaidTwice:
      return "a phrase of 9, 10, 12 or 16 words said just before a pause and again just after it";
    case Room::countingDrill:
      return "a count of 9 to 16 said just before a pause and again just after it";
    case Room::softTalkerAcrossTheTable:
      return "sentences of a talker 20 to 26 dB below the near one, a few dB above a quiet floor";
    case Room::softReplyAfterALoudWord:
      return "a loud word starting a pause, then two words 22 to 26 dB below it";
    case Room::softWordsOverMusic:
      return "music 10 to 15 dB below the talker across a seam, the words within a second of it 12 dB softer";
    case Room::whisperOverMusic:
      return "music 10 to 15 dB below the talker across a seam, the words within a second of it 6 dB above the music";
    case Room::farTalkerAcrossTheTable:
      return "sentences of a talker 25 to 27 dB below the near one, a few dB above a quiet floor";
    case Room::fastSpeechSayingAPhraseAgain:
      return "fast speech, a phrase of 3 to 6 words said again at each seam";
    case Room::televisionBelowTheTalker:
      return "a television, voices and music, 15 dB below the talker all through";
  }
  return "";
}

// 20 dB down, a little more, so that no level the Canary stand-in reads lies half-way
// between two.
constexpr float quieterTalker = 0.098f;

// A recognizer family on its stand-ins: how it cuts a recording, its words, and what one
// window heard alone gives.
class RoomFamily {
 public:
  virtual ~RoomFamily() = default;
  virtual const char* name() const = 0;
  virtual AudioWindows::WindowPlan plan() const = 0;
  virtual speech::SpeechShape shape() const = 0;
  // The talker alone, without the stand-in's own floor.
  virtual std::vector<float> talker(int64_t totalSamples, const std::vector<SpokenWord>& words) const = 0;
  virtual void addOwnFloor(std::vector<float>&) const {}
  virtual bool hasOwnFloor() const { return false; }
  // The words as the stand-in hears them in `samples`, wherever a window holds them whole.
  virtual std::vector<SpokenWord> heardWords(const std::vector<SpokenWord>& words,
                                             const std::vector<float>& samples) const = 0;
  virtual RoomIds hearAlone(std::span<const float> window) = 0;
  // The recognizer's own transcription of the whole recording, and of one in how many
  // recordings a sweep checks it against its join of the windows heard alone (prime to
  // the number of rooms a sweep has, so that every room has its turn).
  virtual RoomIds transcribeWhole(std::span<const float> samples) = 0;
  virtual int checkWholeEvery() const = 0;
  // The level of sound that is not speech in a pause: loud, but not so loud that the
  // stand-in hears words in it.
  virtual double nonSpeechDb() const = 0;
  // The loudest fan the stand-in hears no words in, and the largest offset upwards it
  // hears as silence.
  virtual double loudestFanDb() const = 0;
  virtual float largestOffsetUp() const = 0;
};

RoomIds roomCanaryIds(const std::string& text) {
  RoomIds ids;
  std::istringstream words(text);
  for (std::string word; words >> word;) ids.push_back(std::stoi(word.substr(1)));
  return ids;
}

// A word is a marker of one frame whose level is its id; the stand-in reads a frame's
// mean level, whatever the room adds to it.
class CanaryRoom final : public RoomFamily {
 public:
  CanaryRoom()
      : folder_(std::make_unique<vesk::testing::TempDir>()),
        manager_(CanaryModels::load(standin::canary::writeBundle(folder_->path() / "int8", CanaryPrecision::int8),
                                    CanaryPrecision::int8),
                 {CanaryConfig::promptEnTranscribePnc.begin(), CanaryConfig::promptEnTranscribePnc.end()}) {}

  const char* name() const override { return "Canary"; }
  AudioWindows::WindowPlan plan() const override {
    return {CanaryConfig::maxSamples, CanaryConfig::maxSamples - CanaryConfig::chunkOverlapSamples, 0,
            CanaryConfig::maxSamples};
  }
  speech::SpeechShape shape() const override {
    const int64_t frame = standin::canary::markerSamples;
    return {.windowSamples = CanaryConfig::maxSamples,
            .hopSamples = CanaryConfig::maxSamples - CanaryConfig::chunkOverlapSamples,
            .vocabulary = 60,
            .shortestWord = frame,
            .longestWord = frame,
            .shortestGap = frame,
            .longestGap = 10 * frame,
            .grid = frame};
  }
  std::vector<float> talker(int64_t totalSamples, const std::vector<SpokenWord>& words) const override {
    std::vector<standin::canary::Marker> markers;
    for (const SpokenWord& word : words) markers.push_back({word.start / standin::canary::markerSamples, word.id});
    return standin::canary::audio(totalSamples, markers);
  }
  std::vector<SpokenWord> heardWords(const std::vector<SpokenWord>& words,
                                     const std::vector<float>& samples) const override {
    std::vector<SpokenWord> heard;
    for (const SpokenWord& word : words) {
      double sum = 0;
      for (int64_t k = word.start; k < word.end && k < static_cast<int64_t>(samples.size()); ++k)
        sum += samples[static_cast<std::size_t>(k)];
      const auto level = static_cast<int>(std::nearbyint(100 * sum / static_cast<double>(word.end - word.start)));
      // Levels 98 and above are no words of the stand-in's vocabulary.
      if (level >= 1 && level < standin::canary::unknownMarker) heard.push_back({level, word.start, word.end});
    }
    return heard;
  }
  RoomIds hearAlone(std::span<const float> window) override { return roomCanaryIds(manager_.transcribe(window)); }
  RoomIds transcribeWhole(std::span<const float> samples) override { return hearAlone(samples); }
  int checkWholeEvery() const override { return 5; }
  double nonSpeechDb() const override { return -30; }
  double loudestFanDb() const override { return 0; }
  // A level of 0.005 reads as word 1.
  float largestOffsetUp() const override { return 0.004f; }

 private:
  std::unique_ptr<vesk::testing::TempDir> folder_;
  CanaryManager manager_;
};

// A word is a tone of one of 15 channels over the stand-in's floor of noise at −50 dBFS.
class CohereRoom final : public RoomFamily {
 public:
  CohereRoom() {
    standin::writeCohereBundle(folder_.path());
    models_ = CoherePipeline::loadModels(folder_.path(), folder_.path(), folder_.path(), CohereDecoderVariant::v2,
                                         platform::ml::MLComputeUnits::cpuOnly);
  }

  const char* name() const override { return "Cohere"; }
  AudioWindows::WindowPlan plan() const override {
    return {CohereAsrConfig::maxSamples, CohereAsrConfig::chunkHopSamples, CohereAsrConfig::chunkOverlapSamples,
            CoherePipeline::shortestSplitSamples};
  }
  speech::SpeechShape shape() const override {
    return {.windowSamples = CohereAsrConfig::maxSamples,
            .hopSamples = CohereAsrConfig::chunkHopSamples,
            .vocabulary = standin::cohereChannels,
            .shortestWord = standin::cohereToneSamples,
            .longestWord = standin::cohereToneSamples,
            .shortestGap = 2400,
            .longestGap = 16000};
  }
  std::vector<float> talker(int64_t totalSamples, const std::vector<SpokenWord>& words) const override {
    std::vector<standin::CohereTone> tones;
    for (const SpokenWord& word : words) tones.push_back({word.start, word.id - 1});
    return standin::cohereAudio(totalSamples, tones, 0.0f);
  }
  void addOwnFloor(std::vector<float>& samples) const override {
    const std::vector<float> floor =
        standin::cohereAudio(static_cast<int64_t>(samples.size()), {}, standin::cohereNoiseLevel);
    for (std::size_t k = 0; k < samples.size(); ++k) samples[k] += floor[k];
  }
  bool hasOwnFloor() const override { return true; }
  std::vector<SpokenWord> heardWords(const std::vector<SpokenWord>& words, const std::vector<float>&) const override {
    return words;
  }
  RoomIds hearAlone(std::span<const float> window) override {
    RoomIds ids = pipeline_.transcribe(window, models_, CohereAsrConfig::Language::english, 200, 1.0f, 0).tokenIds;
    for (int& id : ids) id -= standin::cohereFirstWordToken - 1;
    return ids;
  }
  RoomIds transcribeWhole(std::span<const float> samples) override { return hearAlone(samples); }
  int checkWholeEvery() const override { return 11; }
  double nonSpeechDb() const override { return -30; }
  // Over its floor at −50 dBFS, a noise that rises by more than 10 dB is heard as tones.
  double loudestFanDb() const override { return -40; }
  float largestOffsetUp() const override { return 1; }

 private:
  vesk::testing::TempDir folder_;
  CoherePipeline::LoadedModels models_;
  CoherePipeline pipeline_{std::make_shared<CohereMelSpectrogram>(CohereMelSpectrogram::Config::cohere())};
};

// The stretches consecutive windows share.
std::vector<SampleWindow> sharedStretches(const std::vector<SampleWindow>& windows) {
  std::vector<SampleWindow> stretches;
  for (std::size_t k = 1; k < windows.size(); ++k)
    stretches.push_back({windows[k].start, std::min(windows[k - 1].end, windows[k].end)});
  return stretches;
}

bool wordOverlaps(const SpokenWord& word, SampleWindow stretch) {
  return word.start < stretch.end && stretch.start < word.end;
}

// A recording of the room: what was said and what the microphone gave.
struct RoomRecording {
  speech::SpeechShapedRecording timeline;
  std::vector<float> samples;
};

RoomRecording roomRecording(RoomFamily& family, Room room, bool speechOnlyInOverlaps, int windowCount,
                            std::mt19937& random) {
  speech::SpeechShape shape = family.shape();
  if (room == Room::nonSpeechInPause || room == Room::phraseSaidTwice || room == Room::countingDrill ||
      room == Room::softReplyAfterALoudWord) {
    // Pauses in most shared stretches, different words either side.
    shape.silentStretchChance = 0.7;
    shape.sameWordsAroundSilenceChance = 0;
  }
  if (room == Room::fastSpeechSayingAPhraseAgain) {
    // The shortest gaps between words, and pauses seldom.
    shape.longestGap = shape.shortestGap + 2 * std::max<int64_t>(shape.grid, shape.shortestGap / 4);
    shape.silentStretchChance = 0.1;
  }
  RoomRecording recording{speech::speechShapedRecording(shape, windowCount, random), {}};
  std::vector<SpokenWord>& words = recording.timeline.words;
  const auto windows =
      AudioWindows::overlapping(recording.timeline.totalSamples, family.plan().windowSamples, family.plan().hopSamples);
  const auto stretches = sharedStretches(windows);
  if (room == Room::nonSpeechInPause) {
    // No word of the few just before a pause is said again just after it: a sound that is
    // not speech in the pause cannot be told, by its loudness and the ids, from those
    // words said during it.
    for (const SampleWindow stretch : stretches) {
      const auto after =
          std::find_if(words.begin(), words.end(), [&](const SpokenWord& word) { return word.start >= stretch.start; });
      if (after != words.end() && after->start < stretch.end) continue;
      const auto before = after - std::min<std::ptrdiff_t>(6, after - words.begin());
      const auto end = after + std::min<std::ptrdiff_t>(6, words.end() - after);
      for (auto word = after; word != end; ++word) {
        const auto saidNear = [&](int id) {
          return std::any_of(before, end, [&](const SpokenWord& other) { return &other != &*word && other.id == id; });
        };
        while (saidNear(word->id)) word->id = word->id % shape.vocabulary + 1;
      }
    }
  }
  const auto pauses = [&] {
    std::vector<SampleWindow> silent;
    for (const SampleWindow stretch : stretches)
      if (std::none_of(words.begin(), words.end(), [&](const SpokenWord& word) { return wordOverlaps(word, stretch); }))
        silent.push_back(stretch);
    return silent;
  };
  if (room == Room::phraseSaidTwice || room == Room::countingDrill) {
    // The words just before a pause said again just after it, in the same order.
    for (const SampleWindow pause : pauses()) {
      const auto after =
          std::find_if(words.begin(), words.end(), [&](const SpokenWord& word) { return word.start >= pause.end; });
      constexpr std::ptrdiff_t lengths[] = {9, 10, 12, 16};
      const std::ptrdiff_t length = room == Room::countingDrill
                                        ? std::uniform_int_distribution<std::ptrdiff_t>(9, 16)(random)
                                        : lengths[std::uniform_int_distribution<int>(0, 3)(random)];
      const std::ptrdiff_t count = std::min({length, after - words.begin(), words.end() - after});
      const int firstCount = std::uniform_int_distribution<int>(1, shape.vocabulary)(random);
      for (std::ptrdiff_t k = 0; k < count; ++k) {
        SpokenWord& before = *(after - count + k);
        if (room == Room::countingDrill) before.id = static_cast<int>((firstCount - 1 + k) % shape.vocabulary) + 1;
        after[k].id = before.id;
      }
    }
  }
  if (room == Room::fastSpeechSayingAPhraseAgain) {
    // At each seam a phrase said twice in a row, the second saying starting in the stretch
    // the two windows share.
    for (const SampleWindow stretch : stretches) {
      const auto inStretch =
          std::find_if(words.begin(), words.end(), [&](const SpokenWord& word) { return word.start >= stretch.start; });
      const auto length = std::uniform_int_distribution<std::ptrdiff_t>(3, 6)(random);
      const std::ptrdiff_t startsIn =
          (inStretch - words.begin()) + std::uniform_int_distribution<std::ptrdiff_t>(0, 3)(random);
      if (startsIn - length < 0 || startsIn + length > static_cast<std::ptrdiff_t>(words.size())) continue;
      for (std::ptrdiff_t k = 0; k < length; ++k)
        words[static_cast<std::size_t>(startsIn + k)].id = words[static_cast<std::size_t>(startsIn - length + k)].id;
    }
  }
  // The words of a soft reply after a loud word, and how far below it each is said.
  std::vector<std::pair<SpokenWord, double>> softWords;
  if (room == Room::softReplyAfterALoudWord) {
    // A loud word in a pause's first 0.3 s (where a word a window's edge cut may sound),
    // then two words far below it soon after, then silence: the words of Canary's
    // stand-in are their levels, so there the loud word is one of the last tenth of its
    // vocabulary.
    const int64_t grid = shape.grid, length = shape.longestWord;
    const auto onGrid = [&](int64_t at) { return (at + grid - 1) / grid * grid; };
    for (const SampleWindow pause : pauses()) {
      const bool levels = std::string(family.name()) == "Canary";
      int64_t at = onGrid(pause.start + std::uniform_int_distribution<int64_t>(0, 4800 - length - grid)(random));
      const int loudest = shape.vocabulary;
      words.push_back({levels ? std::uniform_int_distribution<int>(loudest - loudest / 10, loudest)(random)
                              : std::uniform_int_distribution<int>(1, shape.vocabulary)(random),
                       at, at + length});
      for (int k = 0; k < 2; ++k) {
        at = onGrid(at + length +
                    std::uniform_int_distribution<int64_t>(shape.shortestGap, 3 * shape.shortestGap / 2)(random));
        const SpokenWord soft{levels ? std::uniform_int_distribution<int>(loudest / 2, loudest)(random)
                                     : std::uniform_int_distribution<int>(1, shape.vocabulary)(random),
                              at, at + length};
        words.push_back(soft);
        softWords.push_back({soft, std::uniform_real_distribution<double>(22, 26)(random)});
      }
    }
    std::sort(words.begin(), words.end(), [](const SpokenWord& a, const SpokenWord& b) { return a.start < b.start; });
  }
  if (speechOnlyInOverlaps) {
    std::erase_if(words, [&](const SpokenWord& word) {
      return std::none_of(stretches.begin(), stretches.end(),
                          [&](SampleWindow stretch) { return word.start >= stretch.start && word.end <= stretch.end; });
    });
  }
  const int64_t total = recording.timeline.totalSamples;
  std::vector<float> samples = family.talker(total, words);
  const auto uniform = [&](int64_t low, int64_t high) {
    return std::uniform_int_distribution<int64_t>(low, high)(random);
  };
  double softTalkerBelow = 0;  // dB
  const auto quieter = [&](int64_t from, int64_t to, float gain) {
    for (int64_t k = std::max<int64_t>(0, from); k < std::min(total, to); ++k)
      samples[static_cast<std::size_t>(k)] *= gain;
  };
  // Where the talker's loudness may change: between words.
  const auto betweenWords = [&](int64_t at) {
    for (const SpokenWord& word : words)
      if (word.start <= at && at < word.end) return word.end;
    return at;
  };
  for (const auto& [word, below] : softWords)
    for (int64_t k = word.start; k < word.end; ++k)
      samples[static_cast<std::size_t>(k)] *= speech::amplitudeOfDb(-below);
  if (room == Room::loudnessStep) {
    // The step lies inside a window, half the time inside a stretch two windows share.
    const SampleWindow window = windows[static_cast<std::size_t>(uniform(0, static_cast<int64_t>(windows.size()) - 1))];
    int64_t at = uniform(window.start, window.end - 1);
    if (!stretches.empty() && std::bernoulli_distribution(0.5)(random)) {
      const SampleWindow stretch =
          stretches[static_cast<std::size_t>(uniform(0, static_cast<int64_t>(stretches.size()) - 1))];
      at = uniform(stretch.start, stretch.end - 1);
    }
    at = betweenWords(at);
    if (std::bernoulli_distribution(0.5)(random)) {
      quieter(0, at, quieterTalker);
    } else {
      quieter(at, total, quieterTalker);
    }
  } else if (room == Room::sentencesApart || room == Room::softTalkerAcrossTheTable ||
             room == Room::farTalkerAcrossTheTable) {
    if (room == Room::softTalkerAcrossTheTable)
      softTalkerBelow = std::uniform_real_distribution<double>(20, 26)(random);
    if (room == Room::farTalkerAcrossTheTable) softTalkerBelow = std::uniform_real_distribution<double>(25, 27)(random);
    const float gain = room == Room::sentencesApart ? quieterTalker : speech::amplitudeOfDb(-softTalkerBelow);
    bool quiet = std::bernoulli_distribution(0.5)(random);
    for (int64_t from = 0; from < total;) {
      const int64_t to = betweenWords(from + uniform(2 * 16000, 8 * 16000));
      if (quiet) quieter(from, to, gain);
      quiet = !quiet;
      from = to;
    }
  }
  if (room == Room::reverberation)
    speech::addReverberation(samples, std::uniform_real_distribution<double>(0.3, 1.0)(random), random);
  // The talker's level over the words said, which other sounds are set below.
  double talkerPower = 0;
  int64_t talkerSamples = 0;
  for (const SpokenWord& word : words) {
    for (int64_t k = word.start; k < word.end; ++k)
      talkerPower += static_cast<double>(samples[static_cast<std::size_t>(k)]) * samples[static_cast<std::size_t>(k)];
    talkerSamples += word.end - word.start;
  }
  const double talkerDb =
      10 * std::log10(std::max(1e-12, talkerPower / static_cast<double>(std::max<int64_t>(1, talkerSamples))));
  const auto belowTalker = [&] { return talkerDb - std::uniform_real_distribution<double>(10, 20)(random); };
  // Music across one seam, and the words within a second of its stretch said softly.
  SampleWindow music{0, 0};
  double musicDb = 0;
  if ((room == Room::softWordsOverMusic || room == Room::whisperOverMusic) && !stretches.empty()) {
    const SampleWindow stretch =
        stretches[static_cast<std::size_t>(uniform(0, static_cast<int64_t>(stretches.size()) - 1))];
    const int64_t length = std::min(total, uniform(5 * 16000, 30 * 16000));
    music.start = std::clamp(uniform(stretch.end - length, stretch.start), int64_t{0}, total - length);
    music.end = music.start + length;
    musicDb = talkerDb - std::uniform_real_distribution<double>(10, 15)(random);
    const float gain = speech::amplitudeOfDb(room == Room::softWordsOverMusic ? -12 : musicDb + 6 - talkerDb);
    for (const SpokenWord& word : words)
      if (wordOverlaps(word, {stretch.start - 16000, stretch.end + 16000})) quieter(word.start, word.end, gain);
  }
  family.addOwnFloor(samples);
  switch (room) {
    case Room::noiseAt50:
      speech::addWhiteNoise(samples, -50, random);
      break;
    case Room::noiseAt40:
    case Room::loudnessStep:
    case Room::sentencesApart:
      speech::addWhiteNoise(samples, -40, random);
      break;
    case Room::noiseAt30:
      speech::addWhiteNoise(samples, -30, random);
      break;
    case Room::softWordsOverMusic:
    case Room::whisperOverMusic:
      speech::addNonSpeech(
          std::span(samples).subspan(static_cast<std::size_t>(music.start), static_cast<std::size_t>(music.length())),
          speech::NonSpeech::lowNotes, musicDb, random);
      break;
    case Room::televisionBelowTheTalker:
      // Voices and music, each 3 dB below the television's level.
      speech::addNonSpeech(samples, speech::NonSpeech::babble, talkerDb - 18, random);
      speech::addNonSpeech(samples, speech::NonSpeech::lowNotes, talkerDb - 18, random);
      break;
    case Room::softTalkerAcrossTheTable:
    case Room::farTalkerAcrossTheTable:
      // About half the words are the near talker's, whose level is 3 dB above theirs all.
      speech::addWhiteNoise(
          samples,
          talkerDb + 3 - softTalkerBelow -
              (room == Room::farTalkerAcrossTheTable ? std::uniform_real_distribution<double>(2, 5)(random)
                                                     : std::uniform_real_distribution<double>(2, 5)(random)),
          random);
      break;
    case Room::humAt30:
      speech::addHum(samples, -30);
      break;
    case Room::humAt20:
      speech::addHum(samples, -20);
      break;
    case Room::clippedWindow: {
      const SampleWindow window =
          windows[static_cast<std::size_t>(uniform(0, static_cast<int64_t>(windows.size()) - 1))];
      speech::amplifyAndClip(
          std::span(samples).subspan(static_cast<std::size_t>(window.start), static_cast<std::size_t>(window.length())),
          10);
      break;
    }
    case Room::down60:
    case Room::down80:
      // A microphone far too quiet, over the floor of a 16-bit converter.
      for (float& sample : samples) sample *= room == Room::down60 ? 1e-3f : 1e-4f;
      speech::addWhiteNoise(samples, -101, random);
      break;
    case Room::nonSpeechInPause:
      for (const SampleWindow stretch : stretches) {
        if (std::any_of(words.begin(), words.end(),
                        [&](const SpokenWord& word) { return wordOverlaps(word, stretch); }))
          continue;
        const int64_t length = std::min(stretch.length(), uniform(8000, 48000));
        const int64_t from = uniform(stretch.start, stretch.end - length);
        speech::addNonSpeech(
            std::span(samples).subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(length)),
            std::bernoulli_distribution(0.5)(random) ? speech::NonSpeech::thumps : speech::NonSpeech::lowNotes,
            family.nonSpeechDb(), random);
      }
      break;
    case Room::offsetAt50:
    case Room::offsetAt40: {
      // Up or down, but down where the stand-in would hear an offset up as words.
      const float size = speech::amplitudeOfDb(room == Room::offsetAt50 ? -50 : -40);
      const bool down = std::bernoulli_distribution(0.5)(random) || size > family.largestOffsetUp();
      const float offset = down ? -size : size;
      for (float& sample : samples) sample += offset;
      break;
    }
    case Room::cyclingFloor:
      if (!family.hasOwnFloor()) speech::addWhiteNoise(samples, -50, random);
      speech::addCyclingNoise(samples, -30, 3 * 16000, 6 * 16000, random);
      break;
    case Room::musicOrBabbleAcrossASeam:
      for (const SampleWindow stretch : stretches) {
        if (!std::bernoulli_distribution(0.6)(random)) continue;
        const int64_t length = std::min(total, uniform(5 * 16000, 30 * 16000));
        const int64_t from = std::clamp(uniform(stretch.end - length, stretch.start), int64_t{0}, total - length);
        speech::addNonSpeech(
            std::span(samples).subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(length)),
            std::bernoulli_distribution(0.5)(random) ? speech::NonSpeech::lowNotes : speech::NonSpeech::babble,
            belowTalker(), random);
      }
      break;
    case Room::fanSwitchedOn: {
      // On from a moment near a stretch two windows share, spinning up over half a second.
      const SampleWindow stretch =
          stretches.empty()
              ? SampleWindow{0, total}
              : stretches[static_cast<std::size_t>(uniform(0, static_cast<int64_t>(stretches.size()) - 1))];
      const int64_t from = std::clamp<int64_t>(uniform(stretch.start - 32000, stretch.end), 0, total - 1);
      std::vector<float> fan(static_cast<std::size_t>(total - from), 0.0f);
      speech::addWhiteNoise(fan, std::min(belowTalker(), family.loudestFanDb()), random);
      for (std::size_t k = 0; k < fan.size(); ++k)
        samples[static_cast<std::size_t>(from) + k] += fan[k] * std::min(1.0f, static_cast<float>(k) / 8000.0f);
      break;
    }
    default:
      break;
  }
  recording.samples = std::move(samples);
  return recording;
}

// The ids of `words` that `window` holds whole, and how many words its edges cut.
RoomIds idsHeardWholeIn(const std::vector<SpokenWord>& words, SampleWindow window) {
  RoomIds ids;
  for (const SpokenWord& word : words)
    if (word.start >= window.start && word.end <= window.end) ids.push_back(word.id);
  return ids;
}
int wordsCutByEdges(const std::vector<SpokenWord>& words, SampleWindow window) {
  return static_cast<int>(std::count_if(words.begin(), words.end(), [&](const SpokenWord& word) {
    return (word.start < window.start && word.end > window.start) || (word.start < window.end && word.end > window.end);
  }));
}

// What a sweep found in one room.
struct RoomTally {
  int recordings = 0, seams = 0, judgedSeams = 0;  // judged: every window alone heard what was said
  int off = 0, offPlain = 0, offFloor = 0, offEarlier = 0, offSecond = 0;  // judged seams off by more than a word
  int beyond = 0;               // seams off by more than a word beyond the best reference
  int behindSecondOrPlain = 0;  // judged seams more than a word behind the seconds' floor or the plain merge
  int behindRecordings = 0;     // behind a reference by more than a word a seam
  // Words off in all, at every seam of every recording.
  int words = 0, wordsPlain = 0, wordsFloor = 0, wordsEarlier = 0, wordsSecond = 0;
};

std::string tallyText(const RoomTally& tally) {
  std::ostringstream text;
  text << tally.recordings << " recordings, " << tally.seams << " seams, " << tally.judgedSeams
       << " of recordings whose windows alone heard what was said; of those, off by more than a word: " << tally.off
       << " (plain merge " << tally.offPlain << ", the window's floor " << tally.offFloor << ", the seconds' floor "
       << tally.offSecond << ", earlier join " << tally.offEarlier
       << "); of all, beyond a reference by more than a word: " << tally.beyond
       << "; of those judged, more than a word behind the seconds' floor or the plain merge: "
       << tally.behindSecondOrPlain
       << "; recordings behind a reference by more than a word a seam: " << tally.behindRecordings
       << "; words off in all: " << tally.words << " (plain merge " << tally.wordsPlain << ", the window's floor "
       << tally.wordsFloor << ", the seconds' floor " << tally.wordsSecond << ", earlier join " << tally.wordsEarlier
       << ")";
  return text.str();
}

// Seeds `first` … `first + count − 1`, the rooms in turn; ROOM_SEAM_SEEDS=first:count runs
// others by hand.
std::pair<uint32_t, int> roomSeeds(uint32_t first, int count) {
  if (const char* seeds = std::getenv("ROOM_SEAM_SEEDS")) {
    const std::string text(seeds);
    const auto colon = text.find(':');
    return {static_cast<uint32_t>(std::stoul(text.substr(0, colon))), std::stoi(text.substr(colon + 1))};
  }
  return {first, count};
}

void sweepRooms(RoomFamily& family, std::span<const Room> rooms, uint32_t firstSeed, int count) {
  const auto [from, recordings] = roomSeeds(firstSeed, count);
  std::map<Room, RoomTally> tallies;
  const auto plan = family.plan();
  for (int n = 0; n < recordings; ++n) {
    const uint32_t seed = from + static_cast<uint32_t>(n);
    const Room room = rooms[seed % rooms.size()];
    // A pause's words said twice lie outside the stretches.
    const bool onlyInOverlaps =
        seed / rooms.size() % 3 == 1 && room != Room::phraseSaidTwice && room != Room::countingDrill;
    std::mt19937 random(seed);
    const RoomRecording recording =
        roomRecording(family, room, onlyInOverlaps, 2 + static_cast<int>(seed / 3 % 5), random);
    const int64_t total = recording.timeline.totalSamples;
    const auto windows = AudioWindows::overlapping(total, plan.windowSamples, plan.hopSamples);
    std::map<int64_t, RoomIds> alone;
    // Which windows alone heard what was said (but for words their edges cut).
    std::vector<bool> heardAsSaid;
    const std::vector<SpokenWord> said = family.heardWords(recording.timeline.words, recording.samples);
    for (const SampleWindow window : windows) {
      RoomIds& ids = alone[window.start] = family.hearAlone(
          std::span(recording.samples)
              .subspan(static_cast<std::size_t>(window.start), static_cast<std::size_t>(window.length())));
      heardAsSaid.push_back(StringUtils::levenshteinDistance(ids, idsHeardWholeIn(said, window)) <=
                            wordsCutByEdges(said, window));
    }
    const std::function<std::optional<RoomIds>(SampleWindow, bool)> decode = [&](SampleWindow window, bool) {
      return std::optional(alone.at(window.start));
    };
    const SoundActivity activity(recording.samples);
    const RoomIds joined = AudioWindows::decodeJoinedUntimed(total, plan, decode, activity);
    const RoomIds plain = AudioWindows::decodeJoinedUntimed(
        total, plan, decode, [](RoomIds& ids, SampleWindow, std::size_t, const RoomIds& later, SampleWindow) {
          ids = TokenStreamMerging::mergeTokenStreams(ids, later, 32, 4);
        });
    const RoomIds earlier = AudioWindows::decodeJoinedUntimed(
        total, plan, decode,
        [](RoomIds& ids, SampleWindow first, std::size_t firstTokens, const RoomIds& later, SampleWindow second) {
          ids = speech::EarlierWindowJoin::mergeUntimed(ids, first, firstTokens, later, second);
        });
    const speech::WindowFloorJoin byWindowFloor(recording.samples);
    const RoomIds floorJoined = AudioWindows::decodeJoinedUntimed(
        total, plan, decode,
        [&](RoomIds& ids, SampleWindow first, std::size_t firstTokens, const RoomIds& later, SampleWindow second) {
          byWindowFloor.mergeUntimed(ids, first, firstTokens, later, second);
        });
    const speech::SecondFloorJoin bySecondFloor(recording.samples);
    const RoomIds secondFloorJoined = AudioWindows::decodeJoinedUntimed(
        total, plan, decode,
        [&](RoomIds& ids, SampleWindow first, std::size_t firstTokens, const RoomIds& later, SampleWindow second) {
          bySecondFloor.mergeUntimed(ids, first, firstTokens, later, second);
        });
    SCOPED_TRACE(::testing::Message() << family.name() << ", recording " << seed << ": " << roomName(room)
                                      << (onlyInOverlaps ? ", speech only in the overlaps" : "") << ", "
                                      << windows.size() << " windows, " << said.size() << " words");
    // The recognizer joins the same windows so (but for a clipped window, whose levels
    // above the stand-in's words give tokens that the text leaves out).
    if (n % family.checkWholeEvery() == 0 && room != Room::clippedWindow) {
      EXPECT_EQ(family.transcribeWhole(recording.samples), joined);
    }
    const auto& seams = recording.timeline.seams;
    const bool judgedRecording = std::all_of(heardAsSaid.begin(), heardAsSaid.end(), [](bool heard) { return heard; });
    const auto errors = speech::errorsBySeam(joined, said, seams);
    const auto errorsPlain = speech::errorsBySeam(plain, said, seams);
    const auto errorsEarlier = speech::errorsBySeam(earlier, said, seams);
    const auto errorsFloor = speech::errorsBySeam(floorJoined, said, seams);
    const auto errorsSecond = speech::errorsBySeam(secondFloorJoined, said, seams);
    const auto sum = [](const std::vector<int>& counts) { return std::accumulate(counts.begin(), counts.end(), 0); };
    const int seamCount = static_cast<int>(seams.size());
    const bool behind = sum(errors) > std::min(sum(errorsPlain), sum(errorsEarlier)) + seamCount;
    EXPECT_FALSE(behind) << sum(errors) << " errors, the plain merge " << sum(errorsPlain) << ", the earlier join "
                         << sum(errorsEarlier);
    RoomTally& tally = tallies[room];
    ++tally.recordings;
    tally.words += sum(errors);
    tally.wordsPlain += sum(errorsPlain);
    tally.wordsFloor += sum(errorsFloor);
    tally.wordsEarlier += sum(errorsEarlier);
    tally.wordsSecond += sum(errorsSecond);
    if (std::getenv("ROOM_SEAM_SEEDS")) {
      // One line a recording, to compare builds recording by recording.
      std::cout << "recording " << family.name() << " " << seed << " room " << static_cast<int>(room) << " judged "
                << judgedRecording << " errors " << sum(errors) << " plain " << sum(errorsPlain) << " floor "
                << sum(errorsFloor) << " second " << sum(errorsSecond) << " earlier " << sum(errorsEarlier) << " seams";
      for (const int e : errors) std::cout << " " << e;
      std::cout << " seconds' floor seams";
      for (const int e : errorsSecond) std::cout << " " << e;
      std::cout << "\n";
    }
    tally.behindRecordings += behind;
    tally.seams += seamCount;
    const bool judged = judgedRecording;
    for (std::size_t k = 0; k < seams.size(); ++k) {
      const int best = std::min({errorsPlain[k], errorsFloor[k], errorsEarlier[k]});
      tally.beyond += errors[k] > best + 1;
      // Where a window alone heard other words than were said, the seams' errors are the
      // stand-in's as much as the join's (a word heard that was never said is charged to a
      // seam near the said word it follows, however far): they are counted against the
      // references only. Elsewhere no seam loses or repeats more than a word, whatever the
      // references do.
      if (!judged) continue;
      EXPECT_LE(errors[k], 1) << "the seam at sample " << seams[k] << " (plain merge " << errorsPlain[k]
                              << ", the window's floor " << errorsFloor[k] << ", the seconds' floor " << errorsSecond[k]
                              << ", earlier join " << errorsEarlier[k] << ")";
      tally.behindSecondOrPlain += errors[k] > std::min(errorsPlain[k], errorsSecond[k]) + 1;
      ++tally.judgedSeams;
      tally.off += errors[k] > 1;
      tally.offPlain += errorsPlain[k] > 1;
      tally.offFloor += errorsFloor[k] > 1;
      tally.offEarlier += errorsEarlier[k] > 1;
      tally.offSecond += errorsSecond[k] > 1;
    }
  }
  for (const auto& [room, tally] : tallies)
    ::testing::Test::RecordProperty(std::string(family.name()) + ": " + roomName(room), tallyText(tally));
  if (std::getenv("ROOM_SEAM_SEEDS")) {
    for (const auto& [room, tally] : tallies)
      std::cout << family.name() << ", " << roomName(room) << ": " << tallyText(tally) << "\n";
  }
}

TEST(RoomRecordingSeamsTest, CanaryRecordingsAsRoomsMakeThemAreJoinedWithinAWordASeam) {
  CanaryRoom canary;
  sweepRooms(canary, floorsAndLevels, 1, 240);
}

TEST(RoomRecordingSeamsTest, CohereRecordingsAsRoomsMakeThemAreJoinedWithinAWordASeam) {
  CohereRoom cohere;
  sweepRooms(cohere, floorsAndLevels, 1, 72);
}

// A DC offset, a floor that cycles, music, babble or a fan across a seam, and the room's
// echo.
TEST(RoomRecordingSeamsTest, CanaryRecordingsWithAnOffsetACyclingFloorOtherSoundOrAnEchoAreJoinedWithinAWordASeam) {
  CanaryRoom canary;
  sweepRooms(canary, offsetsCyclesAndEchoes, 1, 240);
}

TEST(RoomRecordingSeamsTest, CohereRecordingsWithAnOffsetACyclingFloorOtherSoundOrAnEchoAreJoinedWithinAWordASeam) {
  CohereRoom cohere;
  sweepRooms(cohere, offsetsCyclesAndEchoes, 1, 72);
}

// A phrase or a count said just before a pause and again just after it, a soft talker
// across the table, and a soft reply after a loud word.
TEST(RoomRecordingSeamsTest, CanaryRecordingsOfWordsSaidTwiceAroundAPauseOrSaidSoftlyAreJoinedWithinAWordASeam) {
  CanaryRoom canary;
  sweepRooms(canary, sayingsAndSoftTalkers, 1, 120);
}

TEST(RoomRecordingSeamsTest, CohereRecordingsOfWordsSaidTwiceAroundAPauseOrSaidSoftlyAreJoinedWithinAWordASeam) {
  CohereRoom cohere;
  sweepRooms(cohere, sayingsAndSoftTalkers, 1, 48);
}

TEST(RoomRecordingSeamsTest, CanaryRecordingsOfSoftFarOrFastSpeechOrATelevisionAreJoinedWithinAWordASeam) {
  CanaryRoom canary;
  sweepRooms(canary, softSpeechFastSpeechAndATelevision, 1, 60);
}

TEST(RoomRecordingSeamsTest, CohereRecordingsOfSoftFarOrFastSpeechOrATelevisionAreJoinedWithinAWordASeam) {
  CohereRoom cohere;
  sweepRooms(cohere, softSpeechFastSpeechAndATelevision, 1, 20);
}

// The floors, levels, offsets, cycles and echoes again, on other seeds: among them a quiet
// talker whose words the stand-in does not hear beside words said again and again, a soft
// word just after a loud one in a room that has fallen far below it, and a room's echo
// over a pause whose only words, which both windows heard, lie at its edges; and fast
// speech saying a phrase twice in a row across a seam, which lines up as well with itself.
TEST(RoomRecordingSeamsTest, CanaryRecordingsOfTheSameRoomsOnOtherSeedsAreJoinedWithinAWordASeam) {
  CanaryRoom canary;
  sweepRooms(canary, floorsAndLevels, 5325, 12);
  sweepRooms(canary, offsetsCyclesAndEchoes, 5701, 12);
  sweepRooms(canary, offsetsCyclesAndEchoes, 8381, 1);
  for (const uint32_t seed : {6733u, 7908u}) sweepRooms(canary, softSpeechFastSpeechAndATelevision, seed, 1);
}

// Music across a stretch two windows share, where only the overlaps hold speech: the
// music reads as the floor, and both windows hear it as the same run of words; soft words
// over music that both windows heard, nine, eight and five of them; a far talker whom
// both windows heard, six words.
TEST(RoomRecordingSeamsTest, CohereRecordingsOfTheSameRoomsOnOtherSeedsAreJoinedWithinAWordASeam) {
  CohereRoom cohere;
  sweepRooms(cohere, offsetsCyclesAndEchoes, 5409, 1);
  for (const uint32_t seed : {5280u, 5200u, 5215u, 5462u})
    sweepRooms(cohere, softSpeechFastSpeechAndATelevision, seed, 1);
}

// 40 words before the stretch two windows share and 40 after it (in Canary's 3 s, one
// every three frames; in Cohere's 5 s, one every 0.7 s), none of them said again, and no
// word in the stretch but another sound: nothing lines up, and every word is kept.
TEST(RoomRecordingSeamsTest, APauseFilledWithOtherSoundKeepsEveryWordAroundIt) {
  CanaryRoom canary;
  CohereRoom cohere;
  const struct {
    RoomFamily* family;
    int64_t spacing;  // samples between words
  } families[] = {{&canary, 3 * standin::canary::markerSamples}, {&cohere, 11200}};
  for (const auto& [family, spacing] : families) {
    const auto plan = family->plan();
    const SampleWindow stretch{plan.hopSamples, plan.windowSamples};
    const int64_t total = plan.hopSamples + plan.windowSamples;
    std::vector<SpokenWord> words;
    const int64_t length = family->shape().longestWord, grid = family->shape().grid;
    for (int k = 0; k < 80; ++k) {
      const int64_t start = k < 40 ? stretch.start - (40 - k) * spacing : stretch.end + 2 * length + (k - 40) * spacing;
      words.push_back({k % family->shape().vocabulary + 1, start / grid * grid, start / grid * grid + length});
    }
    if (std::string(family->name()) == "Cohere") {
      const auto tones = standin::cohereToneSequence(std::vector<int64_t>(80, 0));
      for (std::size_t k = 0; k < words.size(); ++k) words[k].id = tones[k].channel + 1;
    }
    const std::vector<float> talker = family->talker(total, words);
    // How far the recognizer's text lies from what was said.
    const auto hear = [&](const std::vector<float>& samples) {
      RoomIds said;
      for (const SpokenWord& word : family->heardWords(words, samples)) said.push_back(word.id);
      return StringUtils::levenshteinDistance(family->hearAlone(samples), said);
    };
    for (const double seconds : {0.5, 1.0, 2.0, 3.0}) {
      for (const auto kind : {speech::NonSpeech::thumps, speech::NonSpeech::lowNotes}) {
        SCOPED_TRACE(::testing::Message() << family->name() << ", " << seconds << " s of "
                                          << (kind == speech::NonSpeech::thumps ? "thumps" : "low notes"));
        std::vector<float> samples = talker;
        family->addOwnFloor(samples);
        std::mt19937 random(static_cast<uint32_t>(seconds * 10));
        const auto soundSamples = static_cast<int64_t>(seconds * 16000);
        speech::addNonSpeech(
            std::span(samples).subspan(static_cast<std::size_t>((stretch.start + stretch.end - soundSamples) / 2),
                                       static_cast<std::size_t>(soundSamples)),
            kind, family->nonSpeechDb(), random);
        EXPECT_EQ(hear(samples), 0);
      }
    }
    // A fan starting: the floor rises from −50 dBFS by 15 dB (Cohere's stand-in hears
    // words in a noise that rises so far, and 10 dB) over the middle second of the stretch.
    std::vector<float> samples = talker, fan(talker.size(), 0.0f);
    family->addOwnFloor(samples);
    std::mt19937 random(35);
    speech::addWhiteNoise(fan, 0, random);
    const int64_t rampStart = (stretch.start + stretch.end) / 2 - 8000;
    const double rise = family == &canary ? 15 : 10;
    for (int64_t k = 0; k < total; ++k) {
      const double db = -50 + rise * std::clamp(static_cast<double>(k - rampStart) / 16000, 0.0, 1.0);
      samples[static_cast<std::size_t>(k)] += fan[static_cast<std::size_t>(k)] * speech::amplitudeOfDb(db);
    }
    SCOPED_TRACE(::testing::Message() << family->name() << ", a fan starting");
    EXPECT_EQ(hear(samples), 0);
  }
}

// Two of Canary's windows ([0, 15) and [12, 27) s) and words of 200 ms every 0.6 s, each
// window's ids those it holds whole: a stretch whose quiet words a DC offset hid, and a
// silent stretch with the same three words just before and after it while noise cycles
// on and off. Each word is kept once.
TEST(RoomRecordingSeamsTest, AnOffsetOrACyclingFloorLeavesEachWordOnce) {
  const SampleWindow first{0, 240000}, second{192000, 432000};
  // Words from 0.3 s on; where `pause` is set, none in it and the three before it said
  // again after it.
  const auto wordsOf = [](std::optional<SampleWindow> pause) {
    std::vector<SpokenWord> words;
    for (int64_t start = 4800; start + 3200 <= 432000; start += 9600) {
      if (pause && start + 3200 > pause->start && start < pause->end) continue;
      const bool again =
          pause && start >= pause->end && words.size() >= 3 && words[words.size() - 3].end <= pause->start;
      words.push_back({again ? words[words.size() - 3].id : static_cast<int>(words.size()) + 1, start, start + 3200});
    }
    return words;
  };
  // Each word at the amplitude `level` gives by its start, a steady level or a tone.
  const auto sounded = [](const std::vector<SpokenWord>& words, const std::function<float(int64_t)>& level,
                          bool steady) {
    std::vector<float> samples(432000, 0.0f);
    for (const SpokenWord& word : words)
      for (int64_t k = word.start; k < word.end; ++k)
        samples[static_cast<std::size_t>(k)] =
            level(word.start) * (steady ? 1.0f : static_cast<float>(std::sin(0.27 * static_cast<double>(k))));
    return samples;
  };
  const SampleWindow pause{180000, 252000};  // 11.25 to 15.75 s
  std::mt19937 random(91);
  struct Row {
    const char* room;
    std::vector<SpokenWord> words;
    std::vector<float> samples;
  };
  std::vector<Row> rows;
  {
    // Words whose power lies in their mean, those of the stretch 20 dB below the others,
    // and an offset of 0.01 (−40 dBFS).
    const auto words = wordsOf(std::nullopt);
    auto samples = sounded(
        words, [](int64_t at) { return at >= 192000 && at < 240000 ? 0.02f : 0.2f; }, true);
    for (float& sample : samples) sample += 0.01f;
    rows.push_back({"a DC offset", words, std::move(samples)});
  }
  {
    // Noise at −30 dBFS on from 13.2 to 17.5 s and from 5.5 to 9 s, over −50 dBFS.
    const auto words = wordsOf(pause);
    auto samples = sounded(
        words, [](int64_t) { return 0.3f; }, false);
    speech::addWhiteNoise(samples, -50, random);
    speech::addWhiteNoise(std::span(samples).subspan(211200, 68800), -30, random);
    speech::addWhiteNoise(std::span(samples).subspan(88000, 56000), -30, random);
    rows.push_back({"a floor cycling", words, std::move(samples)});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.room);
    RoomIds joined = idsHeardWholeIn(row.words, first);
    AudioWindows::mergeUntimed(joined, first, joined.size(), idsHeardWholeIn(row.words, second), second,
                               SoundActivity(row.samples));
    EXPECT_EQ(joined, idsHeardWholeIn(row.words, {0, 432000}));
  }
}

// Two windows of 750 frames that share 150 (frames 600 to 750), over a floor of 1e-8: words
// of two frames at 1e-2 every 50 frames, each followed by its echo dying away by 3 dB a
// frame; in the shared stretch only a word just after its start and one just before its
// end, where a word a window's edge cut may sound. Away from its edges the stretch holds
// only the first one's echo, so it is silent, and each window holds both words whole: they
// are kept once. (Spread over all that sounds in a window, echoes included, two words' clear
// frames would stand for a fifth of an id.)
TEST(RoomRecordingSeamsTest, WordsAtTheEdgesOfAnEchoingPauseAreKeptOnce) {
  constexpr std::size_t frames = 1350;
  const SampleWindow first{0, 750 * SoundActivity::frameSamples},
      second{600 * SoundActivity::frameSamples, frames * SoundActivity::frameSamples};
  std::vector<float> energies(frames, 1e-8f);
  std::vector<SpokenWord> words;
  const auto say = [&](std::size_t frame) {
    words.push_back({static_cast<int>(words.size()) + 1, static_cast<int64_t>(frame) * SoundActivity::frameSamples,
                     static_cast<int64_t>(frame + 2) * SoundActivity::frameSamples});
    energies[frame] = energies[frame + 1] = 1e-2f;
    for (std::size_t n = 1; n < 20 && frame + 1 + n < frames; ++n)
      energies[frame + 1 + n] =
          std::max(energies[frame + 1 + n], 1e-2f * std::pow(10.0f, -0.3f * static_cast<float>(n)));
  };
  for (std::size_t frame = 10; frame + 2 <= frames; frame += 50)
    if (frame + 2 <= 600 || frame >= 750) say(frame);
  say(602);
  say(745);
  std::sort(words.begin(), words.end(), [](const SpokenWord& a, const SpokenWord& b) { return a.start < b.start; });
  for (std::size_t k = 0; k < words.size(); ++k) words[k].id = static_cast<int>(k) + 1;
  RoomIds joined = idsHeardWholeIn(words, first);
  AudioWindows::mergeUntimed(joined, first, joined.size(), idsHeardWholeIn(words, second), second,
                             SoundActivity::ofFrameEnergies(std::move(energies)));
  EXPECT_EQ(joined, idsHeardWholeIn(words, {0, second.end}));
}

// Two windows of 750 frames that share 150 (frames 600 to 750), over a steady floor of
// 1e-8: a near talker's words of two frames at 1e-2 every 50 frames outside the shared
// stretch, and inside it a far talker's two or three words of six frames at 3e-8, 4.8 dB
// above the floor and 55 dB below the near talker, which both windows heard. A steady
// floor does not wander up by chance: the far talker is sound, and each of the words is
// kept once. (Taken for the silence of a pause, as sound that barely clears the floor
// beside words far above it, the stretch holds no ids, and the few ids both windows put
// there were kept twice.)
TEST(RoomRecordingSeamsTest, AFarTalkerOverASteadyFloorInTheSharedStretchIsKeptOnce) {
  constexpr std::size_t frames = 1350;
  const SampleWindow first{0, 750 * SoundActivity::frameSamples},
      second{600 * SoundActivity::frameSamples, frames * SoundActivity::frameSamples};
  for (const std::size_t farWords : {2u, 3u}) {
    SCOPED_TRACE(::testing::Message() << farWords << " words of the far talker");
    std::vector<float> energies(frames, 1e-8f);
    std::vector<SpokenWord> words;
    const auto say = [&](std::size_t frame, std::size_t length, float energy) {
      words.push_back({static_cast<int>(words.size()) + 1, static_cast<int64_t>(frame) * SoundActivity::frameSamples,
                       static_cast<int64_t>(frame + length) * SoundActivity::frameSamples});
      std::fill_n(energies.begin() + static_cast<std::ptrdiff_t>(frame), length, energy);
    };
    for (std::size_t frame = 10; frame + 2 <= frames; frame += 50) {
      if (frame + 2 <= 600 || frame >= 750) say(frame, 2, 1e-2f);
      if (frame == 610)
        for (std::size_t k = 0; k < farWords; ++k) say(630 + 30 * k, 6, 3e-8f);
    }
    RoomIds joined = idsHeardWholeIn(words, first);
    AudioWindows::mergeUntimed(joined, first, joined.size(), idsHeardWholeIn(words, second), second,
                               SoundActivity::ofFrameEnergies(std::move(energies)));
    EXPECT_EQ(joined, idsHeardWholeIn(words, {0, second.end}));
  }
}

// Where a room's recording carries sound: words stand out from the floor around them
// whatever their loudness and the microphone's, a steady hum or noise is floor, a floor
// that rises becomes floor within seconds, and a click is no word.
TEST(SoundActivityTest, WordsStandOutFromTheRoomsFloorWhateverTheirLoudness) {
  // Words of 200 ms every second (from 0.4 s), at the level `level` of each second.
  const auto spoken = [](double seconds, const std::function<float(double)>& level) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000), 0.0f);
    for (double at = 0.4; at + 0.2 <= seconds; at += 1)
      for (auto k = static_cast<std::size_t>(at * 16000); k < static_cast<std::size_t>((at + 0.2) * 16000); ++k)
        samples[k] = level(at) * static_cast<float>(std::sin(0.3 * static_cast<double>(k)));
    return samples;
  };
  // How many words sound all through, but for 40 ms at either end.
  const auto wordsSounding = [](const SoundActivity& activity, double from, double to) {
    int sounding = 0;
    for (double at = from + 0.4; at + 0.2 <= to; at += 1) {
      const SampleWindow word{static_cast<int64_t>(at * 16000) + 640, static_cast<int64_t>((at + 0.2) * 16000) - 640};
      sounding += activity.soundingSamples({0, 1 << 30}, word).inPart == word.length();
    }
    return sounding;
  };
  const auto soundingBetween = [](const SoundActivity& activity, double from, double to) {
    return activity
        .soundingSamples({0, 1 << 30}, {static_cast<int64_t>(from * 16000), static_cast<int64_t>(to * 16000)})
        .inPart;
  };
  std::mt19937 random(84);
  {
    // The talker 20 dB quieter for the first 10 s, over a floor at −40 dBFS.
    std::vector<float> samples = spoken(20, [](double at) { return at < 10 ? 0.03f : 0.3f; });
    speech::addWhiteNoise(samples, -40, random);
    const SoundActivity activity(samples);
    EXPECT_EQ(wordsSounding(activity, 0, 20), 20);
    EXPECT_EQ(soundingBetween(activity, 0.7, 1.3) + soundingBetween(activity, 10.7, 11.3), 0);
  }
  {
    // A microphone 80 dB down: its loudest frame is far below −70 dBFS.
    std::vector<float> samples = spoken(10, [](double) { return 3e-5f; });
    speech::addWhiteNoise(samples, -120, random);
    EXPECT_EQ(wordsSounding(SoundActivity(samples), 0, 10), 10);
  }
  {
    // Under a 50 Hz hum at −20 dBFS, words whose power lies in their mean, 16 dB below it.
    std::vector<float> samples = spoken(10, [](double) { return 0.0f; });
    for (double at = 0.4; at + 0.2 <= 10; at += 1)
      std::fill(samples.begin() + static_cast<std::ptrdiff_t>(at * 16000),
                samples.begin() + static_cast<std::ptrdiff_t>((at + 0.2) * 16000), 0.016f);
    speech::addHum(samples, -20);
    const SoundActivity activity(samples);
    EXPECT_EQ(wordsSounding(activity, 0, 10), 10);
    EXPECT_EQ(soundingBetween(activity, 0.7, 1.3), 0);
  }
  {
    // A fan starting at 10 s, 15 dB over the floor: floor again from 12.5 s on.
    std::vector<float> samples = spoken(20, [](double) { return 0.3f; }), fan(samples.size());
    speech::addWhiteNoise(samples, -50, random);
    speech::addWhiteNoise(std::span(fan).subspan(160000), -35, random);
    for (std::size_t k = 0; k < samples.size(); ++k) samples[k] += fan[k];
    const SoundActivity activity(samples);
    EXPECT_EQ(wordsSounding(activity, 0, 20), 20);
    EXPECT_EQ(soundingBetween(activity, 12.7, 13.3) + soundingBetween(activity, 18.7, 19.3), 0);
    // A click of 20 ms in a pause.
    std::fill(samples.begin() + 8 * 16000, samples.begin() + 8 * 16000 + 320, 0.5f);
    EXPECT_EQ(soundingBetween(SoundActivity(samples), 7.7, 8.3), 0);
  }
}

// A person heard softly is sound: a soft reply just after a loud word, once the room has
// fallen to its floor between them, is no echo of it; a talker a few dB above a steady
// floor stands out from it; and speech so dense that its quiet fifth is speech has its
// floor in the gaps between its words.
TEST(SoundActivityTest, APersonHeardSoftlyIsSound) {
  const auto frames = [](std::size_t from, std::size_t to) {
    return SampleWindow{static_cast<int64_t>(from) * SoundActivity::frameSamples,
                        static_cast<int64_t>(to) * SoundActivity::frameSamples};
  };
  {
    // Over a floor of 1e-6, a loud word of four frames at 1e-2 every 50 frames; after the
    // one at frame 500, four frames of floor, and two words of four frames 22 dB below it,
    // four frames apart.
    std::vector<float> energies(1000, 1e-6f);
    for (std::size_t k = 0; k < energies.size(); k += 50) std::fill_n(energies.begin() + k, 4, 1e-2f);
    std::fill_n(energies.begin() + 508, 4, 6.3e-5f);
    std::fill_n(energies.begin() + 516, 4, 6.3e-5f);
    const SoundActivity activity = SoundActivity::ofFrameEnergies(std::move(energies));
    EXPECT_EQ(activity.soundingClearly(frames(505, 525)), 8 * SoundActivity::frameSamples);
  }
  {
    // Over digital silence, a loud word of four frames at 1e-1 every 50 frames, its echo
    // dying away by 3 dB a frame; 12 frames after the one at frame 500, where the room has
    // fallen 36 dB, a word of four frames 20 dB below it.
    std::vector<float> energies(1000, 0.0f);
    for (std::size_t k = 0; k < energies.size(); k += 50) {
      std::fill_n(energies.begin() + k, 4, 1e-1f);
      for (std::size_t n = 1; n < 46; ++n) energies[k + 3 + n] = 1e-1f * std::pow(10.0f, -0.3f * static_cast<float>(n));
    }
    std::fill_n(energies.begin() + 516, 4, 1e-3f);
    const SoundActivity activity = SoundActivity::ofFrameEnergies(std::move(energies));
    EXPECT_EQ(activity.soundingClearly(frames(506, 540)), 4 * SoundActivity::frameSamples);
  }
  std::mt19937 random(12);
  {
    // Over noise at -42 dBFS, words of 200 ms every second at -16 dBFS, but from 8 to 14 s
    // at -40 dBFS, 2 dB above the floor.
    std::vector<float> samples(20 * 16000, 0.0f);
    for (int second = 0; second < 20; ++second) {
      const float amplitude = speech::amplitudeOfDb(second >= 8 && second < 14 ? -40 : -16) * std::sqrt(2.0f);
      for (int k = 0; k < 3200; ++k)
        samples[static_cast<std::size_t>(second * 16000 + 4800 + k)] =
            amplitude * std::sin(0.3f * static_cast<float>(k));
    }
    speech::addWhiteNoise(samples, -42, random);
    const SoundActivity activity(samples);
    for (int second = 8; second < 14; ++second) {
      const SampleWindow word{second * 16000 + 4800 + 640, second * 16000 + 8000 - 640};
      EXPECT_GE(activity.soundingSamples(word, word).inPart, word.length() / 2) << second;
    }
  }
  {
    // Words of 12 frames at 1e-3 with gaps of 2 frames at 1e-7 between them, for 20 s.
    std::vector<float> energies(1000, 1e-7f);
    for (std::size_t k = 0; k + 12 <= energies.size(); k += 14) std::fill_n(energies.begin() + k, 12, 1e-3f);
    const SoundActivity activity = SoundActivity::ofFrameEnergies(std::move(energies));
    EXPECT_EQ(activity.soundingSamples(frames(0, 1000), frames(406, 418)).inPart, 12 * SoundActivity::frameSamples);
  }
}

// A pause the measure is sure or unsure of. Over a floor of 1e-8, words of two frames at
// 1e-2 every 25 frames, but none from frame 400 to 700; in that pause: nothing; a far
// talker from frame 500 to 560 (frames at three times the floor, 4.8 dB above it, beside
// words 60 dB above it), which is sound, as anything that stands out from a steady floor
// is; music (a floor that wanders, frames between 1e-4 and 4e-4 at random, from frame 300
// on), under which the measure is unsure of the silence; or each word's echo, dying by
// 3 dB a frame, which is silence.
TEST(SoundActivityTest, AFarTalkerOverASteadyFloorIsSoundAndTheSilenceUnderMusicUnsure) {
  constexpr std::size_t frames = 1000;
  const auto spoken = [](const std::function<float(std::size_t)>& floor) {
    std::vector<float> energies(frames);
    for (std::size_t k = 0; k < frames; ++k) energies[k] = (k < 400 || k >= 700) && k % 25 < 2 ? 1e-2f : floor(k);
    return energies;
  };
  std::mt19937 random(7);
  std::uniform_real_distribution<float> note(1e-4f, 4e-4f);
  std::vector<float> echo = spoken([](std::size_t) { return 1e-8f; });
  for (std::size_t k = 0; k + 2 < frames; ++k)
    if (echo[k] == 1e-2f && echo[k + 1] == 1e-2f)
      for (std::size_t n = 1; n < 20 && k + 1 + n < frames; ++n)
        echo[k + 1 + n] = std::max(echo[k + 1 + n], 1e-2f * std::pow(10.0f, -0.3f * static_cast<float>(n)));
  const SampleWindow pause{500 * SoundActivity::frameSamples, 560 * SoundActivity::frameSamples};
  const struct {
    const char* pause;
    std::vector<float> energies;
    int64_t clear;
    bool unsure;
  } rows[] = {{"silent", spoken([](std::size_t) { return 1e-8f; }), 0, false},
              {"a far talker", spoken([](std::size_t k) { return k >= 500 && k < 560 && k % 10 < 6 ? 3e-8f : 1e-8f; }),
               36 * SoundActivity::frameSamples, false},
              {"music", spoken([&](std::size_t k) { return k >= 300 ? note(random) : 1e-8f; }), 0, true},
              {"an echo", std::move(echo), 0, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pause);
    const SoundActivity activity = SoundActivity::ofFrameEnergies(row.energies);
    EXPECT_EQ(activity.soundingClearly(pause), row.clear);
    EXPECT_EQ(activity.soundingUnsurely(pause) > 0, row.unsure);
  }
}
}  // namespace
}  // namespace corvane
