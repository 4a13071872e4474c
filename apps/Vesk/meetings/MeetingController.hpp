#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "apps/Vesk/KnowledgeIndexing.hpp"
#include "apps/Vesk/MeetingControls.hpp"
#include "apps/Vesk/meetings/MeetingCapture.hpp"
#include "apps/Vesk/meetings/MeetingProcessor.hpp"
#include "apps/Vesk/meetings/ProcessingMarker.hpp"
#include "apps/Vesk/shared/StoreWorker.hpp"
#include "platform/system/LifetimeGuard.hpp"

namespace platform::system {
class AsyncError;
class MainLoop;
class Preferences;
class Timer;
}  // namespace platform::system

namespace vesk {

// The application's entry point to meetings: starts and stops recordings, keeps
// the state the status menu shows, processes every finished recording in the
// background and stores it as a meeting, and answers the menu's questions about
// recent meetings. A recording is never deleted: whatever fails after it was
// finalized, the file stays and its path is logged.
//
// A recording no meeting was stored from yet is marked by a file beside it
// (`ProcessingMarker`: its start and end times, and how processing went); the
// marker goes when the meeting is stored. A processing that fails keeps it with the
// failure's cause and is tried again after 1, 4 and 16 minutes, and at once when
// models become available; every launch takes up the markers an earlier run left.
// `unprocessedRecordings` shows them all, processing, waiting or failed.
// Main thread.
class MeetingController final : public MeetingControls {
 public:
  MeetingController(platform::system::MainLoop& loop, platform::audio::capture::AudioSystem& audio,
                    platform::system::Preferences& preferences, std::filesystem::path recordingsDirectory,
                    StoreProvider storeProvider);

  MeetingState state() const override { return state_; }
  std::int64_t processingCount() const override { return processingCount_; }
  void setOnStateChange(std::function<void(const MeetingState&)> callback) override {
    onStateChange_ = std::move(callback);
  }
  void startRecording() override;
  // Finalizes the file before it returns; processing goes on in the background.
  void stopRecording() override;
  std::vector<MeetingRecord> recentMeetings(std::uint32_t limit) override;
  void refreshRecentMeetings() override;
  void setOnRecentMeetingsChange(std::function<void()> callback) override { onRecentChange_ = std::move(callback); }
  void transcript(std::int64_t id, std::function<void(std::optional<std::string>)> done) override;
  std::vector<UnprocessedRecording> unprocessedRecordings() const override;
  void setOnUnprocessedChange(std::function<void()> callback) override { onUnprocessedChange_ = std::move(callback); }
  void modelsBecameAvailable() override;

  // Attempts after a failure within one run, the first this long after it and each
  // further one four times as long after the one before; then at the next start.
  static constexpr int retriesPerRun = 3;
  static constexpr std::chrono::minutes firstRetryDelay{1};
  // How many of the latest meetings `recentMeetings` knows at most.
  static constexpr std::uint32_t recentMeetingCount = 10;

  // Called after a meeting was stored.
  std::function<void()> onMeetingStored;

  MeetingCapture& capture() { return capture_; }

 private:
  void setState(MeetingState state);
  // A recording no meeting was stored from, processed from now on until one is.
  struct Unprocessed {
    ProcessingMarker marker;
    UnprocessedRecording::Status status = UnprocessedRecording::Status::processing;
    int retries = 0;  // in this run
    std::shared_ptr<platform::system::Timer> retry;
  };

  void processRecording(const std::filesystem::path& url, const ProcessingMarker& marker);
  void startProcessing(const std::filesystem::path& url);
  static bool isForWantOfModels(const platform::system::AsyncError& error);
  void processingFailed(const std::filesystem::path& url, const std::string& cause, bool forWantOfModels);
  void retry(const std::filesystem::path& url);
  void unprocessedChanged();
  // Stores the meeting on the store's worker, then `done` on the main thread: why nothing
  // was stored, or nothing when the meeting was.
  void persist(const std::string& title, const std::string& startedAt, const std::string& endedAt,
               const std::filesystem::path& url, const std::vector<MeetingUtterance>& utterances,
               std::function<void(std::optional<std::string>)> done);
  // After processing: the recording's marker and entry go, or it is tried again.
  void processed(const std::filesystem::path& url, const std::optional<std::string>& failure);
  void resumeInterruptedProcessing();
  // What a marker left by an earlier run says, when its recording can be processed;
  // logs why not otherwise.
  std::optional<ProcessingMarker> resumableMarker(const std::filesystem::path& markerPath);

  platform::system::MainLoop& loop_;
  platform::system::Preferences& preferences_;
  std::filesystem::path recordingsDirectory_;
  StoreProvider storeProvider_;
  MeetingCapture capture_;
  MeetingProcessor processor_;
  std::function<void(const MeetingState&)> onStateChange_;
  MeetingState state_;
  std::int64_t processingCount_ = 0;
  std::map<std::filesystem::path, Unprocessed> unprocessed_;
  std::function<void()> onUnprocessedChange_;
  // The recent meetings as last read, their read, and who hears of a change.
  std::vector<MeetingRecord> recent_;
  OneReadAtATime recentRead_;
  std::function<void()> onRecentChange_;
  platform::system::LifetimeGuard guard_;
  // Last: what it answers after the rest has gone is dropped.
  StoreWorker worker_;
};

// "Meeting 2026-03-04 10:15": the start in the user's time zone.
std::string meetingTitle(platform::system::WallDate startedAt);

}  // namespace vesk
