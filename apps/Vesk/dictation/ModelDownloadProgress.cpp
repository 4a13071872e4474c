#include "apps/Vesk/dictation/ModelDownloadProgress.hpp"

#include "apps/Vesk/shared/TextUtilities.hpp"

namespace vesk {

namespace {

double megabytes(std::int64_t bytes) { return static_cast<double>(bytes) / 1e6; }

}  // namespace

std::string ModelDownloadProgress::describe(const corvane::FileTransfer& transfer, bool lastComponentOnly) {
  std::string name = transfer.path;
  if (lastComponentOnly) name = name.substr(name.find_last_of('/') + 1);
  std::string text = name + ": " +
                     (transfer.totalBytes > 0 ? formatted("%.1f of %.1f MB", megabytes(transfer.bytesWritten),
                                                          megabytes(transfer.totalBytes))
                                              : formatted("%.1f MB", megabytes(transfer.bytesWritten)));
  if (transfer.bytesPerSecond > 0) text += formatted(" (%.1f MB/s)", transfer.bytesPerSecond / 1e6);
  return text;
}

std::optional<ModelDownloadProgress::Update> ModelDownloadProgress::report(const corvane::DownloadProgress& progress,
                                                                           platform::system::MonotonicInstant now) {
  if (!progress.transfer) return std::nullopt;
  std::lock_guard lock(mutex_);
  // The first report starts the clock: a download worth a line has run a while.
  if (!lastLog_) lastLog_ = now;
  const bool logDue = now - *lastLog_ >= logInterval;
  const bool detailDue = !lastDetail_ || now - *lastDetail_ >= detailInterval;
  if (!logDue && !detailDue) return std::nullopt;
  Update update{describe(*progress.transfer, true), std::nullopt};
  lastDetail_ = now;
  if (logDue) {
    update.logLine = "downloading " + describe(*progress.transfer);
    lastLog_ = now;
  }
  return update;
}

}  // namespace vesk
