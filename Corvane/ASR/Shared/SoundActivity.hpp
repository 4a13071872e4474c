#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "Corvane/ASR/Shared/AudioWindows.hpp"

namespace corvane {

// Where a recording carries sound above the floor of the room it was made in: which
// short frames stand out from the noise, hum or silence around them. Recognizers that
// give no token times learn from it how much of the speech a window heard lies in a
// stretch it shares with the next window (a pause holds no words, however fast the speech
// around it).
//
// A frame's power is judged in two parts, its mean (what lies below the lowest hum) and
// what varies about it, each against the floor of the recording around the frame: the
// quietest fifth of each second's frames, the lowest of them within two seconds either
// side. So the measure follows neither the talker's loudness nor the microphone's gain,
// and a floor that rises (a fan starting) becomes the floor within seconds; a sound that
// is not speech (a cough, a door) stands out as speech does.
class SoundActivity {
 public:
  // 20 ms at 16 kHz.
  static constexpr int64_t frameSamples = 320;

  explicit SoundActivity(std::span<const float> samples);
  // Frames whose mean squares are known already (frames without a mean).
  static SoundActivity ofFrameEnergies(std::vector<float> meanSquares);

  // How many samples of `window`, and of `part` of it, lie in frames that stand out from
  // the floor around them: by 4 dB in what varies, by 9 dB in the mean (a mean wanders
  // further by chance), and above −130 dBFS.
  struct Sounding {
    int64_t inWindow = 0;
    int64_t inPart = 0;
  };
  Sounding soundingSamples(SampleWindow window, SampleWindow part) const;

 private:
  SoundActivity() = default;
  // Marks the frames that stand out from `meanPowers` (the squares of the frames' means)
  // and `varyingPowers` (what their mean squares hold beyond them).
  void judge(const std::vector<float>& meanPowers, const std::vector<float>& varyingPowers);
  int64_t soundingIn(SampleWindow stretch) const;

  int64_t totalSamples_ = 0;
  std::vector<bool> sounding_;
  // Sounding frames before each frame.
  std::vector<int64_t> soundingBefore_;
};

}  // namespace corvane
