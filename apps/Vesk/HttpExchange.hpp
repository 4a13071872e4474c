#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk {

// One HTTP request and its whole answer, for the chat-completions calls. The
// transfer is bounded twice: `timeout` is the request's own limit, `deadline`
// (optional) aborts it as a cancellation, so the caller can tell its own time
// budget apart from a transport time-out.
struct HttpExchange {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{60000};
  std::optional<std::chrono::steady_clock::time_point> deadline;

  struct Result {
    // Set when a response arrived.
    std::optional<long> statusCode;
    std::string body;
    bool cancelled = false;
    // A readable description of a transport failure; empty on a response.
    std::string error;
  };

  // Runs the exchange to its end on the calling thread.
  Result perform() const;
};

// The URL text without a user name or password, for logs and the menu; the text
// itself when it carries none.
std::string urlWithoutCredentials(const std::string& url);
// Whether libcurl's URL parser accepts the text as an absolute URL.
bool isParsableURL(const std::string& url);
// The base URL with `segments` appended after its path, with one separator.
std::string appendingPath(const std::string& baseURL, const std::string& segments);

}  // namespace vesk
