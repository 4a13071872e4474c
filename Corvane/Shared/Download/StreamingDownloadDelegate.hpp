#pragma once
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/net/HttpSession.hpp"
#include "platform/system/TimerService.hpp"

namespace corvane {

// Writes the body of one transfer into a partial file as it arrives, reports
// progress, completes the waiting caller exactly once with the response or an
// error, and cancels a transfer that gains fewer than `minStallBytes` within one
// `stallWindow` (the stall watchdog). With an `expectedSize` of at least 1, a
// body that would make the file larger is cancelled before it is written, as
// invalidArtifact.
class StreamingDownloadDelegate : public platform::net::HttpDataDelegate,
                                  public std::enable_shared_from_this<StreamingDownloadDelegate> {
 public:
  using ProgressCallback = std::function<void(std::int64_t written, std::int64_t expectedTotal)>;
  using ResponseCallback = std::function<void(const platform::net::HttpResponse&)>;
  using Completion = std::promise<platform::net::HttpResponse>;

  StreamingDownloadDelegate(std::filesystem::path destination, std::int64_t resumeOffset, std::string path,
                            std::int64_t minStallBytes, double stallWindow, ProgressCallback onProgress,
                            ResponseCallback onResponse, std::int64_t expectedSize = -1);
  ~StreamingDownloadDelegate() override;

  // Hands over the caller's completion slot and the created, not yet started task,
  // and starts the watchdog.
  void attach(Completion continuation, std::shared_ptr<platform::net::HttpDataTask> task);
  // One watchdog tick.
  void checkStall();
  // The caller's task was cancelled.
  void cancelFromCaller();

  platform::net::ResponseDisposition didReceiveResponse(platform::net::HttpDataTask& task,
                                                        const platform::net::HttpResponse& response) override;
  void didReceiveData(platform::net::HttpDataTask& task, const char* data, std::size_t size) override;
  void didComplete(platform::net::HttpDataTask& task, std::exception_ptr error) override;

 private:
  struct State {
    std::optional<Completion> continuation;
    std::shared_ptr<platform::net::HttpDataTask> task;
    int handle = -1;
    std::int64_t bytesWritten = 0;
    std::int64_t expectedTotal = -1;
    std::exception_ptr writeError;
    bool finished = false;
    platform::system::ScheduledTimer watchdog;
    std::int64_t bytesAtWindowStart = 0;
    bool stalled = false;
    bool cancelled = false;
  };

  const std::filesystem::path destination_;
  const std::int64_t resumeOffset_;
  const std::string path_;
  const std::int64_t minStallBytes_;
  const double stallWindow_;
  const ProgressCallback onProgress_;
  const ResponseCallback onResponse_;
  const std::int64_t expectedSize_;
  std::mutex mutex_;
  State state_;
};

}  // namespace corvane
