/*
 * Answers meeting queries from the store alone, asking the provider for it on each call; a read
 * that throws is logged and becomes an empty answer, so callers handle one kind of nothing.
 */
#include "apps/Vesk/StoreOnlyMeetingController.hpp"

#include "apps/Vesk/VeskLog.hpp"

namespace vesk {

void StoreOnlyMeetingController::startRecording() {
  veskLog("meeting: could not start recording: meeting capture is not available in this build");
}

std::vector<MeetingRecord> StoreOnlyMeetingController::recentMeetings(std::uint32_t limit) {
  auto store = storeProvider_();
  if (!store) return {};
  try {
    return store->recentMeetings(limit);
  } catch (const std::exception& error) {
    veskLog(std::string("meeting: WARNING — could not read recent meetings: ") + error.what());
    return {};
  }
}

std::optional<std::string> StoreOnlyMeetingController::transcript(std::int64_t id) {
  auto store = storeProvider_();
  // No store gives the same nullopt as a failed read, but without a log line.
  if (!store) return std::nullopt;
  try {
    return store->meetingTranscript(id);
  } catch (const std::exception& error) {
    veskLog("meeting: WARNING — could not read the transcript for meeting #" + std::to_string(id) + ": " +
            error.what());
    return std::nullopt;
  }
}

}  // namespace vesk
