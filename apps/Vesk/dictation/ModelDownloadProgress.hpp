#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "platform/system/Clock.hpp"

namespace vesk {

// What a user sees of a long model download: a short text beside the loading state
// and a log line every few seconds, each naming the model, its bytes of the whole
// download and the time left; the log line adds the rate and the file in flight.
// While the hub sends nothing, both say so and for how long; one clock and one count
// of bytes decide both, so the status line and the log never tell apart. Reports
// arrive from the download's threads, many per second; this lets through only what
// is worth showing. Safe from any thread.
class ModelDownloadProgress {
 public:
  static constexpr platform::system::Duration logInterval = std::chrono::seconds(5);
  static constexpr platform::system::Duration detailInterval = std::chrono::milliseconds(250);
  // How long the bytes are watched before the rate promises a time left.
  static constexpr platform::system::Duration estimateAfter = std::chrono::seconds(2);
  // How long the hub may send nothing before the text says so, and how often the log
  // repeats it while nothing comes.
  static constexpr platform::system::Duration waitingAfter = std::chrono::seconds(5);
  static constexpr platform::system::Duration waitingLogInterval = std::chrono::seconds(10);

  // `modelName` as the user knows it ("Parakeet TDT v3").
  explicit ModelDownloadProgress(std::string modelName) : modelName_(std::move(modelName)) {}

  struct Update {
    std::string detail;                  // for the status line, beside "Loading models…"
    std::optional<std::string> logLine;  // when a line is due
  };

  // Nothing when the report carries no file or nothing is due yet, and while waiting
  // for the hub when a file asked for again (after a transfer timed out) brings no
  // more than the report before it: the wait goes on.
  std::optional<Update> report(const corvane::DownloadProgress& progress, platform::system::MonotonicInstant now);
  // Asked every second or so while the models load: once the listing or a download
  // has had no report (so no data) for `waitingAfter`, the text that says so, when
  // it changed or a log line is due. Nothing while the models are being loaded.
  std::optional<Update> waiting(platform::system::MonotonicInstant now);

 private:
  // The whole download's rate since its bytes last began to come (the first report,
  // or the end of a wait), once it has been watched long enough.
  std::optional<double> bytesPerSecond(const corvane::FileTransfer& transfer,
                                       platform::system::MonotonicInstant now) const;

  const std::string modelName_;
  std::mutex mutex_;
  struct Flow {
    platform::system::MonotonicInstant at;
    std::int64_t bytes = 0;
  };
  std::optional<Flow> flowStart_;
  std::optional<platform::system::MonotonicInstant> lastLog_;
  std::optional<platform::system::MonotonicInstant> lastDetail_;
  // The last report of any kind, and whether it came from the listing or a download.
  std::optional<platform::system::MonotonicInstant> lastReport_;
  bool fetching_ = false;
  // The last text of the bytes so far, which a report after a wait shows again.
  std::string bytesDetail_;
  // The whole download's bytes in the last report of a file: while waiting, one
  // that has not passed them brings nothing new.
  std::int64_t lastBytes_ = 0;
  // While waiting: the seconds the text shows, and when the log last said so.
  std::optional<long long> waitingSeconds_;
  std::optional<platform::system::MonotonicInstant> lastWaitingLog_;
};

}  // namespace vesk
