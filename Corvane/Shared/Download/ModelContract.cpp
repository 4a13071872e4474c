/*
 * Compares what a family's code expects of a model with what the loaded model declares, and
 * refuses the model at the first difference. `check` goes through inputs, states and outputs in
 * turn, finding each tensor by name and then handing its declared shape to `shapeMismatch`, which
 * accepts any one of the layouts the contract lists. The text helpers serve the refusal messages,
 * so these show the expected tensor beside the declared shape.
 */
#include "Corvane/Shared/Download/ModelContract.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "Corvane/Shared/Download/DownloadTypes.hpp"

namespace corvane {

namespace {

using platform::ml::MLFeatureDescription;

std::string oneShapeText(const TensorShape& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + shape[i].text();
  return text + "]";
}

// A tensor without listed shapes is shown with its name and data type alone.
std::string tensorText(const TensorContract& tensor) {
  const std::string shapes = shapeText(tensor.shapes);
  return "\"" + tensor.name + "\" (" + std::string(platform::ml::toString(tensor.dataType)) +
         (shapes.empty() ? "" : " " + shapes) + ")";
}

// Whether dimension `axis` may take more than one size: declared without a size, or
// with a default and a range or list of shapes that allow others.
bool flexibleAxis(const platform::ml::MLMultiArrayConstraint& constraint, std::size_t axis) {
  // The caller must pass an axis within `constraint.shape`; `shapeFits` ensures this by comparing
  // the ranks first.
  if (constraint.shape[axis] == 0) return true;
  using Type = platform::ml::MLMultiArrayShapeConstraint::Type;
  const auto& shapes = constraint.shapeConstraint;
  if (shapes.type == Type::range && axis < shapes.sizeRangeForDimension.size()) {
    const auto& range = shapes.sizeRangeForDimension[axis];
    // No upper bound means unlimited. A range of 1 to 512 is flexible, while 1 to 1 allows a
    // single size and is not.
    return !range.upperBound || *range.upperBound > range.lowerBound;
  }
  if (shapes.type == Type::enumerated) {
    // Collects the distinct sizes on this axis: the shapes [1, 80] and [1, 160] give {1} for axis
    // 0, which is fixed, and {80, 160} for axis 1, which is flexible.
    std::set<std::int64_t> sizes;
    for (const auto& shape : shapes.enumeratedShapes)
      if (axis < shape.size()) sizes.insert(shape[axis]);
    return sizes.size() > 1;
  }
  return false;
}

bool shapeFits(const platform::ml::MLMultiArrayConstraint& constraint, const TensorShape& expected) {
  const auto& declared = constraint.shape;
  if (declared.size() != expected.size()) return false;
  for (std::size_t i = 0; i < declared.size(); ++i) {
    if (expected[i].varies && !flexibleAxis(constraint, i)) return false;
    // Only an unnamed dimension is held to its number, and a declared 0 accepts any. An expected
    // [1, 80, named] fits a declared [1, 80, 3000] but not [1, 128, 3000], because 80 differs from
    // 128.
    if (expected[i].name.empty() && declared[i] != 0 && declared[i] != expected[i].size) return false;
  }
  return true;
}

// Empty when the feature's declared shape fits one of the tensor's layouts, or says none.
std::string shapeMismatch(const MLFeatureDescription& feature, const TensorContract& tensor) {
  if (tensor.shapes.empty() || !feature.multiArrayConstraint || feature.multiArrayConstraint->shape.empty()) return {};
  const auto& declared = feature.multiArrayConstraint->shape;
  if (std::any_of(tensor.shapes.begin(), tensor.shapes.end(),
                  [&](const TensorShape& shape) { return shapeFits(*feature.multiArrayConstraint, shape); }))
    return {};
  std::vector<TensorSize> sizes;
  // A declared 0 means that no size was given, so it is replaced by "?" instead of being reported
  // as a real size of 0.
  for (std::int64_t size : declared) sizes.push_back(size == 0 ? TensorSize("?") : TensorSize(size));
  return "its " + tensorText(tensor) + " has the shape " + oneShapeText(sizes);
}

}  // namespace

std::string shapeText(const std::vector<TensorShape>& shapes) {
  std::string text;
  for (const TensorShape& shape : shapes) text += (text.empty() ? "" : " or ") + oneShapeText(shape);
  return text;
}

void ModelContract::check(const platform::ml::MLModelDescription& description, const std::string& file) const {
  // Does not return, which the lookups below depend on: after a refused missing tensor, `found`
  // would be the end iterator and must not be dereferenced.
  const auto refuse = [&](const std::string& reason) { throw DownloadError::incompatibleModel(file, reason); };
  std::set<std::string> fed;
  for (const TensorContract& input : inputs) {
    fed.insert(input.name);
    const auto found = description.inputDescriptionsByName.find(input.name);
    if (found == description.inputDescriptionsByName.end()) {
      // An optional tensor may be absent, but when it is there its shape is checked like that of
      // any other.
      if (input.optional) continue;
      refuse("it has no input " + tensorText(input));
    }
    if (auto mismatch = shapeMismatch(found->second, input); !mismatch.empty()) refuse(mismatch);
  }
  // One entry in either list turns this check off for the whole model. Otherwise each input the
  // model requires must be named in `inputs`, since a prediction would lack its value.
  if (otherInputs.empty() && unused.empty()) {
    for (const std::string& name : description.inputNames) {
      const auto& feature = description.inputDescriptionsByName.at(name);
      if (!feature.isOptional && !fed.contains(name))
        refuse("it takes the input \"" + name + "\", which the code does not feed");
    }
  }
  for (const TensorContract& state : states) {
    const auto found = description.stateDescriptionsByName.find(state.name);
    if (found == description.stateDescriptionsByName.end()) {
      if (state.optional) continue;
      refuse("it has no state " + tensorText(state));
    }
    if (auto mismatch = shapeMismatch(found->second, state); !mismatch.empty()) refuse(mismatch);
  }
  std::map<std::string, bool> groups;  // one-of group -> one of its outputs is there
  for (const TensorContract& output : outputs) {
    const auto found = description.outputDescriptionsByName.find(output.name);
    // Uses |= so that an absent member does not undo an earlier one that was found: with the first
    // present and the second absent, the group stays true.
    if (!output.oneOf.empty()) groups[output.oneOf] |= found != description.outputDescriptionsByName.end();
    if (found == description.outputDescriptionsByName.end()) {
      // The absence of a group member is not judged yet, because an alternative may still follow
      // in the list.
      if (output.optional || !output.oneOf.empty()) continue;
      refuse("it has no output " + tensorText(output));
    }
    if (auto mismatch = shapeMismatch(found->second, output); !mismatch.empty()) refuse(mismatch);
  }
  // Runs after all outputs have been seen. A group with no member present is refused with its
  // alternatives joined by "or", so the message shows that any one of them would have done.
  for (const auto& [group, present] : groups) {
    if (present) continue;
    std::string names;
    for (const TensorContract& output : outputs)
      if (output.oneOf == group) names += (names.empty() ? "" : " or ") + tensorText(output);
    refuse("it has no output " + names);
  }
}

}  // namespace corvane
