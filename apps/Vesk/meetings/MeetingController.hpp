#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "apps/Vesk/KnowledgeIndexing.hpp"
#include "apps/Vesk/MeetingControls.hpp"
#include "apps/Vesk/meetings/MeetingCapture.hpp"
#include "apps/Vesk/meetings/MeetingProcessor.hpp"
#include "apps/Vesk/meetings/ProcessingMarker.hpp"
#include "platform/system/LifetimeGuard.hpp"

namespace platform::system {
class MainLoop;
class Preferences;
}  // namespace platform::system

namespace vesk {

// The application's entry point to meetings: starts and stops recordings, keeps
// the state the status menu shows, processes every finished recording in the
// background and stores it as a meeting, and answers the menu's questions about
// recent meetings. A recording is never deleted: whatever fails after it was
// finalized, the file stays and its path is logged.
//
// A recording whose processing has not ended is marked by a file beside it
// ("<recording>.processing", with its start and end times); the marker goes when
// processing ends, however it ends. A marker left by a run that quit or died is
// picked up once after launch, and that recording is processed then.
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
  std::optional<std::string> transcript(std::int64_t id) override;

  // Called after a meeting was stored.
  std::function<void()> onMeetingStored;

  MeetingCapture& capture() { return capture_; }

 private:
  void setState(MeetingState state);
  void processRecording(const std::filesystem::path& url, const ProcessingMarker& marker);
  void persist(const std::string& title, const std::string& startedAt, const std::string& endedAt,
               const std::filesystem::path& url, const std::vector<MeetingUtterance>& utterances);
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
  platform::system::LifetimeGuard guard_;
};

// "Meeting 2026-03-04 10:15": the start in the user's time zone.
std::string meetingTitle(platform::system::WallDate startedAt);

}  // namespace vesk
