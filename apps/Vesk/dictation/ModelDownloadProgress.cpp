#include "apps/Vesk/dictation/ModelDownloadProgress.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "apps/Vesk/shared/TextUtilities.hpp"

namespace vesk {

namespace {

double megabytes(std::int64_t bytes) { return static_cast<double>(bytes) / 1e6; }

// "120 of 640 MB", "1.25 of 2.40 GB"; "120 MB" without a total. `precise` gives a
// tenth of a megabyte, for the log.
std::string amount(std::int64_t written, std::int64_t total, bool precise) {
  if (total < 1) return formatted(precise ? "%.1f MB" : "%.0f MB", megabytes(written));
  if (!precise && total >= 1'000'000'000) return formatted("%.2f of %.2f GB", written / 1e9, total / 1e9);
  return formatted(precise ? "%.1f of %.1f MB" : "%.0f of %.0f MB", megabytes(written), megabytes(total));
}

// "40 s left", "3 min left", "1 h 05 min left", rounded up.
std::string timeLeft(double seconds) {
  const auto whole = static_cast<long long>(std::ceil(seconds));
  if (whole < 60) return formatted("%lld s left", whole);
  const long long minutes = (whole + 59) / 60;
  if (minutes < 60) return formatted("%lld min left", minutes);
  return formatted("%lld h %02lld min left", minutes / 60, minutes % 60);
}

}  // namespace

std::optional<double> ModelDownloadProgress::bytesPerSecond(const corvane::FileTransfer& transfer,
                                                            platform::system::MonotonicInstant now) const {
  const double seconds = std::chrono::duration<double>(now - *firstReport_).count();
  const auto bytes = transfer.downloadBytesWritten - firstBytes_;
  if (now - *firstReport_ < estimateAfter || bytes <= 0) return std::nullopt;
  return static_cast<double>(bytes) / seconds;
}

std::optional<ModelDownloadProgress::Update> ModelDownloadProgress::report(const corvane::DownloadProgress& progress,
                                                                           platform::system::MonotonicInstant now) {
  std::lock_guard lock(mutex_);
  if (progress.transfer && waitingSeconds_ && progress.transfer->totalBytes < 0 &&
      progress.transfer->downloadBytesWritten <= mostBytes_) {
    // The file asked for again after a silence, its size not told yet, and nothing
    // beyond what had come before it: the hub has sent nothing new, the wait goes on.
    return std::nullopt;
  }
  lastReport_ = now;
  fetching_ = !std::holds_alternative<corvane::DownloadPhase::Compiling>(progress.phase.value);
  const bool waited = waitingSeconds_.has_value();
  waitingSeconds_.reset();
  lastWaitingLog_.reset();
  if (!progress.transfer) {
    // The hub answered: the text of waiting goes, whatever comes next.
    if (waited) return Update{bytesDetail_, std::nullopt};
    return std::nullopt;
  }
  const auto& transfer = *progress.transfer;
  mostBytes_ = std::max(mostBytes_, transfer.downloadBytesWritten);
  // The first report starts the clocks: a download worth a line has run a while.
  if (!firstReport_) {
    firstReport_ = now;
    firstBytes_ = transfer.downloadBytesWritten;
    lastLog_ = now;
  }
  const bool logDue = now - *lastLog_ >= logInterval;
  const bool detailDue = waited || !lastDetail_ || now - *lastDetail_ >= detailInterval;
  if (!logDue && !detailDue) return std::nullopt;

  const auto rate = bytesPerSecond(transfer, now);
  std::optional<std::string> left;
  if (rate && transfer.downloadTotalBytes > transfer.downloadBytesWritten)
    left = timeLeft(static_cast<double>(transfer.downloadTotalBytes - transfer.downloadBytesWritten) / *rate);

  Update update{modelName_ + ": " + amount(transfer.downloadBytesWritten, transfer.downloadTotalBytes, false) +
                    (left ? ", " + *left : ""),
                std::nullopt};
  bytesDetail_ = update.detail;
  lastDetail_ = now;
  if (logDue) {
    std::string line =
        "downloading " + modelName_ + ": " + amount(transfer.downloadBytesWritten, transfer.downloadTotalBytes, true);
    if (rate) line += formatted(" at %.1f MB/s", *rate / 1e6);
    if (left) line += ", about " + *left;
    line += "; now " + transfer.path + ": " + amount(transfer.bytesWritten, transfer.totalBytes, true);
    if (transfer.bytesPerSecond > 0) line += formatted(" at %.1f MB/s", transfer.bytesPerSecond / 1e6);
    update.logLine = std::move(line);
    lastLog_ = now;
  }
  return update;
}

std::optional<ModelDownloadProgress::Update> ModelDownloadProgress::waiting(platform::system::MonotonicInstant now) {
  std::lock_guard lock(mutex_);
  if (!lastReport_ || !fetching_ || now - *lastReport_ < waitingAfter) return std::nullopt;
  const auto silence = now - *lastReport_;
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(silence).count();
  const bool logDue =
      silence >= waitingLogInterval && (!lastWaitingLog_ || now - *lastWaitingLog_ >= waitingLogInterval);
  if (!logDue && waitingSeconds_ == seconds) return std::nullopt;
  waitingSeconds_ = seconds;
  const std::string text = formatted("waiting for the hub: no data for %lld s", seconds);
  Update update{text, std::nullopt};
  if (logDue) {
    update.logLine = "downloading " + modelName_ + ": " + text;
    lastWaitingLog_ = now;
  }
  return update;
}

}  // namespace vesk
