// Audio files crafted as an attacker would, through both entry points that read
// files: each is refused with a clear error in bounded time and memory, or read
// into finite samples.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Corvane/Shared/AudioConverter.hpp"
#include "Corvane/Shared/AudioSourceFactory.hpp"
#include "Corvane/tests/Shared/AudioTestFiles.hpp"
#include "platform/audio/AudioFile.hpp"
#include "tests/support/FifoRelease.hpp"
#include "tests/support/Patience.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

void put16(std::string& out, std::uint16_t value) { out.append({char(value & 0xFF), char(value >> 8)}); }
void put32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(char((value >> shift) & 0xFF));
}

// A canonical WAV header as any writer makes it, with whatever the header claims.
std::string wavHeader(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits, bool isFloat,
                      std::uint32_t dataBytes) {
  const std::uint16_t blockAlign = static_cast<std::uint16_t>(channels * bits / 8);
  std::string out = "RIFF";
  put32(out, 36 + dataBytes);
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, isFloat ? 3 : 1);
  put16(out, channels);
  put32(out, rate);
  put32(out, static_cast<std::uint32_t>(std::uint64_t{rate} * blockAlign));
  put16(out, blockAlign);
  put16(out, bits);
  out += "data";
  put32(out, dataBytes);
  return out;
}

void writeBytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The bytes this process has read so far, from files and pipes alike.
std::uint64_t bytesRead() {
  std::ifstream io("/proc/self/io");
  for (std::string line; std::getline(io, line);)
    if (line.starts_with("rchar:")) return std::stoull(line.substr(6));
  return 0;
}

// 16-bit mono silence after a header claiming `rate`.
void writePcmWav(const fs::path& path, std::uint32_t rate, std::size_t frames) {
  writeBytes(path,
             wavHeader(rate, 1, 16, false, static_cast<std::uint32_t>(2 * frames)) + std::string(2 * frames, '\0'));
}

struct Outcome {
  std::optional<std::vector<float>> samples;  // when the file was read
  std::string error;                          // otherwise
};

Outcome throughConverter(const fs::path& path) {
  try {
    return {AudioConverter().resampleAudioFile(path), {}};
  } catch (const std::exception& error) {
    return {std::nullopt, error.what()};
  }
}

Outcome throughDiskBackedSource(const fs::path& path) {
  try {
    auto source = AudioSourceFactory().makeDiskBackedSource(path, 16000).source;
    std::vector<float> samples(static_cast<std::size_t>(source.sampleCount()));
    source.copySamples(samples.data(), 0, source.sampleCount());
    source.cleanup();
    return {samples, {}};
  } catch (const AudioSourceError& error) {
    return {std::nullopt, error.what()};
  }
}

}  // namespace

TEST(CraftedAudioFiles, AreRefusedOrReadIntoFiniteSamplesThroughEveryEntryPoint) {
  vesk::testing::TempDir dir;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string refusal;              // part of the error of both entry points; empty when the file reads
    std::size_t expectedSamples = 0;  // at 16 kHz, when the file reads
  };
  const Case cases[] = {
      {"a 4 KB WAV claiming 2,147,483,647 Hz", [](const fs::path& p) { writePcmWav(p, 2147483647u, 2000); },
       "sample rate of 2147483647 Hz is outside the 1000 to 768000 Hz"},
      {"a 40 KB WAV at 1 Hz", [](const fs::path& p) { writePcmWav(p, 1, 20000); },
       "sample rate of 1 Hz is outside the 1000 to 768000 Hz"},
      {"a FIFO that no one feeds", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "it is not a regular file"},
      {"a directory", [](const fs::path& p) { fs::create_directory(p); }, "it is not a regular file"},
      {"a float WAV with one NaN and one infinity among a tone",
       [](const fs::path& p) {
         std::vector<float> samples(48000);
         for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = corvane::testing::tone(440, 48000, i);
         samples[24000] = std::numeric_limits<float>::quiet_NaN();
         samples[30000] = -std::numeric_limits<float>::infinity();
         std::string bytes = wavHeader(48000, 1, 32, true, static_cast<std::uint32_t>(4 * samples.size()));
         bytes.append(reinterpret_cast<const char*>(samples.data()), 4 * samples.size());
         writeBytes(p, bytes);
       },
       "", 16000},
      {"a WAV at the lowest rate read", [](const fs::path& p) { writePcmWav(p, 1000, 1000); }, "", 16000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / c.name;
    c.make(path);
    // A call that blocked on the FIFO would be released by a writer, late, and the
    // release would be seen.
    const vesk::testing::FifoRelease release(path, vesk::testing::patience);
    for (const Outcome& outcome : {throughConverter(path), throughDiskBackedSource(path)}) {
      if (c.refusal.empty()) {
        ASSERT_TRUE(outcome.samples) << outcome.error;
        EXPECT_NEAR(static_cast<double>(outcome.samples->size()), static_cast<double>(c.expectedSamples), 2);
        for (float x : *outcome.samples) ASSERT_TRUE(std::isfinite(x));
      } else {
        EXPECT_FALSE(outcome.samples);
        EXPECT_NE(outcome.error.find(c.refusal), std::string::npos) << outcome.error;
      }
    }
    EXPECT_FALSE(release.released()) << "a read blocked until a writer came";
  }
}

TEST(CraftedAudioFiles, AFileTooLargeToHoldFailsBeforeItIsRead) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  vesk::testing::TempDir dir;
  // 2 GB of 16-bit samples at 8 kHz, as a sparse file: 4 GB as mono floats and 8 GB
  // more for the 16 kHz result.
  const fs::path path = dir / "long.wav";
  const std::uint32_t dataBytes = 0x7FFF0000u;
  writeBytes(path, wavHeader(8000, 1, 16, false, dataBytes));
  fs::resize_file(path, 44 + std::uint64_t{dataBytes});
  EXPECT_EXIT(
      {
        // Room for one copy of the samples, not for both.
        rlimit limit{};
        std::ifstream status("/proc/self/status");
        std::string line;
        std::uint64_t vmSize = 0;
        while (std::getline(status, line))
          if (line.starts_with("VmSize:")) vmSize = std::stoull(line.substr(7)) * 1024;
        limit.rlim_cur = limit.rlim_max = vmSize + (std::uint64_t{6} << 30);
        setrlimit(RLIMIT_AS, &limit);
        const auto readSoFar = bytesRead();
        try {
          AudioConverter().resampleAudioFile(path);
        } catch (const AudioConverterError& error) {
          // Refused before the samples were read: no more than the header and its like came in.
          const bool early = bytesRead() - readSoFar < (std::uint64_t{1} << 20);
          _exit(error.kind() == AudioConverterError::Kind::failedToCreateBuffer && early ? 0 : 1);
        } catch (...) {
          _exit(2);
        }
        _exit(3);
      },
      ::testing::ExitedWithCode(0), "needs 12.9 GB in memory, more than the");
}
