/*
 * Fetches one asset with a single GET, either as bytes in memory or through a temporary file, and
 * passes it to a replaceable function that puts it in place. The descriptor's transfer mode picks
 * the path in ensure, which returns the destination; fetchData returns the body itself. Both check
 * the offline switch before using the network and the status before using the result. The default
 * writer and mover are process-wide and share one mutex.
 */
#include "Corvane/Shared/Download/AssetDownloader.hpp"

#include <fstream>
#include <mutex>

#include "Corvane/Shared/Download/DownloadSupport.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/HFClient.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

std::mutex defaultsMutex;

void writeAtomically(const std::string& bytes, const fs::path& destination) {
  download::writeAtomically(destination, bytes);
}

void moveIntoPlace(const fs::path& temporary, const fs::path& destination) {
  // symlink_status does not follow links, so a dangling link is found too, and remove takes away
  // the link rather than its target.
  if (fs::exists(fs::symlink_status(destination))) fs::remove(destination);
  std::error_code error;
  fs::rename(temporary, destination, error);
  // A rename cannot cross file systems, so the file is copied and the temporary one removed.
  if (error == std::errc::cross_device_link) {
    fs::copy_file(temporary, destination);
    fs::remove(temporary);
  } else if (error) {
    throw fs::filesystem_error("cannot move file into place", temporary, destination, error);
  }
}

AssetDownloader::DataWriter& storedWriter() {
  static AssetDownloader::DataWriter writer = writeAtomically;
  return writer;
}

AssetDownloader::FileMover& storedMover() {
  static AssetDownloader::FileMover mover = moveIntoPlace;
  return mover;
}

}  // namespace

AssetDownloader::Error AssetDownloader::Error::invalidResponse(std::string description, int statusCode) {
  Error error;
  error.text_ = "Unexpected response (status " + std::to_string(statusCode) + ") while downloading " + description;
  error.description_ = std::move(description);
  error.statusCode_ = statusCode;
  return error;
}

// Returns a copy, so the writer runs without this lock held and a later change of the default does
// not affect it.
AssetDownloader::DataWriter AssetDownloader::defaultDataWriter() {
  std::lock_guard lock(defaultsMutex);
  return storedWriter();
}

void AssetDownloader::setDefaultDataWriter(DataWriter writer) {
  std::lock_guard lock(defaultsMutex);
  storedWriter() = std::move(writer);
}

AssetDownloader::FileMover AssetDownloader::defaultFileMover() {
  std::lock_guard lock(defaultsMutex);
  return storedMover();
}

void AssetDownloader::setDefaultFileMover(FileMover mover) {
  std::lock_guard lock(defaultsMutex);
  storedMover() = std::move(mover);
}

fs::path AssetDownloader::ensure(const Descriptor& descriptor, platform::net::HttpSession& session,
                                 const AppLogger& logger) {
  // Comes before the offline check, so an asset already on disk stays usable without a network.
  if (descriptor.skipIfExists && fs::exists(descriptor.destinationURL)) return descriptor.destinationURL;
  if (HFClient::offlineMode()) throw DownloadError::networkDisabled("download(" + descriptor.description + ")");
  fs::create_directories(descriptor.destinationURL.parent_path());
  logger.info("Downloading " + descriptor.description + "\u2026");
  if (const auto* writer = std::get_if<DataWriter>(&descriptor.transferMode.value)) {
    const auto request = HFClient::smallFetchRequest(descriptor.remoteURL.absoluteString(), 60);
    auto [body, response] = session.data(request, HFClient::limits().maximumSmallFileBytes);
    // Refused before the writer runs, so the body of an error answer does not replace the asset.
    if (response.statusCode < 200 || response.statusCode > 299)
      throw Error::invalidResponse(descriptor.description, response.statusCode);
    (*writer)(body, descriptor.destinationURL);
  } else {
    platform::net::HttpRequest request(descriptor.remoteURL.absoluteString());
    request.connectionTimeout = HFClient::limits().connectionTimeout;
    auto [temporary, response] = session.download(request);
    // The temporary file is ours until the mover takes it: it never outlives a failure.
    struct TemporaryFile {
      fs::path path;
      ~TemporaryFile() {
        std::error_code ignored;
        fs::remove(path, ignored);
      }
    } guard{temporary};
    if (response.statusCode < 200 || response.statusCode > 299)
      throw Error::invalidResponse(descriptor.description, response.statusCode);
    // Once the file has been moved, the guard finds nothing to remove and ignores that; if the
    // mover throws, the guard deletes the file.
    std::get<FileMover>(descriptor.transferMode.value)(temporary, descriptor.destinationURL);
  }
  logger.info("Cached " + descriptor.description + " to " + descriptor.destinationURL.string());
  return descriptor.destinationURL;
}

std::string AssetDownloader::fetchData(const platform::net::URL& from, const std::string& description,
                                       platform::net::HttpSession& session, const AppLogger& logger) {
  // Nothing is looked up on disk here, so with the offline switch on every call fails.
  if (HFClient::offlineMode()) throw DownloadError::networkDisabled("fetchData(" + description + ")");
  logger.debug("Fetching " + description + " from " + from.absoluteString());
  auto [body, response] =
      session.data(HFClient::smallFetchRequest(from.absoluteString(), 60), HFClient::limits().maximumSmallFileBytes);
  if (response.statusCode < 200 || response.statusCode > 299)
    throw Error::invalidResponse(description, response.statusCode);
  return body;
}

}  // namespace corvane
