/*
 * Computes complex and real Fourier transforms over separate real and imaginary arrays. Creating a
 * setup does the costly work once, building sine and cosine tables for a power of two or a KISS
 * FFT configuration for other accepted lengths. Execution only reads that state and keeps its
 * working buffers per thread, so one setup can serve several threads. The real transform treats n
 * samples as n/2 complex ones, runs them through a forward setup, or a direct sum when very short,
 * and then separates the spectra of the even and odd samples.
 */
#include "platform/dsp/Dft.hpp"

#include <kissfft/kiss_fft.h>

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
    // For n = 8, bits is 3 and input 3 (binary 011) goes to slot 6 (110). After this reordering
    // each pass can combine neighbouring blocks in place.
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t reversed = 0;
      for (std::size_t b = 0; b < bits; ++b) reversed |= ((i >> b) & 1u) << (bits - 1 - b);
      bitReversed[i] = static_cast<uint32_t>(reversed);
    }
    const double sign = direction == DftDirection::forward ? -1.0 : 1.0;
    // Half-sizes 1, 2 and 4 fill entries 0, 1 to 2 and 3 to 6, so n − 1 entries are used in all.
    // Each angle is computed afresh in double, which keeps rounding errors from building up along
    // a pass.
    for (std::size_t half = 1; half < n; half *= 2) {
      for (std::size_t j = 0; j < half; ++j) {
        const double angle = sign * std::numbers::pi * static_cast<double>(j) / static_cast<double>(half);
        twiddleReal[half - 1 + j] = static_cast<float>(std::cos(angle));
        twiddleImag[half - 1 + j] = static_cast<float>(std::sin(angle));
      }
    }
  }

  // n must be the length given to the constructor, because the tables are sized for it.
  // DftSetup::create lets only lengths of 8 or more get here, which the 4-point first step relies
  // on.
  void execute(std::size_t n, const float* realIn, const float* imagIn, float* re, float* im) const {
    thread_local std::vector<float> copy;
    // The permutation writes to scattered slots, so without the copy it would overwrite inputs not
    // yet read.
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
    // The first two passes as one of 4-point transforms: their twiddles are 1 and ∓i.
    const float sign = twiddleImag.size() > 2 ? twiddleImag[2] : -1.0f;  // −1 forward, +1 inverse
    // n is a multiple of 4, so these groups cover every value. All four sums and differences are
    // taken before the first store because the results replace the inputs.
    for (std::size_t start = 0; start + 3 < n; start += 4) {
      const float r0 = re[start] + re[start + 1], i0 = im[start] + im[start + 1];
      const float r1 = re[start] - re[start + 1], i1 = im[start] - im[start + 1];
      const float r2 = re[start + 2] + re[start + 3], i2 = im[start + 2] + im[start + 3];
      const float r3 = re[start + 2] - re[start + 3], i3 = im[start + 2] - im[start + 3];
      // (r3 + i·i3) · (±i) = ∓i3 ± i·r3
      const float t3r = -sign * i3, t3i = sign * r3;
      re[start] = r0 + r2;
      im[start] = i0 + i2;
      re[start + 2] = r0 - r2;
      im[start + 2] = i0 - i2;
      re[start + 1] = r1 + t3r;
      im[start + 1] = i1 + t3i;
      re[start + 3] = r1 - t3r;
      im[start + 3] = i1 - t3i;
    }
    // Remaining levels two at a time (radix 2²): one pass reads and writes each value once
    // for two levels, with the twiddles of both levels from the same tables.
    std::size_t half = 4;
    // Each round covers half-sizes h and 2h, hence the step of 4. For n = 16 one round at h = 4
    // finishes the work; for n = 32 that round leaves half at 16, and the single level below
    // completes it.
    for (; half * 2 < n; half *= 4) {
      const float* __restrict w1r = twiddleReal.data() + half - 1;
      const float* __restrict w1i = twiddleImag.data() + half - 1;
      const float* __restrict w2r = twiddleReal.data() + 2 * half - 1;
      const float* __restrict w2i = twiddleImag.data() + 2 * half - 1;
      for (std::size_t start = 0; start < n; start += 4 * half) {
        float* __restrict r0 = re + start;
        float* __restrict i0 = im + start;
        float* __restrict r1 = r0 + half;
        float* __restrict i1 = i0 + half;
        float* __restrict r2 = r1 + half;
        float* __restrict i2 = i1 + half;
        float* __restrict r3 = r2 + half;
        float* __restrict i3 = i2 + half;
#pragma GCC ivdep
        for (std::size_t j = 0; j < half; ++j) {
          // First level: quarters 0 and 1 form one butterfly, quarters 2 and 3 another, both with
          // the same twiddle.
          const float t1r = r1[j] * w1r[j] - i1[j] * w1i[j], t1i = r1[j] * w1i[j] + i1[j] * w1r[j];
          const float t3r = r3[j] * w1r[j] - i3[j] * w1i[j], t3i = r3[j] * w1i[j] + i3[j] * w1r[j];
          const float b0r = r0[j] + t1r, b0i = i0[j] + t1i, b1r = r0[j] - t1r, b1i = i0[j] - t1i;
          const float b2r = r2[j] + t3r, b2i = i2[j] + t3i, b3r = r2[j] - t3r, b3i = i2[j] - t3i;
          // Second level: quarter 0 now pairs with 2, and quarter 1 with 3. The latter pair lies
          // half places further into its block, hence the j + half twiddle index.
          const float u2r = b2r * w2r[j] - b2i * w2i[j], u2i = b2r * w2i[j] + b2i * w2r[j];
          const float u3r = b3r * w2r[j + half] - b3i * w2i[j + half];
          const float u3i = b3r * w2i[j + half] + b3i * w2r[j + half];
          r0[j] = b0r + u2r;
          i0[j] = b0i + u2i;
          r2[j] = b0r - u2r;
          i2[j] = b0i - u2i;
          r1[j] = b1r + u3r;
          i1[j] = b1i + u3i;
          r3[j] = b1r - u3r;
          i3[j] = b1i - u3i;
        }
      }
    }
    if (half < n) {  // an odd number of levels leaves one radix-2 level
      const float* __restrict wr = twiddleReal.data() + half - 1;
      const float* __restrict wi = twiddleImag.data() + half - 1;
      float* __restrict aRe = re;
      float* __restrict aIm = im;
      float* __restrict bRe = re + half;
      float* __restrict bIm = im + half;
#pragma GCC ivdep
      for (std::size_t j = 0; j < half; ++j) {
        const float tr = bRe[j] * wr[j] - bIm[j] * wi[j];
        const float ti = bRe[j] * wi[j] + bIm[j] * wr[j];
        // The b side is stored first because it needs the old a value, which the += below
        // replaces.
        bRe[j] = aRe[j] - tr;
        bIm[j] = aIm[j] - ti;
        aRe[j] += tr;
        aIm[j] += ti;
      }
    }
  }
};

namespace {

// Per-thread interleaved scratch: KISS FFT works on interleaved complex values.
std::vector<kiss_fft_cpx>& scratch(std::size_t index, std::size_t size) {
  // Buffers grow but never shrink, so size() may exceed the length asked for; callers must count
  // with their own length. Input and output use separate vectors, so growing one leaves a
  // reference to the other valid.
  thread_local std::vector<kiss_fft_cpx> buffers[2];
  if (buffers[index].size() < size) buffers[index].resize(size);
  return buffers[index];
}

}  // namespace

bool DftSetup::isSupportedLength(std::size_t length) {
  // Zero stays even however often it is halved, so the loop below would never end.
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
  // A power of two shares no set bit with its predecessor: 512 & 511 is 0, while 24 & 23 is 16.
  if ((length & (length - 1)) == 0) {
    setup->powerOfTwo_ = std::make_unique<PowerOfTwo>(length, direction);
    return setup;
  }
  setup->configuration_ =
      kiss_fft_alloc(static_cast<int>(length), direction == DftDirection::inverse ? 1 : 0, nullptr, nullptr);
  // If the allocation failed, the half-built setup is destroyed here and the caller gets null,
  // just as for a refused length.
  return setup->configuration_ != nullptr ? std::move(setup) : nullptr;
}

DftSetup::DftSetup(std::size_t length, DftDirection direction) : length_(length), direction_(direction) {}

// Defined here, where PowerOfTwo is complete, as its unique_ptr needs to delete it.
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
  // The whole input is copied before any output is written, so the output arrays may be the input
  // arrays on this path too.
  for (std::size_t i = 0; i < length_; ++i) in[i] = {realIn[i], imagIn[i]};
  kiss_fft(static_cast<kiss_fft_cfg>(configuration_), in.data(), out.data());
  for (std::size_t i = 0; i < length_; ++i) {
    realOut[i] = out[i].r;
    imagOut[i] = out[i].i;
  }
}

std::unique_ptr<RealFft> RealFft::create(std::size_t log2n) {
  if (log2n == 0 || log2n > 24) return nullptr;
  return std::unique_ptr<RealFft>(new RealFft(std::size_t{1} << log2n));
}

RealFft::RealFft(std::size_t length) : length_(length), cosines_(length / 2), sines_(length / 2) {
  const std::size_t half = length / 2;
  // Null when half is 1, 2 or 4, that is for 2, 4 or 8 real samples; forward() then uses its
  // direct sum.
  halfTransform_ = DftSetup::create(half, DftDirection::forward);
  for (std::size_t k = 0; k < half; ++k) {
    const double angle = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(length);
    cosines_[k] = static_cast<float>(std::cos(angle));
    // The sine is stored negated, so cosines_[k] + i·sines_[k] is e^(−2πik/n) without a sign
    // change later.
    sines_[k] = static_cast<float>(-std::sin(angle));
  }
}

RealFft::~RealFft() = default;

void RealFft::forward(float* realp, float* imagp) const {
  const std::size_t half = length_ / 2;
  // Z = DFT of z[k] = x[2k] + i·x[2k+1], the packed input as it stands.
  thread_local std::vector<float> zRe, zIm;
  // The result goes to separate buffers because the split below reads both Z[k] and Z[half − k]
  // while overwriting realp and imagp.
  zRe.resize(half);
  zIm.resize(half);
  if (halfTransform_) {
    halfTransform_->execute(realp, imagp, zRe.data(), zIm.data());
  } else {
    // Quadratic, but half is at most 4 here, so at most 16 terms are summed.
    for (std::size_t k = 0; k < half; ++k) {
      double sumRe = 0, sumIm = 0;
      for (std::size_t j = 0; j < half; ++j) {
        const double angle = -2.0 * std::numbers::pi * static_cast<double>(j * k) / static_cast<double>(half);
        sumRe += realp[j] * std::cos(angle) - imagp[j] * std::sin(angle);
        sumIm += realp[j] * std::sin(angle) + imagp[j] * std::cos(angle);
      }
      zRe[k] = static_cast<float>(sumRe);
      zIm[k] = static_cast<float>(sumIm);
    }
  }
  // 2·X[k] = (Z[k] + conj Z[h−k]) − i·W^k·(Z[k] − conj Z[h−k]), W = e^(−2πi/n).
  realp[0] = 2.0f * (zRe[0] + zIm[0]);
  // X[0] and X[n/2] are both real, so they share slot 0. Samples 1, 2, 3, 4 give Z[0] = 4 + 6i,
  // hence 20 and −4, twice the sums 10 and −2.
  imagp[0] = 2.0f * (zRe[0] - zIm[0]);
  for (std::size_t k = 1; k < half; ++k) {
    const float aRe = zRe[k], aIm = zIm[k];
    // b is the conjugate of the mirrored bin; at k = half / 2 the bin is its own mirror.
    const float bRe = zRe[half - k], bIm = -zIm[half - k];
    const float eRe = aRe + bRe, eIm = aIm + bIm;
    const float oRe = aRe - bRe, oIm = aIm - bIm;
    const float tRe = cosines_[k] * oRe - sines_[k] * oIm;
    const float tIm = cosines_[k] * oIm + sines_[k] * oRe;
    // Multiplying t by −i turns (tRe, tIm) into (tIm, −tRe). With samples 1, 2, 3, 4 and k = 1, e
    // is −4 and t is −4, giving −4 + 4i, twice X[1] = −2 + 2i.
    realp[k] = eRe + tIm;
    imagp[k] = eIm - tRe;
  }
}

}  // namespace platform::dsp
