#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace corvane {

// The tunables of one download.
struct DownloadConfig {
  double timeout = 1800;                   // seconds, per file request
  std::int64_t minStallBytes = 1'048'576;  // fewer bytes within one window is a stall
  double stallWindow = 120;                // seconds
  int maxConcurrentFiles = 4;              // files in flight in a subdirectory download

  static const DownloadConfig& default_();
};

struct DownloadPhase {
  struct Listing {
    bool operator==(const Listing&) const = default;
  };
  struct Downloading {
    int completedFiles = 0;
    int totalFiles = 0;
    bool operator==(const Downloading&) const = default;
  };
  struct Compiling {
    std::string modelName;
    bool operator==(const Compiling&) const = default;
  };
  using Value = std::variant<Listing, Downloading, Compiling>;

  static DownloadPhase listing() { return {Listing{}}; }
  static DownloadPhase downloading(int completedFiles, int totalFiles) {
    return {Downloading{completedFiles, totalFiles}};
  }
  static DownloadPhase compiling(std::string modelName) { return {Compiling{std::move(modelName)}}; }

  Value value;
  bool operator==(const DownloadPhase&) const = default;
};

// The file whose bytes a downloading report comes from: how far it is and how fast
// it arrives, and how far the whole download it belongs to is, for a user watching
// a long download.
struct FileTransfer {
  std::string path;
  std::int64_t bytesWritten = 0;
  std::int64_t totalBytes = -1;  // -1 when unknown
  // Every file of the download together: the bytes so far (files in flight at the
  // same time included) and the listed total.
  std::int64_t downloadBytesWritten = 0;
  std::int64_t downloadTotalBytes = -1;
  bool operator==(const FileTransfer&) const = default;
};

struct DownloadProgress {
  DownloadProgress() = default;
  DownloadProgress(double fractionCompleted, DownloadPhase phase, std::optional<FileTransfer> transfer = std::nullopt)
      : fractionCompleted(fractionCompleted), phase(std::move(phase)), transfer(std::move(transfer)) {}

  double fractionCompleted = 0;
  DownloadPhase phase;
  std::optional<FileTransfer> transfer;
};

// Called with progress reports, from any thread.
using ProgressHandler = std::function<void(const DownloadProgress&)>;

// Every way a model download or load can fail. what() is the user-facing sentence.
class DownloadError : public std::exception {
 public:
  enum class Kind {
    rateLimited,
    downloadFailed,
    modelNotFound,
    htmlErrorResponse,
    invalidArtifact,
    stalled,
    networkDisabled,
    modelMissing,
    invalidResponse,
    unsupportedModelFormat,
    incompatibleModel,
  };

  static DownloadError rateLimited(int statusCode, std::string message);
  static DownloadError downloadFailed(std::string path, std::exception_ptr underlying);
  // `source` says where the file was looked for ("<repository> on <hub>"), when known.
  static DownloadError modelNotFound(std::string path, const std::string& source = {});
  static DownloadError htmlErrorResponse(std::string path, std::string snippet);
  static DownloadError invalidArtifact(std::string path, std::string reason);
  static DownloadError stalled(std::string path, double window);
  static DownloadError networkDisabled(std::string operation);
  static DownloadError modelMissing(std::string repo, std::vector<std::string> missing);
  static DownloadError invalidResponse();
  // The repository's bundles are not in this build's format (their description file
  // `file` is not one): no download can mend that, a mirror in this build's layout can.
  static DownloadError unsupportedModelFormat(std::string repository, std::string hub, std::string file);
  // A compiled model in this build's format that does not fit what the family's code
  // feeds it and reads from it (ModelContract::check); `reason` names the tensor.
  static DownloadError incompatibleModel(std::string path, std::string reason);

  Kind kind() const { return kind_; }
  int statusCode() const { return statusCode_; }
  // The file path, or the operation text of networkDisabled, or the repository of
  // modelMissing and unsupportedModelFormat.
  const std::string& path() const { return path_; }
  // The message of rateLimited, the snippet of htmlErrorResponse, the reason of
  // invalidArtifact and incompatibleModel, the description file of unsupportedModelFormat.
  const std::string& detail() const { return detail_; }
  double window() const { return window_; }
  const std::vector<std::string>& missing() const { return missing_; }
  std::exception_ptr underlying() const { return underlying_; }

  const std::string& errorDescription() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  explicit DownloadError(Kind kind) : kind_(kind) {}

  Kind kind_;
  int statusCode_ = 0;
  std::string path_;
  std::string detail_;
  double window_ = 0;
  std::vector<std::string> missing_;
  std::exception_ptr underlying_;
  std::string description_;
};

// The description of any error, as errors show themselves in messages.
std::string describeError(std::exception_ptr error);

}  // namespace corvane
