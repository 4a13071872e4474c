#pragma once
// Helpers shared by the download tests: files and payloads, and a fixture that
// points the registry at a local hub, reads the log from a clean start and
// restores the global switches afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Corvane/Shared/Download/HFClient.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "Corvane/Shared/Download/RetryPolicy.hpp"
#include "Corvane/tests/Download/LocalHub.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane::downloadtest {

// The voice-activity repository and bundle that the hub tests publish and load.
inline const std::string vadRepo = "Tindrel/silero-vad-coreml";
inline const std::string vadBundle = "silero-vad-unified-256ms-v6.2.1.mlmodelc";

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Bytes that do not look like a page and differ from file to file.
inline std::string payload(std::size_t size, char seed = 'a') {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + (i * 7 + i / 13) % 23);
  return text;
}

// A model description that a download accepts, `size` bytes long (at least 20).
inline std::string bundleDescription(std::size_t size) {
  std::string text = R"({"formatVersion": 1})";
  text.resize(std::max(size, text.size()), ' ');
  return text;
}

// The files of a tiny compiled model (y = x + 1), as a hub would hold them.
inline std::map<std::string, std::string> tinyModelFiles(const vesk::testing::TempDir& scratch) {
  vesk::testing::OnnxGraph graph;
  graph.input("x", vesk::testing::TensorType::Float, {1, 4})
      .output("y", vesk::testing::TensorType::Float, {1, 4})
      .initializer(vesk::testing::OnnxTensor::floats("one", {}, {1.0f}));
  graph.node("Add", {"x", "one"}, {"y"});
  const auto folder = vesk::testing::writeCompiledModel(scratch / "tiny.mlmodelc", graph);
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files[entry.path().filename()] = readFile(entry.path());
  return files;
}

class HubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModelRegistry::setBaseURL(hub.baseURL());
    HFClient::setOfflineMode(false);
    RetryPolicy::setSleepForTesting([this](std::chrono::nanoseconds delay) { sleeps.push_back(delay); });
  }
  void TearDown() override {
    RetryPolicy::setSleepForTesting({});
    HFClient::setOfflineMode(false);
  }

  vesk::testing::LogCapture log;
  vesk::testing::LocalHub hub;
  vesk::testing::TempDir temp;
  std::vector<std::chrono::nanoseconds> sleeps;
};

}  // namespace corvane::downloadtest
