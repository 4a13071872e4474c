/*
 * Calls libsndfile and libsoxr directly, without the platform's own audio classes apart from the
 * version report. A tone goes to disk as a float WAV file, comes back through a second handle, and
 * the samples read are then resampled from 32000 to 16000 Hz in one call.
 */
#include "platform/audio/AudioLibraries.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <soxr.h>

#include <cmath>
#include <vector>

#include "tests/support/TempDir.hpp"

TEST(AudioLibraries, ReportVersions) {
  const std::string versions = platform::audio::audioLibraryVersions();
  EXPECT_NE(versions.find("libsndfile"), std::string::npos);
  EXPECT_NE(versions.find("soxr"), std::string::npos);
}

// libsndfile writes and reads back a WAV file; libsoxr halves its sample rate.
TEST(AudioLibraries, WriteReadAndResample) {
  vesk::testing::TempDir dir;
  const auto path = (dir / "tone.wav").string();
  std::vector<float> tone(3200);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(2.0 * M_PI * 440.0 * i / 32000.0);

  SF_INFO info{};
  info.samplerate = 32000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
  ASSERT_EQ(sf_writef_float(out, tone.data(), tone.size()), static_cast<sf_count_t>(tone.size()));
  // Closing completes the file before it is opened again for reading.
  sf_close(out);

  SF_INFO readInfo{};
  SNDFILE* in = sf_open(path.c_str(), SFM_READ, &readInfo);
  ASSERT_NE(in, nullptr);
  std::vector<float> read(readInfo.frames);
  ASSERT_EQ(sf_readf_float(in, read.data(), readInfo.frames), readInfo.frames);
  sf_close(in);
  ASSERT_EQ(read.size(), tone.size());

  // Half the input is 1600 frames; the 16 extra leave room for rounding in the resampler.
  std::vector<float> halved(read.size() / 2 + 16);
  size_t produced = 0;
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  // The null I/O specification selects soxr's default, 32-bit float samples in and out, which
  // matches the vectors.
  soxr_error_t error = soxr_oneshot(32000, 16000, 1, read.data(), read.size(), nullptr, halved.data(),
                                    halved.size(), &produced, nullptr, &quality, nullptr);
  ASSERT_EQ(error, nullptr);
  EXPECT_NEAR(static_cast<double>(produced), 1600.0, 2.0);
}
