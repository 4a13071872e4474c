#pragma once
#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net/HttpTypes.hpp"

namespace platform::net {

class CurlTransfer;
class HttpDataTask;

enum class ResponseDisposition { cancel, allow };

// Receives the events of a session's data tasks, one at a time per task, on the
// task's own transfer thread.
class HttpDataDelegate {
 public:
  virtual ~HttpDataDelegate() = default;
  // The final response head (after redirects), before any of its body.
  virtual ResponseDisposition didReceiveResponse(HttpDataTask&, const HttpResponse&) {
    return ResponseDisposition::allow;
  }
  virtual void didReceiveData(HttpDataTask&, const char* data, std::size_t size) = 0;
  // Exactly once per started task. `error` is a URLError (code cancelled after
  // `cancel` or a refused response), or null when the transfer completed.
  virtual void didComplete(HttpDataTask&, std::exception_ptr error) = 0;
};

// A transfer that streams its body to the session's delegate. Created suspended.
class HttpDataTask {
 public:
  ~HttpDataTask();
  HttpDataTask(const HttpDataTask&) = delete;
  HttpDataTask& operator=(const HttpDataTask&) = delete;

  // Starts the transfer on a thread the session owns.
  void resume();
  // Stops the transfer from any thread; the delegate then completes with cancelled.
  void cancel();
  // The final response once its head arrived.
  std::optional<HttpResponse> response() const;
  const HttpRequest& originalRequest() const { return request_; }

 private:
  friend class HttpSession;
  HttpDataTask(HttpRequest request, HttpSessionConfiguration configuration, std::shared_ptr<HttpDataDelegate> delegate);
  void join();

  HttpRequest request_;
  std::shared_ptr<HttpDataDelegate> delegate_;
  std::unique_ptr<CurlTransfer> transfer_;
  mutable std::mutex mutex_;
  std::optional<HttpResponse> response_;
  std::thread thread_;
};

// An HTTP client with one configuration, in the manner of a URL session: blocking
// calls for whole bodies and downloads, and data tasks that stream to a delegate.
// Blocking calls stop when the calling thread's CancellationToken is cancelled.
class HttpSession {
 public:
  explicit HttpSession(HttpSessionConfiguration configuration = HttpSessionConfiguration::defaultConfiguration(),
                       std::shared_ptr<HttpDataDelegate> delegate = nullptr);
  // Cancels what still runs and waits for it.
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  const HttpSessionConfiguration& configuration() const { return configuration_; }

  // The whole body in memory with the response, whatever its status. Throws URLError;
  // with `maximumBytes`, dataLengthExceedsMaximum as soon as the body would pass it.
  std::pair<std::string, HttpResponse> data(const HttpRequest& request,
                                            std::optional<std::size_t> maximumBytes = std::nullopt);
  // The body in a new file under the temporary directory, which the caller then
  // owns, with the response, whatever its status. Throws URLError; no file is
  // left behind on failure.
  std::pair<std::filesystem::path, HttpResponse> download(const HttpRequest& request);

  // A suspended task whose events go to the session's delegate.
  std::shared_ptr<HttpDataTask> dataTask(HttpRequest request);

  // Waits for the running tasks to end; no task may be created afterwards.
  void finishTasksAndInvalidate();
  // Cancels the running tasks and waits for them to end.
  void invalidateAndCancel();

 private:
  std::vector<std::shared_ptr<HttpDataTask>> takeTasks();

  HttpSessionConfiguration configuration_;
  std::shared_ptr<HttpDataDelegate> delegate_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<HttpDataTask>> tasks_;
  bool invalidated_ = false;
};

}  // namespace platform::net
