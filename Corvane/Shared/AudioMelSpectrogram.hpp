#pragma once
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace platform::dsp {
class DftSetup;
}  // namespace platform::dsp

namespace corvane {

// Natural-log mel energies of mono audio: Hann window, DFT power spectrum, Slaney
// area-normalised mel filterbank, log with a floor. The window, filterbank, DFT
// setup and scratch are made once; one object serves one call at a time.
class AudioMelSpectrogram {
 public:
  enum class PaddingMode { center, prePadded };
  enum class LogFloorMode { additive, clamped };

  struct FlatResult {
    std::vector<float> mel;
    int melLength = 0;  // frames computed
    int numFrames = 0;  // frames in `mel`: melLength rounded up to padTo
  };
  struct NestedResult {
    std::vector<std::vector<std::vector<float>>> mel;  // [1][nMels][frames]
    int melLength = 0;
  };

  explicit AudioMelSpectrogram(int sampleRate = 16000, int nMels = 128, int nFFT = 512, int hopLength = 160,
                               int winLength = 400, float preemph = 0.97f, int padTo = 1,
                               float logFloor = 5.9604645e-08f, LogFloorMode logFloorMode = LogFloorMode::additive,
                               bool windowPeriodic = false);
  ~AudioMelSpectrogram();
  AudioMelSpectrogram(const AudioMelSpectrogram&) = delete;
  AudioMelSpectrogram& operator=(const AudioMelSpectrogram&) = delete;

  int nFFT() const { return nFFT_; }
  float preemph() const { return preemph_; }
  int nMels() const { return nMels_; }
  const std::vector<std::vector<float>>& getFilterbank() const { return melFilterbank_; }
  const std::vector<float>& getHannWindow() const { return hannWindow_; }

  // No padding, no pre-emphasis, the window at the start of each frame.
  NestedResult compute(const std::vector<float>& audio) const;
  // Mel-major: value (mel j, frame t) at j × numFrames + t. Centre padding.
  FlatResult computeFlat(std::span<const float> audio, float lastAudioSample);
  // Frame-major: value (mel j, frame t) at t × nMels + j.
  FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample,
                                   PaddingMode paddingMode = PaddingMode::center,
                                   std::optional<int> expectedFrameCount = std::nullopt);

 private:
  FlatResult computeFlatLayout(std::span<const float> audio, float lastAudioSample, PaddingMode paddingMode,
                               std::optional<int> expectedFrameCount, bool frameMajor);
  // Power spectrum of one nFFT-sample frame into `power` (nFFT/2 + 1 values);
  // all zero without a DFT setup.
  void powerSpectrum(const float* frame, float* power, float* realIn, float* imagIn, float* realOut,
                     float* imagOut) const;
  // The window times signal[start...] (as far as `length` reaches), centred in an
  // nFFT-sample frame.
  void windowFrame(const float* signal, long length, long start, float* frame) const;
  // Separates the transform in realOut_/imagOut_ of two real frames packed as one
  // complex frame into their power spectra; `second` may be null. Uses the input
  // scratch, which the transform has consumed.
  void splitPowerSpectra(float* first, float* second);
  float logOf(float energy) const;
  // logOf over a run of energies, as vector operations.
  void logInPlace(float* energies, std::size_t count) const;

  int sampleRate_;
  int nFFT_;
  int hopLength_;
  int winLength_;
  float fMin_ = 0;
  float fMax_;
  float preemph_;
  float logFloor_;
  LogFloorMode logFloorMode_;
  float padValue_ = 0;
  int nMels_;
  int padTo_;
  bool windowPeriodic_;
  std::vector<float> hannWindow_;
  std::vector<std::vector<float>> melFilterbank_;
  std::vector<float> melFilterbankFlat_;
  std::unique_ptr<platform::dsp::DftSetup> fftSetup_;
  std::vector<float> realIn_, imagIn_, realOut_, imagOut_;
  std::vector<float> powerBlock_;  // power spectra of a block of frames, row per frame
  std::vector<float> melBlock_;    // log-mel energies of a block of frames, row per frame
  std::vector<float> signal_;      // the padded, pre-emphasised input of a flat call
};

}  // namespace corvane
