#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace corvane {

// Fixed numbers of the Parakeet TDT front end and of window handling. Every other
// recognizer component uses these rather than its own literals.
struct ASRConstants {
  static constexpr int sampleRate = 16000;
  static constexpr int maxModelSamples = 240000;
  static constexpr double maxDurationSeconds = 15.0;
  static constexpr double minimumAudioDurationSeconds = 0.3;
  static constexpr int samplesPerEncoderFrame = 1280;
  static constexpr double secondsPerEncoderFrame = 0.08;
  static constexpr int melHopSize = 160;
  static constexpr int encoderSubsampling = 8;
  static constexpr int encoderHiddenSize = 1024;
  static constexpr int decoderHiddenSize = 640;
  static constexpr int standardOverlapFrames = 25;
  static constexpr int duplicateFrameTolerance = 25;
  static constexpr std::array<int, 3> punctuationTokens{7883, 7952, 7948};
  static constexpr std::string_view sentencePieceWordBoundary = "\u2581";
  static constexpr float minConfidence = 0.1f;
  static constexpr float maxConfidence = 1.0f;

  static constexpr bool isPunctuationToken(int64_t id) {
    for (int token : punctuationTokens) {
      if (token == id) return true;
    }
    return false;
  }

  // Encoder frames covering `samples`, rounded up.
  static constexpr int64_t calculateEncoderFrames(int64_t samples) {
    return samples <= 0 ? 0 : (samples + samplesPerEncoderFrame - 1) / samplesPerEncoderFrame;
  }

  // Shortest input accepted for recognition at `rate` (0.3 s, truncated).
  static constexpr int64_t minimumRequiredSamples(int64_t rate) {
    return static_cast<int64_t>(static_cast<double>(rate) * minimumAudioDurationSeconds);
  }
};

// The encoder frame and the model window as the 64-bit sample counts, and the frame in
// seconds, that the chunking, seam repair and merging arithmetic works in.
namespace chunkUnits {
inline constexpr int64_t frameSamples = ASRConstants::samplesPerEncoderFrame;
inline constexpr int64_t modelSamples = ASRConstants::maxModelSamples;
inline constexpr double frameSeconds = ASRConstants::secondsPerEncoderFrame;
}  // namespace chunkUnits

}  // namespace corvane
