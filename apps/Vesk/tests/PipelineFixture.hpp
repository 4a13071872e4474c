#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "apps/Vesk/HeadlessBackend.hpp"
#include "apps/Vesk/PlatformBackend.hpp"
#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/dictation/DictationPipeline.hpp"
#include "apps/Vesk/dictation/ParakeetTranscriber.hpp"
#include "apps/Vesk/vesk_core/VeskError.hpp"
#include "apps/Vesk/vesk_core/VeskStore.hpp"
#include "apps/common/VeskPaths.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempDir.hpp"

namespace vesk::testing {

// A store kept in memory, with failures a test can switch on. Operations the
// dictation core never calls fail.
class MemoryStore final : public VeskStoreProtocol {
 public:
  struct Recorded {
    std::string rawText;
    std::optional<std::string> cleanedText, appContext;
    std::string startedAt, endedAt;
    std::int64_t durationMs;
  };
  std::int64_t dictationCount() override { return static_cast<std::int64_t>(recorded.size()); }
  std::vector<DictionaryEntry> listDictionary() override {
    if (failDictionary) throw VeskError::Failure("dictionary unreadable");
    return dictionary;
  }
  std::vector<DictationRecord> recentDictations(std::uint32_t limit) override {
    if (failRecent) throw VeskError::Failure("disk I/O error");
    return {recent.begin(), recent.begin() + std::min<std::size_t>(limit, recent.size())};
  }
  std::int64_t recordDictation(const std::string& rawText, const std::optional<std::string>& cleanedText,
                               const std::optional<std::string>& appContext, const std::string& startedAt,
                               const std::string& endedAt, std::int64_t durationMs) override {
    if (failRecord) throw VeskError::Failure("database is locked");
    recorded.push_back({rawText, cleanedText, appContext, startedAt, endedAt, durationMs});
    return static_cast<std::int64_t>(recorded.size());
  }

  void recordDictations(const std::vector<DictationInput>& dictations) override {
    if (failRecord) throw VeskError::Failure("database is locked");
    for (const auto& d : dictations)
      recorded.push_back({d.rawText, d.cleanedText, d.appContext, d.startedAt, d.endedAt, d.durationMs});
  }
  std::vector<DictationRecord> dictationsStartedAt(const std::vector<std::string>& startedAt) override {
    if (failRecent) throw VeskError::Failure("disk I/O error");
    std::vector<DictationRecord> found;
    for (std::size_t at = 0; at < recorded.size(); ++at) {
      const auto& r = recorded[at];
      if (std::ranges::find(startedAt, r.startedAt) == startedAt.end()) continue;
      found.push_back({static_cast<std::int64_t>(at + 1), r.rawText,
                       r.cleanedText == r.rawText ? std::nullopt : r.cleanedText, r.appContext, r.startedAt,
                       std::max<std::int64_t>(r.durationMs, 0)});
    }
    return found;
  }

  std::int64_t addDictionaryTerm(const std::string&, const std::vector<std::string>&) override { return unused(); }
  void assignSession(std::int64_t, std::optional<std::int64_t>) override { unused(); }
  std::int64_t createProject(const std::string&, const std::optional<std::string>&) override { return unused(); }
  void deleteDictation(std::int64_t) override { unused(); }
  void deleteDictionaryTerm(std::int64_t) override { unused(); }
  void deleteProject(std::int64_t) override { unused(); }
  std::uint32_t indexPending(const std::string& modelCacheDir) override {
    lastModelCacheDir = modelCacheDir;
    const bool fail = failIndex;
    const std::uint32_t result = indexResult;
    ++indexCalls;  // counted last: a test that sees the count may change what the next call does
    if (fail) throw std::runtime_error("embedder lock poisoned");
    return result;
  }
  std::vector<ProjectRecord> listProjects() override { return unused(), std::vector<ProjectRecord>{}; }
  std::vector<SessionSummary> listSessions(const std::optional<std::string>&, std::optional<std::int64_t>,
                                           std::uint32_t, std::uint32_t) override {
    return unused(), std::vector<SessionSummary>{};
  }
  // Meetings: kept in order; every call fails while `failMeetings` is set.
  struct RecordedMeeting {
    std::optional<std::string> title;
    std::string startedAt, endedAt;
    std::optional<std::string> audioPath;
    std::vector<MeetingSegmentInput> segments;
  };
  std::string meetingTranscript(std::int64_t id) override {
    if (failMeetings) throw std::runtime_error("disk I/O error");
    if (id < 1 || id > static_cast<std::int64_t>(meetings.size())) return {};
    std::string text;
    for (const auto& segment : meetings[static_cast<std::size_t>(id - 1)].segments) text += segment.text + "\n";
    return text;
  }
  std::vector<MeetingRecord> recentMeetings(std::uint32_t limit) override {
    if (failMeetings) throw std::runtime_error("disk I/O error");
    std::vector<MeetingRecord> records;
    for (auto id = static_cast<std::int64_t>(meetings.size()); id >= 1 && records.size() < limit; --id) {
      const auto& meeting = meetings[static_cast<std::size_t>(id - 1)];
      records.push_back({id, meeting.title, meeting.startedAt, meeting.endedAt, meeting.audioPath,
                         static_cast<std::int64_t>(meeting.segments.size()), 0});
    }
    return records;
  }
  std::int64_t recordMeeting(const std::optional<std::string>& title, const std::string& startedAt,
                             const std::string& endedAt, const std::optional<std::string>& audioPath,
                             const std::vector<MeetingSegmentInput>& segments) override {
    if (failMeetings) throw std::runtime_error("database is locked");
    meetings.push_back({title, startedAt, endedAt, audioPath, segments});
    return static_cast<std::int64_t>(meetings.size());
  }
  std::vector<SearchHit> search(const std::string&, std::optional<std::int64_t>, const std::optional<std::string>&,
                                std::uint32_t, const std::string&) override {
    return unused(), std::vector<SearchHit>{};
  }
  std::string sessionTranscript(std::int64_t) override { return unused(), std::string(); }
  void updateDictionaryTerm(std::int64_t, const std::string&, const std::vector<std::string>&, bool) override {
    unused();
  }

  std::vector<DictionaryEntry> dictionary;
  std::vector<DictationRecord> recent;
  std::vector<Recorded> recorded;
  std::vector<RecordedMeeting> meetings;
  bool failDictionary = false, failRecent = false, failRecord = false, failIndex = false, failMeetings = false;
  std::atomic<int> indexCalls = 0;
  std::uint32_t indexResult = 0;
  std::string lastModelCacheDir;

 private:
  static std::int64_t unused() { throw std::logic_error("not used by the dictation core"); }
};

// A recognizer stand-in that answers with a set text.
class ScriptedTranscriber final : public Transcriber {
 public:
  DictationResult transcribe(const std::vector<float>& samples) override {
    std::lock_guard lock(mutex);
    lastSampleCount = samples.size();
    ++calls;
    if (!error.empty()) throw std::runtime_error(error);
    return {text, static_cast<double>(samples.size()) / 16000.0, 0.05};
  }
  void setVocabulary(const std::vector<DictionaryEntry>& entries) override {
    std::lock_guard lock(mutex);
    vocabularyCalls.push_back(entries);
  }
  std::mutex mutex;
  std::string text = "hello world";
  std::string error;
  std::size_t lastSampleCount = 0;
  int calls = 0;
  std::vector<std::vector<DictionaryEntry>> vocabularyCalls;
};

// A home of its own for one test, so that the database and the model caches start
// empty whatever ran before; the registry address a test set goes with it.
class OwnHome {
 public:
  explicit OwnHome(const std::filesystem::path& home) : shared_(std::getenv("HOME")) {
    setenv("HOME", home.c_str(), 1);
  }
  ~OwnHome() {
    setenv("HOME", shared_.c_str(), 1);
    unsetenv("REGISTRY_URL");
  }

 private:
  std::string shared_;
};

class PipelineTest : public ::testing::Test {
 protected:
  TempDir dir;
  // The store and what it keeps start empty in every test, also when one program runs several.
  TempDir home;
  OwnHome ownHome{home.path()};
  platform::system::ManualClock clock;
  // The program's headless bundle, from its factory, on the manual clock.
  std::unique_ptr<HeadlessBackend> backend = BackendFactory::headless(
      {.applicationId = "com.vesk.app", .preferencesDirectory = dir.path(), .clock = &clock, .makeSecrets = {}});
  platform::system::MainLoop& loop = backend->loop();
  platform::system::Preferences& prefs = backend->preferences();
  platform::system::SecretStore& secrets = backend->secrets();
  platform::app::HeadlessWorkspace& workspace = backend->workspace();
  platform::app::HeadlessPasteboard& pasteboard = backend->pasteboard();
  platform::app::HeadlessKeyboard& keyboard = backend->keyboard();
  platform::app::HeadlessAlerts& alerts = backend->alerts();
  platform::app::HeadlessStatusBar& statusBar = backend->statusBar();
  platform::audio::capture::SimulatedAudioSystem& audio = backend->audio();
  // A 16 kHz device passes samples through the converter unchanged.
  platform::audio::capture::AudioObjectID mic =
      audio.addDevice({.uid = "BuiltInMic", .name = "Built-in Microphone", .inputBuffers = {1}, .sampleRate = 16000});
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  std::shared_ptr<ScriptedTranscriber> transcriber = std::make_shared<ScriptedTranscriber>();
  bool storeOpens = true;
  std::string loadError;
  // Runs inside the model load, on the loading thread, before it ends.
  std::function<void(const corvane::ProgressHandler&)> loadWork;
  LogCapture log{vesk::veskLogCategory};
  // The log's file copy the environment hands on (the program's by default).
  VeskFileLog* fileLog = &VeskFileLog::shared();
  std::vector<PipelineState> states;
  std::unique_ptr<DictationPipeline> pipeline;

  void SetUp() override {
    audio.setDefaultInput(mic);
    workspace.frontmost = "com.example.editor";
    prefs.set("cleanupEnabled", false);
  }
  void TearDown() override { pipeline.reset(); }

  AppEnvironment environment() {
    auto env = backend->environment(
        VeskPaths::standard(),
        [this](const std::filesystem::path&) -> std::shared_ptr<VeskStoreProtocol> {
          if (!storeOpens) throw std::runtime_error("database error: unable to open database file");
          return store;
        },
        [this](const corvane::ProgressHandler& onProgress) -> std::shared_ptr<Transcriber> {
          if (loadWork) loadWork(onProgress);
          if (!loadError.empty()) throw std::runtime_error(loadError);
          return transcriber;
        });
    env.fileLog = fileLog;
    return env;
  }

  // The environment as the program builds it: the store through the C interface on
  // its database file, the transcriber on the speech library's models in its cache.
  AppEnvironment programEnvironment() {
    auto env = environment();
    env.openStore = [](const std::filesystem::path& path) -> std::shared_ptr<VeskStoreProtocol> {
      return VeskStore::open(path.string());
    };
    env.loadTranscriber = [](const corvane::ProgressHandler& onProgress) {
      return ParakeetTranscriber::load(onProgress);
    };
    return env;
  }

  // Creates and starts the pipeline and waits for its start-up task to end.
  void startPipeline() {
    pipeline = std::make_unique<DictationPipeline>(environment());
    pipeline->onStateChange = [this](const PipelineState& state) { states.push_back(state); };
    pipeline->start();
    ASSERT_TRUE(loop.runUntil([&] {
      return (pipeline->modelsReady() || pipeline->state().kind() == PipelineState::Kind::failed) &&
             !pipeline->history().opening();
    }));
  }

  void press() { keyboard.feed(platform::app::keyevent::flagsChanged, 54, platform::app::keyevent::maskCommand); }
  void release() { keyboard.feed(platform::app::keyevent::flagsChanged, 54, 0); }
  void speak(std::size_t samples, float amplitude = 0.3f) {
    std::vector<float> audioSamples(samples);
    for (std::size_t i = 0; i < samples; ++i) audioSamples[i] = (i % 2 == 0 ? amplitude : -amplitude);
    audio.feedMono(mic, audioSamples);
    audio.drain();
  }
  // Presses, holds for `hold` while `samples` arrive, releases.
  void dictate(std::chrono::milliseconds hold = std::chrono::milliseconds(1500), std::size_t samples = 24000,
               float amplitude = 0.3f) {
    press();
    loop.runPending();  // a fallback monitor hands the key over through the main loop
    speak(samples, amplitude);
    loop.advance(hold);
    release();
    loop.runPending();
  }
  // Waits for the dictation run of `running` (the fixture's pipeline when none) to
  // finish, the store to answer for its dictation and its paste to settle: the run's work
  // on the workers (transcription, clean-up, the store) in real time, as long as the
  // machine takes, and the paste's waits, which
  // the test's clock moves through. The clock moves only while the pasted item is on
  // the pasteboard, so that no timer of the test's fires early however long the
  // workers take.
  void finishRun(DictationPipeline* running = nullptr) {
    DictationPipeline& run = running != nullptr ? *running : *pipeline;
    const auto pasting = [&] {
      const auto items = pasteboard.items();
      return !items.empty() && items.front().string(PasteEngine::sessionType).has_value();
    };
    const auto working = [&] { return run.isBusy() || run.isPasting() || run.history().handedOver() > 0; };
    for (int step = 0; step < 200 && working(); ++step) {
      ASSERT_TRUE(loop.runUntil([&] { return !working() || pasting(); }));
      if (working()) loop.advance(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(working());
  }
};

}  // namespace vesk::testing
