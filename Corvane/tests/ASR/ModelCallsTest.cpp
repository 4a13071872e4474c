/*
 * These tests cover the steps around a model call in transducer decoding: viewing encoder output
 * as frames, bringing the decoder projection into one layout, running the joint and keeping the
 * decoder state. Inputs are arrays with a counting fill, and the joints are small ONNX graphs with
 * constant outputs, so expected values can be worked out by hand. Most refusals are checked by
 * their exact message through one helper that turns an ASRError into text.
 */
#include <gtest/gtest.h>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Parakeet/TdtModelInference.hpp"
#include "Corvane/Shared/ANEMemoryUtils.hpp"
#include "platform/ml/MLModelError.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using vesk::testing::OnnxGraph;
using vesk::testing::OnnxTensor;
using vesk::testing::TensorType;

namespace {

// Elements count up in linear order and wrap at 640, so an element read from the wrong place shows
// up as a wrong number. Values up to 639 are exact in Float16 as well as Float32.
std::shared_ptr<MLMultiArray> floats(std::vector<int64_t> shape,
                                     MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
  auto array = std::make_shared<MLMultiArray>(std::move(shape), type);
  for (int64_t i = 0; i < array->count(); ++i) array->setValue(i, static_cast<double>(i % 640));
  return array;
}

// Only ASRError is turned into text; any other exception passes through and fails the test. A body
// that does not throw yields "no error", which then shows up in the failed comparison.
std::string failure(const std::function<void()>& body) {
  try {
    body();
  } catch (const ASRError& error) {
    return error.message();
  }
  return "no error";
}

// A joint whose outputs are constants: (name, type, dims, values).
struct ConstantOutput {
  std::string name;
  TensorType type;
  std::vector<int64_t> dims;
  // Held as floats for both types and converted for Int32 outputs. Their number must equal the
  // product of dims.
  std::vector<float> values;
};

// The two inputs are declared to match the step arrays a caller feeds, but no node reads them.
// Each output comes from its own Constant node, so a test chooses exactly which outputs exist and
// with what type and shape.
std::shared_ptr<MLModel> constantJoint(const std::filesystem::path& folder,
                                       const std::vector<ConstantOutput>& outputs) {
  OnnxGraph graph("joint");
  graph.input("encoder_step", TensorType::Float, {1, 4, 1}).input("decoder_step", TensorType::Float, {1, 640, 1});
  for (const auto& output : outputs) {
    std::vector<vesk::testing::Dim> dims(output.dims.begin(), output.dims.end());
    graph.output(output.name, output.type, dims);
    OnnxTensor value =
        output.type == TensorType::Int32
            ? OnnxTensor::int32s("v", output.dims, std::vector<int32_t>(output.values.begin(), output.values.end()))
            : OnnxTensor::floats("v", output.dims, output.values);
    graph.node("Constant", {}, {output.name}).attr("value", value);
  }
  return MLModel::load(vesk::testing::writeCompiledModel(folder, graph));
}

// Token 3, probability 0.5 and duration bin 2 differ from one another, so mixed-up outputs would
// be noticed.
const ConstantOutput tokenId{"token_id", TensorType::Int32, {1, 1, 1}, {3}};
const ConstantOutput tokenProb{"token_prob", TensorType::Float, {1, 1, 1}, {0.5f}};
const ConstantOutput duration{"duration", TensorType::Int32, {1, 1, 1}, {2}};

}  // namespace

// The view finds the time and hidden axes by comparing the shape with the expected hidden size,
// here 1024, then 6, then 4.
TEST(EncoderFrameViewTest, LayoutDetectionAndFrameCopies) {
  auto timeMajor = floats({1, 188, 1024});
  EncoderFrameView view(timeMajor, 188, 1024);
  EXPECT_EQ(view.timeAxis(), 1);
  EXPECT_EQ(view.timeStride(), timeMajor->strides()[1]);
  EXPECT_EQ(EncoderFrameView(floats({1, 6, 6}), 6, 6).hiddenAxis(), 1);  // square reads as [batch, hidden, time]
  // The caller claims 50 frames but the array holds 10, and the smaller number counts.
  EXPECT_EQ(EncoderFrameView(floats({1, 4, 10}), 50, 4).count(), 10);

  // Hidden-major source into a padded destination: strided copy both ways.
  auto source = floats({1, 4, 10});
  auto destination = ANEMemoryUtils::createAlignedArray({1, 4, 1}, MLMultiArrayDataType::float32, true);
  // The destination's own stride must be passed, because its aligned layout leaves gaps between
  // values. Frame 3 of the source is 3, 13, 23, 33 in row-major order, ten elements apart.
  EncoderFrameView(source, 10, 4).copyFrame(3, destination->data<float>(), destination->strides()[1]);
  for (int64_t h = 0; h < 4; ++h) EXPECT_EQ(destination->value({0, h, 0}), source->value({0, h, 3}));

  EXPECT_EQ(failure([] { EncoderFrameView(floats({4, 10}), 10, 4); }), "Invalid encoder output shape: [4, 10]");
  EXPECT_EQ(failure([] { EncoderFrameView(floats({2, 4, 10}), 10, 4); }), "Unsupported batch dimension: 2");
  EXPECT_EQ(failure([] { EncoderFrameView(floats({1, 4, 10}), 0, 4); }), "Encoder output has no frames");
  EXPECT_EQ(failure([] {
              EncoderFrameView(floats({1, 4, 10}, MLMultiArrayDataType::float16), 10, 4);
            }),
            "Unsupported encoder output type: Float16");
  float scratch[4];
  // Valid frames are 0 to 9, so 10 is the first index past the end.
  EXPECT_EQ(failure([&] { EncoderFrameView(source, 10, 4).copyFrame(10, scratch, 1); }),
            "Encoder frame index out of range: 10");
}

// Both orientations of a 640-wide projection must come out as [1, 640, 1] with the same values.
// The remaining cases each break one precondition: rank, batch size, time length, element type, or
// the shape of a destination supplied by the caller.
TEST(TdtModelInferenceTest, ProjectionNormalisation) {
  auto column = TdtModelInference::normalizeDecoderProjection(*floats({1, 640, 1}));
  auto row = TdtModelInference::normalizeDecoderProjection(*floats({1, 1, 640}));
  for (int64_t h = 0; h < 640; ++h) EXPECT_EQ(column->value({0, h, 0}), row->value({0, h, 0}));
  // Strides count elements: 16 floats of 4 bytes make 64 bytes from one value to the next.
  EXPECT_EQ(column->strides()[1], 16);  // the aligned layout pads the innermost axis

  EXPECT_EQ(failure([] {
              TdtModelInference::normalizeDecoderProjection(*floats({1, 640}));
            }),
            "Invalid decoder projection rank: [1, 640]");
  EXPECT_EQ(failure([] {
              TdtModelInference::normalizeDecoderProjection(*floats({2, 1, 640}));
            }),
            "Unsupported decoder batch dimension: 2");
  EXPECT_EQ(failure([] {
              TdtModelInference::normalizeDecoderProjection(*floats({1, 2, 640}));
            }),
            "Decoder projection time axis must be 1: [1, 2, 640]");
  EXPECT_EQ(failure([] {
              TdtModelInference::normalizeDecoderProjection(*floats({1, 1, 640}, MLMultiArrayDataType::float16));
            }),
            "Unsupported decoder projection type: Float16");
  EXPECT_EQ(failure([] {
              TdtModelInference::normalizeDecoderProjection(*floats({1, 1, 640}), floats({1, 640, 2}));
            }),
            "Prepared decoder step shape mismatch: 1x640x2");
}

TEST(TdtModelInferenceTest, DurationMapping) {
  std::vector<int> bins{0, 1, 2, 3, 4};
  EXPECT_EQ(TdtDurationMapping::mapDurationBin(0, bins), 0);
  EXPECT_EQ(TdtDurationMapping::mapDurationBin(4, bins), 4);
  // With five bins the valid indices are 0 to 4; an index outside them is refused, not clamped.
  EXPECT_EQ(failure([&] { TdtDurationMapping::mapDurationBin(5, bins); }), "Duration bin index out of range: 5");
  EXPECT_EQ(failure([&] { TdtDurationMapping::mapDurationBin(-1, bins); }), "Duration bin index out of range: -1");
}

TEST(TdtModelInferenceTest, JointOutputChecks) {
  vesk::testing::TempDir dir;
  auto encoder = floats({1, 4, 3});
  EncoderFrameView view(encoder, 3, 4);
  auto encoderStep = ANEMemoryUtils::createAlignedArray({1, 4, 1}, MLMultiArrayDataType::float32, true);
  auto decoderStep = ANEMemoryUtils::createAlignedArray({1, 640, 1}, MLMultiArrayDataType::float32, true);
  // The provider holds the same two step arrays that the run below uses. Copying an encoder frame
  // into encoderStep is therefore enough to change the model's input, with no new provider per
  // call.
  ReusableJointInputProvider provider(encoderStep, decoderStep);
  auto backings = TdtModelInference::makeJointBackings();
  TdtModelInference inference;
  auto run = [&](const std::shared_ptr<MLModel>& model, bool topK) {
    return inference.runJointPrepared(view, 1, *model, encoderStep->data<float>(), encoderStep->strides()[1], provider,
                                      backings, topK);
  };
  const ConstantOutput ids{"top_k_ids", TensorType::Int32, {1, 5}, {1, 2, 3, 4, 5}};
  const ConstantOutput fourLogits{"top_k_logits", TensorType::Float, {1, 4}, {1, 1, 1, 1}};

  auto plain = constantJoint(dir / "plain.mlmodelc", {tokenId, tokenProb, duration});
  // Asking for top-K from a model without such outputs is no error; the decision just has none.
  TdtJointDecision decision = run(plain, true);
  EXPECT_EQ(decision.token, 3);
  EXPECT_EQ(decision.durationBin, 2);
  EXPECT_FALSE(decision.topKIds.has_value());
  // Frame 1 was copied into the shared step array. With 3 frames per row, hidden index 2 holds 2 *
  // 3 + 1 = 7.
  EXPECT_EQ(encoderStep->value({0, 2, 0}), encoder->value({0, 2, 1}));

  auto idsOnly = constantJoint(dir / "ids.mlmodelc", {tokenId, tokenProb, duration, ids});
  EXPECT_EQ(failure([&] { run(idsOnly, true); }),
            "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
  // The same model with its unpaired ids runs when top-K is not asked for, so the pair check
  // belongs to the top-K path.
  EXPECT_FALSE(run(idsOnly, false).topKIds.has_value());
  auto mismatched = constantJoint(dir / "mismatch.mlmodelc", {tokenId, tokenProb, duration, ids, fourLogits});
  EXPECT_EQ(failure([&] { run(mismatched, true); }), "Joint decision top-K length mismatch: 5 vs 4");
  auto floatIds =
      constantJoint(dir / "floatIds.mlmodelc",
                    {tokenId, tokenProb, duration, {"top_k_ids", TensorType::Float, {1, 1}, {1}}, fourLogits});
  // One id against four logits is a length mismatch too, but the type is reported, so it is
  // checked first.
  EXPECT_EQ(failure([&] { run(floatIds, true); }), "Expected Int32 for top_k_ids, got 65568");

  auto missing = constantJoint(dir / "missing.mlmodelc", {tokenId, duration});
  EXPECT_EQ(failure([&] { run(missing, false); }), "Joint decision output missing token_prob");
  // The backings are [1, 1, 1]; the model runtime refuses a model writing two token ids.
  auto twoIds =
      constantJoint(dir / "two.mlmodelc", {{"token_id", TensorType::Int32, {1, 2}, {1, 2}}, tokenProb, duration});
  // This error comes from the model runtime and is not an ASRError, so the failure helper would
  // not catch it.
  EXPECT_THROW(run(twoIds, false), platform::ml::MLModelError);
}

TEST(TdtDecoderStateTest, ResetUpdateAndAllocationFailure) {
  TdtDecoderState state(2);
  EXPECT_EQ(state.hiddenState->shape(), (std::vector<int64_t>{2, 1, 640}));
  state.hiddenState->setValue(5, 3.0);
  state.cellState->setValue(7, 4.0);
  state.lastToken = 9;
  state.predictorOutput = floats({1, 640, 1});
  state.timeJump = 2;
  // Copying the state copies its array pointers, not their contents: the copy reads 0 at index 5
  // after the original is reset, although 3 had been written there. It is no snapshot.
  TdtDecoderState copy = state;
  auto hidden = state.hiddenState;
  state.reset();
  EXPECT_EQ(state.hiddenState, hidden);  // the same arrays, zeroed in place
  EXPECT_EQ(copy.hiddenState->value(5), 0.0);
  EXPECT_EQ(state.cellState->value(7), 0.0);
  EXPECT_TRUE(state.isFresh());
  EXPECT_FALSE(state.timeJump.has_value());

  auto newHidden = floats({2, 1, 640});
  // Only the hidden output is supplied. The state takes over that very array, and the cell state
  // must not end up pointing to it.
  state.update(MLDictionaryFeatureProvider{{"h_out", newHidden}});
  EXPECT_EQ(state.hiddenState, newHidden);
  EXPECT_NE(state.cellState, newHidden);

  EXPECT_EQ(TdtDecoderState::make(1).hiddenState->shape()[0], 1);
  // Zero layers and 2^30 layers must both fail as ASRError. The latter would need 2^30 * 640
  // floats, about 2.5 TiB, for a single array.
  for (int layers : {0, 1 << 30}) {
    try {
      TdtDecoderState::make(layers);
      FAIL() << layers << " layers must not allocate";
    } catch (const ASRError& error) {
      EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
      // Only the prefix is compared, since the rest depends on the cause of the failure.
      EXPECT_TRUE(error.message().starts_with("Failed to allocate decoder state: ")) << error.message();
    }
  }
}
