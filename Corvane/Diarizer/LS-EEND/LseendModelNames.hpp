#pragma once
#include <optional>
#include <string>
#include <vector>

#include "Corvane/Shared/Download/NameSet.hpp"
#include "Corvane/Shared/Download/Repo.hpp"

// The files of the LS-EEND diarizer's four repositories: one bundle per variant and
// step size.
namespace corvane::ModelNames::LSEEND {

enum class Variant { ami, callhome, dihard2, dihard3 };
enum class StepSize { step100ms = 1, step200ms = 2, step300ms = 3, step400ms = 4, step500ms = 5 };
inline constexpr Variant defaultVariant = Variant::dihard3;
inline constexpr StepSize defaultStep = StepSize::step100ms;
const std::vector<Variant>& allVariants();
const std::vector<StepSize>& allStepSizes();
std::optional<StepSize> stepSize(int rawValue);
std::string description(Variant variant);
std::string description(StepSize step);
std::string name(Variant variant);
std::string name(Variant variant, StepSize step);
std::string fileName(Variant variant, StepSize step);
std::vector<std::string> bundle(Variant variant, StepSize step);
std::vector<std::string> defaultBundle();
// The bundles of all four variants, whichever repository asks.
NameSet requiredModels();
Repo repo(Variant variant);

}  // namespace corvane::ModelNames::LSEEND
