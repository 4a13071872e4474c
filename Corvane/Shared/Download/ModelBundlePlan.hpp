#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane/Shared/Download/ModelContract.hpp"
#include "Corvane/Shared/Download/NameSet.hpp"
#include "Corvane/Shared/Download/Repo.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace corvane {

// One file of a model family's bundle.
struct BundleFile {
  enum class Kind { compiledModel, vocabulary, metadata };
  enum class Need {
    // In the repository's required set: fetched with the repository, checked, and a
    // load fails without it.
    required,
    // A side file outside the required set: the bundle is complete only with it, and
    // a download that leaves it out fetches it alone from the repository root.
    companion,
    // A compiled model loaded when it can be, from the repository folder or else from
    // `fallbackRepository`; never part of a download, never the cause of a failed load.
    optional,
  };

  // The family's name for the file, also used in log lines ("Encoder").
  std::string role{};
  // Relative to the repository's cache folder.
  std::string path{};
  Kind kind = Kind::compiledModel;
  Need need = Need::required;
  // Compiled models: the compute units they load with.
  platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine;
  // Compiled models: the threads a prediction may use (MLModelConfiguration::intraOpThreads;
  // 0 is the runtime's choice, 1 suits a small model called per chunk).
  int intraOpThreads = 0;
  // Optional models: the repository to load them from when the folder lacks them.
  std::optional<Repo> fallbackRepository{};
  // Compiled models: what the family's code feeds the model and reads from it, checked
  // when the bundle loads.
  std::optional<ModelContract> contract{};
};

// A model family's bundle for one set of its choices (version, precision, compute
// units): every file with its role, where it lies, whether it must be there and how
// it loads. Each family builds its plans in its own folder; `ModelBundle` downloads,
// checks and loads any plan without knowing the family.
struct ModelBundlePlan {
  // How the required models go through the hub's load with recovery.
  enum class HubCalls {
    // One call per model: its own progress run, and a failure repeats only that call.
    onePerModel,
    // One call for all of them; they share their compute units.
    oneForAll,
  };

  Repo repo;
  // The variant text handed to the hub (ModelNames::getRequiredModelNames).
  std::optional<std::string> variant{};
  // The family's log category, for the lines the bundle operations write.
  std::string logCategory{};
  // In load order.
  std::vector<BundleFile> files{};
  HubCalls hubCalls = HubCalls::onePerModel;

  // The paths of the required files: the repository's required set for the variant.
  NameSet requiredFiles() const;
  // Throws std::out_of_range when no file has the role.
  const BundleFile& file(std::string_view role) const;
  // The repository folder: `modelsRoot` / `Repo::folderName`.
  std::filesystem::path folder(const std::filesystem::path& modelsRoot) const;
  // Throws std::invalid_argument naming the first fault: a repeated or empty role, an
  // unsafe path, a side file marked optional, a compiled model marked companion, a
  // fallback repository on a model that is not optional, a contract on a side file, or
  // models of one hub call with different compute units.
  void validate() const;
};

}  // namespace corvane
