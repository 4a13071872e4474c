#pragma once
#include <mutex>
#include <optional>
#include <string>

#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "platform/system/Clock.hpp"

namespace vesk {

// What a user sees of a long model download: a log line every few seconds and a
// short text beside the loading state, each naming the file, its bytes of total
// and the rate. Reports arrive from the download's threads, many per second; this
// lets through only what is worth showing. Safe from any thread.
class ModelDownloadProgress {
 public:
  static constexpr platform::system::Duration logInterval = std::chrono::seconds(5);
  static constexpr platform::system::Duration detailInterval = std::chrono::milliseconds(250);

  struct Update {
    std::string detail;                  // for the status line, beside "Loading models…"
    std::optional<std::string> logLine;  // when a line is due
  };

  // Nothing when the report carries no file or nothing is due yet.
  std::optional<Update> report(const corvane::DownloadProgress& progress, platform::system::MonotonicInstant now);

  // "Decoder.mlmodelc/weight.bin: 120.5 of 600.0 MB (5.2 MB/s)"; without a known total
  // "… 120.5 MB …", without a rate yet no parenthesis.
  static std::string describe(const corvane::FileTransfer& transfer, bool lastComponentOnly = false);

 private:
  std::mutex mutex_;
  std::optional<platform::system::MonotonicInstant> lastLog_;
  std::optional<platform::system::MonotonicInstant> lastDetail_;
};

}  // namespace vesk
