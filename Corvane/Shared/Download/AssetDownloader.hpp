#pragma once
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>

#include "Corvane/Shared/AppLogger.hpp"
#include "platform/net/HttpSession.hpp"
#include "platform/net/URL.hpp"

namespace corvane {

// Fetches one stand-alone asset (a lexicon, a voice file) to a place on disk or
// into memory: one plain GET, no resumption, no retries. Fails with
// DownloadError::networkDisabled while the offline switch is on.
class AssetDownloader {
 public:
  using DataWriter = std::function<void(const std::string& bytes, const std::filesystem::path& destination)>;
  using FileMover =
      std::function<void(const std::filesystem::path& temporary, const std::filesystem::path& destination)>;

  struct TransferMode {
    static TransferMode data(DataWriter writer) { return {std::move(writer)}; }
    static TransferMode file(FileMover mover) { return {std::move(mover)}; }
    std::variant<DataWriter, FileMover> value;
  };

  struct Descriptor {
    std::string description;
    platform::net::URL remoteURL;
    std::filesystem::path destinationURL;
    bool skipIfExists;
    TransferMode transferMode;
  };

  class Error : public std::exception {
   public:
    static Error invalidResponse(std::string description, int statusCode);
    const std::string& description() const { return description_; }
    int statusCode() const { return statusCode_; }  // -1 when the answer was not HTTP
    const char* what() const noexcept override { return text_.c_str(); }

   private:
    std::string description_;
    int statusCode_ = -1;
    std::string text_;
  };

  // Writes the bytes under a temporary name and moves them over the destination.
  static DataWriter defaultDataWriter();
  static void setDefaultDataWriter(DataWriter writer);
  // Removes an existing destination, then moves the temporary file there.
  static FileMover defaultFileMover();
  static void setDefaultFileMover(FileMover mover);

  static std::filesystem::path ensure(const Descriptor& descriptor, platform::net::HttpSession& session,
                                      const AppLogger& logger);
  static std::string fetchData(const platform::net::URL& from, const std::string& description,
                               platform::net::HttpSession& session, const AppLogger& logger);
};

}  // namespace corvane
