/*
 * Tests audio sources that copy a requested range of samples into a caller's buffer, held either
 * in an array or in a converted file on disk. The factory turns an audio file into a disk-backed
 * source at a given rate, and the tests check its samples, its memory use and its error texts. A
 * raw file must not remain in the temporary directory after success, failure or a kill. To make
 * that checkable, SourceTest points TMPDIR at a directory of its own, which rawTemporaryFiles then
 * searches.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

#include "Corvane/Shared/AudioSampleSource.hpp"
#include "Corvane/Shared/AudioSourceFactory.hpp"
#include "Corvane/tests/Shared/AudioTestFiles.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
using corvane::testing::tone;
using corvane::testing::toneError;
using corvane::testing::writeAudioFile;
using platform::audio::AudioFileEncoding;
using platform::audio::AudioFileSettings;
using platform::audio::AudioFileType;

namespace {

// Every temporary raw file of the factory in the temporary directory.
std::vector<std::filesystem::path> rawTemporaryFiles() {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("corvane-streaming-")) found.push_back(entry.path());
  }
  return found;
}

// A private temporary directory, so that concurrent test programs do not see
// each other's raw files.
// The file pages resident in this process (RssFile), in MiB.
double residentFileMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The label is 8 characters long. stod skips the blanks after it and stops at the unit; the
    // figure is in KiB, hence the division. Without such a line the function returns 0.
    if (line.starts_with("RssFile:")) return std::stod(line.substr(8)) / 1024.0;
  }
  return 0;
}

// Inputs are written to files_ and the factory's output goes to tmp_. The variable is changed for
// the whole process, so TearDown has to put it back before the next test runs.
class SourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* saved = std::getenv("TMPDIR")) savedTmp_ = saved;
    setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  // An unset variable is different from an empty one, so it is removed again if there was none
  // before.
  void TearDown() override { savedTmp_ ? setenv("TMPDIR", savedTmp_->c_str(), 1) : unsetenv("TMPDIR"); }

  vesk::testing::TempDir tmp_;
  vesk::testing::TempDir files_;
  // Holds a copy of the text, because the pointer from getenv need not survive the setenv that
  // follows.
  std::optional<std::string> savedTmp_;
};

// A negative offset is moved to 0 without shortening the count: -3 with 4 still copies samples 0
// to 3. A range past the end is cut, so offset 8 with 5 copies two. Slots that receive nothing
// keep their old content, and a count of zero or less copies nothing.
TEST(AudioSampleSource, CopyRuleOfTheArraySource) {
  const ArrayAudioSampleSource source({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  struct Case {
    std::int64_t offset, count;
    std::vector<float> expected;  // destination of 5, prefilled with -1
  };
  const Case cases[] = {
      {8, 5, {8, 9, -1, -1, -1}},   {-3, 4, {0, 1, 2, 3, -1}},     {10, 3, {-1, -1, -1, -1, -1}},
      {2, 0, {-1, -1, -1, -1, -1}}, {2, -4, {-1, -1, -1, -1, -1}}, {0, 5, {0, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    std::vector<float> destination(5, -1);
    source.copySamples(destination.data(), c.offset, c.count);
    EXPECT_EQ(destination, c.expected) << c.offset << "/" << c.count;
  }
  std::vector<float> destination(2, -1);
  ArrayAudioSampleSource({}).copySamples(destination.data(), 0, 2);
  EXPECT_EQ(destination, (std::vector<float>{-1, -1}));
}

TEST_F(SourceTest, TenMinuteStereoFileBecomesADiskBackedMonoSource) {
  const auto path = files_ / "meeting.wav";
  const std::size_t frames = 44100 * 600;
  writeAudioFile(path, {AudioFileType::wav, AudioFileEncoding::pcm16, 44100, 2}, frames,
                 [](std::uint32_t, std::size_t i) { return tone(440, 44100, i); });
  const auto [source, loadDuration] = AudioSourceFactory().makeDiskBackedSource(path, 16000);
  EXPECT_GT(loadDuration, 0.0);
  EXPECT_TRUE(std::regex_match(source.fileURL().filename().string(),
                               std::regex("corvane-streaming-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.raw")));
  EXPECT_TRUE(rawTemporaryFiles().empty());  // the samples live on in the nameless file
  EXPECT_NEAR(static_cast<double>(source.sampleCount()), 16000.0 * 600, 2);

  // Readers in parallel see the same converted audio at any offset.
  std::vector<std::thread> readers;
  // Each reader writes a slot of its own, so no lock is needed. The checks wait until after the
  // join and run on the main thread.
  std::vector<double> errors(4);
  for (std::size_t r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      // The readers start 150 seconds apart, and the last window ends near sample 7.2 million,
      // well inside the 9.6 million.
      const std::int64_t offset = static_cast<std::int64_t>(r) * 2'400'000 + 1000;
      std::vector<float> window(16000);
      source.copySamples(window.data(), offset, 16000);
      double worst = 0;
      for (std::size_t i = 0; i < window.size(); ++i) {
        worst = std::max(worst, static_cast<double>(std::abs(window[i] - tone(440, 16000, offset + i))));
      }
      errors[r] = worst;
    });
  }
  for (auto& reader : readers) reader.join();
  for (double error : errors) EXPECT_LT(error, 2e-3);

  // Reading all of it leaves the samples in the page cache, not in this process (38 MB).
  const double residentBefore = residentFileMiB();
  std::vector<float> second(16000);
  // Reads one second at a time into the same small buffer. A short last second is cut by the copy
  // rule.
  for (std::int64_t offset = 0; offset < source.sampleCount(); offset += 16000) {
    source.copySamples(second.data(), offset, 16000);
  }
  EXPECT_LT(residentFileMiB() - residentBefore, 8.0);

  // A copy shares the file; cleaning up twice through either is quiet.
  const DiskBackedAudioSampleSource copy = source;
  // Cleanup through the source and then through its copy must not raise an error, although both
  // refer to the same file.
  source.cleanup();
  copy.cleanup();
  EXPECT_FALSE(std::filesystem::exists(source.fileURL()));
  EXPECT_TRUE(rawTemporaryFiles().empty());
}

TEST_F(SourceTest, EmptyFilesAndOtherRates) {
  writeAudioFile(files_ / "empty.wav", {}, 0, [](std::uint32_t, std::size_t) { return 0.0f; });
  const auto empty = AudioSourceFactory().makeDiskBackedSource(files_ / "empty.wav", 16000).source;
  EXPECT_EQ(empty.sampleCount(), 0);
  std::vector<float> destination(3, -1);
  // Nothing is available, so the destination keeps its prefilled values just as with the array
  // source.
  empty.copySamples(destination.data(), 0, 3);
  EXPECT_EQ(destination, (std::vector<float>{-1, -1, -1}));
  empty.cleanup();

  // 192 kHz to 8 kHz: the output buffer is raised to its minimum and all comes out.
  writeAudioFile(files_ / "high.wav", {AudioFileType::wav, AudioFileEncoding::float32, 192000, 1}, 192000,
                 [](std::uint32_t, std::size_t i) { return tone(440, 192000, i); });
  const auto low = AudioSourceFactory().makeDiskBackedSource(files_ / "high.wav", 8000).source;
  EXPECT_NEAR(static_cast<double>(low.sampleCount()), 8000, 2);
  std::vector<float> all(static_cast<std::size_t>(low.sampleCount()));
  low.copySamples(all.data(), 0, low.sampleCount());
  EXPECT_LT(toneError(all, 440, 8000), 2e-3);
  low.cleanup();
  EXPECT_TRUE(rawTemporaryFiles().empty());
}

TEST_F(SourceTest, FailuresAreProcessingFailedAndLeaveNoFile) {
  std::ofstream(files_ / "text.wav") << "not audio at all";
  try {
    AudioSourceFactory().makeDiskBackedSource(files_ / "text.wav", 16000);
    FAIL();
  } catch (const AudioSourceError& error) {
    // message() holds the bare text, and what() puts the general prefix in front of it.
    EXPECT_TRUE(error.message().starts_with("Streaming audio source creation failed: ")) << error.message();
    EXPECT_EQ(std::string(error.what()), "Processing failed: " + error.message());
  }

  const AudioFileSettings flac{AudioFileType::flac, AudioFileEncoding::pcm16, 16000, 1};
  writeAudioFile(files_ / "cut.flac", flac, 16000 * 20,
                 [](std::uint32_t, std::size_t i) { return tone(440, 16000, i); });
  // Half a FLAC file still opens and starts decoding, so the failure comes during reading and
  // carries a different text from the one above. By then conversion is under way, and its raw file
  // must not remain either.
  std::filesystem::resize_file(files_ / "cut.flac", std::filesystem::file_size(files_ / "cut.flac") / 2);
  try {
    AudioSourceFactory().makeDiskBackedSource(files_ / "cut.flac", 16000);
    FAIL();
  } catch (const AudioSourceError& error) {
    EXPECT_TRUE(error.message().starts_with("Failed while reading audio: ")) << error.message();
  }
  EXPECT_TRUE(rawTemporaryFiles().empty());

  // The buffer's name is passed with a capital letter and appears in lower case within the
  // sentence.
  EXPECT_STREQ(AudioSourceError::failedToAllocateBuffer("Output", 5945).what(),
               "Processing failed: Failed to allocate output buffer (5945 frames)");
}

// A process killed while it holds a converted recording leaves no raw file behind.
TEST_F(SourceTest, AKilledProcessLeavesNoRawFile) {
  const auto path = files_ / "meeting.wav";
  writeAudioFile(path, {AudioFileType::wav, AudioFileEncoding::pcm16, 16000, 2}, 16000 * 5,
                 [](std::uint32_t, std::size_t i) { return tone(440, 16000, i); });
  // The pipe tells the parent when the child has its source, so that the kill cannot come before
  // the conversion is done.
  int ready[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  // The child inherits the changed TMPDIR, so its raw file would show up in the directory checked
  // at the end.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const auto source = AudioSourceFactory().makeDiskBackedSource(path, 16000).source;
    const char done = source.sampleCount() > 0 ? 'y' : 'n';
    // _exit ends the child without running exit handlers or returning into the test runner, which
    // would otherwise continue in two processes.
    if (write(ready[1], &done, 1) != 1) _exit(1);
    // Keeps the source alive until the signal comes, so its destructor does not run.
    for (;;) pause();
  }
  // With the parent's write end closed, a child that dies early makes the read below return 0.
  // Left open, it would keep the read waiting for good.
  close(ready[1]);
  char done = 0;
  ASSERT_EQ(read(ready[0], &done, 1), 1);
  close(ready[0]);
  EXPECT_EQ(done, 'y');
  // SIGKILL cannot be handled, so the child gets no chance to tidy up. Waiting for it ensures that
  // the process is gone before the directory is searched.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(rawTemporaryFiles().empty());
}

}  // namespace
