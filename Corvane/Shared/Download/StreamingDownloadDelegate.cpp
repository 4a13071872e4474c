/*
 * Streams one HTTP response body into a file and settles a completion with the response or an
 * error. The response callback opens and positions the file, the data callback appends to it, and
 * didComplete closes it and reports the outcome. A stall or a failed write is recorded in state_
 * and stops the transfer, and didComplete later turns the record into the reported error. Transfer
 * callbacks, the stall timer and the cancelling caller share state_ under mutex_, while user
 * callbacks, task cancellation and settling the completion happen outside it. attach has to come
 * before didComplete, which does nothing without a completion to settle.
 */
#include "Corvane/Shared/Download/StreamingDownloadDelegate.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <system_error>

#include "Corvane/Shared/Download/DownloadLog.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "platform/net/Cancellation.hpp"

namespace corvane {

namespace {

// Reads a decimal number with an optional sign: "+12" gives 12. Empty text, a lone sign, any other
// character or an overflow returns 0 with `ok` false, so callers must test `ok` to tell a failure
// from a real 0.
std::int64_t parseSigned(const std::string& text, bool& ok) {
  ok = false;
  if (text.empty()) return 0;
  size_t at = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    at = 1;
  }
  if (at == text.size()) return 0;
  std::int64_t value = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return 0;
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, text[at] - '0', &value)) return 0;
  }
  ok = true;
  return negative ? -value : value;
}

// Reads errno, so no other system call may come between the failure and this one.
std::exception_ptr systemError(const std::string& what) {
  return std::make_exception_ptr(std::system_error(errno, std::generic_category(), what));
}

}  // namespace

StreamingDownloadDelegate::StreamingDownloadDelegate(std::filesystem::path destination, std::int64_t resumeOffset,
                                                     std::string path, std::int64_t minStallBytes, double stallWindow,
                                                     ProgressCallback onProgress, ResponseCallback onResponse,
                                                     std::int64_t expectedSize)
    : destination_(std::move(destination)),
      resumeOffset_(resumeOffset),
      path_(std::move(path)),
      minStallBytes_(minStallBytes),
      stallWindow_(stallWindow),
      onProgress_(std::move(onProgress)),
      onResponse_(std::move(onResponse)),
      expectedSize_(expectedSize) {}

// After didComplete has settled the transfer the handle is already -1; a delegate dropped before
// that still closes its file here.
StreamingDownloadDelegate::~StreamingDownloadDelegate() {
  state_.watchdog.cancel();
  if (state_.handle >= 0) ::close(state_.handle);
}

void StreamingDownloadDelegate::attach(Completion continuation, std::shared_ptr<platform::net::HttpDataTask> task) {
  {
    std::unique_lock lock(mutex_);
    // cancelFromCaller may run before there is a task to cancel. The flag it leaves is honoured
    // here, and the completion fails at once without being stored.
    if (state_.cancelled) {
      state_.finished = true;
      lock.unlock();
      task->cancel();
      continuation.set_exception(std::make_exception_ptr(platform::net::CancellationError()));
      return;
    }
    state_.continuation = std::move(continuation);
    state_.task = std::move(task);
  }
  // A minimum below 1 or a window that is not positive turns the watchdog off; the negated
  // comparison also catches NaN.
  if (minStallBytes_ < 1 || !(stallWindow_ > 0)) return;

  // The stall watchdog ticks on the shared timer service. A timer that is not kept
  // (the transfer already finished) is dropped outside the lock, since dropping
  // waits for a tick under way and a tick takes the lock.
  const auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(stallWindow_ * 1e9));
  platform::system::ScheduledTimer timer =
      platform::system::TimerService::shared().every(period, [weakSelf = weak_from_this()] {
        // A weak reference, because the delegate owns the timer and a strong one would keep both
        // alive.
        if (auto self = weakSelf.lock()) self->checkStall();
      });
  // Declared after `timer`, so the lock is released before a timer that was not kept is destroyed.
  std::lock_guard lock(mutex_);
  if (!state_.finished) state_.watchdog = std::move(timer);
}

// Compares the bytes written since the previous tick with the minimum. With a minimum of 1000,
// going from 5000 to 5400 bytes in one window is a stall, while reaching 6000 starts a new window.
void StreamingDownloadDelegate::checkStall() {
  std::shared_ptr<platform::net::HttpDataTask> task;
  {
    std::lock_guard lock(mutex_);
    if (state_.finished || state_.stalled || !state_.task) return;
    const std::int64_t delta = state_.bytesWritten - state_.bytesAtWindowStart;
    state_.bytesAtWindowStart = state_.bytesWritten;
    if (delta >= minStallBytes_) return;
    // Set before the task is cancelled, so that didComplete reports the stall and not the
    // cancellation it causes, and later ticks return early.
    state_.stalled = true;
    task = state_.task;
  }
  downloadLogger().warning("Download of " + path_ + " stalled (<" + std::to_string(minStallBytes_) + " bytes in " +
                           std::to_string(static_cast<long long>(std::trunc(stallWindow_))) +
                           "s); cancelling for retry.");
  task->cancel();
}

// Before attach there is no task yet, so only the flag is left for attach to find.
void StreamingDownloadDelegate::cancelFromCaller() {
  std::shared_ptr<platform::net::HttpDataTask> task;
  {
    std::lock_guard lock(mutex_);
    state_.cancelled = true;
    task = state_.task;
  }
  if (task) task->cancel();
}

platform::net::ResponseDisposition StreamingDownloadDelegate::didReceiveResponse(
    platform::net::HttpDataTask&, const platform::net::HttpResponse& response) {
  if (onResponse_) onResponse_(response);
  // Other statuses open no file: the partial download stays as it is, didReceiveData drops the
  // body because the handle is still -1, and the caller gets the response to judge its status.
  if (response.statusCode < 200 || response.statusCode > 299) return platform::net::ResponseDisposition::allow;

  std::exception_ptr openError;
  // Opened without O_TRUNC, since a 206 answer continues the content already there.
  const int handle = ::open(destination_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  std::int64_t written = 0;
  if (handle < 0) {
    openError = systemError("cannot open " + destination_.string());
  } else if (response.statusCode == 206) {
    // Gives the size of the partial file and also places the following writes at its end.
    const off_t end = ::lseek(handle, 0, SEEK_END);
    if (end < 0) openError = systemError("cannot seek in " + destination_.string());
    written = resumeOffset_;
    // A range answer is appended only where the partial file ends: anything else
    // would leave a gap or a duplicate inside the file.
    bool ok = false;
    std::int64_t rangeStart = -1;
    if (auto range = response.value("Content-Range")) {
      // Takes the first byte of the range: "bytes 500-999/1000" yields "500". A missing or
      // malformed header leaves `ok` false, and the answer is refused below.
      const auto space = range->find(' ');
      const auto dash = range->find('-');
      if (space != std::string::npos && dash != std::string::npos && dash > space)
        rangeStart = parseSigned(range->substr(space + 1, dash - space - 1), ok);
    }
    if (!openError && (!ok || rangeStart != resumeOffset_ || end != resumeOffset_))
      openError = std::make_exception_ptr(DownloadError::invalidArtifact(
          path_,
          "server resumed at byte " + std::to_string(rangeStart) + " instead of " + std::to_string(resumeOffset_)));
  } else {
    // Only a file with content is truncated: on ext4, truncating even an empty file
    // makes its close flush every written byte to disk, which a fresh download
    // does not need.
    struct stat info {};
    if (::fstat(handle, &info) != 0 || (info.st_size > 0 && ::ftruncate(handle, 0) != 0))
      openError = systemError("cannot truncate " + destination_.string());
  }

  std::int64_t total = -1;
  bool totalKnown = false;
  if (auto range = response.value("Content-Range")) {
    std::string last;
    size_t start = 0;
    while (start <= range->size()) {
      const auto slash = range->find('/', start);
      const auto piece = range->substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      if (!piece.empty()) last = piece;
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    total = parseSigned(last, totalKnown);
  }
  if (!totalKnown) total = response.expectedContentLength < 0 ? -1 : written + response.expectedContentLength;

  std::lock_guard lock(mutex_);
  // Stored even when an error was found, so that didComplete still closes the file.
  state_.handle = handle;
  state_.bytesWritten = written;
  state_.bytesAtWindowStart = written;
  state_.expectedTotal = total;
  if (openError) {
    state_.writeError = openError;
    return platform::net::ResponseDisposition::cancel;
  }
  return platform::net::ResponseDisposition::allow;
}

void StreamingDownloadDelegate::didReceiveData(platform::net::HttpDataTask&, const char* data, std::size_t size) {
  bool wrote = false;
  std::int64_t written = 0, total = -1;
  bool failed = false;
  {
    // Held during the writes, so didComplete cannot close the handle in the middle of one.
    std::lock_guard lock(mutex_);
    if (state_.handle < 0 || state_.writeError) return;
    // bytesWritten includes the resumed part. With 1000 expected and 900 written, a chunk of 200
    // exceeds the 100 left and is refused whole; an expected size below 1 turns the check off.
    if (expectedSize_ >= 1 && static_cast<std::int64_t>(size) > expectedSize_ - state_.bytesWritten) {
      state_.writeError = std::make_exception_ptr(DownloadError::invalidArtifact(
          path_, "size mismatch (expected " + std::to_string(expectedSize_) + " bytes, got at least " +
                     std::to_string(state_.bytesWritten + static_cast<std::int64_t>(size)) + ")"));
      size = 0;
    }
    const char* cursor = data;
    std::size_t left = size;
    while (left > 0) {
      // May take fewer bytes than asked, so the loop continues with the rest; an interrupted call
      // is simply repeated.
      const ssize_t n = ::write(state_.handle, cursor, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        state_.writeError = systemError("cannot write " + destination_.string());
        break;
      }
      cursor += n;
      left -= static_cast<std::size_t>(n);
    }
    // Counts what reached the file even when a later write failed.
    state_.bytesWritten += static_cast<std::int64_t>(size - left);
    if (!state_.writeError) {
      wrote = true;
      written = state_.bytesWritten;
      total = state_.expectedTotal;
    } else {
      failed = true;
    }
  }
  // Runs without the lock on copied numbers, so the callback may itself call cancelFromCaller.
  if (wrote) {
    if (onProgress_) onProgress_(written, total);
    return;
  }
  if (failed) {
    std::shared_ptr<platform::net::HttpDataTask> task;
    {
      std::lock_guard lock(mutex_);
      // Covers a failure before attach has stored the task: attach sees the flag and cancels the
      // task itself.
      state_.cancelled = true;
      task = state_.task;
    }
    if (task) task->cancel();
  }
}

void StreamingDownloadDelegate::didComplete(platform::net::HttpDataTask& task, std::exception_ptr error) {
  const std::optional<platform::net::HttpResponse> response = task.response();
  std::optional<Completion> continuation;
  std::exception_ptr writeError;
  bool stalled = false;
  platform::system::ScheduledTimer watchdog;
  {
    std::lock_guard lock(mutex_);
    watchdog = std::move(state_.watchdog);
  }
  // Outside the lock: cancelling waits for a tick under way, which takes the lock.
  watchdog.cancel();
  {
    std::lock_guard lock(mutex_);
    // Settles the completion at most once: a repeated call finds `finished` set and returns.
    if (state_.finished || !state_.continuation) return;
    state_.finished = true;
    continuation = std::move(state_.continuation);
    state_.continuation.reset();
    state_.task.reset();
    if (state_.handle >= 0) {
      ::close(state_.handle);
      state_.handle = -1;
    }
    writeError = state_.writeError;
    stalled = state_.stalled;
  }
  // The order matters. A stall or write failure cancels the task, so `error` may be just the
  // result of that; the recorded cause goes first. A response without any error counts as success
  // whatever its status.
  if (stalled)
    continuation->set_exception(std::make_exception_ptr(DownloadError::stalled(path_, stallWindow_)));
  else if (writeError)
    continuation->set_exception(writeError);
  else if (error)
    continuation->set_exception(error);
  else if (response)
    continuation->set_value(*response);
  else
    continuation->set_exception(std::make_exception_ptr(DownloadError::invalidResponse()));
}

}  // namespace corvane
