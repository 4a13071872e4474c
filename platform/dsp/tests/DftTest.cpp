/*
 * Checks the complex DFT and the packed real FFT against a direct double-precision evaluation of
 * the DFT sum. The inputs come from fixed formulas, so every run sees the same data. Each
 * transform runs in single precision, and the allowed error widens with the length.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "platform/dsp/Dft.hpp"

using namespace platform::dsp;

namespace {

// Computes the defining sum with no scaling in either direction: sign −1 is the forward transform
// and +1 the inverse. The cost is quadratic in the length.
std::vector<std::complex<double>> naiveDft(const std::vector<std::complex<double>>& x, int sign) {
  const std::size_t n = x.size();
  std::vector<std::complex<double>> result(n);
  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t j = 0; j < n; ++j) {
      // Reducing j·k modulo n keeps the angle within one turn, where sine and cosine lose less
      // precision. For n = 8, j = 3 and k = 5, the product 15 becomes 7, which gives the same root
      // of unity.
      const double angle = sign * 2.0 * std::numbers::pi * static_cast<double>((j * k) % n) / static_cast<double>(n);
      result[k] += x[j] * std::complex<double>(std::cos(angle), std::sin(angle));
    }
  }
  return result;
}

std::vector<std::complex<double>> signal(std::size_t n) {
  std::vector<std::complex<double>> x(n);
  for (std::size_t i = 0; i < n; ++i)
    x[i] = {std::sin(0.37 * static_cast<double>(i)) + 0.25, std::cos(0.11 * static_cast<double>(i * i))};
  return x;
}

}  // namespace

// The accepted lengths are 1, 3, 5 or 15 times a power of two of at least 8, such as 1920 = 15 ·
// 128. Among those refused, 12 = 3 · 4 has too small a power, and 400 = 25 · 16 the wrong odd
// factor.
TEST(Dft, AcceptsAndRefusesLengthsLikeThePlatform) {
  for (std::size_t length : {8u, 24u, 40u, 120u, 512u, 1024u, 1920u, 2048u}) {
    EXPECT_NE(DftSetup::create(length, DftDirection::forward), nullptr) << length;
  }
  for (std::size_t length : {0u, 1u, 2u, 4u, 12u, 100u, 400u, 7u * 64u, 9u * 64u}) {
    EXPECT_EQ(DftSetup::create(length, DftDirection::forward), nullptr) << length;
  }
}

// Forward and inverse transforms match the definition, in place too.
TEST(Dft, MatchesTheDefinition) {
  for (std::size_t length : {8u, 16u, 24u, 512u, 1920u, 2048u}) {
    SCOPED_TRACE(length);
    const auto x = signal(length);
    for (DftDirection direction : {DftDirection::forward, DftDirection::inverse}) {
      const auto expected = naiveDft(x, direction == DftDirection::forward ? -1 : 1);
      std::vector<float> re(length), im(length);
      for (std::size_t i = 0; i < length; ++i) {
        re[i] = static_cast<float>(x[i].real());
        im[i] = static_cast<float>(x[i].imag());
      }
      // Input and output are the same arrays; the reference was computed from x beforehand.
      DftSetup::create(length, direction)->execute(re.data(), im.data(), re.data(), im.data());
      double worst = 0;
      for (std::size_t k = 0; k < length; ++k) {
        worst = std::max(worst, std::abs(std::complex<double>(re[k], im[k]) - expected[k]));
      }
      EXPECT_LT(worst, 2e-3 * std::sqrt(static_cast<double>(length)));
    }
  }
}

// The packed real transform returns twice the DFT: DC and Nyquist in element 0.
TEST(RealFft, PackedOutputIsTwiceTheDft) {
  EXPECT_EQ(RealFft::create(0), nullptr);
  for (std::size_t log2n : {1u, 2u, 3u, 4u, 9u, 11u}) {
    SCOPED_TRACE(log2n);
    const std::size_t n = std::size_t{1} << log2n;
    std::vector<std::complex<double>> x(n);
    std::vector<float> realp(n / 2), imagp(n / 2);
    for (std::size_t i = 0; i < n; ++i) {
      x[i] = std::sin(0.05 * static_cast<double>(i)) + (i % 3 == 0 ? 0.5 : -0.2);
      (i % 2 == 0 ? realp : imagp)[i / 2] = static_cast<float>(x[i].real());
    }
    const auto expected = naiveDft(x, -1);
    RealFft::create(log2n)->forward(realp.data(), imagp.data());
    const double tolerance = 1e-4 * static_cast<double>(n);
    EXPECT_NEAR(realp[0], 2 * expected[0].real(), tolerance);
    EXPECT_NEAR(imagp[0], 2 * expected[n / 2].real(), tolerance);
    // Bins 0 and n/2 of a real signal have no imaginary part, so both fit in element 0 and the
    // loop starts at 1. For n = 2 it has nothing left to check.
    for (std::size_t k = 1; k < n / 2; ++k) {
      EXPECT_NEAR(realp[k], 2 * expected[k].real(), tolerance) << k;
      EXPECT_NEAR(imagp[k], 2 * expected[k].imag(), tolerance) << k;
    }
  }
}
