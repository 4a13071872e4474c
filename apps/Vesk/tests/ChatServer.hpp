#pragma once
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "tests/support/LocalHttpServer.hpp"
#include "tests/support/Patience.hpp"

namespace vesk::testing {

// A chat-completions server on 127.0.0.1 whose answers a test sets: the model
// list (status, body), the completion (status, body), and what the last completion
// request carried. A completion can be held until the test releases it, so that a
// client is inside a request for as long as the test needs, however slow the machine.
class ChatServer {
 public:
  ChatServer() {
    server_.Get("/v1/models", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      lastModelsAuthorization = request.get_header_value("Authorization");
      ++modelsRequests;
      response.status = modelsStatus;
      response.set_content(modelsBody, "application/json");
    });
    server_.Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
      std::optional<std::uint64_t> hold;
      {
        std::lock_guard lock(mutex_);
        lastPath = request.path;
        lastBody = request.body;
        lastAuthorization = request.get_header_value("Authorization");
        lastContentType = request.get_header_value("Content-Type");
        ++completionRequests;
        if (holdCompletions) hold = releases_;
        response.status = completionStatus;
        response.set_content(completionBody, "application/json");
      }
      if (hold) waitForRelease(*hold);
      ++completionsAnswered;
    });
    server_.start();
  }
  ~ChatServer() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    releasedChanged_.notify_all();
    server_.stop();
  }
  ChatServer(const ChatServer&) = delete;
  ChatServer& operator=(const ChatServer&) = delete;

  // Lets the answers held now go; those of later requests are held again while the
  // hold is set.
  void release() {
    {
      std::lock_guard lock(mutex_);
      ++releases_;
    }
    releasedChanged_.notify_all();
  }

  std::string baseURL() const { return server_.baseURL() + "/v1"; }
  int port() const { return server_.port(); }

  // A completion body whose first choice holds `content`.
  static std::string completion(const std::string& content) {
    return R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":)" + quoted(content) + "}}]}";
  }
  static std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out.push_back('\\');
      if (c == '\n') {
        out += "\\n";
        continue;
      }
      out.push_back(c);
    }
    return out + "\"";
  }

  std::mutex mutex_;
  int modelsStatus = 200;
  std::string modelsBody = R"({"object":"list","data":[{"id":"text-embedding-nomic"},{"id":"qwen3-4b"}]})";
  int completionStatus = 200;
  std::string completionBody = completion("Cleaned text.");
  bool holdCompletions = false;  // answers held until release()
  std::string lastPath, lastBody, lastAuthorization, lastContentType, lastModelsAuthorization;
  std::atomic<int> completionRequests = 0;
  std::atomic<int> modelsRequests = 0;
  // Completions handed back to the server to send.
  std::atomic<int> completionsAnswered = 0;

 private:
  // Held until the next release() after `heldAt` releases, the server's end, or a test's
  // patience: a test that fails early still ends.
  void waitForRelease(std::uint64_t heldAt) {
    std::unique_lock lock(mutex_);
    releasedChanged_.wait_for(lock, patience, [&] { return closing_ || releases_ > heldAt; });
  }

  std::uint64_t releases_ = 0;
  bool closing_ = false;
  std::condition_variable releasedChanged_;
  vesk::testing::LocalHttpServer server_;
};

}  // namespace vesk::testing
