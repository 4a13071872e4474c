#include "platform/ml/GraphSession.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/ml/OnnxEnvironment.hpp"
#include "platform/system/RegularFile.hpp"

namespace platform::ml {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr const char* kCopyGraph = "graph.onnx";
constexpr const char* kCopyWeights = "graph.onnx.data";
constexpr const char* kManifest = "manifest.json";
constexpr const char* kStagingPrefix = "writing-";
// A folder still being written by another process is left alone for this long.
constexpr auto kStagingGrace = std::chrono::minutes(10);
// Changes whenever the copy's layout or what its key covers changes.
constexpr int kCopyFormat = 1;

Ort::SessionOptions baseOptions(const GraphSessionSettings& settings) {
  Ort::SessionOptions options = sessionOptions();
  options.SetIntraOpNumThreads(settings.intraOpThreads);
  options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
  return options;
}

Ort::Session openAsItIs(const fs::path& graphPath, const GraphSessionSettings& settings) {
  return Ort::Session(onnxEnvironment(), graphPath.c_str(), baseOptions(settings));
}

int64_t nanoseconds(const timespec& time) { return int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec; }

// What identifies a file's contents without reading them: a rewrite changes its
// modification time, and anything that sets that time back changes its change time.
Json fileIdentity(const struct stat& info) {
  return {{"size", static_cast<uintmax_t>(info.st_size)},
          {"inode", static_cast<uintmax_t>(info.st_ino)},
          {"modified", nanoseconds(info.st_mtim)},
          {"changed", nanoseconds(info.st_ctim)}};
}

// The first processor's maker, model and instruction sets.
std::string processorIdentity() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string identity;
  for (std::string line; std::getline(cpuinfo, line) && !line.empty();) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(name.find_last_not_of(" \t") + 1);
    if (name == "vendor_id" || name == "cpu family" || name == "model" || name == "stepping" || name == "flags") {
      identity += line + '\n';
    }
  }
  return identity;
}

// Everything the copy depends on. The graph's folder is covered whole: a graph may keep
// its weights in files of its own beside it.
std::optional<Json> copyKey(const fs::path& graphPath, const struct stat& graph) {
  std::map<std::string, Json> folder;
  std::error_code error;
  const fs::path parent = graphPath.has_parent_path() ? graphPath.parent_path() : fs::path(".");
  for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
    struct stat info {};
    if (::stat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      folder.emplace(it->path().filename().string(), fileIdentity(info));
    }
  }
  if (error) return std::nullopt;
  static const std::string processor = processorIdentity();
  return Json{{"format", kCopyFormat},
              {"runtime", Ort::GetVersionString()},
              {"processor", processor},
              {"graph", fileIdentity(graph)},
              {"folder", folder}};
}

// 64-bit FNV-1a, as the copy's folder name: a stable name for a key (the manifest inside
// holds the whole key, which is what is compared).
std::string keyName(const std::string& text) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ULL;
  std::array<char, 17> name{};
  std::snprintf(name.data(), name.size(), "%016llx", static_cast<unsigned long long>(hash));
  return name.data();
}

bool syncPath(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

// The copy at `folder`, when its manifest names `key` and its files are whole. A copy
// that is there but not usable is removed.
std::optional<Ort::Session> openCopy(const fs::path& folder, const Json& key, const GraphSessionSettings& settings) {
  std::error_code error;
  if (!fs::exists(folder, error)) return std::nullopt;
  // A manifest lists a few files: anything larger, or not a regular file, is no copy of ours.
  const auto text = platform::system::readRegularFile(folder / kManifest, platform::system::ReadLimit::metadata);
  const Json manifest = text ? Json::parse(*text, nullptr, false) : Json();
  bool whole = manifest.is_object() && manifest.value("key", Json()) == key && manifest.contains("files") &&
               manifest["files"].is_object() && manifest["files"].contains(kCopyGraph);
  if (whole) {
    for (const auto& [name, size] : manifest["files"].items()) {
      struct stat info {};
      whole = whole && size.is_number_unsigned() && ::stat((folder / name).c_str(), &info) == 0 &&
              S_ISREG(info.st_mode) && static_cast<uintmax_t>(info.st_size) == size.get<uintmax_t>();
    }
  }
  if (whole) {
    try {
      Ort::SessionOptions options = baseOptions(settings);
      // Optimised already: optimising again would change nothing and cost time.
      options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_DISABLE_ALL);
      return Ort::Session(onnxEnvironment(), (folder / kCopyGraph).c_str(), options);
    } catch (const Ort::Exception&) {
    }
  }
  fs::remove_all(folder, error);
  return std::nullopt;
}

// Flushes the files the runtime wrote into `staging` and records their sizes with the key.
bool sealCopy(const fs::path& staging, const Json& key) {
  Json files = Json::object();
  std::error_code error;
  for (fs::directory_iterator it(staging, error), end; !error && it != end; it.increment(error)) {
    const auto size = it->file_size(error);
    if (error || !syncPath(it->path(), O_RDONLY)) return false;
    files[it->path().filename().string()] = size;
  }
  if (error || !files.contains(kCopyGraph)) return false;
  {
    std::ofstream out(staging / kManifest, std::ios::binary);
    out << Json{{"key", key}, {"files", files}}.dump();
    if (!out.flush()) return false;
  }
  return syncPath(staging / kManifest, O_RDONLY) && syncPath(staging, O_RDONLY | O_DIRECTORY);
}

// Copies of earlier keys, and folders left by writers that stopped long ago.
void removeOtherCopies(const fs::path& root, const fs::path& kept) {
  std::error_code error;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    if (it->path() == kept) continue;
    std::error_code ignored;
    if (it->path().filename().string().starts_with(kStagingPrefix) &&
        now - fs::last_write_time(it->path(), ignored) < kStagingGrace) {
      continue;
    }
    fs::remove_all(it->path(), ignored);
  }
}

// Opens the graph as it is while the runtime writes its optimised copy into a folder of its
// own, which then takes the copy's place.
Ort::Session writeCopyAndOpen(const fs::path& graphPath, const fs::path& root, const fs::path& folder, const Json& key,
                              const GraphSessionSettings& settings) {
  std::error_code error;
  fs::create_directories(root, error);
  std::string staging = (root / (std::string(kStagingPrefix) + "XXXXXX")).string();
  if (error || ::mkdtemp(staging.data()) == nullptr) return openAsItIs(graphPath, settings);
  // Readable by whoever can read the graph's folder, as the graph is (a temporary folder
  // starts private).
  ::chmod(staging.c_str(), 0755);

  std::optional<Ort::Session> session;
  try {
    Ort::SessionOptions options = baseOptions(settings);
    options.SetOptimizedModelFilePath((fs::path(staging) / kCopyGraph).c_str());
    options.AddConfigEntry("session.optimized_model_external_initializers_file_name", kCopyWeights);
    options.AddConfigEntry("session.save_external_prepacked_constant_initializers", "1");
    // The runtime warns that a fully optimised graph suits this processor only: the key
    // holds the processor for that reason.
    options.SetLogSeverityLevel(ORT_LOGGING_LEVEL_ERROR);
    session.emplace(onnxEnvironment(), graphPath.c_str(), options);
  } catch (const Ort::Exception&) {
    fs::remove_all(staging, error);
    return openAsItIs(graphPath, settings);
  }
  // Another process may have put the same copy in place meanwhile: the rename then fails
  // and this one is dropped.
  if (sealCopy(staging, key) && ::rename(staging.c_str(), folder.c_str()) == 0) {
    removeOtherCopies(root, folder);
  } else {
    fs::remove_all(staging, error);
  }
  return std::move(*session);
}

}  // namespace

Ort::Session openGraphSession(const fs::path& graphPath, const GraphSessionSettings& settings) {
  struct stat graph {};
  if (::stat(graphPath.c_str(), &graph) != 0 || !S_ISREG(graph.st_mode) ||
      static_cast<uintmax_t>(graph.st_size) < settings.optimisedCopyFromBytes) {
    return openAsItIs(graphPath, settings);
  }
  const std::optional<Json> key = copyKey(graphPath, graph);
  if (!key) return openAsItIs(graphPath, settings);
  const fs::path root = graphPath.string() + ".optimized";
  const fs::path folder = root / keyName(key->dump());
  if (auto copy = openCopy(folder, *key, settings)) return std::move(*copy);
  return writeCopyAndOpen(graphPath, root, folder, *key, settings);
}

}  // namespace platform::ml
