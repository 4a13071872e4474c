/*
 * Answers questions about a bundle plan and checks that its entries agree with one another. The
 * lookup by role and the set of required paths walk `files` afresh on each call, so they follow
 * any change to the list. Neither of them calls `validate`, so its rules, such as one file per
 * role, can be relied on only for a plan that has passed it.
 */
#include "Corvane/Shared/Download/ModelBundlePlan.hpp"

#include <set>
#include <stdexcept>

#include "Corvane/Shared/Download/CachePaths.hpp"

namespace corvane {

NameSet ModelBundlePlan::requiredFiles() const {
  NameSet names;
  for (const BundleFile& entry : files)
    if (entry.need == BundleFile::Need::required) names.insert(entry.path);
  return names;
}

// The first match in `files` wins, and it is the only one once `validate` has refused repeated
// roles. The reference points into `files`, so it dangles when that vector is changed or the plan
// goes away.
const BundleFile& ModelBundlePlan::file(std::string_view role) const {
  for (const BundleFile& entry : files)
    if (entry.role == role) return entry;
  throw std::out_of_range("The " + repo.folderName() + " bundle has no file with the role \"" + std::string(role) +
                          "\"");
}

std::filesystem::path ModelBundlePlan::folder(const std::filesystem::path& modelsRoot) const {
  return modelsRoot / repo.folderName();
}

void ModelBundlePlan::validate() const {
  const auto fault = [this](const BundleFile& entry, const std::string& problem) {
    return std::invalid_argument("Bundle plan of " + repo.folderName() + ": file \"" + entry.path + "\" (" +
                                 entry.role + ") " + problem);
  };
  // Holds views into the role strings of `files`, which works because the list does not change
  // while the loop runs.
  std::set<std::string_view> roles;
  std::optional<platform::ml::MLComputeUnits> sharedUnits;
  std::optional<int> sharedThreads;
  for (const BundleFile& entry : files) {
    if (entry.role.empty()) throw fault(entry, "has no role");
    if (!roles.insert(entry.role).second) throw fault(entry, "repeats a role");
    try {
      safeRelativePath(entry.path);
    } catch (const UnsafePathError&) {
      throw fault(entry, "has a path that leaves the repository folder");
    }
    const bool model = entry.kind == BundleFile::Kind::compiledModel;
    if (!model && entry.need == BundleFile::Need::optional) throw fault(entry, "is a side file marked optional");
    if (model && entry.need == BundleFile::Need::companion) throw fault(entry, "is a compiled model marked companion");
    if (entry.intraOpThreads < 0) throw fault(entry, "has a negative thread count");
    if (entry.fallbackRepository && entry.need != BundleFile::Need::optional)
      throw fault(entry, "has a fallback repository but is not optional");
    if (!model && entry.contract) throw fault(entry, "is a side file with a model contract");
    // The first required model sets the units and threads of the shared call and each later one
    // must equal them: 0 threads followed by 1 is a fault. Optional models and side files are not
    // compared.
    if (model && entry.need == BundleFile::Need::required && hubCalls == HubCalls::oneForAll) {
      if (sharedUnits && *sharedUnits != entry.computeUnits)
        throw fault(entry, "loads in the shared hub call with other compute units");
      sharedUnits = entry.computeUnits;
      if (sharedThreads && *sharedThreads != entry.intraOpThreads)
        throw fault(entry, "loads in the shared hub call with another thread count");
      sharedThreads = entry.intraOpThreads;
    }
  }
}

}  // namespace corvane
