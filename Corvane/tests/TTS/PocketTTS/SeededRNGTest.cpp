/*
 * Holds the seeded generator and its Gaussian noise to a second implementation in Python with
 * numpy. One JSON job per seed goes to a child process, and the C++ side then repeats the same
 * calls in the same order: raw words, bounded draws, noise vectors. The order matters because
 * every draw moves the state, so one call out of place shifts all that follows. The remaining
 * tests need no reference and cover zero and refused temperatures and the random seeds.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "Corvane/TTS/PocketTTS/PocketTTSError.hpp"
#include "Corvane/TTS/PocketTTS/SeededRNG.hpp"
#include "platform/system/ChildProcess.hpp"

using corvane::PocketTts::sampleGaussianNoise;
using corvane::PocketTts::SeededRNG;

namespace {

// xoshiro256** and SplitMix64 as published, the bounded draw as Lemire describes it and
// the noise in numpy single precision, written apart from the generator. The logarithm
// and cosine are the C library's single-precision ones, as in the product: they are not
// always the nearest float, and a value can move by an ulp or two with them. Reads the
// jobs as JSON on its input.
constexpr const char* xoshiroReferenceScript = R"PY(
import ctypes, json, sys
import numpy as np
libm = ctypes.CDLL("libm.so.6")
for name in ("logf", "cosf"):
    getattr(libm, name).restype = ctypes.c_float
    getattr(libm, name).argtypes = [ctypes.c_float]
M = (1 << 64) - 1
def rotl(x, k): return ((x << k) | (x >> (64 - k))) & M
class Xoshiro:
    def __init__(self, seed):
        self.s = []
        for k in range(1, 5):
            z = (seed + k * 0x9E3779B97F4A7C15) & M
            z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M
            z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M
            self.s.append(z ^ (z >> 31))
        self.calls = 0
    def next(self):
        s = self.s
        self.calls += 1
        result = (rotl((s[1] * 5) & M, 7) * 9) & M
        t = (s[1] << 17) & M
        s[2] ^= s[0]; s[3] ^= s[1]; s[1] ^= s[2]; s[0] ^= s[3]; s[2] ^= t; s[3] = rotl(s[3], 45)
        return result
    def below(self, bound):
        m = (self.next() & 0xFFFFFFFF) * bound
        if (m & 0xFFFFFFFF) < bound:
            t = ((1 << 32) - bound) % bound
            while (m & 0xFFFFFFFF) < t:
                m = (self.next() & 0xFFFFFFFF) * bound
        return m >> 32
    def unit(self):
        return np.float32(self.below((1 << 24) + 1)) * np.float32(2.0 ** -24)
def noise(g, count, temperature):
    f = np.float32
    sigma = np.sqrt(f(temperature))
    eps = f(np.finfo(np.float32).smallest_subnormal)
    two_pi = f(2) * f(np.pi)
    out = []
    for _ in range(count):
        u1 = g.unit(); u2 = g.unit()
        magnitude = np.sqrt(f(-2) * f(libm.logf(u1 + eps)))
        z = magnitude * f(libm.cosf(two_pi * u2))
        out.append(int((sigma * z).view(np.uint32)))
    return out
results = []
for job in json.load(sys.stdin):
    g = Xoshiro(int(job["seed"]))
    r = {"state": [str(w) for w in g.s]}
    r["next"] = [str(g.next()) for _ in range(job["nexts"])]
    r["below"] = [[g.below(b) for _ in range(job["draws"])] for b in job["bounds"]]
    r["noise"], r["calls"] = [], []
    for _ in range(job["vectors"]):
        before = g.calls
        r["noise"].append(noise(g, 32, job["temperature"]))
        r["calls"].append(g.calls - before)
    r["final"] = [str(w) for w in g.s]
    results.append(r)
json.dump(results, sys.stdout)
)PY";

// Runs all jobs in one Python process. On failure it records the error and returns an empty array,
// so the caller must check the size before indexing into the result.
nlohmann::json runXoshiroReference(const nlohmann::json& jobs) {
  platform::system::ChildProcessLaunch launch;
  launch.executable = "/usr/bin/python3";
  launch.arguments = {"-c", xoshiroReferenceScript};
  launch.input = jobs.dump();
  launch.timeLimit = std::chrono::seconds(60);
  const auto run = platform::system::runChildProcess(launch);
  if (!run || run->terminationStatus != 0) {
    // Without a run there is no standard error to show, so the launch error is reported instead.
    ADD_FAILURE() << "the numpy reference failed: " << (run ? run->standardError : run.error().description);
    return nlohmann::json::array();
  }
  return nlohmann::json::parse(run->standardOutput);
}

// The 64-bit words cross as decimal strings, so no JSON reader can round them through a double,
// which is exact only up to 2^53.
std::uint64_t decimalWord(const nlohmann::json& decimal) { return std::stoull(decimal.get<std::string>()); }

}  // namespace

TEST(PocketTtsSeededRNGTest, MatchesTheReferenceAlgorithmDrawForDraw) {
  // The all-ones seed wraps around 2^64 at the first addition of the seeding step; seed 0 must
  // still give a usable state.
  const std::vector<std::uint64_t> seeds{0, 1, 42, 0xFFFFFFFFFFFFFFFFULL, 0x0123456789ABCDEFULL};
  // 1 can only give 0, and 16777217 is 2^24 + 1, the bound behind each uniform number of the
  // noise. 0x80000001 rejects products whose low half is below 0x7FFFFFFF, about every second one,
  // so the retry loop is well exercised; 0xFFFFFFFF rejects only a low half of 0.
  const std::vector<std::uint32_t> bounds{1, 3, 1000, 16777217, 0x80000001u, 0xFFFFFFFFu};
  nlohmann::json jobs = nlohmann::json::array();
  for (const auto seed : seeds) {
    jobs.push_back({{"seed", std::to_string(seed)},
                    {"nexts", 16},
                    {"bounds", bounds},
                    {"draws", 200},
                    {"vectors", 40},
                    {"temperature", 0.7}});
  }
  const auto expected = runXoshiroReference(jobs);
  // Also stops the test when the reference failed and returned an empty array.
  ASSERT_EQ(expected.size(), seeds.size());

  int vectorsWithRejections = 0;
  for (std::size_t j = 0; j < seeds.size(); ++j) {
    SCOPED_TRACE("seed " + std::to_string(seeds[j]));
    const auto& reference = expected[j];
    SeededRNG generator(seeds[j]);
    // Checked before any draw, so a seeding error is told apart from a stepping error. A state of
    // four zero words would produce zeros forever.
    for (int w = 0; w < 4; ++w) {
      EXPECT_EQ(generator.state()[w], decimalWord(reference["state"][w]));
      EXPECT_NE(generator.state()[w], 0u);
    }
    for (const auto& value : reference["next"]) EXPECT_EQ(generator.next(), decimalWord(value));
    // A copy carries the position: both continue with the same numbers.
    SeededRNG copy = generator;
    // The right side draws from a temporary copy, so `generator` itself stays in step with the
    // reference for the bounded draws below.
    EXPECT_EQ(copy.next(), SeededRNG(generator).next());
    for (std::size_t b = 0; b < bounds.size(); ++b) {
      // Stops at the first mismatch, because a differing draw count would make the later values
      // differ too.
      for (const auto& value : reference["below"][b]) ASSERT_EQ(generator.next(bounds[b]), value.get<std::uint32_t>());
    }
    for (std::size_t v = 0; v < reference["noise"].size(); ++v) {
      const auto noise = sampleGaussianNoise(32, 0.7f, generator);
      ASSERT_EQ(noise.size(), 32u);
      for (int i = 0; i < 32; ++i) {
        // Compared as bits, so that even 0.0 and -0.0 count as different.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(noise[i]), reference["noise"][v][i].get<std::uint32_t>())
            << "vector " << v << " value " << i;
      }
      // 32 values take two uniform draws each, so more than 64 calls means at least one product
      // was rejected.
      vectorsWithRejections += reference["calls"][v].get<int>() > 64;
    }
    // Same state at the end: every rejected product cost the same extra draw.
    for (int w = 0; w < 4; ++w) EXPECT_EQ(generator.state()[w], decimalWord(reference["final"][w]));
  }
  // Bound 2^24 + 1 rejects about one product in 256, or roughly 50 over the 200 vectors. With none
  // at all, the noise part would pass without ever testing the retry.
  EXPECT_GT(vectorsWithRejections, 0) << "no rejected product: pick other seeds";
}

TEST(PocketTtsSeededRNGTest, TemperatureScalesNoiseButNeverChangesTheDraws) {
  // Both start from the same seed, so any difference in state can come only from the temperature.
  SeededRNG warm(7), cold(7);
  const auto noise = sampleGaussianNoise(32, 0.7f, warm);
  const auto silent = sampleGaussianNoise(32, 0.0f, cold);
  for (int i = 0; i < 32; ++i) {
    // A scale of 0 may leave -0.0, which compares equal to 0.0 here.
    EXPECT_EQ(silent[i], 0.0f);
    EXPECT_TRUE(std::isfinite(noise[i]));
  }
  EXPECT_EQ(cold.state(), warm.state());
  // Shows that the state moved at all; otherwise the equality above would prove nothing.
  EXPECT_NE(warm.state(), SeededRNG(7).state());
}

// A temperature whose square root is no finite number would make every latent NaN or
// infinite: refused before any draw.
TEST(PocketTtsSeededRNGTest, RefusesTemperaturesThatAreNotFiniteAndAtLeastZero) {
  // `shown` is the number as the message prints it, such as "-1e-04" for -0.0001. That case also
  // shows that a tiny negative temperature is refused and not taken as 0.
  const struct {
    float temperature;
    const char* shown;
  } cases[] = {{-1.0f, "-1.0"},
               {-0.0001f, "-1e-04"},
               {std::numeric_limits<float>::quiet_NaN(), "nan"},
               {std::numeric_limits<float>::infinity(), "inf"},
               {-std::numeric_limits<float>::infinity(), "-inf"}};
  for (const auto& c : cases) {
    SeededRNG generator(7);
    try {
      sampleGaussianNoise(32, c.temperature, generator);
      // Reached only when the call returns. An exception of another type is not caught below and
      // fails the test as well.
      ADD_FAILURE() << "no error for " << c.shown;
    } catch (const corvane::PocketTTSError& error) {
      EXPECT_STREQ(error.what(), (std::string("Processing failed: sampling temperature must be a finite number of at "
                                              "least 0 (got ") +
                                  c.shown + ")")
                                     .c_str());
    }
    // The refused call must leave the generator where it was, so a caller can go on with the same
    // sequence.
    EXPECT_EQ(generator.state(), SeededRNG(7).state()) << c.shown;
  }
}

TEST(PocketTtsSeededRNGTest, SecureSeedsDiffer) {
  // Two uniform 64-bit seeds would be equal by chance once in 2^64 runs, so a failure here points
  // to a source that repeats itself.
  EXPECT_NE(SeededRNG::secureRandomSeed(), SeededRNG::secureRandomSeed());
}
