/*
 * Keeps an input device running and turns its buffers into 16 kHz mono samples. warmUp binds the
 * device and starts a block on the I/O queue; the block mixes, meters and resamples, and appends
 * to the shared state between beginCapture and endCapture. Two listeners, for an audio server
 * restart and for the device going away, lead through scheduleRewarm to another warmUp, and if
 * that fails a timer keeps trying. wantsWarm_ says whether the engine should run and isWarm_
 * whether it does; teardown clears both.
 */
#include "apps/Vesk/dictation/MicCapture.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/shared/AudioInputDevices.hpp"
#include "apps/Vesk/shared/TextUtilities.hpp"
#include "platform/audio/AudioFormatConverter.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "platform/system/MainLoop.hpp"

namespace vesk {

using platform::audio::AudioFormat;
using platform::audio::AudioFormatConverter;
using platform::audio::AudioFrameCount;
using platform::audio::AudioPCMBuffer;
using platform::audio::capture::AudioBuffer;
using platform::audio::capture::OSStatus;

namespace {
constexpr double outputRate = 16000;
}  // namespace

MicCaptureError MicCaptureError::coreAudio(const std::string& operation, std::int32_t status) {
  return MicCaptureError(Kind::coreAudio, operation + " failed: OSStatus " + std::to_string(status));
}

MicCaptureError MicCaptureError::noInputDevice() {
  return MicCaptureError(Kind::noInputDevice, "no usable input device (input format has 0 Hz / 0 channels)");
}

MicCaptureError MicCaptureError::converterCreationFailed() {
  return MicCaptureError(Kind::converterCreationFailed, "could not create the audio converter to 16 kHz mono Float32");
}

// Shared by the main thread and the I/O block, with lock guarding every field. It belongs to the
// engine and not to one device binding, so a re-warm during a capture keeps the samples taken so
// far and goes on adding to them.
struct MicCapture::CaptureState {
  std::mutex lock;
  std::vector<float> samples;
  bool capturing = false;
  std::optional<platform::system::MonotonicInstant> firstBufferAt;
};

// The peak of the latest buffer, under a lock of its own so that reading the level does not wait
// for samples being appended.
struct MicCapture::LevelMeter {
  mutable std::mutex lock;
  float value = 0;
  void store(float level) {
    std::lock_guard guard(lock);
    value = level;
  }
  float read() const {
    std::lock_guard guard(lock);
    return value;
  }
};

// The converter and what it is handed; touched only on the I/O queue.
struct MicCapture::ConverterBox {
  std::unique_ptr<AudioFormatConverter> converter;
  AudioFormat inputFormat;
  AudioFormat outputFormat;
  // The mixed buffer waiting for the converter; null once it has been handed over.
  std::unique_ptr<AudioPCMBuffer> pending;
  // The buffer last handed to the converter, kept until its next request.
  std::unique_ptr<AudioPCMBuffer> handed;
};

MicCapture::MicCapture(platform::system::MainLoop& loop, platform::audio::capture::AudioSystem& audio)
    : loop_(loop), audio_(audio), state_(std::make_shared<CaptureState>()), meter_(std::make_shared<LevelMeter>()) {}

MicCapture::~MicCapture() { teardown(); }

std::string MicCapture::formatSummary() const {
  return formatted("%s — %.0f Hz, %d ch -> %.0f Hz mono", activeDeviceName_.c_str(), boundSampleRate_, boundChannels_,
                   outputRate);
}

// Adds up the channels of the device's streams, so streams of 2 and 2 give 4. A failed query gives
// 0, which warmUp treats as no usable input.
int MicCapture::inputChannelCount(platform::audio::capture::AudioObjectID device) const {
  auto buffers = audio_.inputStreamChannels(device);
  if (!buffers) return 0;
  int total = 0;
  for (auto channels : *buffers) total += static_cast<int>(channels);
  return total;
}

// Returns the milliseconds it took and throws MicCaptureError on failure. A failure leaves
// wantsWarm_ set, so that a server restart or the look timer can try again.
double MicCapture::warmUp(bool ignorePinned) {
  auto start = loop_.clock().monotonicNow();
  if (isWarm_) teardown();
  // Must follow teardown, which clears the flag.
  wantsWarm_ = true;
  // Comes before anything that can throw, so that even a failed warm-up hears of a server restart.
  installRestartListener();

  std::optional<AudioInputDevice> device;
  if (!ignorePinned && pinnedDeviceUID) {
    device = AudioInputDevices::device(audio_, *pinnedDeviceUID);
    if (!device) veskLog("pinned input device not present — using system default.");
  }
  if (!device) device = AudioInputDevices::defaultInput(audio_);
  if (!device) throw MicCaptureError::noInputDevice();

  double rate = audio_.nominalSampleRate(device->id).value_or(0);
  int channels = inputChannelCount(device->id);
  // Written as !(rate > 0) so that a NaN rate is refused too.
  if (!(rate > 0) || channels <= 0) throw MicCaptureError::noInputDevice();

  auto box = std::make_shared<ConverterBox>();
  // One channel whatever the device has, because the block mixes to mono itself and leaves only
  // the change of rate to the converter.
  box->inputFormat = AudioFormat::standard(rate, 1);
  box->outputFormat = AudioFormat::standard(outputRate, 1);
  box->converter = AudioFormatConverter::create(box->inputFormat, box->outputFormat);
  if (!box->inputFormat.isValid() || !box->converter) throw MicCaptureError::converterCreationFailed();

  auto state = state_;
  auto meter = meter_;
  auto& clock = loop_.clock();
  // Captures the shared objects and not this, so it never reads the engine's members from the I/O
  // queue. The clock is held by reference and has to outlive the block.
  auto block = [state, meter, box, &clock](const std::vector<AudioBuffer>& input) {
    {
      // The lock is released before the mixing and converting, so beginCapture and endCapture do
      // not wait for them; capturing is therefore checked again before the append.
      std::lock_guard guard(state->lock);
      if (!state->capturing) return;
    }
    // The smallest frame count among the buffers, so that no read passes the end of a shorter one.
    // 4096 bytes of two-channel float make 4096 / (2 * 4) = 512 frames.
    std::optional<std::size_t> frames;
    for (const auto& buffer : input) {
      if (buffer.channelCount == 0) continue;
      std::size_t count = buffer.byteSize / (buffer.channelCount * sizeof(float));
      frames = frames ? std::min(*frames, count) : count;
    }
    if (!frames || *frames == 0) return;
    auto mixed = AudioPCMBuffer::create(box->inputFormat, static_cast<AudioFrameCount>(*frames));
    if (!mixed) return;
    float* mono = mixed->floatChannelData()[0];
    std::fill(mono, mono + *frames, 0.0f);
    std::uint32_t total = 0;
    for (const auto& buffer : input) {
      if (buffer.channelCount == 0 || buffer.data == nullptr) continue;
      auto n = buffer.channelCount;
      for (std::size_t i = 0; i < *frames; ++i) {
        float sum = 0;
        // Channels are interleaved: with two of them, frame 3 is at indexes 6 and 7.
        for (std::uint32_t c = 0; c < n; ++c) sum += buffer.data[n * i + c];
        mono[i] += sum;
      }
      total += n;
    }
    if (total == 0) return;
    // Averages over the channels actually summed: 0.5 and 0.1 give 0.3, and the mix cannot exceed
    // the loudest channel.
    if (total > 1) {
      float scale = 1.0f / static_cast<float>(total);
      for (std::size_t i = 0; i < *frames; ++i) mono[i] *= scale;
    }
    mixed->setFrameLength(static_cast<AudioFrameCount>(*frames));

    // Taken after the averaging, so 0.8 on one of two channels with the other silent reads as 0.4.
    float peak = 0;
    for (std::size_t i = 0; i < *frames; ++i) peak = std::max(peak, std::abs(mono[i]));
    meter->store(peak);

    // 512 frames at 48000 Hz need 512 / 3, rounded up to 171; the 64 more leave room should the
    // converter give out more than the ratio says.
    auto capacity = static_cast<AudioFrameCount>(
        std::ceil(box->outputFormat.sampleRate / box->inputFormat.sampleRate * static_cast<double>(*frames)) + 64);
    auto output = AudioPCMBuffer::create(box->outputFormat, capacity);
    if (!output) return;
    box->pending = std::move(mixed);
    std::string error;
    auto status = box->converter->convert(
        *output, &error,
        [&](AudioFrameCount, platform::audio::ConverterInputStatus& inputStatus) -> const AudioPCMBuffer* {
          // The converter may ask more than once in a call. Each mixed buffer is handed over once,
          // and noDataNow then ends the call without ending the stream, so the same converter goes
          // on with the next buffer.
          if (!box->pending) {
            inputStatus = platform::audio::ConverterInputStatus::noDataNow;
            return nullptr;
          }
          inputStatus = platform::audio::ConverterInputStatus::haveData;
          box->handed = std::move(box->pending);
          return box->handed.get();
        });
    if (status == platform::audio::ConverterOutputStatus::error || output->frameLength() == 0) return;
    const float* converted = output->floatChannelData()[0];
    std::vector<float> chunk(converted, converted + output->frameLength());
    std::lock_guard guard(state->lock);
    // endCapture may have run during the conversion; without this check the late chunk would be
    // added to a finished capture.
    if (!state->capturing) return;
    // The moment the first chunk was ready, not the moment its sound was recorded.
    if (!state->firstBufferAt) state->firstBufferAt = clock.monotonicNow();
    state->samples.insert(state->samples.end(), chunk.begin(), chunk.end());
  };

  platform::audio::capture::IOProcID procID = 0;
  OSStatus status = audio_.createIOProc(device->id, ioQueue_, block, procID);
  // An ID of 0 counts as a failure even when the status is 0, since teardown would have no valid
  // procedure to stop.
  if (status != 0 || procID == 0) throw MicCaptureError::coreAudio("AudioDeviceCreateIOProcIDWithBlock", status);
  status = audio_.start(device->id, procID);
  if (status != 0) {
    // teardown does nothing while isWarm_ is false, so the procedure has to be destroyed here.
    audio_.destroyIOProc(device->id, procID);
    throw MicCaptureError::coreAudio("AudioDeviceStart", status);
  }
  // The members are set only after the start has succeeded, so isWarm_ implies a running
  // procedure. installAliveListener reads deviceID_ and must come after it.
  deviceID_ = device->id;
  procID_ = procID;
  activeDeviceName_ = device->name;
  boundSampleRate_ = rate;
  boundChannels_ = channels;
  isWarm_ = true;
  installAliveListener();
  stopLookingForAnInput();
  setProblem(std::nullopt);
  return std::chrono::duration<double, std::milli>(loop_.clock().monotonicNow() - start).count();
}

void MicCapture::teardown() {
  // Cleared even when nothing is warm, so that a re-warm already scheduled does nothing when it
  // fires. The restart listener stays installed and checks the same flag.
  wantsWarm_ = false;
  stopLookingForAnInput();
  if (!isWarm_) return;
  removeAliveListener();
  if (procID_) {
    audio_.stop(deviceID_, *procID_);
    audio_.destroyIOProc(deviceID_, *procID_);
    procID_.reset();
  }
  // Waits for the blocks queued before it, so they are done when teardown returns. Calling
  // teardown from the I/O queue itself could therefore deadlock.
  ioQueue_.sync([] {});
  deviceID_ = 0;
  isWarm_ = false;
}

// Does not need a warm engine: samples begin to arrive once a procedure runs.
void MicCapture::beginCapture() {
  meter_->store(0);
  std::lock_guard guard(state_->lock);
  state_->samples.clear();
  state_->firstBufferAt.reset();
  state_->capturing = true;
}

// Hands the samples over by swapping, without a copy, and leaves the state empty. The instant is
// missing when no converted sound arrived.
std::pair<std::vector<float>, std::optional<platform::system::MonotonicInstant>> MicCapture::endCapture() {
  meter_->store(0);
  std::lock_guard guard(state_->lock);
  state_->capturing = false;
  std::vector<float> samples;
  samples.swap(state_->samples);
  return {std::move(samples), state_->firstBufferAt};
}

float MicCapture::currentLevel() const { return meter_->read(); }

void MicCapture::installRestartListener() {
  // Installed once and kept across re-warms. After a failure the member stays empty, so the next
  // warmUp tries again.
  if (restartListener_) return;
  platform::audio::capture::ListenerID listener = 0;
  OSStatus status = audio_.addServiceRestartListener(loop_, guard_.guard([this] {
    if (wantsWarm_) scheduleRewarm("audio server restarted", false);
  }),
                                                     listener);
  if (status != 0) {
    veskLog("mic: WARNING — could not install the audio-server restart listener (OSStatus " + std::to_string(status) +
            "); a coreaudiod restart will require a manual re-warm.");
    return;
  }
  restartListener_ = listener;
}

void MicCapture::installAliveListener() {
  removeAliveListener();
  platform::audio::capture::ListenerID listener = 0;
  OSStatus status =
      audio_.addDeviceAliveListener(deviceID_, loop_, guard_.guard([this] { handleDeviceAliveChanged(); }), listener);
  if (status != 0) {
    veskLog("mic: WARNING — could not watch device liveness (OSStatus " + std::to_string(status) + ").");
    return;
  }
  aliveListener_ = listener;
  // Remembered apart from deviceID_ because the removal must name the device the listener was
  // added to.
  aliveListenerDevice_ = deviceID_;
}

void MicCapture::removeAliveListener() {
  if (aliveListener_) audio_.removeDeviceAliveListener(aliveListenerDevice_, *aliveListener_);
  aliveListener_.reset();
  aliveListenerDevice_ = 0;
}

void MicCapture::handleDeviceAliveChanged() {
  if (!wantsWarm_) return;
  if (aliveListenerDevice_ != 0) {
    auto alive = audio_.isAlive(aliveListenerDevice_);
    // Still alive means a false alarm. A state that cannot be read counts as a lost device.
    if (alive && *alive) return;
  }
  scheduleRewarm("input device '" + activeDeviceName_ + "' disappeared", true);
}

void MicCapture::scheduleRewarm(const std::string& reason, bool ignorePinned) {
  // Further causes within the second are dropped and the first one decides: if the device
  // disappears and the server restarts 0.4 s later, one re-warm runs, and it ignores the pinned
  // device.
  if (rewarmScheduled_) return;
  rewarmScheduled_ = true;
  veskLog("mic: " + reason + " — re-warming in 1 s.");
  loop_.after(std::chrono::seconds(1), guard_.guard([this, reason, ignorePinned] {
    // Reset before the attempt, so that trouble arising from it can schedule another.
    rewarmScheduled_ = false;
    performRewarm(reason, ignorePinned);
  }));
}

void MicCapture::performRewarm(const std::string& reason, bool ignorePinned) {
  // A teardown may have come during the second of waiting.
  if (!wantsWarm_) return;
  try {
    double ms = warmUp(ignorePinned);
    if (!ignorePinned) {
      veskLog(formatted("audio server restarted — mic engine re-warmed in %.1f ms (%s)", ms, formatSummary().c_str()));
    } else {
      veskLog(formatted("mic: input device lost — re-warmed onto fallback '%s' in %.1f ms (%s)",
                        activeDeviceName_.c_str(), ms, formatSummary().c_str()));
    }
  } catch (const MicCaptureError& error) {
    veskLog("mic: re-warm after '" + reason + "' FAILED: " + logDescription(error) +
            formatted(" — looking for an input every %lld s until one can be used.",
                      static_cast<long long>(inputLookInterval.count())));
    setProblem(reason + ", and no input can be used now (" + logDescription(error) + ")");
    lookForAnInput();
  }
}

// Nothing tells of a device that comes (or becomes the default): the engine looks.
void MicCapture::lookForAnInput() {
  // At most one look timer, however many re-warms fail.
  if (inputLook_) return;
  inputLook_ = loop_.every(inputLookInterval, guard_.guard([this] {
    // Something else may have warmed the engine meanwhile; another warmUp would tear that down and
    // start over.
    if (!wantsWarm_ || isWarm_) return stopLookingForAnInput();
    try {
      // Tries the system default, not the pinned device. On success warmUp itself stops this timer
      // and clears the problem.
      double ms = warmUp(true);
      veskLog(formatted("mic: an input can be used again — warmed onto '%s' in %.1f ms (%s)", activeDeviceName_.c_str(),
                        ms, formatSummary().c_str()));
    } catch (const MicCaptureError&) {
      // Still none: the next look may find one.
    }
  }));
}

void MicCapture::stopLookingForAnInput() {
  if (inputLook_) inputLook_->invalidate();
  inputLook_.reset();
}

void MicCapture::setProblem(std::optional<std::string> problem) {
  // Every successful warmUp reports no problem, so listeners are told only when something changed.
  if (problem == problem_) return;
  problem_ = std::move(problem);
  if (onProblemChange) onProblemChange();
}

}  // namespace vesk
