/*
 * Turns a recording into a voice prompt, a flat run of frames of float values, and stores such
 * prompts as raw float files. Audio is resampled, fitted to the encoder's fixed input length and
 * encoded; only the frames that cover real audio are kept, and a projection, when given, moves
 * them into the target pack's speaker space. saveVoice writes the prompt without a header, so
 * loadVoice derives the frame count from the file size and checks size and values before it
 * returns. No state is kept between calls, and the caller owns the encoder.
 */
#include "Corvane/TTS/PocketTTS/Assets/PocketTtsVoiceCloner.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "Corvane/Shared/ANEMemoryUtils.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/AudioConverter.hpp"
#include "Corvane/Shared/FiniteSamples.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/PocketTTS/PocketTTSError.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "platform/dsp/MatrixMultiply.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/system/ByteCountText.hpp"
#include "platform/system/RegularFile.hpp"

namespace corvane::PocketTtsVoiceCloner {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t embeddingValues = PocketTtsConstants::embeddingDim;
constexpr std::int64_t latentValues = PocketTtsConstants::latentDim;
// Size of each projection matrix: 1024 rows of 32 values, 32768 in all.
constexpr std::size_t projectionValues = static_cast<std::size_t>(embeddingValues * latentValues);

const AppLogger& clonerLogger() {
  static const AppLogger logger("PocketTtsVoiceCloner");
  return logger;
}

// The encoder's first `frames` frames of `width` values, whatever the output's layout and
// precision; the output's sizes were checked against both.
std::vector<float> extractConditioning(const platform::ml::MLMultiArray& conditioning, std::int64_t frames,
                                       std::int64_t width) {
  // The values are taken as one flat run in which frame f starts at f * width. The caller limits
  // `frames` to what the encoder returned, which keeps the end of the copy in range.
  const std::vector<float> values = ANEMemoryUtils::floatValues(conditioning);
  return {values.begin(), values.begin() + frames * width};
}

// Each frame through the latent space into the pack's speaker space: (C · Pinv) · Projᵀ.
std::vector<float> reproject(const std::vector<float>& conditioning, std::int64_t frames,
                             const SpeakerProjection& projection) {
  // The multiplications below take bare pointers and cannot see a matrix of the wrong size, so
  // both are checked first. The conditioning's width must be checked by the caller.
  if (projection.encoderRecoverPinv.size() != projectionValues || projection.targetProj.size() != projectionValues)
    throw PocketTTSError::processingFailed("Speaker projection holds " +
                                           std::to_string(projection.encoderRecoverPinv.size()) + " and " +
                                           std::to_string(projection.targetProj.size()) + " values, expected " +
                                           std::to_string(projectionValues) + " each");
  const int rows = static_cast<int>(frames);
  std::vector<float> latent(static_cast<std::size_t>(frames * latentValues));
  // (frames x 1024) times (1024 x 32) gives frames x 32. Each leading dimension is the row length
  // because the rows are packed, and beta 0 means the old contents of `latent` do not count.
  platform::dsp::sgemm(false, false, rows, latentValues, embeddingValues, 1.0f, conditioning.data(), embeddingValues,
                       projection.encoderRecoverPinv.data(), latentValues, 0.0f, latent.data(), latentValues);
  std::vector<float> projected(static_cast<std::size_t>(frames * embeddingValues));
  // targetProj is stored as 1024 x 32 and used transposed, so (frames x 32) times (32 x 1024)
  // brings every frame back to 1024 values.
  platform::dsp::sgemm(false, true, rows, embeddingValues, latentValues, 1.0f, latent.data(), latentValues,
                       projection.targetProj.data(), latentValues, 0.0f, projected.data(), embeddingValues);
  return projected;
}

// Whole frames of 1024 floats, at most maxVoiceFrames of them; up to three trailing bytes
// are ignored.
constexpr std::uint64_t maxVoiceFileBytes = maxVoiceFrames * embeddingValues * sizeof(float) + sizeof(float) - 1;

// Whole frames and up to three bytes past the last float; both refusals name the file.
std::size_t framesInVoiceFile(std::uint64_t bytes, const fs::path& file) {
  // Integer division drops up to three trailing bytes: 4096 and 4099 bytes both give 1024 values,
  // or one frame, while 4100 bytes give 1025 values and are refused.
  const std::uint64_t values = bytes / sizeof(float);
  const std::string inFile = " (" + file.string() + ")";
  // Fewer than four bytes need their own test, since zero values would pass the remainder test as
  // a multiple of 1024.
  if (bytes < 4 || values % embeddingValues != 0)
    throw PocketTTSError::processingFailed("Invalid voice file size: " + std::to_string(bytes) +
                                           " bytes (not divisible by embedding dim " + std::to_string(embeddingValues) +
                                           ")" + inFile);
  const std::uint64_t frames = values / embeddingValues;
  if (frames > static_cast<std::uint64_t>(maxVoiceFrames))
    throw PocketTTSError::processingFailed("Voice file too large: " + std::to_string(frames) + " frames (max " +
                                           std::to_string(maxVoiceFrames) + ")" + inFile);
  return static_cast<std::size_t>(frames);
}

}  // namespace

// Returns samples at the rate cloneVoice assumes. Standard exceptions from reading or converting
// the file come out as processingFailed with the cause appended.
std::vector<float> loadAudio(const fs::path& file) {
  try {
    std::vector<float> samples = AudioConverter(static_cast<double>(sampleRate)).resampleAudioFile(file);
    if (samples.empty()) throw PocketTTSError::processingFailed("Audio file contains no samples");
    return samples;
  } catch (const std::exception& error) {
    throw PocketTTSError::processingFailed(std::string("Failed to load audio file: ") + error.what());
  }
}

// The samples must already be at sampleRate, because the duration and the frame count are both
// worked out from the sample count alone.
PocketTtsVoiceData cloneVoice(std::span<const float> samples, const platform::ml::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection) {
  const double duration = static_cast<double>(samples.size()) / sampleRate;
  if (duration < minDurationSeconds)
    throw PocketTTSError::processingFailed(
        "Audio too short for voice cloning: " + StringUtils::formatted("%.1f", duration) + "s (minimum " +
        StringUtils::formatted("%.1f", minDurationSeconds) + "s required)");
  // The encoder takes a fixed number of samples: longer audio is cut at the end, and shorter audio
  // fills only the start of the buffer.
  const std::size_t used = std::min(samples.size(), static_cast<std::size_t>(encoderInputSamples));
  auto audio = std::make_shared<platform::ml::MLMultiArray>(std::vector<std::int64_t>{1, 1, encoderInputSamples},
                                                            platform::ml::MLMultiArrayDataType::float32);
  std::copy_n(samples.begin(), used, audio->data<float>());
  clonerLogger().info("Encoding " + std::to_string(used) + " samples (" + StringUtils::formatted("%.1f", duration) +
                      "s) padded/truncated to " + std::to_string(encoderInputSamples));

  const auto output = encoder.prediction(platform::ml::MLDictionaryFeatureProvider{{"audio", audio}});
  const auto conditioning = output.multiArray("conditioning");
  if (!conditioning) throw PocketTTSError::processingFailed("Failed to get conditioning output from encoder");
  const std::vector<std::int64_t>& shape = conditioning->shape();
  // The indexing and the copy below rely on three dimensions, at least one batch and a positive
  // width, so other shapes are refused before they are used.
  if (shape.size() != 3 || shape[0] < 1 || shape[1] < 0 || shape[2] < 1)
    throw PocketTTSError::processingFailed("Encoder conditioning has shape " + StringUtils::shapeDescription(shape) +
                                           ", expected [1, frames, width]");
  const std::int64_t encodedFrames = shape[1], width = shape[2];
  // Rounds up so that a partly filled last frame is kept: 2 * frameSize + 1 samples cover 3
  // frames. It counts `used`, not the full input, so frames that only encode the unused rest of
  // the buffer are dropped.
  const auto coveredFrames = static_cast<std::int64_t>((used + frameSize - 1) / frameSize);
  // The encoder may return fewer frames than the audio covers; the smaller count keeps the copy
  // inside its output.
  const std::int64_t frames = std::min(coveredFrames, encodedFrames);
  clonerLogger().info("Encoded to " + std::to_string(encodedFrames) + " frames, using " + std::to_string(frames));
  std::vector<float> prompt = extractConditioning(*conditioning, frames, width);
  if (projection) {
    // reproject steps through the conditioning in rows of 1024, so any other width would mix
    // values of neighbouring frames. Without a projection the encoder's width is passed on as it
    // is.
    if (width != embeddingValues)
      throw PocketTTSError::processingFailed("Conditioning frames hold " + std::to_string(width) +
                                             " values; the speaker projection needs " +
                                             std::to_string(embeddingValues));
    prompt = reproject(prompt, frames, *projection);
  }
  return {.audioPrompt = std::move(prompt), .promptLength = static_cast<int>(frames), .cacheSnapshot = nullptr};
}

PocketTtsVoiceData cloneVoice(const fs::path& audioFile, const platform::ml::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection) {
  return cloneVoice(loadAudio(audioFile), encoder, projection);
}

// Writes only the prompt, as floats in the machine's own byte order; a cache snapshot is not
// saved. loadVoice takes the file back only if it holds whole frames of 1024 values, at most
// maxVoiceFrames of them.
void saveVoice(const PocketTtsVoiceData& voice, const fs::path& file) {
  const std::size_t bytes = voice.audioPrompt.size() * sizeof(float);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(voice.audioPrompt.data()), static_cast<std::streamsize>(bytes));
  // Closing flushes the buffer, so the test that follows also sees errors that appear only then.
  // The stream keeps its failed state, so that one test covers opening, writing and closing.
  out.close();
  if (!out) throw std::runtime_error("The file \"" + file.string() + "\" couldn't be written.");
  clonerLogger().info("Saved voice to " + file.filename().string() + " (" + platform::system::byteCountText(bytes) +
                      ")");
}

PocketTtsVoiceData loadVoice(const fs::path& file) {
  // Only a regular file is opened (a FIFO would block), and its size decides before a byte
  // is read, so a huge file costs nothing.
  auto opened = platform::system::RegularFile::open(file);
  if (!opened) throw PocketTTSError::processingFailed("Voice file " + file.string() + " " + opened.error().reason);
  // Called for its refusals alone; the count that is used comes from the bytes actually read.
  framesInVoiceFile(opened->size(), file);
  const auto bytes = opened->readAll(maxVoiceFileBytes);
  if (!bytes) throw PocketTTSError::processingFailed("Voice file " + file.string() + " " + bytes.error().reason);
  const std::size_t frames = framesInVoiceFile(bytes->size(), file);  // it may have changed since
  std::vector<float> prompt(frames * embeddingValues);
  // Copies only the whole floats, which leaves out any trailing bytes.
  std::memcpy(prompt.data(), bytes->data(), prompt.size() * sizeof(float));
  // A NaN or infinity is reported by its place in the prompt: index 2050 is frame 2, value 2, both
  // counted from zero.
  if (const auto bad = firstNonFiniteValue(prompt))
    throw PocketTTSError::processingFailed("Voice file " + file.string() + " holds " + std::string(bad->kind) +
                                           " at frame " + std::to_string(bad->index / embeddingValues) + ", value " +
                                           std::to_string(bad->index % embeddingValues));
  clonerLogger().info("Loaded voice from " + file.filename().string() + ": " + std::to_string(frames) + " frames (" +
                      platform::system::byteCountText(bytes->size()) + ")");
  return {.audioPrompt = std::move(prompt), .promptLength = static_cast<int>(frames), .cacheSnapshot = nullptr};
}

}  // namespace corvane::PocketTtsVoiceCloner
