/*
 * Times one held press and turns the audio recorded during it into a capture worth transcribing,
 * or into nothing. begin() stamps both clocks and the frontmost application before starting the
 * microphone; end() and abandon() clear those stamps and stop it. The optional press instant
 * doubles as the capturing flag, so end() needs a begin() that has not yet been ended or
 * abandoned. end() checks hold length, sample count and peak in that order and returns at the
 * first gate that fails.
 */
#include "apps/Vesk/dictation/CaptureSession.hpp"

#include <algorithm>
#include <cmath>

#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/dictation/MicCapture.hpp"
#include "apps/Vesk/shared/DesktopAdvice.hpp"
#include "apps/Vesk/shared/TextUtilities.hpp"
#include "platform/app/Workspace.hpp"
#include "platform/audio/capture/AudioSystem.hpp"

namespace vesk {
CaptureSession::CaptureSession(const platform::system::Clock& clock, platform::app::Workspace& workspace,
                               MicCapture& mic, platform::audio::capture::AudioSystem& audio)
    : clock_(clock), workspace_(workspace), mic_(mic), audio_(audio) {}

void CaptureSession::begin() {
  // Stamped before the microphone starts, so the latency logged by end() includes the start of the
  // capture.
  pressedAt_ = clock_.monotonicNow();
  pressedDate_ = clock_.wallNow();
  pressedAppContext_ = workspace_.frontmostApplicationIdentifier();
  mic_.beginCapture();
}

void CaptureSession::reset() {
  pressedAt_.reset();
  pressedDate_.reset();
  pressedAppContext_.reset();
}

void CaptureSession::abandon() {
  reset();
  mic_.endCapture();
}

std::optional<CapturedDictation> CaptureSession::end() {
  CapturedDictation capture;
  capture.releaseInstant = clock_.monotonicNow();
  // Copied out because reset() clears the member while the latency log further down still needs
  // the value.
  const auto pressInstant = *pressedAt_;
  capture.hold = capture.releaseInstant - pressInstant;
  capture.pressDate = pressedDate_.value_or(clock_.wallNow());
  capture.releaseDate = clock_.wallNow();
  capture.appContext = pressedAppContext_;
  reset();
  // Stopping the microphone ahead of the gates means that an early return also leaves the session
  // idle and ready for the next begin().
  auto [samples, firstBufferAt] = mic_.endCapture();

  // The comparison is strict: a hold of exactly 300 ms goes on to the next gate.
  if (capture.hold < ReleaseGates::minimumHold) {
    veskLog(formatted("tap ignored (%.0f ms < %d ms threshold) — audio discarded.", milliseconds(capture.hold),
                      static_cast<int>(ReleaseGates::minimumHold.count())));
    return std::nullopt;
  }
  if (firstBufferAt) {
    veskLog(formatted("press -> capture-active: %.1f ms (warm engine)", milliseconds(*firstBufferAt - pressInstant)));
  }
  veskLog(formatted("held %.0f ms — captured %.2f s of audio (%d samples).", milliseconds(capture.hold),
                    static_cast<double>(samples.size()) / 16000.0, static_cast<int>(samples.size())));
  // A long enough hold can still fail here when little audio arrived: 4000 samples are 0.25 s,
  // under the 4800 required.
  if (samples.size() < ReleaseGates::minimumSamples) {
    veskLog(std::string("capture produced almost no audio — not transcribing.\n"
                        "If this keeps happening, check the microphone.\n") +
            desktopAdvice::checkMicrophone);
    return std::nullopt;
  }
  float peak = 0;
  // Absolute values let negative swings count, and a single sample above the threshold is enough
  // to pass.
  for (float sample : samples) peak = std::max(peak, std::abs(sample));
  if (peak <= ReleaseGates::silencePeak) {
    if (audio_.microphonePermission() == platform::audio::capture::MicrophonePermission::authorized) {
      veskLog(
          "captured audio is pure silence but the sound server is\n"
          "reachable — restarting the audio engine (the input may\n"
          "have changed since it started). Try dictating again.");
      // The restart only helps later presses; this capture is dropped either way. A
      // MicCaptureError from it is logged and goes no further.
      mic_.teardown();
      try {
        veskLog(formatted("audio engine restarted, warm in %.0f ms.", mic_.warmUp(false)));
      } catch (const MicCaptureError&) {
        veskLog("audio engine restart FAILED — try quitting and reopening Vesk.");
      }
    } else {
      veskLog(std::string("captured audio is pure silence (peak amplitude ~0) — not\n"
                          "transcribing. The sound server is not reachable.\n") +
              desktopAdvice::startSoundServer);
    }
    return std::nullopt;
  }
  capture.samples = std::move(samples);
  return capture;
}

}  // namespace vesk
