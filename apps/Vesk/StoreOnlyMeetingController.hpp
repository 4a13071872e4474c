#pragma once
#include <functional>

#include "apps/Vesk/KnowledgeIndexing.hpp"
#include "apps/Vesk/MeetingControls.hpp"

namespace vesk {

// The meeting controller until meeting capture lands: always idle (a recording
// cannot start and says so in the log), while the status menu's recent meetings
// and their transcripts come from the store like the full controller's.
class StoreOnlyMeetingController final : public MeetingControls {
 public:
  explicit StoreOnlyMeetingController(StoreProvider storeProvider) : storeProvider_(std::move(storeProvider)) {}

  MeetingState state() const override { return {}; }
  std::int64_t processingCount() const override { return 0; }
  void setOnStateChange(std::function<void(const MeetingState&)> callback) override {
    onStateChange_ = std::move(callback);
  }
  void startRecording() override;
  void stopRecording() override {}
  std::vector<MeetingRecord> recentMeetings(std::uint32_t limit) override;
  std::optional<std::string> transcript(std::int64_t id) override;

 private:
  StoreProvider storeProvider_;
  std::function<void(const MeetingState&)> onStateChange_;  // kept; the state never changes
};

}  // namespace vesk
