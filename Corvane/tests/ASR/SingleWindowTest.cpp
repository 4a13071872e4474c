#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Parakeet/AsrManager.hpp"
#include "Corvane/tests/support/ParakeetStandIns.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "platform/system/SystemLog.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
using platform::ml::MLModel;
using platform::system::LogType;
using platform::system::SystemLog;
using standin::audioWith;
using vesk::testing::writeCompiledModel;
namespace fs = std::filesystem;

namespace {

// Filters by category and level, so that records from other sources can't upset a comparison with
// an exact list.
std::vector<std::string> debugMessages() {
  std::vector<std::string> out;
  for (const auto& record : SystemLog::records()) {
    if (record.category == "ASR" && record.type == LogType::debug) out.push_back(record.message);
  }
  return out;
}

}  // namespace

TEST(SingleWindowTest, FusedFrontEndWithItsOwnBlankAndWidth) {
  vesk::testing::TempDir dir;
  AsrModels models;
  models.version = AsrModelVersion::tdtCtc110m;
  // No separate encoder is loaded: the pipeline has to run from this one graph, whose 512 matches
  // the joint's first size.
  models.preprocessor =
      MLModel::load(writeCompiledModel(dir / "Preprocessor.mlmodelc", standin::fusedFrontEndGraph(512)));
  models.decoder = MLModel::load(writeCompiledModel(dir / "Decoder.mlmodelc", standin::decoderGraph(1)));
  models.joint = MLModel::load(writeCompiledModel(dir / "Joint.mlmodelc", standin::jointGraph(512, 1024)));
  // U+2581 marks the start of a word, as in SentencePiece; it becomes the space in "w4 w9", and
  // the leading one doesn't show.
  for (int id = 0; id < 20; ++id) models.vocabulary[id] = "\u2581w" + std::to_string(id);

  // Must come before the manager is made and run, so that the list compared below holds this
  // test's messages and no earlier ones.
  SystemLog::setEnabled(LogType::debug, true);
  SystemLog::clearRecords();
  // The default configuration says blank 8192 and width 1024; the loaded version's
  // 1024 and 512 are used instead.
  AsrManager manager(ASRConfig::default_(), models);
  EXPECT_EQ(manager.decoderLayerCount(), 1);
  TdtDecoderState state = TdtDecoderState::make(manager.decoderLayerCount());
  ASRResult result = manager.transcribe(audioWith(16000, {{1, 4}, {6, 9}}), state, Language::german);
  EXPECT_EQ(result.text, "w4 w9");
  // The language hint costs one debug message and no error; the text above is still decoded.
  EXPECT_EQ(debugMessages(),
            (std::vector<std::string>{
                "Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model "
                "is tdtCtc110m."}));
  SystemLog::resetEnabledTypes();
}

TEST(SingleWindowTest, EncoderInputsComeFromEitherProvider) {
  vesk::testing::TempDir dir;
  AsrModels models = standin::loadV3Models(dir / "parakeet-tdt-0.6b-v3", standin::wordPieces(10));
  // An encoder that also wants an input nobody provides.
  vesk::testing::OnnxGraph encoder = standin::encoderGraph(1024);
  // Neither the preprocessor's output nor the fallback inputs carry this name, and the error has
  // to list what both offered.
  encoder.input("mystery", vesk::testing::TensorType::Float, {1});
  models.encoder = MLModel::load(writeCompiledModel(dir / "Mystery.mlmodelc", encoder));
  AsrManager manager(ASRConfig::default_(), models);
  TdtDecoderState state = TdtDecoderState::make(2);
  try {
    manager.transcribe(audioWith(8000, {}), state);
    FAIL() << "a missing encoder input must fail";
  } catch (const ASRError& error) {
    EXPECT_EQ(
        error.message(),
        "Missing required encoder input: mystery. Available inputs: mel, fallback inputs: audio_length, audio_signal");
  }
}

TEST(SingleWindowTest, PcmBuffersAndConsecutiveWindowsOfOneStream) {
  vesk::testing::TempDir dir;
  AsrManager manager(ASRConfig::default_(),
                     standin::loadV3Models(dir / "parakeet-tdt-0.6b-v3", standin::wordPieces(10)));
  auto samples = audioWith(16000, {{2, 3}, {8, 5}});
  auto buffer = platform::audio::AudioPCMBuffer::create(platform::audio::AudioFormat::standard(16000, 1), 16000);
  std::copy(samples.begin(), samples.end(), buffer->floatChannelData()[0]);
  buffer->setFrameLength(16000);
  TdtDecoderState state = TdtDecoderState::make(2);
  EXPECT_EQ(manager.transcribe(*buffer, state).text, "w3 w5");

  // The state carries the last token into the next window of the stream.
  EXPECT_EQ(state.lastToken, 5);
  ASSERT_TRUE(state.predictorOutput);
  // The same state goes in again, yet the text holds this window's word alone, not the stream's so
  // far.
  EXPECT_EQ(manager.transcribe(audioWith(16000, {{1, 7}}), state).text, "w7");
}

TEST(SingleWindowTest, StreamingEnginesRunWindowRequestsThroughTheManager) {
  vesk::testing::TempDir dir;
  AsrManager manager(ASRConfig::default_(),
                     standin::loadV3Models(dir / "parakeet-tdt-0.6b-v3", standin::wordPieces(10)));
  auto [window, validLength] = AsrManager::frameAlignedAudio(audioWith(16000, {{2, 3}, {8, 5}}), true);
  // Padded to 15 s at 16 kHz after validLength was taken, so the added zeros don't count as audio.
  window.resize(240000, 0.0f);
  TdtDecoderState state = TdtDecoderState::make(manager.decoderLayerCount());
  // The window starts at global frame 100; only tokens from frame 105 on are emitted.
  const AsrManager::InferenceResult result = manager.executeMLInferenceWithTimings({.paddedAudio = window,
                                                                                    .originalLength = validLength,
                                                                                    .globalFrameOffset = 100,
                                                                                    .emitTokensAfterGlobalFrame = 105},
                                                                                   state);
  // Token 3 at frame 2 is global frame 102, below 105, and is dropped; token 5 at frame 8 is 108
  // and stays.
  EXPECT_EQ(result.hypothesis.ySequence, std::vector<int>{5});
  EXPECT_EQ(result.hypothesis.timestamps, std::vector<int>{108});
  EXPECT_EQ(state.lastToken, 5);

  manager.cleanup();
  EXPECT_THROW(manager.executeMLInferenceWithTimings({.paddedAudio = window}, state), ASRError);
}

TEST(SingleWindowTest, ModelValidityOfTheDefaultCache) {
  vesk::testing::TempDir home;
  const char* previous = std::getenv("HOME");
  // Copied because setenv may invalidate the pointer getenv returned.
  const std::string saved = previous ? previous : "";
  // The default cache folder is found through HOME, so this keeps the test out of the user's real
  // models.
  setenv("HOME", home.path().c_str(), 1);
  const fs::path folder = AsrModels::defaultCacheDirectory(AsrModelVersion::v3);
  EXPECT_EQ(folder, home.path() / "Library/Application Support/Corvane/Models/parakeet-tdt-0.6b-v3");
  EXPECT_FALSE(AsrModels::isModelValid());
  standin::writeV3Bundle(folder, standin::wordPieces(4));
  EXPECT_TRUE(AsrModels::isModelValid());
  // The temporary stream closes at the end of the statement, so the overwritten model is on disk
  // before the next check reads it.
  std::ofstream(folder / "Decoder.mlmodelc" / "model.onnx") << "broken";
  ::testing::internal::CaptureStderr();
  // The result is a bare bool; which model failed is told on stderr alone, hence the capture
  // around this call.
  EXPECT_FALSE(AsrModels::isModelValid());
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Model validation failed: Decoder - "), std::string::npos);
  setenv("HOME", saved.c_str(), 1);
}
