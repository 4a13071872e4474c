#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/FileDownloader.hpp"

namespace corvane {

// Turns the byte counts of files fetched one after another into progress reports.
struct ProgressReporter {
  ProgressHandler handler;
  double downloadPhaseWeight = 1.0;

  // None without a handler. `baseBytes` are the bytes done before this file,
  // `fileIndex` the files finished before it; `path` names it in the reports' transfer.
  std::optional<FileDownloader::ByteCallback> liveBytesCallback(std::int64_t baseBytes, std::int64_t totalBytes,
                                                                int fileIndex, int totalFiles,
                                                                std::string path = {}) const;
};

// Merges the byte counts of files fetched at the same time. Reports never
// decrease; the handler is called under the lock, so it must not call back in.
class ConcurrentProgress {
 public:
  ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, int totalFiles);

  std::optional<FileDownloader::ByteCallback> liveBytesCallback(int fileIndex, std::string path = {});
  // A file finished: its in-flight count becomes `listedSize` (at least 0) of
  // completed bytes, and a report follows. Returns the finished-file count.
  int fileFinished(int fileIndex, std::int64_t listedSize);

 private:
  struct Counters {
    std::map<int, std::int64_t> inFlightBytes;
    std::int64_t completedBytes = 0;
    int completedFiles = 0;
    double maxFraction = 0;
  };
  void emitLocked(Counters& counters, int phaseFiles, std::optional<FileTransfer> transfer = std::nullopt);

  std::mutex mutex_;
  Counters state_;
  const ProgressReporter reporter_;
  const std::int64_t totalBytes_;
  const int totalFiles_;
};

// The consumer end of a progress session: values from 0 to 1 in order, then the end.
class ProgressStream {
 public:
  // The next value; none once the stream ended normally. Throws the error a
  // failed session ended with.
  std::optional<double> next();

 private:
  friend class ProgressEmitter;
  void push(double value);
  void finish(std::exception_ptr error);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<double> values_;
  bool ended_ = false;
  std::exception_ptr error_;
};

// Publishes the progress of one long operation at a time as a stream. One call at a time.
class ProgressEmitter {
 public:
  // The open session's stream; opens one (pushing 0.0) when none is open.
  std::shared_ptr<ProgressStream> ensureSession();
  // Pushes the value clamped to 0...1 while a session is open.
  void report(double progress);
  // Pushes 1.0 and ends the stream normally, when a session is open.
  void finishSession();
  // Ends the stream with the error and closes the session, open or not.
  void failSession(std::exception_ptr error);

 private:
  std::shared_ptr<ProgressStream> startSession();

  std::mutex mutex_;
  std::shared_ptr<ProgressStream> continuation_;
  bool isActive_ = false;
};

}  // namespace corvane
