// Half-precision conversion against a scalar loop and a plain memory copy, and the
// 512-point DFT against a naive O(n²) DFT and against FFTW, the fastest FFT on Debian
// (linked into this program only, as the reference).
//
// BM_MatrixProduct/<m>/<n>/<k>: platform sgemm against cblas_sgemm called directly, as it
// was before small products stayed on the calling thread (OpenBLAS wakes its thread pool
// for every product above about 2.6e5 multiply-adds). Shapes: a mel front end's block
// (m frames × 128 mels · 257 bins, the filter bank transposed) and square products up to
// and just above the calling-thread limit (2^25 multiply-adds), where both sides take the
// same path. Each side runs a burst of about 2e7 multiply-adds and the process then idles
// 150 ms, so that the pool's workers stop spinning: "cpu_us" and "reference_cpu_us" are
// the whole process's CPU time per product over the burst and the idle tail; "ratio" and
// "cpu_ratio" are ours over OpenBLAS's.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <thread>
#include <vector>

#include "bench/PairedTiming.hpp"
#include "platform/dsp/Dft.hpp"
#include "platform/dsp/Float16.hpp"
#include "platform/dsp/MatrixMultiply.hpp"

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

// A burst of products and the idle tail after it: wall time of the burst, CPU time of both.
template <typename Product>
vesk::bench::Elapsed burstAndIdle(int count, Product&& product) {
  vesk::bench::Elapsed elapsed = vesk::bench::timed([&] {
    for (int i = 0; i < count; ++i) product();
  });
  elapsed.cpuSeconds +=
      vesk::bench::timed([] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }).cpuSeconds;
  return elapsed;
}

void BM_MatrixProduct(benchmark::State& state) {
  const int m = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1)),
            k = static_cast<int>(state.range(2));
  const bool transposeB = n == 128;  // the mel filter bank is stored mels × bins
  const auto a = samples(static_cast<std::size_t>(m) * k, 1), b = samples(static_cast<std::size_t>(n) * k, 2);
  std::vector<float> c(static_cast<std::size_t>(m) * n);
  const int ldb = transposeB ? k : n;
  const int burst = std::max(1, static_cast<int>(2e7 / (double(m) * n * k)));
  auto ours = [&] { dsp::sgemm(false, transposeB, m, n, k, 1.0f, a.data(), k, b.data(), ldb, 0.0f, c.data(), n); };
  auto openBlas = [&] {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans, m, n, k, 1.0f, a.data(), k,
                b.data(), ldb, 0.0f, c.data(), n);
  };
  vesk::bench::Elapsed total, reference;
  bool oursFirst = true;
  for (auto _ : state) {
    vesk::bench::Elapsed one, other;
    if (oursFirst) {
      one = burstAndIdle(burst, ours);
      other = burstAndIdle(burst, openBlas);
    } else {
      other = burstAndIdle(burst, openBlas);
      one = burstAndIdle(burst, ours);
    }
    oursFirst = !oursFirst;
    state.SetIterationTime(one.wallSeconds / burst);
    total.wallSeconds += one.wallSeconds;
    total.cpuSeconds += one.cpuSeconds;
    reference.wallSeconds += other.wallSeconds;
    reference.cpuSeconds += other.cpuSeconds;
  }
  const double products = static_cast<double>(state.iterations()) * burst;
  state.counters["reference_us"] = reference.wallSeconds / products * 1e6;
  state.counters["cpu_us"] = total.cpuSeconds / products * 1e6;
  state.counters["reference_cpu_us"] = reference.cpuSeconds / products * 1e6;
  state.counters["ratio"] = total.wallSeconds / reference.wallSeconds;
  state.counters["cpu_ratio"] = total.cpuSeconds / reference.cpuSeconds;
}

}  // namespace

BENCHMARK(BM_MatrixProduct)
    ->Args({16, 128, 257})
    ->Args({64, 128, 257})
    ->Args({256, 128, 257})
    ->Args({1000, 128, 257})
    ->Args({256, 256, 256})
    ->Args({320, 320, 320})
    ->Args({400, 400, 400})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(3);
BENCHMARK(BM_Float32ToFloat16Bulk);
BENCHMARK(BM_Float32ToFloat16ScalarLoop);
BENCHMARK(BM_MemoryCopyReference);
BENCHMARK(BM_Dft512);
BENCHMARK(BM_NaiveDft512);
BENCHMARK(BM_Fftw512);
