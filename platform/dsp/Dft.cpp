#include "platform/dsp/Dft.hpp"

#include <kissfft/kiss_fft.h>
#include <kissfft/kiss_fftr.h>

#include <vector>

namespace platform::dsp {

namespace {

// Per-thread interleaved scratch: KISS FFT works on interleaved complex values.
std::vector<kiss_fft_cpx>& scratch(std::size_t index, std::size_t size) {
  thread_local std::vector<kiss_fft_cpx> buffers[2];
  if (buffers[index].size() < size) buffers[index].resize(size);
  return buffers[index];
}

}  // namespace

bool DftSetup::isSupportedLength(std::size_t length) {
  if (length == 0) return false;
  std::size_t powerOfTwo = 0;
  while (length % 2 == 0) {
    length /= 2;
    ++powerOfTwo;
  }
  return powerOfTwo >= 3 && (length == 1 || length == 3 || length == 5 || length == 15);
}

std::unique_ptr<DftSetup> DftSetup::create(std::size_t length, DftDirection direction) {
  if (!isSupportedLength(length)) return nullptr;
  void* configuration = kiss_fft_alloc(static_cast<int>(length), direction == DftDirection::inverse ? 1 : 0, nullptr, nullptr);
  if (configuration == nullptr) return nullptr;
  return std::unique_ptr<DftSetup>(new DftSetup(length, direction, configuration));
}

DftSetup::DftSetup(std::size_t length, DftDirection direction, void* configuration)
    : length_(length), direction_(direction), configuration_(configuration) {}

DftSetup::~DftSetup() { kiss_fft_free(configuration_); }

void DftSetup::execute(const float* realIn, const float* imagIn, float* realOut, float* imagOut) const {
  auto& in = scratch(0, length_);
  auto& out = scratch(1, length_);
  for (std::size_t i = 0; i < length_; ++i) in[i] = {realIn[i], imagIn[i]};
  kiss_fft(static_cast<kiss_fft_cfg>(configuration_), in.data(), out.data());
  for (std::size_t i = 0; i < length_; ++i) {
    realOut[i] = out[i].r;
    imagOut[i] = out[i].i;
  }
}

std::unique_ptr<RealFft> RealFft::create(std::size_t log2n) {
  if (log2n == 0 || log2n > 24) return nullptr;
  const std::size_t length = std::size_t{1} << log2n;
  void* configuration = kiss_fftr_alloc(static_cast<int>(length), 0, nullptr, nullptr);
  if (configuration == nullptr) return nullptr;
  return std::unique_ptr<RealFft>(new RealFft(length, configuration));
}

RealFft::RealFft(std::size_t length, void* configuration) : length_(length), configuration_(configuration) {}

RealFft::~RealFft() { kiss_fft_free(configuration_); }

void RealFft::forward(float* realp, float* imagp) const {
  const std::size_t half = length_ / 2;
  thread_local std::vector<float> samples;
  if (samples.size() < length_) samples.resize(length_);
  for (std::size_t i = 0; i < half; ++i) {
    samples[2 * i] = realp[i];
    samples[2 * i + 1] = imagp[i];
  }
  auto& bins = scratch(0, half + 1);
  kiss_fftr(static_cast<kiss_fftr_cfg>(configuration_), samples.data(), bins.data());
  realp[0] = 2.0f * bins[0].r;
  imagp[0] = 2.0f * bins[half].r;
  for (std::size_t k = 1; k < half; ++k) {
    realp[k] = 2.0f * bins[k].r;
    imagp[k] = 2.0f * bins[k].i;
  }
}

}  // namespace platform::dsp
