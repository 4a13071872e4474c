/*
 * Drives AudioFormatConverter with buffers of known content and compares the output with values
 * worked out by hand or by formula. The converter pulls its input: each convert call fills one
 * output buffer and asks a callback for more audio, and the callback's status says whether there
 * is data, none for now, or none ever again. The tests cover resampling over many calls, sample
 * type and channel mapping, and a live input that pauses. A last test checks the range and format
 * checks of SampleBuffer's copy.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "platform/audio/AudioFormatConverter.hpp"
#include "platform/audio/SampleBuffer.hpp"

using namespace platform::audio;

namespace {

// Runs the whole input through the converter in output blocks of `block` frames.
std::vector<float> convertAll(AudioFormatConverter& converter, const AudioPCMBuffer& input, AudioFrameCount block) {
  bool delivered = false;
  // Hands over the whole input on the first request; later requests get a null buffer and end of
  // stream, which lets the converter flush what it still holds.
  const ConverterInputBlock once = [&](AudioFrameCount, ConverterInputStatus& status) -> const AudioPCMBuffer* {
    status = delivered ? ConverterInputStatus::endOfStream : ConverterInputStatus::haveData;
    const AudioPCMBuffer* result = delivered ? nullptr : &input;
    delivered = true;
    return result;
  };
  auto output = AudioPCMBuffer::create(converter.outputFormat(), block);
  std::vector<float> samples;
  for (;;) {
    std::string error;
    const ConverterOutputStatus status = converter.convert(*output, &error, once);
    EXPECT_NE(status, ConverterOutputStatus::error) << error;
    const float* data = output->floatChannelData()[0];
    // Appended before the status is looked at, so frames that come along with the final status are
    // kept. The stride covers interleaved output, where two frames of stereo are four samples
    // behind one pointer; of planar output only channel 0 is collected.
    samples.insert(samples.end(), data, data + output->frameLength() * output->stride());
    // An error ends the loop too, after the expectation above has recorded it.
    if (status != ConverterOutputStatus::haveData) return samples;
  }
}

std::unique_ptr<AudioPCMBuffer> sineStereo(double rate, AudioFrameCount frames, double hz) {
  auto buffer = AudioPCMBuffer::create(AudioFormat::standard(rate, 2), frames);
  for (AudioFrameCount i = 0; i < frames; ++i) {
    const float v = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / rate));
    // Both channels carry the same tone, so averaging them to mono leaves its amplitude at 0.5.
    buffer->floatChannelData()[0][i] = v;
    buffer->floatChannelData()[1][i] = v;
  }
  buffer->setFrameLength(frames);
  return buffer;
}

TEST(AudioFormatConverter, ResamplesStereoToMonoKeepingTheToneAndTheLength) {
  auto converter = AudioFormatConverter::create(AudioFormat::standard(48000, 2), AudioFormat::standard(16000, 1));
  ASSERT_TRUE(converter);
  converter->sampleRateConverterAlgorithm = SampleRateConverterAlgorithm::mastering;
  const auto input = sineStereo(48000, 48000, 440);
  // Small output blocks exercise the state kept across calls.
  const std::vector<float> out = convertAll(*converter, *input, 1000);
  // One second in must give exactly one second out, 48000 / 3 frames, so the resampler's tail has
  // to be flushed at the end of the stream.
  ASSERT_EQ(out.size(), 16000u);
  double maxError = 0;
  // The first and last 200 frames are left out because the filter there reaches past the edges of
  // the signal. The expected sine has no phase offset, so a delay left in the output would fail as
  // well.
  for (std::size_t i = 200; i < out.size() - 200; ++i) {
    const double expected = 0.5 * std::sin(2 * std::numbers::pi * 440 * i / 16000.0);
    maxError = std::max(maxError, std::abs(out[i] - expected));
  }
  EXPECT_LT(maxError, 1e-3);
  // Once drained the converter keeps answering end of stream.
  auto output = AudioPCMBuffer::create(converter->outputFormat(), 10);
  EXPECT_EQ(converter->convert(*output, nullptr, [](AudioFrameCount, ConverterInputStatus&) { return nullptr; }),
            ConverterOutputStatus::endOfStream);
}

TEST(AudioFormatConverter, MapsSampleTypesAndChannelsAtOneRate) {
  // Interleaved 16-bit stereo to float mono: the average of both channels.
  const AudioFormat int16Stereo{8000, 2, CommonFormat::int16, true};
  auto input = AudioPCMBuffer::create(int16Stereo, 3);
  const std::int16_t frames[] = {16384, 0, -32768, -32768, 8192, 24576};
  // Interleaved data lies in one plane, so all six samples go through the first channel pointer.
  std::copy(std::begin(frames), std::end(frames), input->int16ChannelData()[0]);
  input->setFrameLength(3);
  auto converter = AudioFormatConverter::create(int16Stereo, AudioFormat::standard(8000, 1));
  // Full scale is 32768: (16384 + 0) / 2 gives 0.25, two samples of -32768 give -1, and (8192 +
  // 24576) / 2 gives 0.5. Three frames in blocks of two also take more than one call.
  EXPECT_EQ(convertAll(*converter, *input, 2), (std::vector<float>{0.25f, -1.0f, 0.5f}));

  // Planar doubles and interleaved 32-bit integers, one channel copied to two.
  const AudioFormat doubles{8000, 1, CommonFormat::float64, false};
  auto planar = AudioPCMBuffer::create(doubles, 2);
  const double values[] = {0.5, -0.25};
  std::memcpy(planar->planeBytes(0), values, sizeof values);
  planar->setFrameLength(2);
  auto toStereo = AudioFormatConverter::create(doubles, AudioFormat{8000, 2, CommonFormat::float32, true});
  EXPECT_EQ(convertAll(*toStereo, *planar, 4), (std::vector<float>{0.5f, 0.5f, -0.25f, -0.25f}));
  const AudioFormat int32Mono{8000, 1, CommonFormat::int32, true};
  auto ints = AudioPCMBuffer::create(int32Mono, 1);
  // 2^30 out of a full scale of 2^31 is 0.5.
  ints->int32ChannelData()[0][0] = 1 << 30;
  ints->setFrameLength(1);
  EXPECT_EQ(convertAll(*AudioFormatConverter::create(int32Mono, AudioFormat::standard(8000, 1)), *ints, 1),
            std::vector<float>{0.5f});

  // Unmappable channel counts and non-float outputs are refused.
  EXPECT_FALSE(AudioFormatConverter::create(AudioFormat::standard(8000, 3), AudioFormat::standard(8000, 2)));
  // The same 16-bit format is accepted as an input above; only as an output is it refused.
  EXPECT_FALSE(AudioFormatConverter::create(AudioFormat::standard(8000, 1), int16Stereo));
}

TEST(AudioFormatConverter, InputThatHasNothingYetLeavesTheStreamOpen) {
  auto converter = AudioFormatConverter::create(AudioFormat::standard(48000, 1), AudioFormat::standard(16000, 1));
  // Far more room than the 16000 frames to come, so a call ends for lack of input and not because
  // the output is full.
  auto output = AudioPCMBuffer::create(converter->outputFormat(), 100000);
  const auto input = sineStereo(48000, 48000, 200);
  auto mono = AudioPCMBuffer::create(AudioFormat::standard(48000, 1), 48000);
  std::copy_n(input->floatChannelData()[0], 48000, mono->floatChannelData()[0]);
  mono->setFrameLength(48000);
  int requests = 0;
  const ConverterInputBlock live = [&](AudioFrameCount, ConverterInputStatus& status) -> const AudioPCMBuffer* {
    ++requests;
    status = requests == 1 ? ConverterInputStatus::haveData : ConverterInputStatus::noDataNow;
    return requests == 1 ? mono.get() : nullptr;
  };
  // The input dries up during this call, but frames were produced, so the answer is still that
  // there is data.
  EXPECT_EQ(converter->convert(*output, nullptr, live), ConverterOutputStatus::haveData);
  const AudioFrameCount first = output->frameLength();
  EXPECT_GT(first, 15000u);  // the resampler holds back a filter's length until more comes
  // The frames of this call are not added to the total below, which therefore only comes to 16000
  // if the held-back tail stays inside the converter until the stream really ends.
  EXPECT_EQ(converter->convert(*output, nullptr, live), ConverterOutputStatus::inputRanDry);
  const ConverterInputBlock ended = [](AudioFrameCount, ConverterInputStatus& status) -> const AudioPCMBuffer* {
    status = ConverterInputStatus::endOfStream;
    return nullptr;
  };
  // End of stream releases the tail in the same call that reports it, so the output has to be read
  // even with this status.
  EXPECT_EQ(converter->convert(*output, nullptr, ended), ConverterOutputStatus::endOfStream);
  EXPECT_EQ(first + output->frameLength(), 16000u);
}

TEST(SampleBuffer, CopiesFramesOutInItsOwnFormat) {
  const auto source = sineStereo(16000, 100, 100);
  const SampleBuffer sample = SampleBuffer::fromPCMBuffer(*source);
  auto into = AudioPCMBuffer::create(source->format(), 100);
  EXPECT_EQ(sample.copyPCMData(10, 20, *into), SampleBuffer::statusOK);
  EXPECT_EQ(into->frameLength(), 20u);
  EXPECT_EQ(into->floatChannelData()[1][0], source->floatChannelData()[1][10]);
  // Frames 90 to 109 are asked of a buffer that has 100, and the whole request is refused.
  EXPECT_EQ(sample.copyPCMData(90, 20, *into), SampleBuffer::statusOutOfRange);
  auto mono = AudioPCMBuffer::create(AudioFormat::standard(16000, 1), 100);
  EXPECT_EQ(sample.copyPCMData(0, 1, *mono), SampleBuffer::statusFormatMismatch);
  // Zero frames from an empty buffer are asked for, so the absent format is the thing reported.
  EXPECT_EQ(SampleBuffer(std::nullopt, 0, {}).copyPCMData(0, 0, *mono), SampleBuffer::statusFormatMissing);
}

}  // namespace
