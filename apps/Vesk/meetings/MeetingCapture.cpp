/*
 * Runs one meeting recording at a time, from device setup to the finished file. Starting builds a
 * tap, an aggregate device around it and an I/O callback that feeds a per-recording object on the
 * serial queue; the members that mark a running recording are set only once the device has
 * started. Whether a recording ends by request, by a full file, by an audio-server restart or by
 * destruction, it goes through the same finalizing step, which stops the device, waits for the
 * queue and only then closes the file. Device events and reports from the queue are handled on the
 * main loop.
 */
#include "apps/Vesk/meetings/MeetingCapture.hpp"

#include <cstring>

#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/meetings/MeetingCaptureError.hpp"
#include "apps/Vesk/meetings/MeetingCaptureIO.hpp"
#include "apps/Vesk/shared/AudioInputDevices.hpp"
#include "apps/Vesk/shared/DateFormatting.hpp"
#include "apps/Vesk/shared/DesktopAdvice.hpp"
#include "apps/Vesk/shared/TextUtilities.hpp"
#include "platform/system/MainLoop.hpp"
#include "platform/system/Uuid.hpp"

namespace vesk {

using platform::audio::capture::AggregateDeviceDescription;
using platform::audio::capture::AudioObjectID;
using platform::audio::capture::OSStatus;
using platform::audio::capture::ProcessTapDescription;

namespace {
constexpr OSStatus badObject = 560947818;  // '!obj'
// A peak at or below this, about -120 dB relative to full level, counts as pure silence in the
// warnings of finalize().
constexpr float silence = 0.000001f;
}  // namespace

MeetingCapture::MeetingCapture(platform::audio::capture::AudioSystem& audio, platform::system::MainLoop& loop,
                               std::filesystem::path recordingsDirectory)
    : audio_(audio), loop_(loop), recordingsDirectory_(std::move(recordingsDirectory)) {}

// Goes straight to finalize(), so onCaptureLost is not called for a recording that ends here.
MeetingCapture::~MeetingCapture() {
  if (isRecording_) finalize();
}

// Only picks a free name and creates nothing. The colons of the time become hyphens in the file
// name; with both the plain name and "-2" taken, the loop settles on "-3".
std::filesystem::path MeetingCapture::recordingURL(const std::filesystem::path& directory,
                                                   platform::system::WallDate now) {
  std::string stem = internetDateTime(now);
  std::replace(stem.begin(), stem.end(), ':', '-');
  auto url = directory / (stem + ".wav");
  for (int n = 2; std::filesystem::exists(url); ++n) url = directory / (stem + "-" + std::to_string(n) + ".wav");
  return url;
}

// Acquires things in dependency order: tap, aggregate device, file, I/O callback, device start. A
// step that fails undoes the earlier ones before it throws, so a new attempt begins without
// leftover devices.
void MeetingCapture::start(const std::optional<std::string>& micDeviceUID) {
  if (isRecording_) throw MeetingCaptureError::alreadyRecording();

  std::optional<AudioInputDevice> mic;
  if (micDeviceUID) {
    mic = AudioInputDevices::device(audio_, *micDeviceUID);
    if (!mic) veskLog("meeting: pinned input device not present — using system default.");
  }
  if (!mic) mic = AudioInputDevices::defaultInput(audio_);
  if (!mic) throw MeetingCaptureError::noInputDevice();

  AudioObjectID output = 0;
  OSStatus status = audio_.defaultOutputDevice(output);
  // A device ID of 0 means that there is no output device, even when the call itself reported
  // success.
  if (status != 0 || output == 0) throw MeetingCaptureError::coreAudio("read default output device", status);
  auto outputUID = audio_.deviceUID(output);
  // deviceUID() returns no status of its own, so the error carries badObject.
  if (!outputUID) throw MeetingCaptureError::coreAudio("read default output device UID", badObject);
  auto outputName = audio_.deviceName(output).value_or("<unnamed " + std::to_string(output) + ">");
  veskLog("meeting: output " + outputName + " [" + *outputUID + "], mic " + mic->name + " [" + mic->uid + "]");

  // The aggregate device below refers to the tap by this UUID, so both descriptions must use the
  // same one.
  ProcessTapDescription tap{
      .uuid = platform::system::makeUuidString(), .name = "vesk-meeting-tap", .isPrivate = true, .mutesOutput = false};
  status = audio_.createProcessTap(tap, tapID_);
  if (status != 0) {
    tapID_ = 0;
    throw MeetingCaptureError::coreAudio("AudioHardwareCreateProcessTap", status);
  }

  AggregateDeviceDescription aggregate{.name = "vesk-meeting-aggregate",
                                       .uid = platform::system::makeUuidString(),
                                       .mainSubDeviceUID = *outputUID,
                                       .isPrivate = true,
                                       .isStacked = false,
                                       .tapAutoStart = true,
                                       .subDevices = {{*outputUID, false}, {mic->uid, true}},
                                       .taps = {{tap.uuid, true}}};
  status = audio_.createAggregateDevice(aggregate, aggregateID_);
  if (status != 0) {
    // With the ID back at 0, the cleanup skips the aggregate device and destroys only the tap.
    aggregateID_ = 0;
    destroyCoreAudioObjects();
    throw MeetingCaptureError::coreAudio("AudioHardwareCreateAggregateDevice", status);
  }

  double rate = audio_.nominalSampleRate(aggregateID_).value_or(0);
  // Written as a negation so that a rate that is not a number also falls back to 48 kHz, as a
  // missing, zero or negative one does.
  if (!(rate > 0)) rate = 48000;
  veskLog("meeting: aggregate device up, nominal rate " + std::to_string(static_cast<long long>(rate)) + " Hz");

  std::shared_ptr<MeetingCaptureIO> io;
  std::filesystem::path url = recordingURL(recordingsDirectory_, loop_.clock().wallNow());
  // A MeetingCaptureError, such as a converter that could not be created, passes through
  // unchanged; other standard exceptions become fileCreationFailed with the path in the text. Both
  // ways release the tap and the aggregate device first.
  try {
    std::filesystem::create_directories(recordingsDirectory_);
    io = std::make_shared<MeetingCaptureIO>(url, rate, fileLimits, loop_.clock());
  } catch (const MeetingCaptureError&) {
    destroyCoreAudioObjects();
    throw;
  } catch (const std::exception& error) {
    destroyCoreAudioObjects();
    throw MeetingCaptureError::fileCreationFailed(url.string() + ": " + error.what());
  }
  // Raised on the I/O queue but handled on the main loop: handling it ends in finalize(), which
  // waits for that same queue and so must not run on it.
  io->onFileFull = [this, full = guard_.guard([this] { handleFileFull(); })] { loop_.runOnMain(full); };
  io->onWriteFailureChange = [this, changed = guard_.guard([this](std::optional<int> failure) {
    if (isRecording_ && onFileProblem) {
      onFileProblem(failure ? std::optional(std::string(std::strerror(*failure))) : std::nullopt);
    }
  })](std::optional<int> failure) { loop_.runOnMain([changed, failure]() mutable { changed(failure); }); };

  platform::audio::capture::IOProcID procID = 0;
  // The callback holds its own reference to the recording state, so a call still queued never
  // depends on io_ being set.
  status = audio_.createIOProc(
      aggregateID_, ioQueue_,
      [io](const std::vector<platform::audio::capture::AudioBuffer>& input) { io->handleInput(input); }, procID);
  if (status != 0 || procID == 0) {
    io->abandon();
    destroyCoreAudioObjects();
    throw MeetingCaptureError::coreAudio("AudioDeviceCreateIOProcIDWithBlock", status);
  }
  procID_ = procID;
  status = audio_.start(aggregateID_, procID);
  if (status != 0) {
    // The callback is destroyed here and procID_ cleared, so that destroyCoreAudioObjects() does
    // not destroy it a second time.
    audio_.destroyIOProc(aggregateID_, procID);
    procID_.reset();
    io->abandon();
    destroyCoreAudioObjects();
    throw MeetingCaptureError::coreAudio("AudioDeviceStart", status);
  }

  // From here on nothing throws on account of the device setup. isRecording_ must be true before
  // the listeners go in, because their handlers ignore events while it is false.
  io_ = std::move(io);
  fileURL_ = url;
  startedAt_ = loop_.clock().wallNow();
  isRecording_ = true;
  installServiceRestartListener();
  watchMicrophone(mic->id, mic->name);
  veskLog("meeting: recording started -> " + url.string());
}

std::optional<CaptureResult> MeetingCapture::stop() {
  if (isRecording_) return finalize();
  veskLog(
      "meeting: stop() called after the recording was already finalized (capture lost) — returning the finalized "
      "result.");
  return lastResult_;
}

// Releases in the reverse order of creation: callback, aggregate device, tap. It copes with a
// half-finished setup, since it skips what was never created, and it clears each handle, so a
// second call does nothing.
void MeetingCapture::destroyCoreAudioObjects() {
  if (procID_ && aggregateID_ != 0) audio_.destroyIOProc(aggregateID_, *procID_);
  procID_.reset();
  if (aggregateID_ != 0) {
    audio_.destroyAggregateDevice(aggregateID_);
    aggregateID_ = 0;
  }
  if (tapID_ != 0) {
    audio_.destroyProcessTap(tapID_);
    tapID_ = 0;
  }
}

// Needs a running recording, because io_, fileURL_ and startedAt_ are used unchecked. Listeners go
// first, so that taking the devices down does not look like a lost microphone or a restart; then
// the device stops, the queue drains and the file is closed.
CaptureResult MeetingCapture::finalize() {
  removeServiceRestartListener();
  stopWatchingMicrophone();
  if (procID_) audio_.stop(aggregateID_, *procID_);
  destroyCoreAudioObjects();
  // Every callback already queued has run once this returns.
  ioQueue_.sync([] {});
  // Runs on the calling thread, which is why the queue had to be drained first: the pipes and the
  // writer have no lock here.
  const MeetingCaptureIO::Summary summary = io_->finish();
  const auto endedAt = loop_.clock().wallNow();
  // Frames are counted at the file's 16 kHz, so 24000 lost frames are logged as 1.5 s.
  const std::string lost = summary.framesLost == 0 ? ""
                                                   : formatted(", %lld frames (%.1f s) could not be written",
                                                               static_cast<long long>(summary.framesLost),
                                                               static_cast<double>(summary.framesLost) / 16000.0);
  veskLog(formatted(
      "meeting: recording stopped after %lld IO callbacks, %lld frames written (%.1f s)%s. peaks: mic %.4f, system "
      "%.4f",
      static_cast<long long>(summary.callbackCount), static_cast<long long>(summary.framesWritten),
      static_cast<double>(summary.framesWritten) / 16000.0, lost.c_str(), static_cast<double>(summary.micPeak),
      static_cast<double>(summary.systemPeak)));
  if (summary.systemPeak <= silence) {
    veskLog(std::string("meeting: WARNING — the system-audio channel is pure silence. If audio was playing during the "
                        "recording, ") +
            desktopAdvice::checkSystemAudio + " Then record again.");
  }
  if (summary.micPeak <= silence) {
    veskLog(std::string("meeting: WARNING — the microphone channel is pure silence. ") +
            desktopAdvice::checkMicrophone + " And check that the selected input device is the one you spoke into.");
  }
  // Copied before the resets below empty the optionals.
  CaptureResult result{*fileURL_, *startedAt_, endedAt, summary.micPeak, summary.systemPeak};
  io_.reset();
  fileURL_.reset();
  startedAt_.reset();
  isRecording_ = false;
  lastResult_ = result;
  return result;
}

// A listener that cannot be installed is only logged: the recording goes on, but a server restart
// will then not finalize it. Calling this twice keeps the first listener.
void MeetingCapture::installServiceRestartListener() {
  if (restartListener_) return;
  platform::audio::capture::ListenerID listener = 0;
  OSStatus status =
      audio_.addServiceRestartListener(loop_, guard_.guard([this] { handleAudioServerRestart(); }), listener);
  if (status != 0) {
    veskLog("meeting: WARNING — could not install the audio-server restart listener (OSStatus " +
            std::to_string(status) + ").");
    return;
  }
  restartListener_ = listener;
}

void MeetingCapture::removeServiceRestartListener() {
  if (!restartListener_) return;
  audio_.removeServiceRestartListener(*restartListener_);
  restartListener_.reset();
}

// The listener reports a change, not a loss, so its handler asks for the device's state again. It
// acts once, because stopWatchingMicrophone() clears micDevice_ and a later notice no longer
// matches.
void MeetingCapture::watchMicrophone(AudioObjectID device, const std::string& name) {
  platform::audio::capture::ListenerID listener = 0;
  const auto gone = guard_.guard([this, device, name] {
    if (!isRecording_ || micDevice_ != device) return;
    // Only a definite "alive" counts as alive; a state that cannot be read is treated as a lost
    // microphone.
    if (auto alive = audio_.isAlive(device); alive && *alive) return;
    stopWatchingMicrophone();
    veskLog("meeting: the microphone " + name + " went away — the recording goes on with the system audio alone.");
    if (onMicrophoneLost) onMicrophoneLost(name);
  });
  // Without a listener the recording still runs; a lost microphone is then just not reported.
  if (audio_.addDeviceAliveListener(device, loop_, gone, listener) != 0) return;
  micListener_ = listener;
  micDevice_ = device;
}

void MeetingCapture::stopWatchingMicrophone() {
  if (micListener_) audio_.removeDeviceAliveListener(micDevice_, *micListener_);
  micListener_.reset();
  micDevice_ = 0;
}

void MeetingCapture::handleAudioServerRestart() {
  // The event may reach the main loop after stop() has already finalized the recording.
  if (!isRecording_) return;
  endOnItsOwn("meeting: audio server restarted — the tap/aggregate device are gone; finalizing the file.",
              "meeting: recording stopped by an audio-server restart — partial recording kept at ");
}

void MeetingCapture::handleFileFull() {
  if (!isRecording_) return;
  endOnItsOwn("meeting: the recording file is full — finalizing it.",
              "meeting: recording stopped at the size limit of its file — recording kept at ");
}

// When onCaptureLost runs, isRecording_ is already false and lastResult_ is set, so a stop() that
// comes later gets the same result.
void MeetingCapture::endOnItsOwn(const std::string& reason, const std::string& keptLine) {
  veskLog(reason);
  CaptureResult result = finalize();
  veskLog(keptLine + result.url.string());
  if (onCaptureLost) onCaptureLost(result);
}

}  // namespace vesk
