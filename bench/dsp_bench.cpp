// Half-precision conversion against a scalar loop and a plain memory copy, and the
// 512-point DFT against a naive O(n²) DFT and against FFTW, the fastest FFT on Debian
// (linked into this program only, as the reference).
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "platform/dsp/Dft.hpp"
#include "platform/dsp/Float16.hpp"

namespace dsp = platform::dsp;

namespace {

constexpr std::size_t conversionCount = 1 << 20;

// Noise in [-1000, 1000): a smooth test tone would drive the transforms into subnormal
// intermediates, which no real audio frame does all the time.
std::vector<float> samples(std::size_t count, uint32_t seed = 1) {
  std::vector<float> values(count);
  for (std::size_t i = 0; i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    values[i] = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) * 2000.0f - 1000.0f;
  }
  return values;
}

void BM_Float32ToFloat16Bulk(benchmark::State& state) {
  const auto source = samples(conversionCount);
  std::vector<dsp::Float16> destination(conversionCount);
  for (auto _ : state) {
    dsp::convertFloat32ToFloat16(source.data(), destination.data(), conversionCount);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * conversionCount * 6));
}

void BM_Float32ToFloat16ScalarLoop(benchmark::State& state) {
  const auto source = samples(conversionCount);
  std::vector<dsp::Float16> destination(conversionCount);
  for (auto _ : state) {
    for (std::size_t i = 0; i < conversionCount; ++i) destination[i] = dsp::Float16(source[i]);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * conversionCount * 6));
}

// Memory speed: moving the same 6 bytes per value (read 4, write 2) as a copy would.
void BM_MemoryCopyReference(benchmark::State& state) {
  const auto source = samples(conversionCount);
  std::vector<char> destination(conversionCount * 2);
  for (auto _ : state) {
    std::memcpy(destination.data(), source.data(), conversionCount * 2);
    std::memcpy(destination.data(), reinterpret_cast<const char*>(source.data()) + conversionCount * 2,
                conversionCount * 2);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * conversionCount * 6));
}

constexpr std::size_t dftLength = 512;

void BM_Dft512(benchmark::State& state) {
  auto setup = dsp::DftSetup::create(dftLength, dsp::DftDirection::forward);
  auto re = samples(dftLength, 1), im = samples(dftLength, 2);
  std::vector<float> outRe(dftLength), outIm(dftLength);
  for (auto _ : state) {
    setup->execute(re.data(), im.data(), outRe.data(), outIm.data());
    benchmark::DoNotOptimize(outRe.data());
  }
}

void BM_NaiveDft512(benchmark::State& state) {
  auto re = samples(dftLength, 1), im = samples(dftLength, 2);
  std::vector<float> cosTable(dftLength), sinTable(dftLength), outRe(dftLength), outIm(dftLength);
  for (std::size_t i = 0; i < dftLength; ++i) {
    cosTable[i] = static_cast<float>(std::cos(2 * std::numbers::pi * static_cast<double>(i) / dftLength));
    sinTable[i] = static_cast<float>(std::sin(2 * std::numbers::pi * static_cast<double>(i) / dftLength));
  }
  for (auto _ : state) {
    for (std::size_t k = 0; k < dftLength; ++k) {
      float sumRe = 0, sumIm = 0;
      for (std::size_t j = 0; j < dftLength; ++j) {
        const std::size_t t = (j * k) % dftLength;
        sumRe += re[j] * cosTable[t] + im[j] * sinTable[t];
        sumIm += im[j] * cosTable[t] - re[j] * sinTable[t];
      }
      outRe[k] = sumRe;
      outIm[k] = sumIm;
    }
    benchmark::DoNotOptimize(outRe.data());
  }
}

void BM_Fftw512(benchmark::State& state) {
  auto* in = fftwf_alloc_complex(dftLength);
  auto* out = fftwf_alloc_complex(dftLength);
  fftwf_plan plan = fftwf_plan_dft_1d(dftLength, in, out, FFTW_FORWARD, FFTW_MEASURE);
  const auto re = samples(dftLength, 1), im = samples(dftLength, 2);
  for (std::size_t i = 0; i < dftLength; ++i) {
    in[i][0] = re[i];
    in[i][1] = im[i];
  }
  for (auto _ : state) {
    fftwf_execute(plan);
    benchmark::DoNotOptimize(out);
  }
  fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(out);
}

}  // namespace

BENCHMARK(BM_Float32ToFloat16Bulk);
BENCHMARK(BM_Float32ToFloat16ScalarLoop);
BENCHMARK(BM_MemoryCopyReference);
BENCHMARK(BM_Dft512);
BENCHMARK(BM_NaiveDft512);
BENCHMARK(BM_Fftw512);
