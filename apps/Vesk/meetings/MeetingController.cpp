/*
 * Carries a meeting from the start of its recording to a stored transcript, and keeps in
 * `unprocessed_` the recordings that have not got that far. A stopped capture, a lost one and a
 * marker found at launch all lead to `processRecording`, which files an entry and starts the
 * processor. The processor's utterances go through `persist` to the store; `processed` then drops
 * the entry, or `processingFailed` plans another attempt. The marker beside the recording is
 * rewritten as the entry changes, so that a later launch can rebuild it. The state belongs to the
 * main thread; queries and writes to the store run on `worker_`, which answers there.
 */
#include "apps/Vesk/meetings/MeetingController.hpp"

#include <algorithm>
#include <ctime>
#include <utility>

#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/meetings/ProcessingMarker.hpp"
#include "apps/Vesk/shared/DateFormatting.hpp"
#include "apps/Vesk/shared/TextUtilities.hpp"
#include "platform/net/Cancellation.hpp"
#include "platform/system/MainLoop.hpp"
#include "platform/system/Preferences.hpp"
#include "platform/system/RegularFile.hpp"

namespace vesk {

using platform::system::WallDate;

namespace {

// A failure to write the marker costs only the pick-up after a quit.
void writeMarker(const std::filesystem::path& recording, const ProcessingMarker& marker) {
  if (auto written = marker.write(recording); !written) {
    veskLog("meeting: WARNING — could not write " + ProcessingMarker::pathFor(recording).string() + ": " +
            written.error());
  }
}

std::string fileName(const std::filesystem::path& url) { return url.filename().string(); }

// A failure of a store call made on the worker, in plain words.
std::string describe(const platform::system::AsyncError& error) {
  // Rethrowing brings back the exception's own type, which `logDescription` works from. Whatever
  // is not a `std::exception` falls through to the error's plain message.
  try {
    error.rethrow();
  } catch (const std::exception& thrown) {
    return logDescription(thrown);
  } catch (...) {
  }
  return error.message();
}

}  // namespace

std::string meetingTitle(WallDate startedAt) {
  std::time_t time = std::chrono::system_clock::to_time_t(startedAt);
  std::tm local{};
  localtime_r(&time, &local);
  // The text takes 16 characters and its terminator for a four-digit year, so it fits.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return std::string("Meeting ") + text;
}

// `capture_` is built from the member `recordingsDirectory_`, since the parameter of nearly the
// same name has been moved from by then. This depends on the member being declared before
// `capture_` in the header.
MeetingController::MeetingController(platform::system::MainLoop& loop, platform::audio::capture::AudioSystem& audio,
                                     platform::system::Preferences& preferences,
                                     std::filesystem::path recordingsDirectory, StoreProvider storeProvider)
    : loop_(loop),
      preferences_(preferences),
      recordingsDirectory_(std::move(recordingsDirectory)),
      storeProvider_(std::move(storeProvider)),
      capture_(audio, loop, recordingsDirectory_),
      worker_(loop, "vesk.meetings") {
  // Read on the controller's worker: a store held by another program or on a stalled disk
  // holds the meeting, not the main thread. A dictionary that cannot be read applies none.
  processor_.replacementProvider = guard_.guard([this](std::function<void(std::vector<DictionaryEntry>)> done) {
    // The store is fetched here, before the job is handed over; only the listing of the dictionary
    // runs on the worker.
    worker_.call<std::vector<DictionaryEntry>>(
        [store = storeProvider_()]() -> std::vector<DictionaryEntry> {
          if (!store) return {};
          try {
            return store->listDictionary();
          } catch (const std::exception&) {
            return {};
          }
        },
        [done = std::move(done)](platform::system::AsyncResult<std::vector<DictionaryEntry>> entries) {
          // A failed call becomes an empty list, so `done` is still called: the processor holds
          // the finished transcript until the rules arrive.
          done(std::move(entries).value_or(std::vector<DictionaryEntry>{}));
        });
  });
  capture_.onCaptureLost = guard_.guard([this](const CaptureResult& result) {
    // The rest happens on the main thread, where the state and `unprocessed_` may be touched. The
    // result is copied into the task because the reference is only good for this call. Until the
    // task runs, `state_` still says recording while the capture has ended, a case `stopRecording`
    // checks for.
    loop_.runOnMain(guard_.guard([this, result] {
      setState({});
      veskLog(formatted("meeting: capture lost — peaks mic %.4f, system %.4f. processing partial %s …",
                        static_cast<double>(result.micPeak), static_cast<double>(result.systemPeak),
                        fileName(result.url).c_str()));
      processRecording(result.url, ProcessingMarker::of(result.startedAt, result.endedAt));
    }));
  });
  capture_.onFileProblem = guard_.guard([this](std::optional<std::string> problem) {
    if (!state_.isRecording()) return;
    // The change is made on a copy: `setState` compares with `state_`, so a field altered in place
    // would look unchanged and nobody would be told.
    auto state = state_;
    state.fileProblem = std::move(problem);
    setState(std::move(state));
  });
  capture_.onMicrophoneLost = guard_.guard([this](const std::string& name) {
    if (!state_.isRecording()) return;
    auto state = state_;
    state.lostMicrophone = name;
    setState(std::move(state));
  });
  // After launch has finished, when the store is open.
  loop_.runOnMain(guard_.guard([this] {
    resumeInterruptedProcessing();
    refreshRecentMeetings();
  }));
}

// The new state is stored before the callback runs, so that a listener asking `state()` from
// inside it gets the new one. An equal state is not announced.
void MeetingController::setState(MeetingState state) {
  if (state == state_) return;
  state_ = state;
  if (onStateChange_) onStateChange_(state_);
}

void MeetingController::startRecording() {
  if (state_.isRecording()) return;
  try {
    // A start that throws leaves the state as it was, and no marker is written.
    capture_.start(preferences_.string("inputDeviceUID"));
  } catch (const std::exception& error) {
    veskLog(std::string("meeting: could not start recording: ") + error.what());
    return;
  }
  const WallDate now = loop_.clock().wallNow();
  // This marker has a start but no end. If the run dies while recording, that missing end tells
  // `resumableMarker` to work the length out from the audio.
  if (capture_.fileURL()) writeMarker(*capture_.fileURL(), ProcessingMarker::of(now));
  setState({now});
}

void MeetingController::stopRecording() {
  if (!state_.isRecording()) return;
  if (!capture_.isRecording()) return;  // the capture-lost handling that is on its way takes over
  auto result = capture_.stop();
  // The state is reset before the result is looked at, so the recording is shown as ended even
  // when the capture hands nothing back.
  setState({});
  if (!result) return;
  veskLog(formatted("meeting: peaks — mic %.4f, system %.4f. processing %s …", static_cast<double>(result->micPeak),
                    static_cast<double>(result->systemPeak), fileName(result->url).c_str()));
  processRecording(result->url, ProcessingMarker::of(result->startedAt, result->endedAt));
}

void MeetingController::processRecording(const std::filesystem::path& url, const ProcessingMarker& marker) {
  // The entry has to exist before `startProcessing`, which looks it up with `at`. For a path that
  // is already there only the marker is replaced; its count of retries stays.
  unprocessed_[url].marker = marker;
  startProcessing(url);
}

void MeetingController::startProcessing(const std::filesystem::path& url) {
  Unprocessed& entry = unprocessed_.at(url);
  // An attempt may begin before its timer fires, when models arrive early. The timer is stopped so
  // that it does not set off a further attempt later.
  if (entry.retry) entry.retry->invalidate();
  entry.retry.reset();
  entry.status = UnprocessedRecording::Status::processing;
  const std::string title = meetingTitle(entry.marker.startedAt);
  const std::string start = internetDateTime(entry.marker.startedAt);
  // A marker without an end gives a meeting that ends when it starts.
  const std::string end = internetDateTime(entry.marker.endedAt.value_or(entry.marker.startedAt));
  // Written before the work begins, so that a quit at any point from here leaves a marker with the
  // end time for the next launch.
  writeMarker(url, entry.marker);
  // Goes down again once per attempt: in the completion below when the pipeline fails or is
  // cancelled, otherwise in `processed` when the store has answered.
  ++processingCount_;
  // Called directly, not through `setState`: the count is not part of `MeetingState`, so the state
  // compares equal and the change would go unannounced.
  if (onStateChange_) onStateChange_(state_);
  unprocessedChanged();
  processor_.process(
      loop_, url, nullptr, [](const std::string& progress) { veskLog("meeting: " + progress); },
      guard_.guard([this, title, start, end, url](platform::system::AsyncResult<std::vector<MeetingUtterance>> result) {
        // Asked before the ordinary failure, so that a quit does not count as a failed attempt in
        // the marker or use up a retry.
        if (!result && platform::net::CancellationToken::current().isCancelled()) {
          // The program is quitting (its token cancels the downloads): the marker
          // stays, so that the next launch processes the recording.
          veskLog("meeting: processing of " + fileName(url) + " stopped by the quit; the next launch resumes it.");
        } else if (!result) {
          veskLog("meeting: processing FAILED (" + result.error().message() + ") — recording kept at " + url.string());
          processingFailed(url, result.error().message(), isForWantOfModels(result.error()));
        } else {
          // Still processing until the store has answered.
          return persist(title, start, end, url, *result,
                         [this, url](const std::optional<std::string>& failure) { processed(url, failure); });
        }
        --processingCount_;
        if (onStateChange_) onStateChange_(state_);
      }));
}

void MeetingController::processed(const std::filesystem::path& url, const std::optional<std::string>& failure) {
  if (failure) {
    processingFailed(url, *failure, false);
  } else {
    ProcessingMarker::remove(url);
    // The entry goes before `modelsBecameAvailable` walks the map. With the marker gone too,
    // nothing will process this recording again.
    unprocessed_.erase(url);
    unprocessedChanged();
    // The models are in the cache now.
    modelsBecameAvailable();
  }
  // Lowered only after waiting recordings were started, so the count does not touch zero in
  // between: with one running and two waiting it goes from 1 to 3, then to 2.
  --processingCount_;
  if (onStateChange_) onStateChange_(state_);
}

bool MeetingController::isForWantOfModels(const platform::system::AsyncError& error) {
  // The kind is only on the typed exception, so the error is rethrown to reach it. Anything other
  // than a `ProcessingError` counts as a failure that models would not cure.
  try {
    error.rethrow();
  } catch (const ProcessingError& processing) {
    return processing.kind() == ProcessingError::Kind::modelsUnavailable;
  } catch (...) {
  }
  return false;
}

void MeetingController::processingFailed(const std::filesystem::path& url, const std::string& cause,
                                         bool forWantOfModels) {
  Unprocessed& entry = unprocessed_.at(url);
  // Two counts are kept: `failedAttempts` goes into the marker and so carries over to later
  // launches, while `retries` lives in the entry and starts from 0 in each run.
  entry.marker.failedAttempts += 1;
  entry.marker.failure = cause;
  entry.marker.waitingForModels = forWantOfModels;
  writeMarker(url, entry.marker);
  const std::string modelsToo = forWantOfModels ? ", or as soon as models are available" : "";
  // With `retries` at 0, 1 and 2 the shift is by 0, 2 and 4 bits, which gives 1, 4 and 16 minutes.
  // The delay is worked out before the count is raised; the other way round the first wait would
  // be 4 minutes.
  if (entry.retries < retriesPerRun) {
    // 1, 4, 16 minutes: a network that is back soon is used soon, one that stays
    // away costs a few cheap attempts.
    const auto delay = firstRetryDelay * (1 << (2 * entry.retries));
    ++entry.retries;
    entry.status = UnprocessedRecording::Status::waiting;
    entry.retry = loop_.after(delay, guard_.guard([this, url] { retry(url); }));
    veskLog(formatted("meeting: %s is tried again in %lld minute(s)%s.", fileName(url).c_str(),
                      static_cast<long long>(delay.count()), modelsToo.c_str()));
  } else {
    // Reached when the first attempt and its three retries have failed. The entry stays in the
    // map, so `modelsBecameAvailable` can still start it; as `retries` is not reset, another
    // failure comes straight back here.
    entry.status = UnprocessedRecording::Status::failed;
    veskLog("meeting: " + fileName(url) + " is tried again at the next start" + modelsToo + ".");
  }
  unprocessedChanged();
}

void MeetingController::retry(const std::filesystem::path& url) {
  auto found = unprocessed_.find(url);
  // The recording may have been stored, or be in work already, by the time this is called.
  // Starting it twice would raise the count twice and could store the meeting twice.
  if (found == unprocessed_.end() || found->second.status == UnprocessedRecording::Status::processing) return;
  veskLog("meeting: trying " + fileName(url) + " again …");
  startProcessing(url);
}

void MeetingController::modelsBecameAvailable() {
  // Paths are collected first and started afterwards, because `retry` calls the change listeners
  // and the map should not be under iteration while outside code runs.
  std::vector<std::filesystem::path> waiting;
  for (const auto& [url, entry] : unprocessed_) {
    if (entry.status != UnprocessedRecording::Status::processing && entry.marker.waitingForModels) {
      waiting.push_back(url);
    }
  }
  for (const auto& url : waiting) retry(url);
}

std::vector<UnprocessedRecording> MeetingController::unprocessedRecordings() const {
  std::vector<UnprocessedRecording> recordings;
  // A snapshot by value, in the order of the paths, which is how the map is sorted.
  for (const auto& [url, entry] : unprocessed_) {
    recordings.push_back({url, meetingTitle(entry.marker.startedAt), entry.marker.startedAt, entry.status,
                          entry.marker.failure, entry.marker.waitingForModels});
  }
  return recordings;
}

void MeetingController::unprocessedChanged() {
  if (onUnprocessedChange_) onUnprocessedChange_();
}

// `done` is called once on each way out. Without a store that happens before this method returns,
// otherwise when the worker has answered.
void MeetingController::persist(const std::string& title, const std::string& startedAt, const std::string& endedAt,
                                const std::filesystem::path& url, const std::vector<MeetingUtterance>& utterances,
                                std::function<void(std::optional<std::string>)> done) {
  auto store = storeProvider_();
  if (!store) {
    veskLog("meeting: store unavailable — transcript not persisted; recording kept at " + url.string());
    return done("the store is unavailable");
  }
  std::vector<MeetingSegmentInput> segments;
  segments.reserve(utterances.size());
  for (const auto& utterance : utterances) {
    segments.push_back(
        {utterance.speakerLabel, utterance.tStartMs, utterance.tEndMs, utterance.text, utterance.confidence});
  }
  // Taken now because the segments are moved into the job below, and the log line in the answer
  // still needs their number.
  const auto count = segments.size();
  worker_.call<std::int64_t>(
      [store, title, startedAt, endedAt, audio = url.string(), segments = std::move(segments)] {
        return store->recordMeeting(title, startedAt, endedAt, audio, segments);
      },
      [this, url, count, done = std::move(done)](platform::system::AsyncResult<std::int64_t> id) {
        if (!id) {
          const auto why = describe(id.error());
          veskLog("meeting: WARNING — failed to store the transcript (" + why + "); recording kept at " + url.string());
          return done("the transcript could not be stored: " + why);
        }
        veskLog("meeting: #" + std::to_string(*id) + " stored (" + std::to_string(count) + " segment(s)).");
        refreshRecentMeetings();
        if (onMeetingStored) onMeetingStored();
        // No text means success; `processed` then removes the marker, which must not happen before
        // the store has confirmed the meeting.
        done(std::nullopt);
      });
}

void MeetingController::resumeInterruptedProcessing() {
  std::error_code error;
  std::vector<std::filesystem::path> markers;
  // With the error code, a folder that cannot be opened gives an empty walk and nothing is
  // resumed. The markers are gathered before any is handled, since handling them removes and
  // rewrites files in this same folder.
  for (const auto& entry : std::filesystem::directory_iterator(recordingsDirectory_, error)) {
    if (entry.path().extension() == ProcessingMarker::extension) markers.push_back(entry.path());
  }
  // A directory is listed in no particular order; sorting makes the order of processing the same
  // from one launch to the next.
  std::sort(markers.begin(), markers.end());
  for (const auto& markerPath : markers) {
    const std::filesystem::path recording = ProcessingMarker::recordingFor(markerPath);
    if (capture_.fileURL() == recording) continue;  // being recorded right now
    if (auto marker = resumableMarker(markerPath)) {
      veskLog("meeting: processing " + fileName(recording) + ", left unprocessed by an earlier run …");
      processRecording(recording, *marker);
    }
  }
}

// Nothing here blocks: the marker is read only when it is a small regular file, and
// the recording is opened without blocking, so a FIFO or a device in the folder
// cannot hold up the launch.
std::optional<ProcessingMarker> MeetingController::resumableMarker(const std::filesystem::path& markerPath) {
  const std::filesystem::path recording = ProcessingMarker::recordingFor(markerPath);
  const auto cannotResume = [&](const std::string& why) {
    veskLog("meeting: WARNING — cannot resume the processing of " + recording.string() + " (" + why + ").");
  };
  auto file = platform::system::RegularFile::open(recording);
  // Without a recording there is nothing left to process, so the marker goes too; otherwise this
  // warning would return at each launch.
  if (!file && file.error().kind == platform::system::FileError::Kind::missing) {
    cannotResume("the recording is gone");
    ProcessingMarker::remove(recording);
    return std::nullopt;
  }
  if (!file && file.error().kind == platform::system::FileError::Kind::notRegular) {
    std::error_code linkError;
    // `symlink_status` looks at the link itself, where `status` would follow it. The target is
    // only used to make the log line clearer.
    const auto target = std::filesystem::is_symlink(std::filesystem::symlink_status(recording, linkError))
                            ? std::filesystem::read_symlink(recording, linkError)
                            : std::filesystem::path();
    cannotResume("it " + (target.empty() ? "" : "is a link to " + target.string() + ", which ") + file.error().reason +
                 "; it is left as it is");
    ProcessingMarker::remove(recording);
    return std::nullopt;
  }

  // An opening that failed for some other reason than the two above does not end the resume.
  auto marker = ProcessingMarker::read(markerPath);
  if (!marker) {
    // The recording is what matters: its name says when it started.
    const auto startedAt = startFromRecordingName(recording);
    // Neither source gives a start time, so no meeting can be dated. The marker is left in place
    // here, unlike in the two cases above.
    if (!startedAt) {
      cannotResume("its marker " + marker.error() + ", and its name carries no start time");
      return std::nullopt;
    }
    veskLog("meeting: WARNING — the marker of " + recording.string() + " " + marker.error() +
            "; the recording's name gives its start.");
    marker = ProcessingMarker::of(*startedAt);
  }
  // A run that died while recording left the header as it was last refreshed, up
  // to a second short or still empty: the file's real length is what counts, and
  // it is what processing reads once the header says so.
  std::uint64_t frames = 0;
  // Stands when the header could not be repaired. The rate turns frames into the missing end time:
  // 40,000 frames at 16,000 per second put it 2,500 ms after the start.
  std::uint64_t rate = 16000;
  if (auto repair = WavStreamWriter::repairSizes(recording)) {
    frames = repair->dataBytes / repair->bytesPerFrame;
    rate = repair->sampleRate;
    if (repair->dataBytes != repair->declaredBefore) {
      veskLog(formatted("meeting: repaired the header of %s: it holds %llu frames (%.1f s), where it said %u.",
                        fileName(recording).c_str(), static_cast<unsigned long long>(frames),
                        static_cast<double>(frames) / static_cast<double>(rate),
                        repair->declaredBefore / repair->bytesPerFrame));
    }
  } else {
    veskLog("meeting: WARNING — the header of " + recording.string() + " was not repaired: " + repair.error() + ".");
    // The size on disk stands in for the header: what follows it is counted in stereo 16-bit
    // frames of 4 bytes, so 64,000 bytes are 16,000 frames, one second. A file no longer than its
    // header counts as empty, which also keeps the unsigned subtraction from wrapping.
    const std::uint64_t bytes = file ? file->size() : 0;
    frames = bytes > WavStreamWriter::headerBytes ? (bytes - WavStreamWriter::headerBytes) / 4 : 0;
  }
  // The run ended while recording: the audio says how long it got.
  if (!marker->endedAt) marker->endedAt = marker->startedAt + std::chrono::milliseconds(frames * 1000 / rate);
  return *marker;
}

std::vector<MeetingRecord> MeetingController::recentMeetings(std::uint32_t limit) {
  // Answers from the list last read, without touching the store. Asked for 5 when 3 are known, it
  // gives 3.
  return {recent_.begin(), recent_.begin() + std::min<std::size_t>(limit, recent_.size())};
}

void MeetingController::refreshRecentMeetings() {
  auto store = storeProvider_();
  if (!store) return;
  // While a read is under way no second one is queued.
  if (!recentRead_.start()) return;
  worker_.call<std::vector<MeetingRecord>>(
      [store] { return store->recentMeetings(recentMeetingCount); },
      [this](platform::system::AsyncResult<std::vector<MeetingRecord>> meetings) {
        // Comes before the returns below, so that the read is marked as answered even when it
        // failed or brought nothing new. When it reports that another is wanted, the list is read
        // again.
        if (recentRead_.answered()) refreshRecentMeetings();
        if (!meetings) {
          veskLog("meeting: WARNING — could not read recent meetings: " + describe(meetings.error()));
          return;
        }
        // Listeners hear only of a list that differs from the one they have.
        if (*meetings == recent_) return;
        recent_ = std::move(*meetings);
        if (onRecentChange_) onRecentChange_();
      });
}

void MeetingController::transcript(std::int64_t id, std::function<void(std::optional<std::string>)> done) {
  auto store = storeProvider_();
  // `done` gets nothing both when there is no store and when the read fails; only the failed read
  // is logged.
  if (!store) return done(std::nullopt);
  worker_.call<std::string>([store, id] { return store->meetingTranscript(id); },
                            [id, done = std::move(done)](platform::system::AsyncResult<std::string> transcript) {
                              if (transcript) return done(std::move(*transcript));
                              veskLog("meeting: WARNING — could not read the transcript for meeting #" +
                                      std::to_string(id) + ": " + describe(transcript.error()));
                              done(std::nullopt);
                            });
}

}  // namespace vesk
