#include "apps/Vesk/dictation/ModelDownloadProgress.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "apps/Vesk/shared/TextUtilities.hpp"
#include "platform/system/ByteCountText.hpp"

namespace vesk {

namespace {

using platform::system::ByteDetail;

// "120 of 640 MB", "1.25 of 2.40 GB", "12 of 40 kB"; "120 MB" without a total.
std::string amount(std::int64_t written, std::int64_t total, ByteDetail detail) {
  const auto whole = total < 1 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(total));
  return platform::system::byteShareText(static_cast<std::uint64_t>(std::max<std::int64_t>(0, written)), whole, detail);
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
  const double seconds = std::chrono::duration<double>(now - flowStart_->at).count();
  const auto bytes = transfer.downloadBytesWritten - flowStart_->bytes;
  if (now - flowStart_->at < estimateAfter || bytes <= 0) return std::nullopt;
  return static_cast<double>(bytes) / seconds;
}

std::optional<ModelDownloadProgress::Update> ModelDownloadProgress::report(const corvane::DownloadProgress& progress,
                                                                           platform::system::MonotonicInstant now) {
  std::lock_guard lock(mutex_);
  if (progress.transfer && waitingSeconds_ && progress.transfer->downloadBytesWritten <= lastBytes_) {
    // A file asked for again after a silence brings back bytes that had come before
    // (a hub that cannot resume sends them from the start): the hub has sent nothing
    // new, the wait goes on. Bytes beyond those of the report before end it.
    lastBytes_ = progress.transfer->downloadBytesWritten;
    return std::nullopt;
  }
  lastReport_ = now;
  fetching_ = !std::holds_alternative<corvane::DownloadPhase::Compiling>(progress.phase.value);
  const bool waited = waitingSeconds_.has_value();
  waitingSeconds_.reset();
  lastWaitingLog_.reset();
  if (progress.transfer) lastBytes_ = progress.transfer->downloadBytesWritten;
  // The rate is measured while bytes come: a silence that ended counts in no rate and
  // no time left, which are told again once the bytes have been watched a while.
  if (waited || (!flowStart_ && progress.transfer)) flowStart_ = Flow{now, lastBytes_};
  if (!progress.transfer) {
    // The hub answered: the text of waiting goes, whatever comes next.
    if (waited) return Update{bytesDetail_, std::nullopt};
    return std::nullopt;
  }
  const auto& transfer = *progress.transfer;
  // The first report starts the clock of the log: a download worth a line has run a while.
  if (!lastLog_) lastLog_ = now;
  const bool logDue = now - *lastLog_ >= logInterval;
  const bool detailDue = waited || !lastDetail_ || now - *lastDetail_ >= detailInterval;
  if (!logDue && !detailDue) return std::nullopt;

  const auto rate = bytesPerSecond(transfer, now);
  std::optional<std::string> left;
  if (rate && transfer.downloadTotalBytes > transfer.downloadBytesWritten)
    left = timeLeft(static_cast<double>(transfer.downloadTotalBytes - transfer.downloadBytesWritten) / *rate);

  Update update{modelName_ + ": " +
                    amount(transfer.downloadBytesWritten, transfer.downloadTotalBytes, ByteDetail::brief) +
                    (left ? ", " + *left : ""),
                std::nullopt};
  bytesDetail_ = update.detail;
  lastDetail_ = now;
  if (logDue) {
    std::string line = "downloading " + modelName_ + ": " +
                       amount(transfer.downloadBytesWritten, transfer.downloadTotalBytes, ByteDetail::precise);
    if (rate) line += " at " + platform::system::byteRateText(*rate);
    if (left) line += ", about " + *left;
    line += "; now " + transfer.path + ": " + amount(transfer.bytesWritten, transfer.totalBytes, ByteDetail::precise);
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
