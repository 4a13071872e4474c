/*
 * Builds the table that links a model's output classes to sets of local speakers, and works out
 * which table fits a model. The model's declared class count is looked up first, then matched
 * against the sizes that powersets can have, and the matching table is generated. Each path that
 * finds no usable count ends in the three-speaker table.
 */
#include "Corvane/Diarizer/Offline/Segmentation/SegmentationPowerset.hpp"

#include <string>

namespace corvane {
namespace {

// The largest speaker count a declared class count is read as: beyond it the sets of
// two grow past any model's output.
constexpr std::int64_t maxSpeakers = 16;

// Extends `current` only with speakers of index `first` or higher, so each set comes out once, in
// ascending order. Each push is undone after its recursion, which leaves `current` as the caller
// passed it.
void appendSubsets(std::int64_t speakers, std::int64_t size, std::int64_t first, std::vector<int>& current,
                   std::vector<std::vector<int>>& out) {
  if (static_cast<std::int64_t>(current.size()) == size) {
    out.push_back(current);
    return;
  }
  for (std::int64_t s = first; s < speakers; ++s) {
    current.push_back(static_cast<int>(s));
    appendSubsets(speakers, size, s + 1, current, out);
    current.pop_back();
  }
}

std::int64_t binomial(std::int64_t n, std::int64_t k) {
  std::int64_t result = 1;
  // After step i the result is itself a binomial coefficient, so the division is exact: for n = 4,
  // k = 2 it goes 1, 3, 6.
  for (std::int64_t i = 1; i <= k; ++i) result = result * (n - k + i) / i;
  return result;
}

}  // namespace

SegmentationPowerset SegmentationPowerset::of(std::int64_t speakerCount, std::int64_t maxSimultaneous) {
  SegmentationPowerset powerset{.speakerCount = speakerCount, .classes = {}};
  std::vector<int> current;
  for (std::int64_t size = 0; size <= maxSimultaneous && size <= speakerCount; ++size)
    appendSubsets(speakerCount, size, 0, current, powerset.classes);
  return powerset;
}

SegmentationPowerset SegmentationPowerset::forClassCount(std::int64_t classCount) {
  for (std::int64_t speakers = 2; speakers <= maxSpeakers; ++speakers) {
    std::int64_t count = 1 + speakers;
    // The count is tested only once pairs are added: 7 classes give 1 + 3 + 3, three speakers up
    // to two at a time. Fewer speakers win a tie: 16 fits four speakers up to four at a time and
    // five up to two, and the former is returned.
    for (std::int64_t size = 2; size <= speakers; ++size) {
      count += binomial(speakers, size);
      if (count == classCount) return of(speakers, size);
      if (count > classCount) break;
    }
  }
  return threeSpeakers();
}

SegmentationPowerset SegmentationPowerset::forModel(const platform::ml::MLModel& model) {
  const auto& description = model.modelDescription();
  const auto declaredClasses = [&](const std::string& name) -> std::int64_t {
    const auto found = description.outputDescriptionsByName.find(name);
    // Zero stands for "no count here" and lets the search move on to the next output name.
    if (found == description.outputDescriptionsByName.end() || !found->second.multiArrayConstraint) return 0;
    const auto& shape = found->second.multiArrayConstraint->shape;
    return shape.empty() ? 0 : shape.back();
  };
  std::int64_t classes = declaredClasses("segments");
  if (classes == 0) classes = declaredClasses("log_prob");
  for (std::size_t i = 0; classes == 0 && i < description.outputNames.size(); ++i)
    classes = declaredClasses(description.outputNames[i]);
  return classes > 0 ? forClassCount(classes) : threeSpeakers();
}

}  // namespace corvane
