#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Corvane/Shared/FamilyError.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace corvane {

enum class RnntDecoderErrorKind { missingOutput };
// "RNNT decoder missing expected output: <name>".
std::string describe(RnntDecoderErrorKind kind, const std::string& outputName);

class RnntDecoderError : public FamilyError<RnntDecoderErrorKind> {
  using FamilyError::FamilyError;

 public:
  // `message()` is the name of the absent output.
  static RnntDecoderError missingOutput(std::string outputName) { return {Kind::missingOutput, std::move(outputName)}; }
};

// Greedy RNN-transducer decoding of one streaming chunk's encoder output that stops at
// the end-of-utterance token. It drives a prediction network ("decoder") and a joint
// network that picks the token ("joint_decision"), or one fused model doing both per
// call, and carries the prediction network's state and last token from chunk to chunk.
// Not thread-safe: its engine is its only caller.
class RnntDecoder {
 public:
  static constexpr int32_t blankId = 1026;
  static constexpr int32_t eouId = 1024;
  static constexpr int maxSymbolsPerStep = 2;
  static constexpr int64_t hiddenSize = 640;
  static constexpr int64_t layers = 1;

  struct DecodeResult {
    std::vector<int64_t> tokenIds;  // never blank or end of utterance
    std::vector<int> tokenFrames;   // the encoder frame of each token within the output
    bool eouDetected = false;       // decoding stopped on the end-of-utterance token
    bool operator==(const DecodeResult&) const = default;
  };

  // With a fused model every step uses it and the two others are never run.
  RnntDecoder(std::shared_ptr<platform::ml::MLModel> decoderModel, std::shared_ptr<platform::ml::MLModel> jointModel,
              std::shared_ptr<platform::ml::MLModel> fusedModel = nullptr);

  // Zero states and the blank as the last token.
  void resetState();

  // Decodes frames [skipFrames, min(T, validOutLen)) of an encoder output [1, D, T]
  // (`timeOffset` does not change the result). At most two tokens per frame; a blank
  // moves to the next frame, the end-of-utterance token ends the call. A call is one
  // step of the stream: when it fails (a model's error, an array that cannot be made,
  // RnntDecoderError::missingOutput), the state is what it was before the call, so the
  // same chunk can be decoded again without losing or repeating tokens.
  DecodeResult decodeWithEOU(const platform::ml::MLMultiArray& encoderOutput, int timeOffset = 0, int skipFrames = 0,
                             std::optional<int> validOutLen = std::nullopt);

  bool usesFusedModel() const { return fusedModel_ != nullptr; }
  int32_t lastToken() const { return lastToken_; }
  const std::shared_ptr<platform::ml::MLMultiArray>& hState() const { return hState_; }
  const std::shared_ptr<platform::ml::MLMultiArray>& cState() const { return cState_; }

 private:
  struct StepResult {
    int32_t tokenId;
    std::shared_ptr<platform::ml::MLMultiArray> hState;
    std::shared_ptr<platform::ml::MLMultiArray> cState;
  };
  StepResult runFusedStep(const std::shared_ptr<platform::ml::MLMultiArray>& encoderStep);
  StepResult runReferenceStep(const std::shared_ptr<platform::ml::MLMultiArray>& encoderStep);

  const std::shared_ptr<platform::ml::MLModel> decoderModel_;
  const std::shared_ptr<platform::ml::MLModel> jointModel_;
  const std::shared_ptr<platform::ml::MLModel> fusedModel_;
  std::shared_ptr<platform::ml::MLMultiArray> hState_;
  std::shared_ptr<platform::ml::MLMultiArray> cState_;
  int32_t lastToken_ = blankId;
  // Model inputs rewritten at every step: [1, 1] and [1] Int32.
  const std::shared_ptr<platform::ml::MLMultiArray> targets_;
  const std::shared_ptr<platform::ml::MLMultiArray> targetLength_;
};

}  // namespace corvane
