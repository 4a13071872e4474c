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
// A frame's power is judged in two parts, its mean (what lies below the lowest hum, less
// the recording's steady offset, which a converter adds and which says nothing of sound)
// and what varies about it, each against the floor of the recording on both sides of the
// frame: the quietest fifth of the frames of each second (or, for speech so dense that
// its quiet fifth is speech too, the gaps between its words), the lowest of the seconds
// within 1.6 s before the frame and of those within 1.6 s after it. So the measure
// follows neither the talker's loudness nor the microphone's gain, and a floor that steps
// up or down (a fan, air conditioning that cycles, music that starts) is the floor on its
// own side of the step; a sound that is not speech (a cough, a door) stands out as speech
// does. What a room's echo leaves after a sound is told apart: it dies away, down to the
// floor; and so is sound that barely clears a floor that wanders (music, a crowd) where
// words nearby stand far above it, while whatever stands out from a steady floor, which
// does not wander up by chance, is sound (a far talker a few dB above a quiet room).
// Where nothing sounds clearly the measure may still be unsure of the silence: under
// sound that barely clears a floor that wanders, and under such a floor itself, softer
// words may hide.
class SoundActivity {
 public:
  // 20 ms at 16 kHz.
  static constexpr int64_t frameSamples = 320;

  explicit SoundActivity(std::span<const float> samples);
  // Frames whose mean squares are known already (frames without a mean).
  static SoundActivity ofFrameEnergies(std::vector<float> meanSquares);

  // How many samples of `window`, and of `part` of it, lie in frames that stand out from
  // the floor around them: in what varies, by 3 dB over a steady floor and by 6 dB over
  // one that wanders; by 12 dB in the mean (a mean wanders further by chance); and above
  // −130 dBFS.
  struct Sounding {
    int64_t inWindow = 0;
    int64_t inPart = 0;
  };
  Sounding soundingSamples(SampleWindow window, SampleWindow part) const;
  // How many samples of `stretch` lie in frames that stand out clearly, and rise above the
  // echo of the frames before them: from a steady floor at all, and from a floor that
  // wanders by at least a fifth, in dB, of what the most prominent of the frames within
  // 5 s stand out by, so that a crowd's babble or music that barely clears its own floor
  // beside words far above it is not taken for them; and a room's
  // reverberation dies away by 60 dB in a second or less and is no louder than what it
  // follows, nor than the room holds just before, and ends where the room has fallen to
  // its floor, while a sound that goes on or begins is not dying away.
  int64_t soundingClearly(SampleWindow stretch) const;
  // How many samples of `stretch` lie in frames the measure can call neither silent nor
  // clear sound: sound that barely clears a floor that wanders (a crowd's babble, a far
  // talker over music), and a floor that wanders all through the seconds within reach, as
  // music's and a crowd's do, under which softer words hide (but for an echo, which dies
  // away, and a steady floor, over which any word stands out).
  int64_t soundingUnsurely(SampleWindow stretch) const;

 private:
  SoundActivity() = default;
  // Marks the frames that stand out from the floor around them, by their means (beyond
  // the recording's steady offset; none where `means` is empty) and by what varies about
  // them.
  void judge(const std::vector<float>& means, const std::vector<float>& varyingPowers);
  // Frames marked, a bit each, and how many are marked before every 64th (a recording of
  // 2^32 frames lasts two and a half years).
  class FrameMarks {
   public:
    FrameMarks() = default;
    explicit FrameMarks(const std::vector<bool>& marks);
    uint32_t before(std::size_t frame) const;
    bool marks(std::size_t frame) const;

   private:
    std::vector<uint64_t> bits_;
    std::vector<uint32_t> before_;
  };
  int64_t markedIn(SampleWindow stretch, const FrameMarks& marks) const;

  int64_t totalSamples_ = 0;
  // The frames that sound, those that sound clearly, and those the measure is unsure of.
  FrameMarks sounding_, clearly_, unsurely_;
};

}  // namespace corvane
