#pragma once
// How the library shows a session's kind, title and times in its rows, headers and
// citations.
#include <cstdint>
#include <optional>
#include <string>

#include "apps/Vesk/MeetingControls.hpp"

namespace vesk {

// A session is a meeting exactly when its kind is "meeting"; every other kind
// text is shown as a dictation.
bool isMeetingKind(const std::string& kind);
// "Meeting" or "Dictation" by the kind.
std::string kindLabel(const std::string& kind);
// The title when there is one (an empty title stays empty), else the kind's label.
std::string sessionDisplayTitle(const std::string& kind, const std::optional<std::string>& title);
// An offset into a session as "mm:ss": whole seconds, truncated toward zero,
// negative offsets as 0, minutes not capped at 59 ("60:00" for an hour).
std::string offsetClock(std::int64_t milliseconds);
// "1 speaker", "0 speakers", "2 speakers".
std::string speakerCountText(std::int64_t count);

// What became of a recording no meeting was stored from yet: "Processing…", or
// that it is tried again soon, as soon as models are available, or at the next
// start, with the cause of the last failure.
std::string unprocessedStatusText(const UnprocessedRecording& recording);

}  // namespace vesk
