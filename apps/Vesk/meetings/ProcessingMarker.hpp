#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/system/Clock.hpp"

namespace vesk {

// The file beside a recording whose processing is owed: "<recording>.processing", a
// small JSON object with the recording's start and end and how its processing has
// gone so far. It lives from the start of the recording until a meeting is stored
// from it; a failed processing keeps it, with the failure's cause.
struct ProcessingMarker {
  static constexpr const char* extension = ".processing";
  // A marker is a few hundred bytes; anything much larger is not one of ours.
  static constexpr std::uint64_t maxBytes = 64 * 1024;

  platform::system::WallDate startedAt;
  // Absent while recording, and when the run ended before it finished the file.
  std::optional<platform::system::WallDate> endedAt;
  // Processing attempts that failed, over all runs.
  int failedAttempts = 0;
  // The cause of the last failure.
  std::optional<std::string> failure;
  // The last failure was for want of models: it is worth trying again once they come.
  bool waitingForModels = false;

  // A marker with no failure yet.
  static ProcessingMarker of(platform::system::WallDate startedAt,
                             std::optional<platform::system::WallDate> endedAt = std::nullopt) {
    ProcessingMarker marker;
    marker.startedAt = startedAt;
    marker.endedAt = endedAt;
    return marker;
  }

  static std::filesystem::path pathFor(const std::filesystem::path& recording);
  // The recording a marker belongs to.
  static std::filesystem::path recordingFor(const std::filesystem::path& marker);
  // Reads a marker: only a regular file of at most `maxBytes`, opened without
  // blocking. The error says what is wrong with it, without the path
  // ("is a FIFO, not a regular file", "is not a marker: …").
  static std::expected<ProcessingMarker, std::string> read(const std::filesystem::path& marker);
  // Replaces the recording's marker as a whole (a link in its place goes, the file
  // it names is left alone); the error is the system's text.
  std::expected<void, std::string> write(const std::filesystem::path& recording) const;
  static void remove(const std::filesystem::path& recording);
};

// The start time a recording's name carries ("2026-03-04T09-15-30Z.wav", also with
// "-2" before the extension); nothing for another name.
std::optional<platform::system::WallDate> startFromRecordingName(const std::filesystem::path& recording);

}  // namespace vesk
