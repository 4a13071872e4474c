#pragma once
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "Corvane/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"

namespace platform::ml {
class MLModel;
}

namespace corvane {

// Turns a short recording into a cloned PocketTTS voice: the Mimi encoder's conditioning
// frames for the real audio of a fixed 10 s window, optionally moved into the pack's
// speaker space. Cloned voices are saved and read back as raw little-endian floats,
// 1024 a frame. No state.
namespace PocketTtsVoiceCloner {

inline constexpr int sampleRate = 24000;
inline constexpr int frameSize = 1920;
inline constexpr int encoderInputSamples = 240000;
inline constexpr int maxVoiceFrames = 125;
inline constexpr double minDurationSeconds = 1.0;
inline constexpr double maxDurationSeconds = 10.0;

// Two 1024 × 32 row-major matrices: `encoderRecoverPinv` maps a frame back to the latent
// space, `targetProj` (applied transposed) maps a latent to a frame of the pack's speakers.
struct SpeakerProjection {
  std::vector<float> encoderRecoverPinv;
  std::vector<float> targetProj;
};

// The file as mono 32-bit floats at 24 kHz. Throws PocketTTSError.processingFailed
// "Failed to load audio file: …" (also for a file without samples).
std::vector<float> loadAudio(const std::filesystem::path& file);

// Throws processingFailed for a recording under 1 s, an encoder without a "conditioning"
// array of shape [1, F, D], or a projection that does not fit (lists of other than 32768
// values, frames of other than 1024 values); prediction errors pass through.
PocketTtsVoiceData cloneVoice(std::span<const float> samples, const platform::ml::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection);
PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile, const platform::ml::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection);

// Writes the prompt frames, replacing any file; write errors pass through.
void saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file);
// Throws processingFailed for a file that is not 1 to 125 whole frames (up to three
// trailing bytes are ignored: at most 512,003 bytes), judged from its size before anything
// is read; for anything but a regular file ("Voice file <path> is a FIFO, not a regular
// file"), which is never opened; and for a voice holding NaN or an infinity.
PocketTtsVoiceData loadVoice(const std::filesystem::path& file);

}  // namespace PocketTtsVoiceCloner

}  // namespace corvane
