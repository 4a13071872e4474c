#pragma once
#include <memory>
#include <span>
#include <vector>

#include "Corvane/Shared/Tensor.hpp"

namespace platform::dsp {
class RealFft;
}

namespace corvane {

// The feature front end of the Paraformer and SenseVoice families (what their
// preprocessor models compute from the 16-bit-scaled waveform), on platform/dsp:
//
// - filter banks by Kaldi's conventions: 25 ms frames every 10 ms, only where a whole
//   frame fits; per frame the mean removed, pre-emphasis 0.97 (the first sample against
//   itself), a Hamming window, the power spectrum of a 512-point transform, triangular
//   bands on the mel scale 1127 · ln(1 + f / 700) from 20 Hz to half the sample rate
//   over the bins below it, and the natural log floored at the float epsilon;
// - low frame rate: 7 frames stacked every 6 (three copies of the first frame before,
//   the last frame repeated after), 60 ms frames of 560 values;
// - CMVN: each value plus its shift, times its scale (the model's "am.mvn": the negated
//   means and the inverse deviations); none when the vectors are empty.
//
// Immutable after construction; `compute` may run on several threads at once.
class LfrFbank {
 public:
  struct Config {
    int sampleRate = 16000;
    int frameLength = 400;  // samples: 25 ms
    int frameShift = 160;   // samples: 10 ms
    int nMels = 80;
    float lowFreq = 20.0f;
    float preemphasis = 0.97f;
    int lfrM = 7;                    // frames stacked
    int lfrN = 6;                    // frames advanced
    std::vector<float> cmvnShift{};  // nMels × lfrM values, or none
    std::vector<float> cmvnScale{};

    // Throws ASRError::processingFailed naming the first field out of range.
    void validate() const;
  };

  explicit LfrFbank(Config config);
  ~LfrFbank();
  LfrFbank(const LfrFbank&) = delete;
  LfrFbank& operator=(const LfrFbank&) = delete;

  const Config& config() const { return config_; }
  int fftLength() const { return fftLength_; }

  // [frames][nMels] log filter-bank energies of the samples (already × 32768): one frame
  // per shift while a whole frame fits, none for fewer samples than a frame.
  Matrix<float> fbank(std::span<const float> samples) const;
  // [ceil(frames / lfrN)][nMels × lfrM]: the stacked frames with CMVN applied.
  Matrix<float> compute(std::span<const float> samples) const;

 private:
  Config config_;
  int fftLength_ = 512;
  std::vector<float> window_;
  Matrix<float> melBanks_;  // [nMels][fftLength / 2]: Kaldi's banks leave out the Nyquist bin
  std::unique_ptr<platform::dsp::RealFft> fft_;
};

}  // namespace corvane
