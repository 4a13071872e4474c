/*
 * Ties a recording to the small JSON file beside it, in both directions: path to path, and struct
 * to text. Writing leaves out fields that still hold their defaults, and reading puts the same
 * defaults back, so the two must change together. Bad JSON and failed writes come back as error
 * text for the caller to report.
 */
#include "apps/Vesk/meetings/ProcessingMarker.hpp"

#include <nlohmann/json.hpp>

#include "apps/Vesk/shared/DateFormatting.hpp"
#include "platform/system/RegularFile.hpp"

namespace vesk {

std::filesystem::path ProcessingMarker::pathFor(const std::filesystem::path& recording) {
  // The suffix goes after the whole name, so "a.wav" gives "a.wav.processing" and the recording's
  // own extension is kept for the way back.
  return std::filesystem::path(recording.string() + extension);
}

std::filesystem::path ProcessingMarker::recordingFor(const std::filesystem::path& marker) {
  return marker.parent_path() / marker.stem();
}

std::expected<ProcessingMarker, std::string> ProcessingMarker::read(const std::filesystem::path& marker) {
  auto bytes = platform::system::readRegularFile(marker, maxBytes);
  if (!bytes) return std::unexpected(bytes.error().reason);
  try {
    const auto json = nlohmann::json::parse(*bytes);
    // The start is the one required field: a missing key or a value that is not a string throws
    // and ends in the catch below.
    const auto startedAt = parseInternetDateTime(json.at("startedAt").get<std::string>());
    if (!startedAt) return std::unexpected(std::string("is not a marker: its start time is unreadable"));
    ProcessingMarker result = of(*startedAt);
    // Text that does not parse as a date leaves the end absent, while a value of another type
    // rejects the whole marker.
    if (json.contains("endedAt")) result.endedAt = parseInternetDateTime(json["endedAt"].get<std::string>());
    result.failedAttempts = json.value("failedAttempts", 0);
    if (json.contains("failure")) result.failure = json["failure"].get<std::string>();
    result.waitingForModels = json.value("waitingForModels", false);
    return result;
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string("is not a marker: ") + error.what());
  }
}

std::expected<void, std::string> ProcessingMarker::write(const std::filesystem::path& recording) const {
  nlohmann::json json = {{"startedAt", internetDateTime(startedAt)}};
  if (endedAt) json["endedAt"] = internetDateTime(*endedAt);
  if (failedAttempts > 0) json["failedAttempts"] = failedAttempts;
  if (failure) json["failure"] = *failure;
  if (waitingForModels) json["waitingForModels"] = true;
  // The marker itself is replaced, never a file a link in its place names.
  std::error_code error;
  // symlink_status looks at the link itself and not at its target; with nothing there, the test is
  // false and the write goes ahead.
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(pathFor(recording), error))) {
    std::filesystem::remove(pathFor(recording), error);
  }
  auto written = platform::system::replaceFileContent(pathFor(recording), json.dump());
  if (!written) return std::unexpected(written.error().message());
  return {};
}

void ProcessingMarker::remove(const std::filesystem::path& recording) {
  std::error_code ignored;
  std::filesystem::remove(pathFor(recording), ignored);
}

std::optional<platform::system::WallDate> startFromRecordingName(const std::filesystem::path& recording) {
  // "2026-03-04T09-15-30Z": the date, "T", the time with "-" for ":", "Z".
  const std::string stem = recording.stem().string();
  // The length is tested first so that the indexes exist. For "2026-03-04T09-15-30Z-2" the first
  // 20 characters are kept, and positions 13 and 16 turn the time into "09:15:30".
  if (stem.size() < 20 || stem[10] != 'T' || stem[19] != 'Z') return std::nullopt;
  std::string text = stem.substr(0, 20);
  text[13] = ':';
  text[16] = ':';
  return parseInternetDateTime(text);
}

}  // namespace vesk
