#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/HFTreeLister.hpp"
#include "platform/net/HttpSession.hpp"
#include "platform/net/URL.hpp"

namespace corvane {

// Fetches single repository files from the hub. A destination D is streamed into
// D.partial, resumed with a range request guarded by the validator in
// D.partial.etag, checked, retried, and finally moved into place.
class FileDownloader {
 public:
  enum class Outcome { alreadyPresent, createdEmpty, downloaded };
  // Bytes of this file written so far, and its expected total (-1 when unknown).
  using ByteCallback = std::function<void(std::int64_t written, std::int64_t expectedTotal)>;
  using Configuration = std::optional<platform::net::HttpSessionConfiguration>;

  // Puts one repository file at `at`. With `recoveringBlockedPathsWithin`, a stray
  // file blocking the parent directory below that folder is replaced.
  static Outcome ensure(const RemoteFile& file, const std::string& from, const std::filesystem::path& at,
                        const std::optional<std::filesystem::path>& recoveringBlockedPathsWithin,
                        const DownloadConfig& config, const Configuration& configuration, const ByteCallback& onBytes);

  // Runs the attempts of one file and returns its finished, validated partial file.
  static std::filesystem::path download(const platform::net::HttpRequest& request, const std::string& path,
                                        std::int64_t expectedSize,
                                        const std::optional<std::filesystem::path>& partialFileURL,
                                        const ByteCallback& onProgress, int maxAttempts, double minBackoff,
                                        const DownloadConfig& config, const Configuration& configuration);

  // One transfer into the partial file under the stall watchdog; returns the
  // response (the body is then in the file). Stops when the calling thread's
  // cancellation token is cancelled, and as soon as the file would pass an
  // `expectedSize` of at least 1.
  static platform::net::HttpResponse streamDownload(
      const platform::net::HttpRequest& request, const std::filesystem::path& to, std::int64_t resumeOffset,
      const std::string& path, std::int64_t minStallBytes, double stallWindow, const Configuration& configuration,
      const ByteCallback& onProgress, const std::function<void(const platform::net::HttpResponse&)>& onResponse,
      std::int64_t expectedSize = -1);

  // A small file into memory, with the checks and retries of `download`.
  static std::string fetchData(const platform::net::URL& from, const std::string& description, int maxAttempts,
                               double minBackoff, const Configuration& configuration = std::nullopt);

  static void validateDownloadedArtifact(const std::filesystem::path& at, const platform::net::HttpResponse* response,
                                         const std::string& path, std::int64_t expectedSize);
  static std::int64_t fileSize(const std::filesystem::path& at);
  static void clearPartialDownload(const std::filesystem::path& partial);
  static std::optional<std::string> resumeValidator(const platform::net::HttpResponse& response);

  static const AppLogger& logger();
};

}  // namespace corvane
