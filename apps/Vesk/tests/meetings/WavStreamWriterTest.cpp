/*
 * Tests the writer that streams 16-bit stereo frames into a WAV file, and the naming of
 * recordings. The header is on disk from creation, and its sizes are brought up to date at
 * intervals, when the file is full and on finishing, so a file can hold more than its header
 * declares until it is finished or repaired. Most tests therefore compare the raw bytes with the
 * sizes in the header, and several also open the file with the audio reader. The rest covers what
 * happens when a file exists already, reaches its limit or cannot be written.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <iterator>

#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/meetings/MeetingCapture.hpp"
#include "apps/Vesk/meetings/MeetingCaptureError.hpp"
#include "apps/Vesk/meetings/WavStreamWriter.hpp"
#include "platform/audio/AudioFile.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempDir.hpp"

using vesk::WavStreamWriter;

namespace {

// Stream buffer iterators hand over each byte as it is, whitespace included, which formatted
// reading would skip.
std::vector<unsigned char> bytesOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Reads four bytes, lowest first: 24 FA 00 00 in hex gives 64036. The index is not checked, so
// four bytes must exist from there on. The top byte is cast before the shift because 0x80 or more,
// shifted as an int, would not fit. Two neighbouring 16-bit fields can be read in one go, the
// first in the low half.
std::uint32_t u32(const std::vector<unsigned char>& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// The count is in frames, each a left and a right sample and so 4 bytes; the sizes expected below
// follow from that.
std::vector<std::int16_t> frames(std::size_t count, std::int16_t left, std::int16_t right) {
  std::vector<std::int16_t> samples;
  for (std::size_t i = 0; i < count; ++i) samples.insert(samples.end(), {left, right});
  return samples;
}

class WavWriterTest : public ::testing::Test {
 protected:
  vesk::testing::TempDir dir;
  vesk::testing::LogCapture log{vesk::veskLogCategory};
  // Built from the directory above, which therefore has to be declared first.
  std::filesystem::path url = dir / "2026-03-04T09-15-30Z.wav";
};

TEST_F(WavWriterTest, OneSecondMakesTheStandardHeaderAndSizes) {
  WavStreamWriter writer(url, 2, 16000);
  EXPECT_EQ(std::filesystem::file_size(url), 44u);
  writer.append(frames(16000, 1000, -1000));
  writer.finish();
  auto bytes = bytesOf(url);
  // 16,000 frames of 4 bytes make 64,000, plus the 44 of the header. The size at offset 4 leaves
  // out the first 8 bytes of the file, hence 64,036.
  ASSERT_EQ(bytes.size(), 64044u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
  EXPECT_EQ(u32(bytes, 4), 64036u);
  EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32(bytes, 16), 16u);
  EXPECT_EQ(u32(bytes, 20), 1u | 2u << 16);  // PCM, two channels
  EXPECT_EQ(u32(bytes, 24), 16000u);
  EXPECT_EQ(u32(bytes, 28), 64000u);
  EXPECT_EQ(u32(bytes, 32), 4u | 16u << 16);  // block alignment, bits
  EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
  EXPECT_EQ(u32(bytes, 40), 64000u);

  auto file = platform::audio::AudioFile::openForReading(url);
  EXPECT_EQ(file.length(), 16000);
  EXPECT_EQ(file.processingFormat().channelCount, 2u);

  // Finished is final.
  writer.append(frames(10, 1, 1));
  writer.finish();
  // On a finished file even abandoning does nothing: the recording is kept, byte for byte.
  writer.abandon();
  EXPECT_EQ(bytesOf(url), bytes);
}

TEST_F(WavWriterTest, NothingWrittenIsA44ByteFileAndAbandonDeletes) {
  {
    WavStreamWriter writer(url, 2, 16000);
    writer.finish();
  }
  auto bytes = bytesOf(url);
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(u32(bytes, 4), 36u);
  EXPECT_EQ(u32(bytes, 40), 0u);

  auto other = dir / "other.wav";
  WavStreamWriter writer(other, 2, 16000);
  writer.append(frames(100, 1, 2));
  writer.abandon();
  EXPECT_FALSE(std::filesystem::exists(other));
  // Finishing after abandoning must not bring the deleted file back.
  writer.finish();
  EXPECT_FALSE(std::filesystem::exists(other));
}

TEST_F(WavWriterTest, CreationNeverOverwritesAndNamesTheCause) {
  std::ofstream(url) << "an earlier recording";
  try {
    WavStreamWriter writer(url, 2, 16000);
    // Reached when the constructor does not throw, which would mean the earlier recording had been
    // opened for writing.
    FAIL() << "created over an existing file";
  } catch (const vesk::MeetingCaptureError& error) {
    EXPECT_EQ(error.kind(), vesk::MeetingCaptureError::Kind::fileCreationFailed);
    EXPECT_EQ(std::string(error.what()),
              "could not create the recording file at " + url.string() + ": File exists (POSIX error 17)");
  }
  // The 20 bytes are the text put there at the start, so the failed attempt did not empty the
  // file.
  EXPECT_EQ(std::filesystem::file_size(url), 20u);
  // A missing parent directory is an error too; the writer does not create it.
  EXPECT_THROW(WavStreamWriter(dir / "missing" / "x.wav", 2, 16000), vesk::MeetingCaptureError);
}

TEST_F(WavWriterTest, AFileLeftUnfinishedReadsUpToTheLastHeaderRefresh) {
  // The header is rewritten after 4,000 bytes of audio. The first append reaches that exactly; the
  // 800 bytes of the second do not, so the file holds 4,800 while the header still says 4,000.
  auto writer = std::make_unique<WavStreamWriter>(url, 2, 16000, WavStreamWriter::Limits{.headerRefreshBytes = 4000});
  writer->append(frames(1000, 7, 7));  // 4,000 bytes: refreshed
  writer->append(frames(200, 7, 7));   // not yet
  auto bytes = bytesOf(url);
  EXPECT_EQ(bytes.size(), 44u + 4800u);
  EXPECT_EQ(u32(bytes, 40), 4000u);
  EXPECT_EQ(u32(bytes, 4), 4036u);
  writer.reset();  // the process goes away without finishing
  EXPECT_EQ(platform::audio::AudioFile::openForReading(url).length(), 1000);

  // Recovery sets the sizes from what the file holds; half a frame at the end goes.
  std::ofstream(url, std::ios::binary | std::ios::app).write("\x01\x02", 2);
  auto repair = WavStreamWriter::repairSizes(url);
  ASSERT_TRUE(repair) << repair.error();
  EXPECT_EQ(repair->declaredBefore, 4000u);
  EXPECT_EQ(repair->dataBytes, 4800u);
  bytes = bytesOf(url);
  EXPECT_EQ(bytes.size(), 44u + 4800u);
  EXPECT_EQ(u32(bytes, 40), 4800u);
  EXPECT_EQ(u32(bytes, 4), 4836u);
  EXPECT_EQ(platform::audio::AudioFile::openForReading(url).length(), 1200);
  EXPECT_EQ(WavStreamWriter::repairSizes(url)->declaredBefore, 4800u);  // whole already

  // Anything else is left as it is.
  std::ofstream(dir / "other.wav") << std::string(100, 'x');
  EXPECT_EQ(WavStreamWriter::repairSizes(dir / "other.wav").error(), "its header is not that of a recording");
  EXPECT_EQ(bytesOf(dir / "other.wav").size(), 100u);
}

TEST_F(WavWriterTest, AFileAtItsSizeLimitIsFullAndStaysValid) {
  // The limit is not a multiple of 4 on purpose. The first 600 frames take 2,400 bytes and leave
  // 1,602, enough for 400 whole frames; the last 2 bytes stay unused and the file ends at 4,000.
  WavStreamWriter writer(url, 2, 16000, WavStreamWriter::Limits{.maxDataBytes = 4002});
  writer.append(frames(600, 1, 1));
  EXPECT_FALSE(writer.isFull());
  writer.append(frames(600, 2, 2));  // 400 of them fit (whole frames only)
  EXPECT_TRUE(writer.isFull());
  writer.append(frames(10, 3, 3));
  EXPECT_TRUE(log.anyContains("meeting: WARNING — the recording reached the size limit of the WAV format"));
  auto bytes = bytesOf(url);
  EXPECT_EQ(bytes.size(), 44u + 4000u);
  EXPECT_EQ(u32(bytes, 40), 4000u);  // already up to date before finish
  writer.finish();
  EXPECT_EQ(platform::audio::AudioFile::openForReading(url).length(), 1000);
}

// Writes that fail (here at the process's file size limit), half-way or not at all,
// are said once, count nothing and leave no stray bytes between the frames; the
// file written again (a second of audio in since) is said too, with what was lost.
TEST_F(WavWriterTest, FailedAppendsAreSaidOnceAndNeverMisalignTheFrames) {
  WavStreamWriter writer(url, 2, 16000);
  writer.append(frames(250, 1, -1));  // 1,000 bytes
  // By default this signal ends the process when a write goes past the limit. Ignored, it lets the
  // write fail with EFBIG, which is the error the writer has to handle.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit original{};
  getrlimit(RLIMIT_FSIZE, &original);
  rlimit tight = original;
  // Lowering the soft limit alone allows it to be raised again afterwards.
  tight.rlim_cur = 44 + 1000 + 2;  // room for half a frame
  setrlimit(RLIMIT_FSIZE, &tight);
  for (int i = 0; i < 3; ++i) writer.append(frames(8000, 5, 5));
  // The limit holds for the whole process, so it is lifted before any expectation can fail and
  // leave the test early.
  setrlimit(RLIMIT_FSIZE, &original);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(writer.dataBytes(), 1000u);
  EXPECT_EQ(writer.writeFailure(), EFBIG);
  // Three appends of 8,000 frames, which is the 1.5 s named in the later message.
  EXPECT_EQ(writer.lostFrames(), 24000u);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"meeting: WARNING — the recording " + url.string() +
                                      " cannot be written (File too large (POSIX error 27)): the audio from 00:00 on "
                                      "is lost until it can be written again (Vesk keeps trying)."}));

  // Written again once a second of audio has gone in.
  writer.append(frames(10, 9, -9));
  // Ten frames are too little audio for a new attempt, so the failure stands. They are not lost,
  // though: with the next 15,990 they make up the 16,000 frames, or 64,000 bytes, that reach the
  // file.
  EXPECT_TRUE(writer.writeFailure());
  writer.append(frames(15990, 7, 7));
  EXPECT_FALSE(writer.writeFailure());
  EXPECT_TRUE(log.contains("meeting: the recording " + url.string() +
                           " is written again from 00:00 on; 1.5 s of audio before that could not be written (File "
                           "too large (POSIX error 27))."))
      << ::testing::PrintToString(log.lines());
  writer.finish();
  auto bytes = bytesOf(url);
  ASSERT_EQ(bytes.size(), 44u + 1000u + 64000u);
  EXPECT_EQ(u32(bytes, 40), 65000u);
  // The frame after the failure starts right where the good ones ended.
  EXPECT_EQ(bytes[44 + 1000], 9);
  // The low byte of the right sample, two bytes after the left one. Had the half frame from the
  // failed write stayed, both values would sit two bytes further on.
  EXPECT_EQ(bytes[44 + 1002], static_cast<unsigned char>(-9 & 0xFF));
}

TEST(RecordingName, IsTheStartTimeWithoutColonsAndNeverReused) {
  vesk::testing::TempDir dir;
  auto date = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours(9) +
              std::chrono::minutes(15) + std::chrono::seconds(30) + std::chrono::milliseconds(700);
  // The 700 ms are dropped, not rounded up to second 31.
  auto first = vesk::MeetingCapture::recordingURL(dir.path(), date);
  EXPECT_EQ(first, dir / "2026-03-04T09-15-30Z.wav");
  // An empty file is enough to take the name; the next ones get -2, then -3.
  std::ofstream(first) << "";
  EXPECT_EQ(vesk::MeetingCapture::recordingURL(dir.path(), date), dir / "2026-03-04T09-15-30Z-2.wav");
  std::ofstream(dir / "2026-03-04T09-15-30Z-2.wav") << "";
  EXPECT_EQ(vesk::MeetingCapture::recordingURL(dir.path(), date), dir / "2026-03-04T09-15-30Z-3.wav");
}

}  // namespace
