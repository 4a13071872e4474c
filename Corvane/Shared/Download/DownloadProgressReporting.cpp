/*
 * Turns byte counts of running downloads into weighted progress fractions, and separately passes
 * plain progress values from a producer to a waiting consumer. For files fetched in sequence, the
 * callback captures the bytes done so far and needs no shared state. For parallel files, callbacks
 * and finish calls update common counters under one mutex and report from inside it. The stream
 * side is a blocking queue: an emitter opens it, pushes values and ends it once, and the consumer
 * keeps its own shared pointer to drain it.
 */
#include "Corvane/Shared/Download/DownloadProgressReporting.hpp"

#include <algorithm>
#include <memory>

namespace corvane {

std::optional<FileDownloader::ByteCallback> ProgressReporter::liveBytesCallback(std::int64_t baseBytes,
                                                                                std::int64_t totalBytes, int fileIndex,
                                                                                int totalFiles,
                                                                                std::string path) const {
  if (!handler) return std::nullopt;
  // The handler and weight are copied into the callback, so it stays usable after this reporter is
  // gone.
  return [handler = handler, weight = downloadPhaseWeight, baseBytes, totalBytes, fileIndex, totalFiles,
          path = std::move(path)](std::int64_t written, std::int64_t total) {
    const std::int64_t sum = baseBytes + written;
    if (totalBytes < 1) return;
    // With 300 base bytes, 100 written, 800 in total and a weight of 0.5, the report carries 0.5 *
    // 400 / 800 = 0.25.
    const double fraction =
        totalFiles < 1 ? 1.0 : std::min(1.0, static_cast<double>(sum) / static_cast<double>(totalBytes));
    FileTransfer transfer{path, written, total};
    transfer.downloadBytesWritten = sum;
    transfer.downloadTotalBytes = totalBytes;
    handler({weight * fraction, DownloadPhase::downloading(fileIndex, totalFiles), std::move(transfer)});
  };
}

ConcurrentProgress::ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, int totalFiles)
    : reporter_(std::move(reporter)), totalBytes_(totalBytes), totalFiles_(totalFiles) {}

std::optional<FileDownloader::ByteCallback> ConcurrentProgress::liveBytesCallback(int fileIndex, std::string path) {
  if (!reporter_.handler) return std::nullopt;
  // The callback holds a bare this, so the object must outlive the transfers that use it.
  return [this, fileIndex, path = std::move(path)](std::int64_t written, std::int64_t total) {
    if (totalBytes_ < 1) return;
    const FileTransfer transfer{path, written, total};
    std::lock_guard lock(mutex_);
    // The count is the file's running total, so it replaces the previous one instead of being
    // added.
    state_.inFlightBytes[fileIndex] = written;
    emitLocked(state_, state_.completedFiles, transfer);
  };
}

int ConcurrentProgress::fileFinished(int fileIndex, std::int64_t listedSize) {
  std::lock_guard lock(mutex_);
  // The in-flight count goes before the listed size is added; otherwise the file's bytes would
  // count twice in the report below.
  state_.inFlightBytes.erase(fileIndex);
  state_.completedBytes += std::max<std::int64_t>(0, listedSize);
  state_.completedFiles += 1;
  emitLocked(state_, state_.completedFiles);
  return state_.completedFiles;
}

void ConcurrentProgress::emitLocked(Counters& counters, int phaseFiles, std::optional<FileTransfer> transfer) {
  std::int64_t bytes = counters.completedBytes;
  for (const auto& [index, inFlight] : counters.inFlightBytes) bytes += inFlight;
  if (transfer) {
    transfer->downloadBytesWritten = bytes;
    transfer->downloadTotalBytes = totalBytes_;
  }
  double fraction = 1.0;
  if (totalFiles_ >= 1) {
    // Without a byte total the finished files are the measure: 2 of 8 give 0.25.
    fraction = totalBytes_ >= 1 ? static_cast<double>(bytes) / static_cast<double>(totalBytes_)
                                : static_cast<double>(phaseFiles) / totalFiles_;
    fraction = std::min(1.0, fraction);
  }
  // A file that starts over lowers the byte sum. If it falls from 600 to 0 of 1000 at weight 0.5,
  // the report stays at 0.3.
  counters.maxFraction = std::max(counters.maxFraction, reporter_.downloadPhaseWeight * fraction);
  if (reporter_.handler)
    reporter_.handler({counters.maxFraction, DownloadPhase::downloading(phaseFiles, totalFiles_), std::move(transfer)});
}

std::optional<double> ProgressStream::next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !values_.empty() || ended_; });
  // Queued values come out before the end or the error, so a consumer that lags behind still sees
  // them all.
  if (!values_.empty()) {
    const double value = values_.front();
    values_.pop_front();
    return value;
  }
  if (error_) std::rethrow_exception(error_);
  return std::nullopt;
}

void ProgressStream::push(double value) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    values_.push_back(value);
  }
  changed_.notify_all();
}

void ProgressStream::finish(std::exception_ptr error) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
    error_ = std::move(error);
  }
  changed_.notify_all();
}

std::shared_ptr<ProgressStream> ProgressEmitter::startSession() {
  // Callers must already hold mutex_; locking it here again would deadlock, since std::mutex is
  // not recursive.
  if (continuation_) return continuation_;
  continuation_ = std::make_shared<ProgressStream>();
  isActive_ = true;
  continuation_->push(0.0);
  return continuation_;
}

std::shared_ptr<ProgressStream> ProgressEmitter::ensureSession() {
  std::lock_guard lock(mutex_);
  return startSession();
}

void ProgressEmitter::report(double progress) {
  std::lock_guard lock(mutex_);
  if (isActive_ && continuation_) continuation_->push(std::clamp(progress, 0.0, 1.0));
}

void ProgressEmitter::finishSession() {
  std::lock_guard lock(mutex_);
  if (!isActive_ || !continuation_) return;
  // The final value must precede finish, because push drops values once the stream has ended.
  continuation_->push(1.0);
  continuation_->finish(nullptr);
  continuation_.reset();
  isActive_ = false;
}

void ProgressEmitter::failSession(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  if (continuation_) continuation_->finish(std::move(error));
  continuation_.reset();
  isActive_ = false;
}

}  // namespace corvane
