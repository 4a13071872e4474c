/*
 * Maps a variant and a step size to a bundle's path and to the repository that holds it. The paths
 * are put together from the two description texts, so changing one of those texts changes the
 * folder or file names looked up. The full set of bundles is 4 variants × 5 steps = 20 paths.
 */
#include "Corvane/Diarizer/LS-EEND/LseendModelNames.hpp"

#include "Corvane/Shared/Download/RepositoryFiles.hpp"

namespace corvane {

namespace ModelNames {

namespace LSEEND {
const std::vector<Variant>& allVariants() {
  static const std::vector<Variant> variants{Variant::ami, Variant::callhome, Variant::dihard2, Variant::dihard3};
  return variants;
}
const std::vector<StepSize>& allStepSizes() {
  static const std::vector<StepSize> steps{StepSize::step100ms, StepSize::step200ms, StepSize::step300ms,
                                           StepSize::step400ms, StepSize::step500ms};
  return steps;
}
// The raw value counts hundreds of milliseconds: 3 gives step300ms. Anything outside 1 to 5 is
// refused, as the cast would accept it without naming a step.
std::optional<StepSize> stepSize(int rawValue) {
  if (rawValue < 1 || rawValue > 5) return std::nullopt;
  return static_cast<StepSize>(rawValue);
}
std::string description(Variant variant) {
  switch (variant) {
    case Variant::ami:
      return "ls_eend_ami";
    case Variant::callhome:
      return "ls_eend_ch";
    case Variant::dihard2:
      return "ls_eend_dih2";
    case Variant::dihard3:
      return "ls_eend_dih3";
  }
  // Reached only by a value that is none of the enumerators.
  return {};
}
std::string description(StepSize step) { return std::to_string(static_cast<int>(step)) + "00ms"; }
std::string name(Variant variant) { return description(variant); }
std::string name(Variant variant, StepSize step) { return description(variant) + "_" + description(step); }
// The default pair gives "100ms/ls_eend_dih3_100ms.mlmodelc".
std::string fileName(Variant variant, StepSize step) {
  return description(step) + "/" + name(variant, step) + ".mlmodelc";
}
std::vector<std::string> bundle(Variant variant, StepSize step) { return {fileName(variant, step)}; }
std::vector<std::string> defaultBundle() { return bundle(defaultVariant, defaultStep); }
NameSet requiredModels() {
  NameSet set;
  for (Variant variant : allVariants())
    for (StepSize step : allStepSizes()) set.insert(fileName(variant, step));
  return set;
}
Repo repo(Variant variant) {
  switch (variant) {
    case Variant::ami:
      return Repo::lseendAmi;
    case Variant::callhome:
      return Repo::lseendCallHome;
    case Variant::dihard2:
      return Repo::lseendDihard2;
    case Variant::dihard3:
      return Repo::lseendDihard3;
  }
  return Repo::lseendDihard3;
}
}  // namespace LSEEND

}  // namespace ModelNames

// Without a variant, every bundle of the four repositories; a variant text names one
// bundle without its ".mlmodelc".
NameSet RepositoryFiles::lseend(const std::optional<std::string>& variant) {
  // The text must already include the step folder, as in "100ms/ls_eend_dih3_100ms", to match what
  // fileName builds.
  if (variant) return {*variant + ".mlmodelc"};
  return ModelNames::LSEEND::requiredModels();
}

}  // namespace corvane
