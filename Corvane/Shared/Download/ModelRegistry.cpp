/*
 * Builds hub addresses by joining a base, a repository path and a file path as text, and parses
 * the result wherever a URL is returned. Model addresses send their repository through the
 * override table first, while dataset addresses use the path as given. The custom base and the
 * table are process-wide and share one mutex, held only while a value is copied or replaced, so
 * one address may read the two on either side of a change.
 */
#include "Corvane/Shared/Download/ModelRegistry.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace corvane {

namespace {
std::mutex registryMutex;
std::optional<std::string> customBaseURL;
std::map<std::string, std::string> overrides;

// Throws Error with the whole joined text, so the caller sees which address failed to parse.
platform::net::URL parsed(const std::string& text) {
  auto url = platform::net::URL::parse(text);
  if (!url) throw ModelRegistry::Error(text);
  return *url;
}
}  // namespace

std::string ModelRegistry::baseURL() {
  {
    std::lock_guard lock(registryMutex);
    if (customBaseURL) return *customBaseURL;
  }
  if (const char* value = std::getenv("REGISTRY_URL")) return value;
  if (const char* value = std::getenv("MODEL_REGISTRY_URL")) return value;
  return publicHubURL;
}

void ModelRegistry::setBaseURL(std::optional<std::string> url) {
  std::lock_guard lock(registryMutex);
  customBaseURL = std::move(url);
}

std::map<std::string, std::string> ModelRegistry::repoOverrides() {
  std::lock_guard lock(registryMutex);
  return overrides;
}

void ModelRegistry::setRepoOverrides(std::map<std::string, std::string> newOverrides) {
  std::lock_guard lock(registryMutex);
  overrides = std::move(newOverrides);
}

std::string ModelRegistry::mapRepoPath(const std::string& repoPath) {
  const auto table = repoOverrides();
  if (table.empty()) return repoPath;
  std::vector<std::pair<std::string, std::string>> keys(table.begin(), table.end());
  // The map orders keys by text, so they are sorted again by length to try the most specific
  // first. With keys "a" and "a/b", the path "a/b/c" meets "a/b" first; if that maps to "x", the
  // result is "x/c".
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [key, value] : keys) {
    if (repoPath == key) return value;
    // The added slash keeps key "a/b" from matching "a/bc".
    if (repoPath.starts_with(key + "/")) return value + repoPath.substr(key.size());
  }
  return repoPath;
}

platform::net::URL ModelRegistry::resolveModel(const std::string& repoPath, const std::string& filePath) {
  return parsed(baseURL() + "/" + mapRepoPath(repoPath) + "/resolve/main/" + filePath);
}

platform::net::URL ModelRegistry::apiModels(const std::string& repoPath, const std::string& apiPath) {
  return parsed(baseURL() + "/api/models/" + mapRepoPath(repoPath) + "/" + apiPath);
}

platform::net::URL ModelRegistry::apiDatasets(const std::string& datasetPath, const std::string& path) {
  return parsed(baseURL() + "/api/datasets/" + datasetPath + "/" + path);
}

platform::net::URL ModelRegistry::resolveDataset(const std::string& datasetPath, const std::string& filePath) {
  return parsed(baseURL() + "/datasets/" + datasetPath + "/resolve/main/" + filePath);
}

// Stays plain text without a trailing slash; nothing is parsed, so no Error is thrown here.
std::string ModelRegistry::resolveDatasetBase(const std::string& datasetPath) {
  return baseURL() + "/datasets/" + datasetPath + "/resolve/main";
}

}  // namespace corvane
