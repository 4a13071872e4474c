#pragma once
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/LocalHttpServer.hpp"

namespace vesk::testing {

// A chat-completions server on 127.0.0.1 whose answers a test sets: the model
// list (status, body, delay), the completion (status, body, delay), and what the last
// completion request carried.
class ChatServer {
 public:
  ChatServer() {
    server_.Get("/v1/models", [this](const httplib::Request& request, httplib::Response& response) {
      std::chrono::milliseconds delay;
      {
        std::lock_guard lock(mutex_);
        lastModelsAuthorization = request.get_header_value("Authorization");
        ++modelsRequests;
        delay = modelsDelay;
        response.status = modelsStatus;
        response.set_content(modelsBody, "application/json");
      }
      std::this_thread::sleep_for(delay);
    });
    server_.Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
      std::chrono::milliseconds delay;
      {
        std::lock_guard lock(mutex_);
        lastPath = request.path;
        lastBody = request.body;
        lastAuthorization = request.get_header_value("Authorization");
        lastContentType = request.get_header_value("Content-Type");
        ++completionRequests;
        delay = completionDelay;
        response.status = completionStatus;
        response.set_content(completionBody, "application/json");
      }
      std::this_thread::sleep_for(delay);
    });
    server_.start();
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
  std::chrono::milliseconds modelsDelay{0};
  int completionStatus = 200;
  std::string completionBody = completion("Cleaned text.");
  std::chrono::milliseconds completionDelay{0};
  std::string lastPath, lastBody, lastAuthorization, lastContentType, lastModelsAuthorization;
  std::atomic<int> completionRequests = 0;
  std::atomic<int> modelsRequests = 0;

 private:
  vesk::testing::LocalHttpServer server_;
};

}  // namespace vesk::testing
