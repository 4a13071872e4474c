#pragma once
// What the PocketTTS engine tests read out of frame streams and errors.
#include <algorithm>
#include <string>
#include <vector>

#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsSynthesizer.hpp"
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsTextPreparation.hpp"
#include "Corvane/tests/TTS/PocketTTS/PocketTtsStandIns.hpp"
#include "Corvane/tests/TTS/PocketTTS/PocketTtsTestSupport.hpp"

namespace corvane::pockettest {

using PocketTtsSynthesizer::AudioFrame;
using standin::readStandInFrame;
inline constexpr PocketTtsLanguage::Case english = PocketTtsLanguage::english;

inline std::vector<AudioFrame> readAll(PocketTtsFrameStream stream) {
  std::vector<AudioFrame> frames;
  while (std::optional<AudioFrame> frame = stream.next()) frames.push_back(std::move(*frame));
  return frames;
}

inline std::vector<float> joinedSamples(const std::vector<AudioFrame>& frames) {
  std::vector<float> samples;
  for (const AudioFrame& frame : frames) samples.insert(samples.end(), frame.samples.begin(), frame.samples.end());
  return samples;
}

// (chunk, frame, token) of every frame the stand-ins make for `text`: each chunk speaks the
// tokens of its normalized text, then end of speech adds framesAfterEos + 2 frames of token 0,
// all within the chunk's frame cap.
struct SpokenFrame {
  int chunk = 0, frame = 0, token = 0;
  bool operator==(const SpokenFrame&) const = default;
};
inline std::vector<SpokenFrame> expectedSpeech(const std::string& text, const PocketTtsConstantsBundle& constants,
                                               int maxTokens = 50) {
  std::vector<SpokenFrame> spoken;
  const auto chunks = PocketTtsSynthesizer::chunkTextWithMetadata(text, constants.tokenizer, maxTokens, english);
  for (int chunk = 0; chunk < static_cast<int>(chunks.size()); ++chunk) {
    const auto normalized =
        PocketTtsSynthesizer::normalizeText(chunks[chunk].text, chunks[chunk].isMidSentence, english);
    const std::vector<int> ids =
        normalized.text.empty() ? std::vector<int>{} : constants.tokenizer.encode(normalized.text);
    const int frames = std::min(PocketTtsSynthesizer::estimateMaxFrames(chunks[chunk].text),
                                static_cast<int>(ids.size()) + normalized.framesAfterEos + 2);
    for (int frame = 0; frame < frames; ++frame)
      spoken.push_back({chunk, frame, frame < static_cast<int>(ids.size()) ? ids[frame] : 0});
  }
  return spoken;
}

inline std::vector<SpokenFrame> heard(const std::vector<AudioFrame>& frames) {
  std::vector<SpokenFrame> spoken;
  for (const AudioFrame& frame : frames)
    spoken.push_back({frame.chunkIndex, frame.frameIndex, readStandInFrame(frame.samples).token});
  return spoken;
}

}  // namespace corvane::pockettest
