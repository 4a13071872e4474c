/*
 * Loads small compiled models and checks where their descriptions come from: the graph alone, or
 * declared features that take precedence over it. All the tests use the same three-output graph.
 * The first two also run predictions, which shows that the description decides which inputs are
 * requested, which shapes are accepted and which outputs are returned. The last one replaces the
 * description file in an otherwise valid folder, so each load failure comes from that file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/ml/CompiledModelFormat.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelDescription.hpp"
#include "platform/ml/tests/ModelFixtures.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/TempDir.hpp"

using namespace platform::ml;
using vesk::testing::CompiledModelOptions;
using vesk::testing::OnnxGraph;
using vesk::testing::TempDir;
using vesk::testing::TensorType;
using vesk::testing::writeCompiledModel;

namespace {

// Three outputs whose names sort differently from their declared order.
OnnxGraph threeOutputGraph() {
  // The middle dimension is symbolic, so the graph itself fixes no frame count. Each output has
  // its own node and can be left out of a description independently.
  OnnxGraph graph;
  graph.input("x", TensorType::Float, {1, "frames", 8})
      .output("zeta", TensorType::Float, {1, "frames", 8})
      .output("alpha", TensorType::Float, {1, "frames", 8})
      .output("mid", TensorType::Float, {1, "frames", 8});
  graph.node("Identity", {"x"}, {"zeta"});
  graph.node("Neg", {"x"}, {"alpha"});
  graph.node("Abs", {"x"}, {"mid"});
  return graph;
}

// Counts what a prediction asks of it; holds more than the model declares.
class CountingProvider : public MLFeatureProvider {
 public:
  // Offers one name the model does not declare, so code that walked the provider's names instead
  // of the model's inputs would be noticed.
  std::vector<std::string> featureNames() const override { return {"x", "unused"}; }
  std::optional<MLFeatureValue> featureValue(std::string_view name) const override {
    // Records each request in order, repeats included. The list is mutable because featureValue is
    // const.
    asked.emplace_back(name);
    if (name != "x") return std::nullopt;
    // Supplies two frames for the flexible dimension.
    return MLFeatureValue(std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 2, 8}, MLMultiArrayDataType::float32));
  }
  mutable std::vector<std::string> asked;
};

}  // namespace

TEST(MLModelDescription, ReadsFeaturesFromTheGraphInDeclaredOrder) {
  TempDir dir;
  auto model = MLModel::load(writeCompiledModel(dir / "m.mlmodelc", threeOutputGraph()));
  const auto& description = model->modelDescription();
  // Sorting by name would give alpha, mid, zeta, so this order can only come from the declaration.
  EXPECT_EQ(description.outputNames, (std::vector<std::string>{"zeta", "alpha", "mid"}));
  const auto& x = *description.inputDescriptionsByName.at("x").multiArrayConstraint;
  EXPECT_EQ(x.shape, (std::vector<int64_t>{1, 0, 8}));  // the flexible dimension reads 0
  EXPECT_EQ(x.dataType, MLMultiArrayDataType::float32);
  // An assertion that stops the test, because the next lines index ranges that only this
  // constraint type is expected to fill.
  ASSERT_EQ(x.shapeConstraint.type, MLMultiArrayShapeConstraint::Type::range);
  // The flexible dimension accepts 1 and upwards with no upper bound, while the fixed last
  // dimension is bounded by 8.
  EXPECT_EQ(x.shapeConstraint.sizeRangeForDimension[1].lowerBound, 1);
  EXPECT_FALSE(x.shapeConstraint.sizeRangeForDimension[1].upperBound);
  EXPECT_EQ(x.shapeConstraint.sizeRangeForDimension[2].upperBound, 8);
  // With no creator metadata the field is absent, which differs from being present but empty.
  EXPECT_FALSE(description.metadata.creatorDefined);

  CountingProvider provider;
  auto result = model->prediction(provider);
  // The whole list is compared, so a second request for "x" or one for "unused" would fail.
  EXPECT_EQ(provider.asked, (std::vector<std::string>{"x"}));
  EXPECT_EQ(result.featureNames(), (std::vector<std::string>{"zeta", "alpha", "mid"}));
}

TEST(MLModelDescription, ReadsDeclaredShapesAndCreatorMetadata) {
  TempDir dir;
  CompiledModelOptions options;
  options.creatorDefined = {{"chunk_len", "6"}, {"config", R"({"chunk_size": 10})"}};
  // Declares two of the graph's three outputs, in another order, and narrows the input to two
  // exact shapes. The flexible dimension is written as -1.
  options.extraDescription = R"({
    "inputs": [{"name": "x", "dataType": "Float32", "shape": [1, 16, 8],
                "enumeratedShapes": [[1, 16, 8], [1, 32, 8]]}],
    "outputs": [{"name": "mid", "dataType": "Float32", "shape": [1, -1, 8]},
                {"name": "zeta", "dataType": "Float32", "shape": [1, -1, 8]}]})";
  auto model = MLModel::load(writeCompiledModel(dir / "m.mlmodelc", threeOutputGraph(), options));
  const auto& description = model->modelDescription();
  // The declared list replaces the graph's own: mid comes first and alpha is gone.
  EXPECT_EQ(description.outputNames, (std::vector<std::string>{"mid", "zeta"}));
  // The -1 from the description reads as 0, just as a symbolic dimension of the graph does.
  EXPECT_EQ(description.outputDescriptionsByName.at("mid").multiArrayConstraint->shape,
            (std::vector<int64_t>{1, 0, 8}));
  const auto& x = *description.inputDescriptionsByName.at("x").multiArrayConstraint;
  EXPECT_EQ(x.shapeConstraint.type, MLMultiArrayShapeConstraint::Type::enumerated);
  // The default shape {1, 16, 8} is also one of the enumerated shapes and is not counted twice.
  EXPECT_EQ(x.shapeConstraint.enumeratedShapes.size(), 2u);
  ASSERT_TRUE(description.metadata.creatorDefined);
  EXPECT_EQ(description.metadata.creatorDefined->at("chunk_len"), "6");
  EXPECT_EQ(description.metadata.author, "tests");

  // A shape outside the enumerated ones is refused before the graph runs.
  auto odd = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 20, 8}, MLMultiArrayDataType::float32);
  // 20 lies between the permitted 16 and 32, so this shows that shapes are matched one by one and
  // not as a range.
  EXPECT_THROW(model->prediction(MLDictionaryFeatureProvider{{"x", odd}}), MLModelError);
  auto allowed = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 32, 8}, MLMultiArrayDataType::float32);
  // The prediction returns only the declared outputs, in declared order.
  EXPECT_EQ(model->prediction(MLDictionaryFeatureProvider{{"x", allowed}}).featureNames(),
            (std::vector<std::string>{"mid", "zeta"}));

  // A declared feature the graph lacks, or a graph input the description leaves out, is
  // a load failure rather than an error at the first prediction.
  options.extraDescription = R"({"inputs": []})";
  // The graph needs "x", but the empty input list would never supply it.
  EXPECT_THROW(MLModel::load(writeCompiledModel(dir / "unfed.mlmodelc", threeOutputGraph(), options)), MLModelError);
  // Here the mismatch is reversed: the description names an output that the graph does not
  // produce.
  options.extraDescription = R"({"outputs": [{"name": "nope", "dataType": "Float32", "shape": [1]}]})";
  try {
    MLModel::load(writeCompiledModel(dir / "n.mlmodelc", threeOutputGraph(), options));
    FAIL();
  } catch (const MLModelError& e) {
    EXPECT_EQ(e.code(), MLModelError::Code::modelLoadFailed);
  }
}

// Bundles of other model runtimes use the same file names; only a description of this
// runtime's format counts as one, and loading any other says why without quoting bytes.
TEST(MLModelDescription, TellsItsOwnDescriptionsFromOtherFormats) {
  TempDir dir;
  const auto folder = writeCompiledModel(dir / "m.mlmodelc", threeOutputGraph());
  std::ifstream written(folder / "coremldata.bin");
  const std::string ours{std::istreambuf_iterator<char>(written), {}};
  // The text produced by the test's own writer must be recognised, and the next line shows that
  // the version field alone is enough.
  EXPECT_TRUE(isModelDescription(ours));
  EXPECT_TRUE(isModelDescription(R"({"formatVersion": 1})"));

  // The length is passed explicitly because the fifth byte is zero; without it the string would
  // end after four bytes.
  const std::string binary("\x08\x04\x12\x03\x00\xff\xfe{", 8);
  // Pairs each foreign text with a fragment its error must contain. The cases range from text that
  // is not JSON to a wrong version, a version given as a string, and JSON that is not an object.
  const struct {
    std::string text;
    std::string reason;
  } others[] = {
      {binary, "it is not JSON"},
      {"", "it is not JSON"},
      {R"({"fileFormatVersion": "1.0.0", "itemInfoEntries": {}, "rootModelIdentifier": "x"})",
       "it has no \"formatVersion\""},
      {R"({"formatVersion": 2})", "\"formatVersion\" is 2, not 1"},
      {R"({"formatVersion": "1"})", "\"formatVersion\" is \"1\", not 1"},
      {"[1]", "not a JSON object"},
  };
  for (const auto& other : others) {
    SCOPED_TRACE(other.reason);
    EXPECT_FALSE(isModelDescription(other.text));
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // load. Truncation removes what is left of a longer earlier case.
    std::ofstream(folder / "coremldata.bin", std::ios::binary | std::ios::trunc) << other.text;
    try {
      MLModel::load(folder);
      FAIL();
    } catch (const MLModelError& e) {
      EXPECT_EQ(e.code(), MLModelError::Code::modelLoadFailed);
      // Looks for the reason as a substring, which leaves the rest of the message free to change.
      EXPECT_NE(std::string(e.what()).find(other.reason), std::string::npos) << e.what();
      // The byte 0xff occurs only in the binary case, where finding it would mean that the message
      // quoted the file's content.
      EXPECT_EQ(std::string(e.what()).find('\xff'), std::string::npos);
    }
  }
}
