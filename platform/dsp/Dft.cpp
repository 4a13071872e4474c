#include "platform/dsp/Dft.hpp"

#include <kissfft/kiss_fft.h>
#include <kissfft/kiss_fftr.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace platform::dsp {

// Iterative radix-2 decimation in time over split-complex arrays: a bit-reversed copy,
// then log2(n) passes of butterflies whose twiddles lie contiguous per pass, so the
// compiler vectorises the inner loop.
struct DftSetup::PowerOfTwo {
  std::vector<uint32_t> bitReversed;
  std::vector<float> twiddleReal;  // pass with half-size h: entries h-1 .. 2h-2
  std::vector<float> twiddleImag;

  PowerOfTwo(std::size_t n, DftDirection direction) : bitReversed(n), twiddleReal(n), twiddleImag(n) {
    std::size_t bits = 0;
    while ((std::size_t{1} << bits) < n) ++bits;
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t reversed = 0;
      for (std::size_t b = 0; b < bits; ++b) reversed |= ((i >> b) & 1u) << (bits - 1 - b);
      bitReversed[i] = static_cast<uint32_t>(reversed);
    }
    const double sign = direction == DftDirection::forward ? -1.0 : 1.0;
    for (std::size_t half = 1; half < n; half *= 2) {
      for (std::size_t j = 0; j < half; ++j) {
        const double angle = sign * std::numbers::pi * static_cast<double>(j) / static_cast<double>(half);
        twiddleReal[half - 1 + j] = static_cast<float>(std::cos(angle));
        twiddleImag[half - 1 + j] = static_cast<float>(std::sin(angle));
      }
    }
  }

  void execute(std::size_t n, const float* realIn, const float* imagIn, float* re, float* im) const {
    thread_local std::vector<float> copy;
    if (realIn == re || imagIn == im) {  // in place: permute from a copy of the input
      copy.assign(realIn, realIn + n);
      copy.insert(copy.end(), imagIn, imagIn + n);
      realIn = copy.data();
      imagIn = copy.data() + n;
    }
    for (std::size_t i = 0; i < n; ++i) {
      re[bitReversed[i]] = realIn[i];
      im[bitReversed[i]] = imagIn[i];
    }
    for (std::size_t start = 0; start + 1 < n; start += 2) {
      const float ar = re[start], ai = im[start], br = re[start + 1], bi = im[start + 1];
      re[start] = ar + br;
      im[start] = ai + bi;
      re[start + 1] = ar - br;
      im[start + 1] = ai - bi;
    }
    for (std::size_t half = 2; half < n; half *= 2) {
      const float* __restrict wr = twiddleReal.data() + half - 1;
      const float* __restrict wi = twiddleImag.data() + half - 1;
      for (std::size_t start = 0; start < n; start += 2 * half) {
        float* __restrict aRe = re + start;
        float* __restrict aIm = im + start;
        float* __restrict bRe = re + start + half;
        float* __restrict bIm = im + start + half;
#pragma GCC ivdep
        for (std::size_t j = 0; j < half; ++j) {
          const float tr = bRe[j] * wr[j] - bIm[j] * wi[j];
          const float ti = bRe[j] * wi[j] + bIm[j] * wr[j];
          bRe[j] = aRe[j] - tr;
          bIm[j] = aIm[j] - ti;
          aRe[j] += tr;
          aIm[j] += ti;
        }
      }
    }
  }
};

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
  std::unique_ptr<DftSetup> setup(new DftSetup(length, direction));
  if ((length & (length - 1)) == 0) {
    setup->powerOfTwo_ = std::make_unique<PowerOfTwo>(length, direction);
    return setup;
  }
  setup->configuration_ = kiss_fft_alloc(static_cast<int>(length), direction == DftDirection::inverse ? 1 : 0, nullptr, nullptr);
  return setup->configuration_ != nullptr ? std::move(setup) : nullptr;
}

DftSetup::DftSetup(std::size_t length, DftDirection direction) : length_(length), direction_(direction) {}

DftSetup::~DftSetup() {
  if (configuration_ != nullptr) kiss_fft_free(configuration_);
}

void DftSetup::execute(const float* realIn, const float* imagIn, float* realOut, float* imagOut) const {
  if (powerOfTwo_) {
    powerOfTwo_->execute(length_, realIn, imagIn, realOut, imagOut);
    return;
  }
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
