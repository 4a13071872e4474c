#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "Corvane/ASR/Shared/AudioWindows.hpp"

namespace corvane {

// Where a recording carries sound: the energy of each short frame, and which frames of a
// window stand above that window's quiet floor. Recognizers that give no token times
// learn from it how much of the speech a window heard lies in a stretch it shares with
// the next window (a pause holds no words, however fast the speech around it).
class SoundActivity {
 public:
  // 20 ms at 16 kHz.
  static constexpr int64_t frameSamples = 320;

  // The mean square of every frame of `samples` (the last one may be shorter).
  explicit SoundActivity(std::span<const float> samples);
  // Frames whose mean squares are known already.
  static SoundActivity ofFrameEnergies(std::vector<float> meanSquares);

  // How many samples of `window`, and of `part` of it, lie in frames that carry sound,
  // judged against the frames of `window`: a frame carries sound when its energy lies
  // above the window's quiet floor (its tenth percentile) by at least 30% of the way, in
  // decibels, to its loudest frame. A window whose loudest frame is below −70 dBFS
  // carries none.
  struct Sounding {
    int64_t inWindow = 0;
    int64_t inPart = 0;
  };
  Sounding soundingSamples(SampleWindow window, SampleWindow part) const;

 private:
  SoundActivity() = default;
  std::vector<float> meanSquares_;
};

}  // namespace corvane
