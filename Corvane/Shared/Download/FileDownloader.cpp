/*
 * Fetches files over HTTP: model files are streamed to disk with resume and retry, small ones are
 * read into memory. ensure has download produce a checked partial file beside the target and then
 * renames it, so an unfinished transfer does not take the final name. Between attempts the state
 * lives on disk as the partial bytes and a sidecar holding the server's validator; each attempt
 * reads both to choose between resuming, starting over and accepting what is there. streamDownload
 * blocks the calling thread while a delegate receives the body. Results are checked for emptiness
 * and HTML markup, and files also for size when it is known.
 */
#include "Corvane/Shared/Download/FileDownloader.hpp"

#include <algorithm>
#include <fstream>
#include <random>
#include <system_error>

#include "Corvane/Shared/Download/DownloadLog.hpp"
#include "Corvane/Shared/Download/DownloadSupport.hpp"
#include "Corvane/Shared/Download/HFClient.hpp"
#include "Corvane/Shared/Download/ModelCache.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "Corvane/Shared/Download/RetryPolicy.hpp"
#include "Corvane/Shared/Download/StreamingDownloadDelegate.hpp"
#include "platform/net/Cancellation.hpp"
#include "platform/net/NetError.hpp"
#include "platform/system/RegularFile.hpp"

namespace corvane {

namespace fs = std::filesystem;
using platform::net::HttpRequest;
using platform::net::HttpResponse;

namespace {

std::string uuidText() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  // Two 64-bit numbers give 32 hex digits, and the 33rd byte holds the terminating null.
  char hexText[33];
  std::snprintf(hexText, sizeof hexText, "%016llx%016llx", static_cast<unsigned long long>(generator()),
                static_cast<unsigned long long>(generator()));
  const std::string hex = hexText;
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

// The extension is appended, not replaced: "m.bin" gives "m.bin.partial" and then
// "m.bin.partial.etag", so "m.bin" and "m.txt" do not share a partial file.
fs::path withExtension(const fs::path& path, const std::string& extension) { return path.string() + "." + extension; }

// A download's validator (an ETag) kept beside its partial file; nothing when there is
// none, or what is there is no validator.
std::optional<std::string> readValidator(const fs::path& path) {
  auto text = platform::system::readRegularFile(path, platform::system::ReadLimit::reference);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// A 429 or 503 answer as the attempt's error, with the server's delay when it named one.
[[noreturn]] void throwRateLimited(const HttpResponse& response, const std::string& message) {
  auto error = DownloadError::rateLimited(response.statusCode, message);
  // The hint wraps the original error together with the delay, so neither is lost on the way to
  // the retry code.
  if (auto delay = HFClient::retryAfter(response))
    throw RetryPolicy::RetryAfterHint(std::make_exception_ptr(error), *delay);
  throw error;
}

// The full length a response announced, when it did.
std::int64_t announcedTotal(const HttpResponse& response, std::int64_t offset) {
  // "bytes 500-999/1000" gives 1000. An unknown length, written "*", makes stoll throw, and the
  // content length below is used instead.
  if (auto range = response.value("Content-Range")) {
    const auto slash = range->rfind('/');
    if (slash != std::string::npos) {
      try {
        return std::stoll(range->substr(slash + 1));
      } catch (const std::exception&) {
      }
    }
  }
  // A 206 body is just the remainder, so its length needs the offset: 500 + 500 = 1000. Other
  // answers carry the whole file, even when a range was asked for. -1 means unknown.
  if (response.statusCode != 206 && response.expectedContentLength >= 0) return response.expectedContentLength;
  return offset >= 0 && response.expectedContentLength >= 0 ? offset + response.expectedContentLength : -1;
}

}  // namespace

const AppLogger& FileDownloader::logger() { return downloadLogger(); }

FileDownloader::Outcome FileDownloader::ensure(const RemoteFile& file, const std::string& from, const fs::path& at,
                                               const std::optional<fs::path>& recoveringBlockedPathsWithin,
                                               const DownloadConfig& config, const Configuration& configuration,
                                               const ByteCallback& onBytes) {
  std::error_code error;
  // Presence alone decides, with no look at size or content. This relies on the final name being
  // given only to finished files.
  if (fs::exists(at, error)) return Outcome::alreadyPresent;
  if (recoveringBlockedPathsWithin)
    ModelCache::createDirectoryRobustly(at.parent_path(), *recoveringBlockedPathsWithin);
  else
    fs::create_directories(at.parent_path());
  // A file listed as empty is created here because the download path rejects zero bytes as an
  // invalid artifact.
  if (file.size == 0) {
    std::ofstream(at, std::ios::binary);
    return Outcome::createdEmpty;
  }
  const auto url = ModelRegistry::resolveModel(from, platform::net::URL::percentEncodePath(file.path));
  // The request's time-out is the longest silence it allows: the hub's no-data
  // limit bounds it, since a longer one would never end an attempt before the stall
  // watchdog does.
  const HubLimits limits = HFClient::limits();
  // With a limit of 60, a configured 1800 becomes 60 and 30 stays 30; zero or a negative value
  // takes the limit.
  HttpRequest request(url.absoluteString(), config.timeout > 0 ? std::min(config.timeout, limits.transferNoDataTimeout)
                                                               : limits.transferNoDataTimeout);
  request.connectionTimeout = limits.connectionTimeout;
  HFClient::authorize(request);
  // The partial name is derived from the target, so a later call for the same file finds the bytes
  // and can resume. Being in the same folder also keeps the rename within one file system.
  const fs::path partial =
      download(request, file.path, file.size, withExtension(at, "partial"), onBytes, 4, 1.0, config, configuration);
  // Another download may have put a file here during the transfer; the new one takes its place.
  if (fs::exists(at, error)) fs::remove(at, error);
  fs::rename(partial, at);
  return Outcome::downloaded;
}

fs::path FileDownloader::download(const HttpRequest& request, const std::string& path, std::int64_t expectedSize,
                                  const std::optional<fs::path>& partialFileURL, const ByteCallback& onProgress,
                                  int maxAttempts, double minBackoff, const DownloadConfig& config,
                                  const Configuration& configuration) {
  // Without a caller's path the name is random, so resuming works between the attempts of this
  // call but not across calls.
  const fs::path partial = partialFileURL.value_or(fs::temp_directory_path() / (uuidText() + ".partial"));
  const fs::path sidecar = withExtension(partial, "etag");

  return RetryPolicy::withRetry<fs::path>(path, maxAttempts, minBackoff, logger(), [&](int attempt) -> fs::path {
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("download(" + path + ")");
    HttpRequest attemptRequest = request;
    // The disk is read again on each attempt, because the attempt before may have added bytes or
    // cleared them.
    const std::int64_t size = fileSize(partial);
    std::int64_t offset = 0;
    if (const auto stored = readValidator(sidecar); !stored) {
      // Bytes without a validator cannot be tied to a version of the remote file, so they are not
      // continued.
      if (size >= 1) clearPartialDownload(partial);
    } else if (const std::string validator(download::trimmed(*stored)); size < 1) {
      offset = 0;
    } else if (validator.empty()) {
      clearPartialDownload(partial);
    } else if (expectedSize < 1 || size < expectedSize) {
      // With 400 bytes on disk the request asks for "bytes=400-", the first byte still lacking.
      // If-Range makes the server send the whole file when the validator no longer matches, which
      // prevents joining two versions.
      attemptRequest.setValue("Range", "bytes=" + std::to_string(size) + "-");
      attemptRequest.setValue("If-Range", validator);
      logger().info("Resuming " + path + " from byte " + std::to_string(size) + " (attempt " + std::to_string(attempt) +
                    ")");
      offset = size;
    } else {
      // The partial file has reached the listed size, perhaps because a run ended before the
      // rename. A valid one is returned without a request; a larger or damaged one is cleared, and
      // the attempt goes on from byte 0.
      try {
        validateDownloadedArtifact(partial, nullptr, path, expectedSize);
        std::error_code ignored;
        fs::remove(sidecar, ignored);
        return partial;
      } catch (const DownloadError&) {
        clearPartialDownload(partial);
      }
    }

    const auto sidecarWriter = [&sidecar](const HttpResponse& response) {
      // A 206 continues the version the sidecar already names, and an error answer brings no new
      // file content, so both leave the sidecar alone.
      if (response.statusCode == 206 || response.statusCode < 200 || response.statusCode > 299) return;
      if (auto validator = resumeValidator(response)) {
        try {
          download::writeAtomically(sidecar, *validator);
        } catch (const fs::filesystem_error&) {
          // Without a sidecar the file is only fetched from byte 0 next time.
        }
      } else {
        // This answer starts a new copy without a validator. An old sidecar left beside it would
        // let a later attempt resume under the wrong version.
        std::error_code ignored;
        fs::remove(sidecar, ignored);
      }
    };
    HttpResponse response;
    try {
      response = streamDownload(attemptRequest, partial, offset, path, config.minStallBytes, config.stallWindow,
                                configuration, onProgress, sidecarWriter, expectedSize);
    } catch (const DownloadError& error) {
      // A range answer that does not continue the partial file: start again from byte 0.
      if (error.kind() == DownloadError::Kind::invalidArtifact) clearPartialDownload(partial);
      // Other failures, such as a stall, keep the partial file and its sidecar for the next
      // attempt to continue.
      throw;
    }

    const int status = response.statusCode;
    if (status == 429 || status == 503)
      throwRateLimited(response, "Rate limited while downloading " + path + " (HTTP " + std::to_string(status) + ")");
    if (status == 416) {
      // The server cannot serve the range after these bytes, so keeping them would repeat the same
      // refused request.
      clearPartialDownload(partial);
      throw DownloadError::invalidArtifact(path, "server rejected resume range (416)");
    }
    if (status < 200 || status > 299)
      throw DownloadError::downloadFailed(path, HFClient::httpStatusError(status, request.url));
    try {
      // Without a listed size, the length the server announced is the measure.
      validateDownloadedArtifact(partial, &response, path,
                                 expectedSize >= 1 ? expectedSize : announcedTotal(response, offset));
    } catch (const DownloadError&) {
      // Bytes that failed the check must not serve as the base of a resume.
      clearPartialDownload(partial);
      throw;
    }
    std::error_code ignored;
    // The sidecar has no use once the file is complete, and the caller's rename moves the partial
    // file alone.
    fs::remove(sidecar, ignored);
    return partial;
  });
}

HttpResponse FileDownloader::streamDownload(const HttpRequest& request, const fs::path& to, std::int64_t resumeOffset,
                                            const std::string& path, std::int64_t minStallBytes, double stallWindow,
                                            const Configuration& configuration, const ByteCallback& onProgress,
                                            const std::function<void(const HttpResponse&)>& onResponse,
                                            std::int64_t expectedSize) {
  // Ownership is shared because both the session and the cancellation callback refer to the
  // delegate.
  auto delegate = std::make_shared<StreamingDownloadDelegate>(to, resumeOffset, path, minStallBytes, stallWindow,
                                                              onProgress, onResponse, expectedSize);
  platform::net::HttpSession session(configuration.value_or(HFClient::sessionConfiguration()), delegate);
  // A cancel can arrive from here on, even before the task is attached, so the delegate has to
  // cope with having no task yet.
  auto cancellation =
      platform::net::CancellationToken::current().onCancel([delegate] { delegate->cancelFromCaller(); });
  StreamingDownloadDelegate::Completion completion;
  // The future must be taken before the completion is moved into the delegate.
  auto result = completion.get_future();
  auto task = session.dataTask(request);
  // Attaching comes before resume, so the completion is in place when the first network event
  // arrives.
  delegate->attach(std::move(completion), task);
  task->resume();
  // Waiting apart from get lets the session be closed on failure too, since get throws the
  // transfer's error.
  result.wait();
  session.finishTasksAndInvalidate();
  return result.get();
}

std::string FileDownloader::fetchData(const platform::net::URL& from, const std::string& description, int maxAttempts,
                                      double minBackoff, const Configuration& configuration) {
  const std::string label = "fetchFile(" + description + ")";
  if (HFClient::offlineMode()) throw DownloadError::networkDisabled(label);
  HttpRequest request = HFClient::smallFetchRequest(from.absoluteString(), 1800);
  HFClient::authorize(request);
  std::unique_ptr<platform::net::HttpSession> ownSession;
  if (configuration) ownSession = std::make_unique<platform::net::HttpSession>(*configuration);
  // A custom configuration gets a session of its own, which must outlive the retry loop because
  // the loop uses it by reference; otherwise the shared session serves.
  platform::net::HttpSession& session = ownSession ? *ownSession : HFClient::session();

  return RetryPolicy::withRetry<std::string>(description, maxAttempts, minBackoff, logger(), [&](int) {
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled(label);
    // The body is held in memory under a size limit. Nothing is kept between attempts, so a retry
    // fetches it whole.
    auto [body, response] = session.data(request, HFClient::limits().maximumSmallFileBytes);
    const int status = response.statusCode;
    if (status == 429 || status == 503)
      throwRateLimited(response,
                       "Rate limited while fetching " + description + " (HTTP " + std::to_string(status) + ")");
    if (status < 200 || status > 299)
      throw DownloadError::downloadFailed(description, HFClient::httpStatusError(status, request.url));
    // An error page can come with a success status. Lower-casing lets "Text/HTML; charset=utf-8"
    // match as well.
    if (auto type = response.value("Content-Type");
        type && download::lowercased(*type).find("text/html") != std::string::npos)
      throw DownloadError::invalidArtifact(description, "server returned Content-Type: " + download::lowercased(*type));
    if (body.empty()) throw DownloadError::invalidArtifact(description, "empty file");
    if (HFClient::looksLikeHTML(body))
      throw DownloadError::invalidArtifact(description, "response body begins with HTML markup");
    return body;
  });
}

void FileDownloader::validateDownloadedArtifact(const fs::path& at, const HttpResponse* response,
                                                const std::string& path, std::int64_t expectedSize) {
  // A null response means a file left on disk is being checked without a request, so there is no
  // header to consult.
  if (response) {
    if (auto type = response->value("Content-Type");
        type && download::lowercased(*type).find("text/html") != std::string::npos)
      throw DownloadError::invalidArtifact(path, "server returned Content-Type: " + download::lowercased(*type));
  }
  std::error_code error;
  const auto size = fs::file_size(at, error);
  // A missing or unreadable file is reported the same way as an empty one.
  if (error || size == 0) throw DownloadError::invalidArtifact(path, "empty file");
  if (const auto in = platform::system::RegularFile::open(at)) {
    std::string head(512, '\0');
    // Shrinking to the count actually read keeps the null padding of a short file out of the
    // markup test; a failed read leaves an empty head.
    head.resize(in->readAt(0, head.data(), head.size()).value_or(0));
    if (HFClient::looksLikeHTML(head))
      throw DownloadError::invalidArtifact(path, "response body begins with HTML markup");
  }
  // An expected size below 1 means unknown and skips the comparison. Otherwise the match must be
  // exact: 990 bytes of 1000 fail, and so do 1010.
  if (expectedSize >= 1 && static_cast<std::int64_t>(size) != expectedSize)
    throw DownloadError::invalidArtifact(
        path, "size mismatch (expected " + std::to_string(expectedSize) + " bytes, got " + std::to_string(size) + ")");
}

std::int64_t FileDownloader::fileSize(const fs::path& at) {
  std::error_code error;
  const auto size = fs::file_size(at, error);
  // A missing file counts as 0 bytes, which download treats as nothing to resume.
  return error ? 0 : static_cast<std::int64_t>(size);
}

void FileDownloader::clearPartialDownload(const fs::path& partial) {
  // Both files go together, as neither can support a resume alone. Errors are ignored because
  // either may already be absent.
  std::error_code ignored;
  fs::remove(partial, ignored);
  fs::remove(withExtension(partial, "etag"), ignored);
}

std::optional<std::string> FileDownloader::resumeValidator(const HttpResponse& response) {
  // A weak tag, such as W/"abc", does not promise identical bytes, and If-Range requires a strong
  // one. The modification date is the other form that header accepts.
  if (auto etag = response.value("ETag"); etag && !etag->starts_with("W/")) return etag;
  if (auto modified = response.value("Last-Modified")) return modified;
  return std::nullopt;
}

}  // namespace corvane
