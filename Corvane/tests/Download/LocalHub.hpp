#pragma once
// A model hub on 127.0.0.1 for tests and benchmarks: the tree-listing API with Link
// pagination, "resolve" file URLs with ETag, Range and If-Range, and scripted
// behaviour per file (status answers with Retry-After, HTML pages, cut, stalling
// or slow bodies, ranges that do not continue the partial file, bodies larger than
// the file, answers held back until another transfer stalls).
//
//   LocalHub hub;
//   hub.addFile("Tindrel/silero-vad-coreml", "model.mlmodelc/coremldata.bin", "...");
//   corvane::ModelRegistry::setBaseURL(hub.baseURL());
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LocalHttpServer.hpp"
#include "tests/support/Patience.hpp"

namespace vesk::testing {

class LocalHub {
 public:
  // One scripted answer for the next request of a file; unscripted requests are served normally.
  struct Action {
    enum class Kind { status, html, cutAfter, stallAfter, trickle, wrongRangeStart, oversized };
    Kind kind = Kind::status;
    int status = 503;
    std::optional<std::string> retryAfter;
    std::size_t bytes = 0;  // cutAfter / stallAfter: body bytes sent first; trickle: bytes per piece
    bool waitsForAStall = false;

    static Action statusCode(int status, std::optional<std::string> retryAfter = std::nullopt) {
      return {Kind::status, status, std::move(retryAfter), 0};
    }
    // A 200 HTML page with Content-Type text/html.
    static Action htmlPage() { return {Kind::html, 200, std::nullopt, 0}; }
    // Announces the full length but closes the connection after `bytes`.
    static Action cutAfter(std::size_t bytes) { return {Kind::cutAfter, 200, std::nullopt, bytes}; }
    // Sends `bytes`, then nothing more until the client closes the connection or the hub stops.
    static Action stallAfter(std::size_t bytes) { return {Kind::stallAfter, 200, std::nullopt, bytes}; }
    // Sends the whole body `bytes` at a time, one piece every `trickleInterval`: a long download.
    static Action trickle(std::size_t bytes) { return {Kind::trickle, 200, std::nullopt, bytes}; }
    // Answers a range request with 206 starting at byte 0 instead of the asked offset.
    static Action wrongRangeStart() { return {Kind::wrongRangeStart, 206, std::nullopt, 0}; }
    // Sends `bytes` bytes of filler without a length, whatever the file holds.
    static Action oversized(std::size_t bytes) { return {Kind::oversized, 200, std::nullopt, bytes}; }
    // The same answer, given only once another transfer is held in a stall: a test of
    // what one failure does to a stalled transfer then needs no luck with the order.
    Action onceAStallIsHeld() const {
      Action gated = *this;
      gated.waitsForAStall = true;
      return gated;
    }
  };

  struct RecordedRequest {
    std::string path;  // with its query
    httplib::Headers headers;
    std::string header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? std::string() : it->second;
    }
  };

  static constexpr std::chrono::milliseconds trickleInterval{100};
  // How often a held stall looks whether its client has gone.
  static constexpr std::chrono::milliseconds stallCheckInterval{10};

  LocalHub() {
    server_.set_keep_alive_max_count(1000);
    server_.Get(R"(/api/models/([^/]+)/([^/]+)/tree/main(/.*)?)",
                [this](const httplib::Request& req, httplib::Response& res) {
                  record(req);
                  if (listingOverride_ && listingOverride_(req, res)) return;
                  const std::string repo = req.matches[1].str() + "/" + req.matches[2].str();
                  std::string dir = req.matches[3].matched ? req.matches[3].str().substr(1) : "";
                  serveListing(req, res, repo, dir);
                });
    server_.Get(R"(/([^/]+)/([^/]+)/resolve/main/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      const_cast<httplib::Request&>(req).ranges.clear();  // ranges are answered here, not by the library
      serveFile(req, res, req.matches[1].str() + "/" + req.matches[2].str(), req.matches[3].str());
    });
    server_.start();
  }

  ~LocalHub() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stallWake_.notify_all();
    stallsChanged_.notify_all();
    server_.stop();
  }

  LocalHub(const LocalHub&) = delete;
  LocalHub& operator=(const LocalHub&) = delete;

  int port() const { return server_.port(); }
  std::string baseURL() const { return server_.baseURL(); }

  // Adds or replaces a file; its ETag is derived from the content unless given.
  void addFile(const std::string& repo, const std::string& path, std::string content,
               std::optional<std::string> etag = std::nullopt) {
    std::lock_guard lock(mutex_);
    File& file = files_[repo][path];
    file.etag = etag.value_or("\"" + std::to_string(std::hash<std::string>()(content)) + "\"");
    file.content = std::make_shared<const std::string>(std::move(content));
  }
  // Lists a file with this size (or without one, when absent) whatever its content.
  void setListedSize(const std::string& repo, const std::string& path, std::optional<long long> size) {
    std::lock_guard lock(mutex_);
    files_[repo][path].listedSize = size;
    files_[repo][path].sizeOverridden = true;
  }
  void setHeader(const std::string& repo, const std::string& path, const std::string& name, const std::string& value) {
    std::lock_guard lock(mutex_);
    files_[repo][path].extraHeaders[name] = value;
  }
  void script(const std::string& repo, const std::string& path, std::vector<Action> actions) {
    std::lock_guard lock(mutex_);
    auto& queue = files_[repo][path].script;
    queue.insert(queue.end(), actions.begin(), actions.end());
  }
  // Entries per listing page; more entries than this make the listing paginate.
  void setPageSize(std::size_t pageSize) { pageSize_ = pageSize; }
  // Answers listing requests first when it returns true.
  void setListingOverride(std::function<bool(const httplib::Request&, httplib::Response&)> handler) {
    listingOverride_ = std::move(handler);
  }

  // Waits until clients have closed `count` transfers that the hub held in a stall;
  // false when they have not within a test's patience.
  bool waitForAbandonedStalls(std::size_t count) const {
    std::unique_lock lock(mutex_);
    return stallsChanged_.wait_for(lock, patience, [&] { return abandonedStalls_ >= count; });
  }
  std::size_t abandonedStalls() const {
    std::lock_guard lock(mutex_);
    return abandonedStalls_;
  }

  // Filler bytes that `oversized` answers got to send before the client stopped them.
  std::size_t oversizedBytesSent() const { return oversizedBytesSent_; }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<RecordedRequest> requestsFor(const std::string& fragment) const {
    std::vector<RecordedRequest> matching;
    for (const auto& request : requests())
      if (request.path.find(fragment) != std::string::npos) matching.push_back(request);
    return matching;
  }
  void clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }

 private:
  struct File {
    std::shared_ptr<const std::string> content = std::make_shared<const std::string>();
    std::string etag;
    std::optional<long long> listedSize;
    bool sizeOverridden = false;
    std::map<std::string, std::string> extraHeaders;
    std::deque<Action> script;
  };

  void record(const httplib::Request& req) {
    std::string path = req.path;
    if (!req.params.empty()) {
      path += "?";
      for (const auto& [key, value] : req.params) path += key + "=" + value + "&";
      path.pop_back();
    }
    std::lock_guard lock(mutex_);
    requests_.push_back({path, req.headers});
  }

  void serveListing(const httplib::Request& req, httplib::Response& res, const std::string& repo,
                    const std::string& dir) {
    std::vector<std::string> entries;
    {
      std::lock_guard lock(mutex_);
      const auto repoFiles = files_.find(repo);
      if (repoFiles == files_.end()) {
        res.status = 404;
        res.set_content(R"({"error":"Repository not found"})", "application/json");
        return;
      }
      std::set<std::string> directories;
      const std::string prefix = dir.empty() ? "" : dir + "/";
      for (const auto& [path, file] : repoFiles->second) {
        if (!path.starts_with(prefix)) continue;
        const std::string rest = path.substr(prefix.size());
        const auto slash = rest.find('/');
        if (slash != std::string::npos) {
          directories.insert(prefix + rest.substr(0, slash));
          continue;
        }
        std::string entry = R"({"type":"file","oid":"0","path":")" + path + "\"";
        const std::optional<long long> size =
            file.sizeOverridden ? file.listedSize : std::optional<long long>(file.content->size());
        if (size) entry += ",\"size\":" + std::to_string(*size);
        entries.push_back(entry + "}");
      }
      for (const auto& directory : directories)
        entries.push_back(R"({"type":"directory","oid":"0","size":0,"path":")" + directory + "\"}");
    }
    const std::size_t cursor = req.has_param("cursor") ? std::stoul(req.get_param_value("cursor")) : 0;
    const std::size_t end = std::min(entries.size(), cursor + pageSize_);
    std::string body = "[";
    for (std::size_t i = cursor; i < end; ++i) body += (i > cursor ? "," : "") + entries[i];
    body += "]";
    if (end < entries.size())
      res.set_header("Link", "<" + baseURL() + req.path + "?cursor=" + std::to_string(end) + ">; rel=\"next\"");
    res.set_content(body, "application/json");
  }

  void serveFile(const httplib::Request& req, httplib::Response& res, const std::string& repo,
                 const std::string& path) {
    std::shared_ptr<const std::string> content;
    std::string etag;
    std::map<std::string, std::string> extraHeaders;
    std::optional<Action> action;
    {
      std::lock_guard lock(mutex_);
      const auto repoFiles = files_.find(repo);
      if (repoFiles == files_.end() || !repoFiles->second.contains(path)) {
        res.status = 404;
        res.set_content("Entry not found", "text/plain");
        return;
      }
      const auto file = repoFiles->second.find(path);
      content = file->second.content;
      etag = file->second.etag;
      extraHeaders = file->second.extraHeaders;
      if (!file->second.script.empty()) {
        action = file->second.script.front();
        file->second.script.pop_front();
      }
    }
    if (action && action->waitsForAStall) {
      std::unique_lock lock(mutex_);
      stallsChanged_.wait_for(lock, patience, [this] { return heldStalls_ > 0 || stopping_; });
    }
    for (const auto& [name, value] : extraHeaders) res.set_header(name, value);
    if (!etag.empty()) res.set_header("ETag", etag);

    if (action && action->kind == Action::Kind::status) {
      res.status = action->status;
      if (action->retryAfter) res.set_header("Retry-After", *action->retryAfter);
      res.set_content("{\"error\":\"scripted\"}", "application/json");
      return;
    }
    if (action && action->kind == Action::Kind::oversized) {
      const std::size_t total = action->bytes;
      res.set_chunked_content_provider("application/octet-stream",
                                       [this, total](std::size_t at, httplib::DataSink& sink) {
                                         if (at >= total) {
                                           sink.done();
                                           return true;
                                         }
                                         static const std::string filler(1 << 16, 'z');
                                         const std::size_t chunk = std::min(filler.size(), total - at);
                                         oversizedBytesSent_ += chunk;
                                         return sink.write(filler.data(), chunk);
                                       });
      return;
    }
    if (action && action->kind == Action::Kind::html) {
      res.status = 200;
      res.set_content("<!DOCTYPE html><html><body>Too many requests</body></html>", "text/html; charset=utf-8");
      return;
    }

    std::size_t offset = 0;
    bool partial = false;
    const std::string range = req.get_header_value("Range");
    if (range.starts_with("bytes=") && range.ends_with("-")) {
      const std::string ifRange = req.get_header_value("If-Range");
      const std::size_t asked = std::stoull(range.substr(6, range.size() - 7));
      if (ifRange.empty() || ifRange == etag) {
        if (asked >= content->size()) {
          res.status = 416;
          res.set_header("Content-Range", "bytes */" + std::to_string(content->size()));
          return;
        }
        offset = asked;
        partial = true;
      }
    }
    if (action && action->kind == Action::Kind::wrongRangeStart && partial) offset = 0;
    const std::size_t bodySize = content->size() - offset;
    if (partial) {
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(offset) + "-" + std::to_string(content->size() - 1) +
                                          "/" + std::to_string(content->size()));
    } else {
      res.status = 200;
    }
    const std::size_t stopAfter =
        action && (action->kind == Action::Kind::cutAfter || action->kind == Action::Kind::stallAfter) ? action->bytes
                                                                                                       : bodySize;
    const bool stall = action && action->kind == Action::Kind::stallAfter;
    const std::size_t piece = action && action->kind == Action::Kind::trickle ? action->bytes : std::size_t(1) << 20;
    const bool trickle = action && action->kind == Action::Kind::trickle;
    res.set_content_provider(bodySize, "application/octet-stream",
                             [this, content, offset, stopAfter, stall, piece, trickle](
                                 std::size_t at, std::size_t length, httplib::DataSink& sink) {
                               if (at >= stopAfter) {
                                 if (!stall) return false;  // close mid-body
                                 // Held until the client closes the connection, the hub stops or a
                                 // test's patience runs out.
                                 const auto giveUp = std::chrono::steady_clock::now() + patience;
                                 {
                                   std::lock_guard counting(mutex_);
                                   ++heldStalls_;
                                   stallsChanged_.notify_all();
                                 }
                                 std::unique_lock lock(stallMutex_);
                                 while (!stallWake_.wait_for(lock, stallCheckInterval, [this] {
                                   return stopping_.load();
                                 }) && std::chrono::steady_clock::now() < giveUp) {
                                   if (sink.is_writable()) continue;
                                   std::lock_guard counting(mutex_);
                                   ++abandonedStalls_;
                                   stallsChanged_.notify_all();
                                   break;
                                 }
                                 std::lock_guard counting(mutex_);
                                 --heldStalls_;
                                 return false;
                               }
                               if (trickle && at > 0) {
                                 std::unique_lock lock(stallMutex_);
                                 if (stallWake_.wait_for(lock, trickleInterval, [this] { return stopping_.load(); }))
                                   return false;
                               }
                               const std::size_t chunk = std::min({length, stopAfter - at, piece});
                               return sink.write(content->data() + offset + at, chunk);
                             });
  }

  vesk::testing::LocalHttpServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::string, File>> files_;
  std::vector<RecordedRequest> requests_;
  std::size_t heldStalls_ = 0;
  std::size_t abandonedStalls_ = 0;
  mutable std::condition_variable stallsChanged_;
  std::size_t pageSize_ = 1000;
  std::function<bool(const httplib::Request&, httplib::Response&)> listingOverride_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> oversizedBytesSent_{0};
  std::mutex stallMutex_;
  std::condition_variable stallWake_;
};

}  // namespace vesk::testing
