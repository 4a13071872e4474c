#pragma once
#include <exception>
#include <map>
#include <optional>
#include <string>

#include "platform/net/URL.hpp"

namespace corvane {

// Where the model hub is and the URL forms it answers. The base address comes from
// the application, else REGISTRY_URL, else MODEL_REGISTRY_URL, else the public hub.
// Parts are joined as plain text: callers percent-encode paths themselves.
class ModelRegistry {
 public:
  class Error : public std::exception {
   public:
    explicit Error(std::string text) : text(std::move(text)), description_("Invalid URL construction: " + this->text) {}
    const char* what() const noexcept override { return description_.c_str(); }
    std::string text;  // what failed to parse

   private:
    std::string description_;
  };

  static inline const std::string publicHubURL = "https://huggingface.co";

  static std::string baseURL();
  // Wins over the environment from then on; none hands the choice back to the environment.
  static void setBaseURL(std::optional<std::string> url);

  static std::map<std::string, std::string> repoOverrides();
  static void setRepoOverrides(std::map<std::string, std::string> overrides);
  // The longest matching key (the whole path, or a prefix followed by "/") maps the path.
  static std::string mapRepoPath(const std::string& repoPath);

  static platform::net::URL resolveModel(const std::string& repoPath, const std::string& filePath);
  static platform::net::URL apiModels(const std::string& repoPath, const std::string& apiPath);
  static platform::net::URL apiDatasets(const std::string& datasetPath, const std::string& path);
  static platform::net::URL resolveDataset(const std::string& datasetPath, const std::string& filePath);
  static std::string resolveDatasetBase(const std::string& datasetPath);
};

}  // namespace corvane
