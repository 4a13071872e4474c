/*
 * Turns session and recording data into the short texts the library shows, with functions that
 * keep no state.
 */
#include "apps/Vesk/library/SessionDisplay.hpp"

#include "apps/Vesk/shared/TextUtilities.hpp"

namespace vesk {

bool isMeetingKind(const std::string& kind) { return kind == "meeting"; }

std::string kindLabel(const std::string& kind) { return isMeetingKind(kind) ? "Meeting" : "Dictation"; }

std::string sessionDisplayTitle(const std::string& kind, const std::optional<std::string>& title) {
  return title ? *title : kindLabel(kind);
}

std::string offsetClock(std::int64_t milliseconds) {
  // Division truncates toward zero, so -999 already gives 0; from -1000 down the quotient would be
  // negative, and 0 is taken instead. 3,725,999 ms is 3725 whole seconds, shown as "62:05".
  const std::int64_t seconds = milliseconds > -1000 ? milliseconds / 1000 : 0;
  return formatted("%02lld:%02lld", static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
}

std::string speakerCountText(std::int64_t count) {
  return std::to_string(count) + " speaker" + (count == 1 ? "" : "s");
}

std::string unprocessedStatusText(const UnprocessedRecording& recording) {
  using Status = UnprocessedRecording::Status;
  if (recording.status == Status::processing) return "Processing…";
  std::string when = recording.status == Status::waiting ? "Not processed yet; tried again in a few minutes"
                                                         : "Not processed; tried again when Vesk next starts";
  // Added before the full stop, as it continues the sentence; the cause then follows as a sentence
  // of its own.
  if (recording.waitingForModels) when += " or as soon as its models are available";
  return when + ". " + recording.cause.value_or("The cause is unknown.");
}

}  // namespace vesk
