#pragma once
// Discrete Fourier transforms, with the length rules of the platform library the speech
// code was written against, so that code which checks for a refused setup keeps its
// meaning. Power-of-two lengths (the mel front ends' 512, 1024, 2048) run on our own
// split-complex radix-2 transform, which also carries the real FFT; lengths with a factor
// 3, 5 or 15 run on KISS FFT.
#include <cstddef>
#include <memory>
#include <vector>

namespace platform::dsp {

enum class DftDirection { forward, inverse };

// Complex DFT over split-complex buffers (vDSP_DFT_zop_CreateSetup / vDSP_DFT_Execute).
class DftSetup {
 public:
  // A setup for `length` points, or null where the platform refuses the length: lengths
  // must be f · 2^n with f one of 1, 3, 5, 15 and n at least 3 (so 8, 24, 40, 120, 512,
  // 1024, 2048, 1920 are accepted; 400, 100, 4 are refused).
  static std::unique_ptr<DftSetup> create(std::size_t length, DftDirection direction);
  static bool isSupportedLength(std::size_t length);

  ~DftSetup();
  DftSetup(const DftSetup&) = delete;
  DftSetup& operator=(const DftSetup&) = delete;

  std::size_t length() const { return length_; }
  DftDirection direction() const { return direction_; }

  // Unscaled transform: X[k] = Σ x[j] · e^(∓2πi·jk/N), minus sign forward. Output buffers
  // may be the input buffers. Safe to call from several threads on one setup.
  void execute(const float* realIn, const float* imagIn, float* realOut, float* imagOut) const;

 private:
  struct PowerOfTwo;
  DftSetup(std::size_t length, DftDirection direction);
  std::size_t length_;
  DftDirection direction_;
  std::unique_ptr<PowerOfTwo> powerOfTwo_;  // for power-of-two lengths
  void* configuration_ = nullptr;           // owned kiss_fft_cfg, for the others
};

// Forward real FFT of 2^log2n points in the packed split-complex form (vDSP_fft_zrip):
// the input's even samples go in `realp`, odd samples in `imagp` (n/2 values each); on
// return realp[0] = 2·X[0], imagp[0] = 2·X[n/2] and realp[k] + i·imagp[k] = 2·X[k] for
// 0 < k < n/2 — twice the DFT, as the platform's packed transform returns it.
class RealFft {
 public:
  // Null for log2n 0 (the platform needs at least 2 points) or above 24.
  static std::unique_ptr<RealFft> create(std::size_t log2n);

  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  std::size_t length() const { return length_; }
  void forward(float* realp, float* imagp) const;

 private:
  explicit RealFft(std::size_t length);
  std::size_t length_;
  // The n/2-point complex transform of the packed samples (absent below 8 points, where a
  // direct sum serves), and e^(−2πik/n) for the split into the real spectrum.
  std::unique_ptr<DftSetup> halfTransform_;
  std::vector<float> cosines_;
  std::vector<float> sines_;
};

}  // namespace platform::dsp
