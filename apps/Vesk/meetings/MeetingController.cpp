#include "apps/Vesk/meetings/MeetingController.hpp"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>

#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/shared/DateFormatting.hpp"
#include "apps/Vesk/shared/TextUtilities.hpp"
#include "platform/net/Cancellation.hpp"
#include "platform/system/MainLoop.hpp"
#include "platform/system/Preferences.hpp"

namespace vesk {

using platform::system::WallDate;

namespace {

const std::string markerExtension = ".processing";

std::filesystem::path markerFor(const std::filesystem::path& recording) {
  return std::filesystem::path(recording.string() + markerExtension);
}

// A failure to write the marker costs only the pick-up after a quit.
void writeMarker(const std::filesystem::path& recording, WallDate startedAt, std::optional<WallDate> endedAt) {
  nlohmann::json marker = {{"startedAt", internetDateTime(startedAt)}};
  if (endedAt) marker["endedAt"] = internetDateTime(*endedAt);
  std::ofstream(markerFor(recording)) << marker.dump();
}

void removeMarker(const std::filesystem::path& recording) {
  std::error_code ignored;
  std::filesystem::remove(markerFor(recording), ignored);
}

std::string fileName(const std::filesystem::path& url) { return url.filename().string(); }

}  // namespace

std::string meetingTitle(WallDate startedAt) {
  std::time_t time = std::chrono::system_clock::to_time_t(startedAt);
  std::tm local{};
  localtime_r(&time, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return std::string("Meeting ") + text;
}

MeetingController::MeetingController(platform::system::MainLoop& loop, platform::audio::capture::AudioSystem& audio,
                                     platform::system::Preferences& preferences,
                                     std::filesystem::path recordingsDirectory, StoreProvider storeProvider)
    : loop_(loop),
      preferences_(preferences),
      recordingsDirectory_(std::move(recordingsDirectory)),
      storeProvider_(std::move(storeProvider)),
      capture_(audio, loop, recordingsDirectory_) {
  processor_.replacementProvider = [provider = storeProvider_]() -> std::vector<DictionaryEntry> {
    auto store = provider();
    if (!store) return {};
    try {
      return store->listDictionary();
    } catch (const std::exception&) {
      return {};
    }
  };
  capture_.onCaptureLost = guard_.guard([this](const CaptureResult& result) {
    loop_.runOnMain(guard_.guard([this, result] {
      setState({});
      veskLog(formatted("meeting: capture lost — peaks mic %.4f, system %.4f. processing partial %s …",
                        static_cast<double>(result.micPeak), static_cast<double>(result.systemPeak),
                        fileName(result.url).c_str()));
      processRecording(result.url, result.startedAt, result.endedAt);
    }));
  });
  // After launch has finished, when the store is open.
  loop_.runOnMain(guard_.guard([this] { resumeInterruptedProcessing(); }));
}

void MeetingController::setState(MeetingState state) {
  if (state == state_) return;
  state_ = state;
  if (onStateChange_) onStateChange_(state_);
}

void MeetingController::startRecording() {
  if (state_.isRecording()) return;
  try {
    capture_.start(preferences_.string("inputDeviceUID"));
  } catch (const std::exception& error) {
    veskLog(std::string("meeting: could not start recording: ") + error.what());
    return;
  }
  const WallDate now = loop_.clock().wallNow();
  if (capture_.fileURL()) writeMarker(*capture_.fileURL(), now, std::nullopt);
  setState({now});
}

void MeetingController::stopRecording() {
  if (!state_.isRecording()) return;
  if (!capture_.isRecording()) return;  // the capture-lost handling that is on its way takes over
  auto result = capture_.stop();
  setState({});
  if (!result) return;
  veskLog(formatted("meeting: peaks — mic %.4f, system %.4f. processing %s …", static_cast<double>(result->micPeak),
                    static_cast<double>(result->systemPeak), fileName(result->url).c_str()));
  processRecording(result->url, result->startedAt, result->endedAt);
}

void MeetingController::processRecording(const std::filesystem::path& url, WallDate startedAt, WallDate endedAt) {
  const std::string title = meetingTitle(startedAt);
  const std::string start = internetDateTime(startedAt);
  const std::string end = internetDateTime(endedAt);
  writeMarker(url, startedAt, endedAt);
  ++processingCount_;
  if (onStateChange_) onStateChange_(state_);
  processor_.process(
      loop_, url, nullptr, [](const std::string& progress) { veskLog("meeting: " + progress); },
      guard_.guard([this, title, start, end, url](platform::system::AsyncResult<std::vector<MeetingUtterance>> result) {
        if (result) {
          persist(title, start, end, url, *result);
        } else if (platform::net::CancellationToken::current().isCancelled()) {
          // The program is quitting (its token cancels the downloads): the marker
          // stays, so that the next launch processes the recording.
          veskLog("meeting: processing of " + fileName(url) + " stopped by the quit; the next launch resumes it.");
          --processingCount_;
          if (onStateChange_) onStateChange_(state_);
          return;
        } else {
          veskLog("meeting: processing FAILED (" + result.error().message() + ") — recording kept at " + url.string());
        }
        removeMarker(url);
        --processingCount_;
        if (onStateChange_) onStateChange_(state_);
      }));
}

void MeetingController::persist(const std::string& title, const std::string& startedAt, const std::string& endedAt,
                                const std::filesystem::path& url, const std::vector<MeetingUtterance>& utterances) {
  auto store = storeProvider_();
  if (!store) {
    veskLog("meeting: store unavailable — transcript not persisted; recording kept at " + url.string());
    return;
  }
  std::vector<MeetingSegmentInput> segments;
  segments.reserve(utterances.size());
  for (const auto& utterance : utterances) {
    segments.push_back(
        {utterance.speakerLabel, utterance.tStartMs, utterance.tEndMs, utterance.text, utterance.confidence});
  }
  std::int64_t id = 0;
  try {
    id = store->recordMeeting(title, startedAt, endedAt, url.string(), segments);
  } catch (const std::exception& error) {
    veskLog(std::string("meeting: WARNING — failed to store the transcript (") + logDescription(error) +
            "); recording kept at " + url.string());
    return;
  }
  veskLog("meeting: #" + std::to_string(id) + " stored (" + std::to_string(segments.size()) + " segment(s)).");
  if (onMeetingStored) onMeetingStored();
}

void MeetingController::resumeInterruptedProcessing() {
  std::error_code error;
  std::vector<std::filesystem::path> markers;
  for (const auto& entry : std::filesystem::directory_iterator(recordingsDirectory_, error)) {
    if (entry.path().extension() == markerExtension) markers.push_back(entry.path());
  }
  std::sort(markers.begin(), markers.end());
  for (const auto& marker : markers) {
    const std::filesystem::path recording = marker.parent_path() / marker.stem();
    if (capture_.fileURL() == recording) continue;  // being recorded right now
    std::optional<WallDate> startedAt, endedAt;
    try {
      std::ifstream in(marker);
      const auto json = nlohmann::json::parse(in);
      startedAt = parseInternetDateTime(json.at("startedAt").get<std::string>());
      if (json.contains("endedAt")) endedAt = parseInternetDateTime(json["endedAt"].get<std::string>());
    } catch (const std::exception&) {
    }
    std::error_code sizeError;
    const auto bytes = std::filesystem::file_size(recording, sizeError);
    if (sizeError || !startedAt) {
      veskLog("meeting: WARNING — cannot resume the processing of " + recording.string() +
              (sizeError ? " (the recording is gone)." : " (its marker is unreadable)."));
      std::filesystem::remove(marker, sizeError);
      continue;
    }
    if (!endedAt) {
      // The run ended while recording: the file says how long it got.
      const auto frames = bytes > WavStreamWriter::headerBytes ? (bytes - WavStreamWriter::headerBytes) / 4 : 0;
      endedAt = *startedAt + std::chrono::milliseconds(frames * 1000 / 16000);
    }
    veskLog("meeting: processing " + fileName(recording) + ", left unprocessed by an earlier run …");
    processRecording(recording, *startedAt, *endedAt);
  }
}

std::vector<MeetingRecord> MeetingController::recentMeetings(std::uint32_t limit) {
  auto store = storeProvider_();
  if (!store) return {};
  try {
    return store->recentMeetings(limit);
  } catch (const std::exception& error) {
    veskLog(std::string("meeting: WARNING — could not read recent meetings: ") + logDescription(error));
    return {};
  }
}

std::optional<std::string> MeetingController::transcript(std::int64_t id) {
  auto store = storeProvider_();
  if (!store) return std::nullopt;
  try {
    return store->meetingTranscript(id);
  } catch (const std::exception& error) {
    veskLog("meeting: WARNING — could not read the transcript for meeting #" + std::to_string(id) + ": " +
            logDescription(error));
    return std::nullopt;
  }
}

}  // namespace vesk
