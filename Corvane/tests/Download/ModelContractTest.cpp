/*
 * Checks how a model's declared inputs, outputs and states are matched against the contract that
 * the calling code states for it. Most cases build a model description in memory, pass it to
 * check() and compare the refusal's wording, so no model file is needed. The last test goes
 * through ModelBundle with small real models and shows what a refusal means there: a required
 * model fails the load, an optional one is left out. Sizes follow one convention throughout: 0 is
 * a flexible dimension and an empty shape is one the model does not declare.
 */
#include <gtest/gtest.h>

#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/ModelBundle.hpp"
#include "Corvane/Shared/Download/ModelContract.hpp"
#include "Corvane/tests/Download/DownloadTestSupport.hpp"

using namespace corvane;
using namespace corvane::downloadtest;
using platform::ml::MLFeatureDescription;
using platform::ml::MLModelDescription;
using platform::ml::MLMultiArrayConstraint;
using platform::ml::MLMultiArrayDataType;

namespace {

// The constraint is created even for an empty shape. The data type is left untouched, and the
// tests expect such a feature to fit Float32, Int32 and Float16 entries alike, so they say nothing
// about type mismatches.
MLFeatureDescription feature(const std::string& name, std::vector<std::int64_t> shape, bool optional = false) {
  MLFeatureDescription description;
  description.name = name;
  description.isOptional = optional;
  description.multiArrayConstraint.emplace().shape = std::move(shape);
  return description;
}

// Every feature goes into both the ordered name list and the map keyed by name, so the two views
// of the description agree.
MLModelDescription describe(const std::vector<MLFeatureDescription>& inputs,
                            const std::vector<MLFeatureDescription>& outputs) {
  MLModelDescription description;
  for (const auto& input : inputs) {
    description.inputNames.push_back(input.name);
    description.inputDescriptionsByName[input.name] = input;
  }
  for (const auto& output : outputs) {
    description.outputNames.push_back(output.name);
    description.outputDescriptionsByName[output.name] = output;
  }
  return description;
}

// An encoder-like contract: audio in, frames out in either layout, an optional extra
// input and output, and logits or probabilities.
const ModelContract contract{.inputs = {{.name = "audio", .shapes = {{1, "samples"}}},
                                        {.name = "length", .dataType = MLMultiArrayDataType::int32, .shapes = {{1}}},
                                        {.name = "one", .shapes = {{1, 1}}, .optional = true}},
                             .outputs = {{.name = "frames", .shapes = {{1, 8, "t"}, {1, "t", 8}}},
                                         {.name = "extra", .optional = true},
                                         {.name = "logits", .oneOf = "scores"},
                                         {.name = "probabilities", .oneOf = "scores"}}};

}  // namespace

TEST(ModelContractTest, ChecksNamesRanksAndFixedSizes) {
  // The 0 is a flexible dimension, which fits the contract's named size "samples".
  const auto audio = feature("audio", {1, 0});
  const auto length = feature("length", {1});
  // This fits the second of the two layouts, [1, t, 8]: the flexible 0 stands at t and the fixed 8
  // matches.
  const auto frames = feature("frames", {1, 0, 8});
  // No shape is declared and the contract asks for none, so only the name matters.
  const auto logits = feature("logits", {});
  struct Case {
    const char* what;
    MLModelDescription description;
    std::string reason;  // empty: fits
  };
  // The refusals quote the contract's entry with its type and layouts, then the model's shape with
  // 0 printed as "?". Frames of [1, 16, 16] fit neither layout: [1, 8, t] wants 8 in the second
  // place and [1, t, 8] in the third. An extra input is refused only if the model requires it,
  // which is why "temperature" passes and "speaker" does not. Of the "scores" group one output is
  // enough.
  const Case cases[] = {
      {"the usual model", describe({audio, length}, {frames, logits}), ""},
      {"other layout, sizes fixed, optional input and probabilities",
       describe({feature("audio", {1, 240000}), length, feature("one", {1, 1})},
                {feature("frames", {1, 8, 0}), feature("probabilities", {1, 0, 9})}),
       ""},
      {"shapes left to the graph",
       describe({feature("audio", {}), feature("length", {})}, {feature("frames", {}), logits}), ""},
      {"an optional input the code does not feed",
       describe({audio, length, feature("temperature", {1}, true)}, {frames, logits}), ""},
      {"missing input", describe({audio}, {frames, logits}), "it has no input \"length\" (Int32 [1])"},
      {"unfed input", describe({audio, length, feature("speaker", {1})}, {frames, logits}),
       "it takes the input \"speaker\", which the code does not feed"},
      {"missing output", describe({audio, length}, {logits}),
       "it has no output \"frames\" (Float32 [1, 8, t] or [1, t, 8])"},
      {"neither of a group", describe({audio, length}, {frames}),
       "it has no output \"logits\" (Float32) or \"probabilities\" (Float32)"},
      {"another rank", describe({feature("audio", {0}), length}, {frames, logits}),
       "its \"audio\" (Float32 [1, samples]) has the shape [?]"},
      {"another fixed size", describe({audio, length}, {feature("frames", {1, 16, 16}), logits}),
       "its \"frames\" (Float32 [1, 8, t] or [1, t, 8]) has the shape [1, 16, 16]"},
      {"another size of the optional input", describe({audio, length, feature("one", {1, 2})}, {frames, logits}),
       "its \"one\" (Float32 [1, 1]) has the shape [1, 2]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fitting model has nothing more to compare, so the loop goes on to the next case.
    if (c.reason.empty()) {
      EXPECT_NO_THROW(contract.check(c.description, "repo/Encoder.mlmodelc"));
      continue;
    }
    try {
      contract.check(c.description, "repo/Encoder.mlmodelc");
      ADD_FAILURE() << "fits";
    } catch (const DownloadError& error) {
      EXPECT_EQ(error.kind(), DownloadError::Kind::incompatibleModel);
      // The path given to check() comes back unchanged in the error, so the caller decides how the
      // model is named.
      EXPECT_EQ(error.path(), "repo/Encoder.mlmodelc");
      EXPECT_EQ(error.detail(), c.reason);
    }
  }

  // A stateful model needs the state buffers the code fills, of the sizes it fixes.
  const ModelContract stateful{
      .inputs = {{.name = "token", .shapes = {{1}}}},
      .outputs = {{.name = "logits"}},
      .states = {{.name = "cache", .dataType = MLMultiArrayDataType::float16, .shapes = {{1, "positions", 4}}}}};
  auto decoder = describe({feature("token", {1})}, {logits});
  // The decoder is captured by reference, so each call judges the states as they are at that
  // moment. It returns the refusal's text, or "fits" if nothing was thrown.
  const auto refusal = [&] {
    try {
      stateful.check(decoder, "x");
    } catch (const DownloadError& error) {
      return error.detail();
    }
    return std::string("fits");
  };
  // A named size such as "positions" accepts a fixed number, here 16. Only the 1 and the 4 have to
  // match exactly.
  decoder.stateDescriptionsByName["cache"] = feature("cache", {1, 16, 4});
  EXPECT_EQ(refusal(), "fits");
  decoder.stateDescriptionsByName["cache"] = feature("cache", {1, 16, 8});
  EXPECT_EQ(refusal(), "its \"cache\" (Float16 [1, positions, 4]) has the shape [1, 16, 8]");
  decoder.stateDescriptionsByName.clear();
  EXPECT_EQ(refusal(), "it has no state \"cache\" (Float16 [1, positions, 4])");

  // Inputs matched by name elsewhere, and a model the code does not run, take anything.
  const ModelContract open{.otherInputs = "the Preprocessor's outputs"};
  // The contract names no inputs, so without otherInputs the required "mel" would be refused as
  // one the code does not feed.
  EXPECT_NO_THROW(open.check(describe({feature("mel", {1, 80, 0})}, {}), "x"));
  const ModelContract unused{.unused = "not run yet"};
  // With unused set, even a required input that the contract does not mention is accepted.
  EXPECT_NO_THROW(unused.check(describe({feature("anything", {3})}, {}), "x"));
}

// A size the code changes from call to call fits only a model that leaves it flexible:
// without a size, or with a default and a range or list that allows others.
TEST(ModelContractTest, AVaryingSizeMustBeLeftFlexible) {
  using Type = platform::ml::MLMultiArrayShapeConstraint::Type;
  // This is stricter than a plain name: "samples" in the test above accepts a model fixed at
  // 240000, whereas a varying size refuses each fixed one.
  const ModelContract growing{.inputs = {{.name = "mask", .shapes = {{1, TensorSize::varying("filled")}}}}};
  const auto declared = [](std::vector<std::int64_t> shape, Type type = Type::unspecified,
                           std::vector<platform::ml::MLSizeRange> ranges = {},
                           std::vector<std::vector<std::int64_t>> shapes = {}) {
    auto mask = feature("mask", std::move(shape));
    // The constraint takes its members in the order type, shapes, ranges, while the lambda's
    // parameters have the ranges before the shapes.
    mask.multiArrayConstraint->shapeConstraint = {type, std::move(shapes), std::move(ranges)};
    return describe({mask}, {});
  };
  // A declared size is only a default when a range or list allows others. With the range 1 to 108
  // a default of 1 is still flexible; with 108 to 108 nothing else is allowed, so it counts as
  // fixed.
  const struct {
    const char* what;
    MLModelDescription description;
    bool fits;
  } cases[] = {
      {"no size", declared({1, 0}), true},
      {"a default within a range", declared({1, 1}, Type::range, {{1, 1}, {1, 108}}), true},
      {"a default among listed shapes", declared({1, 1}, Type::enumerated, {}, {{1, 1}, {1, 2}}), true},
      {"a fixed size", declared({1, 108}), false},
      {"a range of one size", declared({1, 108}, Type::range, {{1, 1}, {108, 108}}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.fits) {
      EXPECT_NO_THROW(growing.check(c.description, "decoder"));
    } else {
      EXPECT_THROW(growing.check(c.description, "decoder"), DownloadError);
    }
  }
}

// GoogleTest does not allow TEST and TEST_F in one suite, so the test that needs the hub fixture
// gets a suite of its own.
class ModelContractBundleTest : public HubTest {};

// A bundle's required model that does not fit fails the load; an optional one is left out.
TEST_F(ModelContractBundleTest, EachModelIsCheckedAgainstItsContract) {
  const auto files = tinyModelFiles(temp);
  const std::filesystem::path root = temp / "Models";
  // All three bundles hold identical files, so any difference in outcome comes from the contracts
  // alone.
  for (const std::string& bundle : {vadBundle, std::string("Misfit.mlmodelc"), std::string("Extra.mlmodelc")})
    for (const auto& [name, bytes] : files) writeFile(root / "silero-vad" / bundle / name, bytes);
  // The small model's x is [1, 4], so this contract fits it and the next one, which asks for [1,
  // 8], does not.
  const ModelContract tiny{.inputs = {{.name = "x", .shapes = {{1, 4}}}}, .outputs = {{.name = "y"}}};
  const ModelContract other{.inputs = {{.name = "x", .shapes = {{1, 8}}}}, .outputs = {{.name = "y"}}};
  ModelBundlePlan plan{.repo = Repo::vad, .logCategory = "ContractTest"};
  plan.files = {{.role = "Fits", .path = vadBundle, .contract = tiny},
                {.role = "Extra", .path = "Extra.mlmodelc", .need = BundleFile::Need::optional, .contract = other}};
  const ModelBundle bundle = ModelBundle::load(plan, root);
  EXPECT_NE(bundle.model("Fits"), nullptr);
  // The misfit shows up as a null model and not as an exception, because the entry is optional.
  EXPECT_EQ(bundle.model("Extra"), nullptr);

  // The contract is the one that Extra failed, but this entry keeps the default need and is
  // therefore required.
  plan.files.push_back({.role = "Misfit", .path = "Misfit.mlmodelc", .contract = other});
  // The loadability check turns the same refusal into false, where load throws it.
  EXPECT_FALSE(ModelBundle::isLoadable(plan, root));
  try {
    ModelBundle::load(plan, root);
    FAIL();
  } catch (const DownloadError& error) {
    EXPECT_EQ(error.kind(), DownloadError::Kind::incompatibleModel);
    // The path in the error includes the repository's folder, not just the bundle name given in
    // the plan.
    EXPECT_EQ(error.path(), "silero-vad/Misfit.mlmodelc");
  }
  // A model that does not fit is not treated as a damaged copy: nothing is fetched to replace it.
  EXPECT_TRUE(hub.requests().empty());
}
