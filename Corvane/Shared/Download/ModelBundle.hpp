#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/ModelBundlePlan.hpp"
#include "platform/ml/MLModel.hpp"

namespace corvane {

// A family's bundle as loaded: its models by role and where its files lie. The
// static operations download, check and load any plan (ModelBundlePlan) under the
// model hub's recovery policy; they write their lines to the plan's log category.
// Every operation works in `modelsRoot` / the plan's repository folder.
class ModelBundle {
 public:
  // Brings every required model into the cache and loads it once, model by model
  // (or in one call, as the plan says) through ModelHub::loadModels, which fetches
  // the repository's required set when anything is missing and purges and fetches
  // again once when a model does not load. Side files the download left out are then
  // fetched alone (fetchMissingSideFiles). The loaded models are released at once.
  static void download(const ModelBundlePlan& plan, const std::filesystem::path& modelsRoot,
                       const ProgressHandler& progressHandler = {});
  // Fetches each required or companion side file that is missing straight from the
  // repository root, with the file downloader's retries, and writes it atomically.
  static void fetchMissingSideFiles(const ModelBundlePlan& plan, const std::filesystem::path& modelsRoot);
  // True when every required and companion file exists; contents are not read.
  static bool isComplete(const ModelBundlePlan& plan, const std::filesystem::path& modelsRoot);
  // True when the bundle is complete and every required model loads on the CPU and
  // fits its contract; logs the first reason it is not. Never throws.
  static bool isLoadable(const ModelBundlePlan& plan, const std::filesystem::path& modelsRoot);
  // Loads the plan's models in order with their compute units: required ones through
  // ModelHub::loadModels (downloading and recovering as there; its errors pass
  // through), optional ones from the folder or their fallback repository when they
  // can be (their failures are logged, never thrown). A model with a contract that it
  // does not fit fails with DownloadError::incompatibleModel (an optional one is left
  // out, logged).
  static ModelBundle load(const ModelBundlePlan& plan, const std::filesystem::path& modelsRoot,
                          const ProgressHandler& progressHandler = {});
  // One compiled model of a plan from `folder`, with the file's compute units and threads,
  // checked against its contract (naming the file as the plan does); `functionName` picks
  // one function of a multifunction model. Throws the model layer's load error or the
  // contract's mismatch; families that load their own files turn either into their own
  // error.
  static std::shared_ptr<platform::ml::MLModel> loadFile(const BundleFile& file, const std::filesystem::path& folder,
                                                         std::optional<std::string> functionName = std::nullopt);
  // The same with the caller's configuration, for families whose models load with the
  // configuration their caller chose rather than the file's compute units.
  static std::shared_ptr<platform::ml::MLModel> loadFile(const BundleFile& file, const std::filesystem::path& folder,
                                                         const platform::ml::MLModelConfiguration& configuration);

  // The loaded model of the role; null for an optional model that did not load.
  // Throws std::out_of_range for a role the plan does not have.
  std::shared_ptr<platform::ml::MLModel> model(std::string_view role) const;
  // Where the file of the role lies; throws std::out_of_range like `model`.
  std::filesystem::path path(std::string_view role) const;
  const ModelBundlePlan& plan() const { return plan_; }

 private:
  ModelBundle(ModelBundlePlan plan, std::filesystem::path modelsRoot);

  ModelBundlePlan plan_;
  std::filesystem::path modelsRoot_;
  std::map<std::string, std::shared_ptr<platform::ml::MLModel>, std::less<>> models_;
};

}  // namespace corvane
