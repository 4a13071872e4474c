#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "Corvane/Shared/Tensor.hpp"

namespace platform::dsp {
class RealFft;
}

namespace corvane {

// The Cohere encoder's front end: pre-emphasis, a centred symmetric Hann window in a
// power-of-two transform, the spectrum's magnitude to a power, Slaney mel bands, the
// natural log and a per-band normalisation over the frames that carry audio. Immutable
// after construction; `compute` may run on several threads at once.
class CohereMelSpectrogram {
 public:
  // Every field is the caller's choice; `cohere()` gives the encoder's values.
  struct Config {
    int sampleRate = 0;
    int winLength = 0;
    int hopLength = 0;
    int nMels = 0;
    float fMin = 0;
    float fMax = 0;
    float preemph = 0;       // 0 switches pre-emphasis off
    float magPower = 0;      // exponent of the spectral magnitudes
    float logZeroGuard = 0;  // added before the logarithm
    float cmvnEpsilon = 0;   // added to each band's standard deviation

    static Config cohere();
    // Throws CohereAsrError::invalidConfiguration naming the first field out of range.
    void validate() const;
  };

  struct Output {
    Matrix<float> mel;  // [nMels][frames]
    int64_t validFrames = 0;
  };

  // Validates the configuration and prepares the window, the filter bank and the
  // transform; a transform that cannot be set up for the window's size is an
  // invalidConfiguration error.
  explicit CohereMelSpectrogram(const Config& config);
  ~CohereMelSpectrogram();
  CohereMelSpectrogram(const CohereMelSpectrogram&) = delete;
  CohereMelSpectrogram& operator=(const CohereMelSpectrogram&) = delete;

  const Config& config() const { return config_; }
  int nFFT() const { return nFFT_; }
  const std::vector<float>& paddedWindow() const { return paddedWindow_; }
  // [nMels][nFFT / 2 + 1]
  const Matrix<float>& melFilter() const { return melFilter_; }

  // Any length, none included: audio.size() / hop + 1 frames, of which the first
  // audio.size() / hop carry audio and are normalised; the others are 0.
  Output compute(std::span<const float> audio) const;
  // Sample count (negative as 0) / hop.
  int64_t validFrameCount(int64_t forSamples) const;

  // Fits every row to `fixedFrames` frames, cutting or appending zeros; the second value
  // is min(fixedFrames, validFrames), 0 with no rows.
  static std::pair<Matrix<float>, int64_t> padOrTruncate(const Matrix<float>& mel, int64_t validFrames,
                                                         int64_t fixedFrames);

 private:
  Config config_;
  int nFFT_ = 1;
  std::vector<float> paddedWindow_;
  Matrix<float> melFilter_;
  std::unique_ptr<platform::dsp::RealFft> fft_;
};

}  // namespace corvane
