/*
 * Checks PLDATransform against a small ONNX graph whose result is known exactly, so that row
 * order, length checks, a failing warm-up and cosine scoring can be judged without trained
 * weights. The model tests write their graph into the fixture's temporary directory, build a
 * transform on it and compare the returned double rows with the float inputs. The length test
 * passes a null model instead, and the scoring test needs neither model nor instance.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Corvane/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Corvane/Diarizer/Offline/Extraction/PLDATransform.hpp"
#include "Corvane/tests/Diarizer/DiarizerTestSupport.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
using vesk::testing::logLines;
using vesk::testing::OnnxGraph;
using vesk::testing::OnnxTensor;
using vesk::testing::TensorType;

namespace {

// rho = 2 × the first 128 values of each embedding.
std::shared_ptr<platform::ml::MLModel> pldaModel(const vesk::testing::TempDir& dir, vesk::testing::Dim batch) {
  std::vector<float> projection(256 * 128, 0.0f);
  // The matrix is row-major, so entry (d, d) is at d * 128 + d: for d = 1 that is index 129. Input
  // values 128 to 255 meet rows of zeros and drop out. Doubling a float is exact, which is what
  // lets the tests compare with EXPECT_EQ.
  for (int d = 0; d < 128; ++d) projection[static_cast<std::size_t>(d * 128 + d)] = 2.0f;
  OnnxGraph graph("plda");
  graph.input("embeddings", TensorType::Float, {batch, 256})
      .output("rho", TensorType::Float, {batch, 128})
      .initializer(OnnxTensor::floats("projection", {256, 128}, projection));
  graph.node("MatMul", {"embeddings", "projection"}, {"rho"});
  return platform::ml::MLModel::load(vesk::testing::writeCompiledModel(dir / "PldaRho.mlmodelc", graph));
}

std::vector<float> embedding(float seed) {
  std::vector<float> values(256);
  for (std::size_t d = 0; d < values.size(); ++d) values[d] = seed + static_cast<float>(d) * 0.01f;
  return values;
}

class PLDATransformTest : public corvane::testing::LogCapturingTest {
 protected:
  vesk::testing::TempDir dir;
};

TEST_F(PLDATransformTest, ProjectsEveryEmbeddingInOrderAcrossBatches) {
  const PLDATransform plda(pldaModel(dir, "n"), std::vector<double>(128, 0.5));
  std::vector<std::vector<float>> embeddings;
  // Row i starts at the value i, so a row returned in the wrong place fails the comparisons below.
  for (int i = 0; i < 33; ++i) embeddings.push_back(embedding(static_cast<float>(i)));
  const auto rows = plda.transform(embeddings);
  ASSERT_EQ(rows.size(), 33u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 128u);
    EXPECT_EQ(rows[i][0], 2.0 * static_cast<double>(embeddings[i][0]));
    EXPECT_EQ(rows[i][127], 2.0 * static_cast<double>(embeddings[i][127]));
  }
  // The single-embedding overload has to give bit for bit what the batch gave for the same input.
  EXPECT_EQ(plda.transform(embeddings[5]), rows[5]);
  EXPECT_EQ(plda.phiParameters(), std::vector<double>(128, 0.5));
}

TEST_F(PLDATransformTest, RefusesWrongLengthsBeforeAnyPrediction) {
  // Without a model, any prediction would fail differently.
  const PLDATransform plda(nullptr, {});
  EXPECT_TRUE(plda.transform(std::vector<std::vector<float>>{}).empty());
  std::vector<std::vector<float>> embeddings(12, embedding(1));
  // One short row near the end is enough: the whole list must be checked before the null model is
  // reached.
  embeddings[10].pop_back();
  try {
    plda.transform(embeddings);
    FAIL() << "expected an error";
  } catch (const OfflineDiarizationError& error) {
    EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::invalidConfiguration);
    EXPECT_EQ(error.message(), "Expected 256-dim embeddings, got 255");
  }
  try {
    plda.transform(std::vector<float>(3));
    FAIL() << "expected an error";
  } catch (const OfflineDiarizationError& error) {
    EXPECT_EQ(error.message(), "Expected 256-dim embedding, got 3");
  }
}

TEST_F(PLDATransformTest, AFailedWarmupLeavesTheTransformUsable) {
  // The model takes exactly two rows, so the one-row warm-up fails.
  const PLDATransform plda(pldaModel(dir, 2), {});
  const auto rows = plda.transform({embedding(1), embedding(2)});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][3], 2.0 * static_cast<double>(embedding(2)[3]));
  // The log line proves that the warm-up ran and failed; the rows above would be right without any
  // warm-up too.
  bool skipped = false;
  for (const auto& message : logLines("OfflinePLDA"))
    skipped = skipped || message.starts_with("PLDA warmup skipped due to error: ");
  EXPECT_TRUE(skipped);
}

TEST(PLDAScoreTest, CosineOfFeatureRows) {
  std::vector<double> a(128, 0.0), b(128, 0.0);
  a[0] = 3;
  a[1] = 4;
  b[1] = 2;
  EXPECT_NEAR(PLDATransform::score(a, a), 1.0, 1e-15);
  // The dot product is 4 * 2 = 8 and the norms are 5 and 2, so the cosine is 8 / 10.
  EXPECT_NEAR(PLDATransform::score(a, b), 0.8, 1e-15);
  // A zero vector has no direction; the score is 0, not NaN.
  EXPECT_EQ(PLDATransform::score(a, std::vector<double>(128, 0.0)), 0);
  // Two equal rows would score 1 if their length were accepted; 127 values are not.
  EXPECT_EQ(PLDATransform::score(std::vector<double>(127, 1.0), std::vector<double>(127, 1.0)), 0);
  EXPECT_EQ(PLDATransform::score(a, std::vector<double>(129, 1.0)), 0);
}

}  // namespace
