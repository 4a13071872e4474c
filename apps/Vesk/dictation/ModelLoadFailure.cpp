#include "apps/Vesk/dictation/ModelLoadFailure.hpp"

#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "platform/net/NetError.hpp"

namespace vesk {

namespace {

constexpr const char* checkAndStartAgain =
    "Check the network and REGISTRY_URL (the model hub or mirror to download from), then quit and start Vesk again; "
    "what is downloaded already is kept.";
constexpr const char* waitAndStartAgain =
    "The hub limits how often you may download: wait a few minutes, then quit and start Vesk again; what is "
    "downloaded already is kept.";

// A sentence of the library's, ended with a full stop whether or not it had one.
std::string sentence(std::string text) {
  if (!text.ends_with('.')) text += '.';
  return text;
}

// What a transfer that failed on its way was fetching, from its address: the
// repository's file list or one of its files.
std::string fetching(const std::string& url, const std::string& repository) {
  if (url.empty()) return {};
  try {
    const std::string list = corvane::ModelRegistry::apiModels(repository, "tree/main").absoluteString();
    const std::string files = corvane::ModelRegistry::resolveModel(repository, "").absoluteString();
    if (url.starts_with(list)) return " while fetching its file list";
    if (url.starts_with(files) && url.size() > files.size()) return " while fetching " + url.substr(files.size());
  } catch (const std::exception&) {
    // A hub address that makes no URL: the address itself says it.
  }
  return " while fetching " + url;
}

}  // namespace

ModelLoadFailure ModelLoadFailure::describe(std::exception_ptr error, const std::string& modelName,
                                            const std::string& repository) {
  const std::string what = corvane::describeError(error);
  const std::string failed =
      "could not download " + modelName + " from " + repository + " on " + corvane::ModelRegistry::baseURL() + ": ";
  try {
    std::rethrow_exception(error);
  } catch (const corvane::DownloadError& downloadError) {
    switch (downloadError.kind()) {
      case corvane::DownloadError::Kind::unsupportedModelFormat:
        // The whole text names the repository, the hub and the mirror to set up.
        return {what, "models in a format this Linux build cannot run (details in the log)"};
      case corvane::DownloadError::Kind::incompatibleModel:
        return {what, std::nullopt};
      case corvane::DownloadError::Kind::rateLimited:
        return {failed + sentence(what) + " " + waitAndStartAgain, std::nullopt};
      default:
        return {failed + sentence(what) + " " + checkAndStartAgain, std::nullopt};
    }
  } catch (const platform::net::URLError& transportError) {
    if (transportError.urlCode() != platform::net::URLError::Code::cancelled)
      return {failed + what + fetching(transportError.failingURL(), repository) + ". " + checkAndStartAgain,
              std::nullopt};
  } catch (...) {
  }
  return {what, std::nullopt};
}

}  // namespace vesk
