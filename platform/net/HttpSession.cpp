/*
 * Offers HTTP requests in two styles on top of CurlTransfer. `data` and `download` block the
 * caller and obey its thread's cancellation token, collecting the body in memory or in a temporary
 * file. Data tasks instead run the transfer on their own thread once resumed, and report to the
 * session's delegate from there. The session keeps the tasks it created; invalidating it refuses
 * new ones and waits for those it has, cancelling them first if asked.
 */
#include "platform/net/HttpSession.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/net/Cancellation.hpp"
#include "platform/net/CurlTransfer.hpp"
#include "platform/net/NetError.hpp"
#include "platform/system/ByteCountText.hpp"
#include "platform/system/ThreadReaper.hpp"

namespace platform::net {

HttpDataTask::HttpDataTask(HttpRequest request, HttpSessionConfiguration configuration,
                           std::shared_ptr<HttpDataDelegate> delegate)
    : request_(request),
      delegate_(std::move(delegate)),
      transfer_(std::make_unique<CurlTransfer>(std::move(request), std::move(configuration))) {}

// The thread uses this object, so the transfer is cancelled first to keep the join short.
HttpDataTask::~HttpDataTask() {
  transfer_->cancel();
  join();
}

void HttpDataTask::join() {
  if (!thread_.joinable()) return;
  // The last owner may let go from inside a delegate callback, on the task's own
  // thread, which cannot join itself: the reaper joins it once it has returned.
  if (thread_.get_id() == std::this_thread::get_id())
    platform::system::ThreadReaper::shared().adopt(std::move(thread_));
  else
    thread_.join();
}

void HttpDataTask::resume() {
  std::lock_guard lock(mutex_);
  // A second call while the thread is held does nothing, so a task is not started twice.
  if (thread_.joinable()) return;
  thread_ = std::thread([this] {
    CurlTransfer::Callbacks callbacks;
    callbacks.onResponse = [this](const HttpResponse& response) {
      {
        std::lock_guard responseLock(mutex_);
        // Stored before the delegate is told, so `response` already works inside its callback. The
        // lock ends first, since that call takes the same mutex.
        response_ = response;
      }
      return !delegate_ || delegate_->didReceiveResponse(*this, response) == ResponseDisposition::allow;
    };
    callbacks.onData = [this](const char* data, std::size_t size) {
      if (delegate_) delegate_->didReceiveData(*this, data, size);
      return true;
    };
    auto result = transfer_->run(callbacks);
    // Called for success too, with a null error.
    if (delegate_) delegate_->didComplete(*this, result.error);
  });
}

void HttpDataTask::cancel() { transfer_->cancel(); }

std::optional<HttpResponse> HttpDataTask::response() const {
  std::lock_guard lock(mutex_);
  return response_;
}

HttpSession::HttpSession(HttpSessionConfiguration configuration, std::shared_ptr<HttpDataDelegate> delegate)
    : configuration_(std::move(configuration)), delegate_(std::move(delegate)) {}

HttpSession::~HttpSession() { invalidateAndCancel(); }

namespace {
// Runs a transfer on the calling thread, stopped by the thread's cancellation token.
CurlTransfer::Result runHere(const HttpRequest& request, const HttpSessionConfiguration& configuration,
                             const CurlTransfer::Callbacks& callbacks) {
  CurlTransfer transfer(request, configuration);
  // Declared after the transfer, so it is destroyed first and the handler is unregistered while
  // the transfer still exists. On a token already cancelled, the handler runs here and `run`
  // returns at once.
  auto registration = CancellationToken::current().onCancel([&transfer] { transfer.cancel(); });
  return transfer.run(callbacks);
}
}  // namespace

std::pair<std::string, HttpResponse> HttpSession::data(const HttpRequest& request,
                                                       std::optional<std::size_t> maximumBytes) {
  std::string body;
  bool tooLarge = false;
  CurlTransfer::Callbacks callbacks;
  if (maximumBytes) {
    // A body announced beyond the cap is refused before any of it arrives.
    callbacks.onResponse = [&](const HttpResponse& response) {
      // An unknown length (-1) passes here and is caught by the count in `onData`.
      tooLarge = response.expectedContentLength > 0 &&
                 static_cast<std::uint64_t>(response.expectedContentLength) > *maximumBytes;
      return !tooLarge;
    };
  }
  callbacks.onData = [&](const char* data, std::size_t size) {
    // The body never exceeds the cap, so the subtraction cannot wrap. With a cap of 10 and 8 bytes
    // held, a piece of 2 fits and one of 3 is refused.
    if (maximumBytes && size > *maximumBytes - body.size()) {
      tooLarge = true;
      return false;
    }
    body.append(data, size);
    return true;
  };
  auto result = runHere(request, configuration_, callbacks);
  // Tested before the transfer's error, because refusing the body makes that error a plain
  // cancellation.
  if (tooLarge)
    throw URLError(URLError::Code::dataLengthExceedsMaximum,
                   "more than " + platform::system::byteCountText(*maximumBytes) + " from " + request.url, request.url);
  if (result.error) std::rethrow_exception(result.error);
  return {std::move(body), *result.response};
}

std::pair<std::filesystem::path, HttpResponse> HttpSession::download(const HttpRequest& request) {
  std::string pattern = (std::filesystem::temp_directory_path() / "platform-net-XXXXXX.download").string();
  // Creates the file and replaces the X's in `pattern` with its real name, so the path is taken
  // only afterwards.
  const int fd = mkstemps(pattern.data(), static_cast<int>(std::strlen(".download")));
  if (fd < 0) throw URLError(URLError::Code::cannotCreateFile, std::strerror(errno), request.url);
  const std::filesystem::path file = pattern;
  bool writeFailed = false;
  CurlTransfer::Callbacks callbacks;
  callbacks.onData = [&](const char* data, std::size_t size) {
    while (size > 0) {
      // A write may take only part of the piece, so the loop advances by what was written and
      // repeats after an interrupting signal.
      const ssize_t written = ::write(fd, data, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        writeFailed = true;
        return false;
      }
      data += written;
      size -= static_cast<std::size_t>(written);
    }
    return true;
  };
  auto result = runHere(request, configuration_, callbacks);
  ::close(fd);
  if (writeFailed || result.error) {
    // A failed removal is ignored, so the caller sees the error that ended the download.
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    if (writeFailed) throw URLError(URLError::Code::cannotWriteToFile, {}, request.url);
    std::rethrow_exception(result.error);
  }
  // The file now belongs to the caller, who must remove it.
  return {file, *result.response};
}

std::shared_ptr<HttpDataTask> HttpSession::dataTask(HttpRequest request) {
  std::lock_guard lock(mutex_);
  if (invalidated_) throw std::logic_error("HttpSession::dataTask on an invalidated session");
  std::shared_ptr<HttpDataTask> task(new HttpDataTask(std::move(request), configuration_, delegate_));
  tasks_.push_back(task);
  return task;
}

// Setting the flag and taking the list under one lock means no task can be added in between and
// missed. The callers join after the lock is released, so a delegate callback may still call the
// session.
std::vector<std::shared_ptr<HttpDataTask>> HttpSession::takeTasks() {
  std::lock_guard lock(mutex_);
  invalidated_ = true;
  return std::move(tasks_);
}

void HttpSession::finishTasksAndInvalidate() {
  // A task that was never resumed has no thread, and its join returns at once.
  for (auto& task : takeTasks()) task->join();
}

void HttpSession::invalidateAndCancel() {
  for (auto& task : takeTasks()) {
    task->cancel();
    task->join();
  }
}

}  // namespace platform::net
