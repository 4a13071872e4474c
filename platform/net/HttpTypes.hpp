#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::net {

// Header fields in the order received; names compare without regard to case.
class HttpHeaders {
 public:
  void add(std::string name, std::string value);
  // Replaces every field of that name by one.
  void set(std::string_view name, std::string value);
  void remove(std::string_view name);
  std::optional<std::string> value(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// The least a transfer must gain: fewer than `bytes` (head and body) within any
// `window` seconds fails it as timed out. Off while `bytes` is below 1.
struct MinimumProgress {
  std::int64_t bytes = 0;
  double window = 0;
};

// A request: GET unless `httpMethod` names another method; `httpBody`, when set,
// is sent as the request's body (a POST's fields). `timeoutInterval` is the longest
// the transfer may go without progress (connecting included), as URL loading
// defines a request's time-out. The other limits are off at 0: `connectionTimeout`
// bounds connecting alone, `maximumDuration` the whole transfer.
struct HttpRequest {
  std::string url;
  HttpHeaders headers;
  double timeoutInterval = 60.0;
  double connectionTimeout = 0;
  double maximumDuration = 0;
  MinimumProgress minimumProgress;
  std::string httpMethod = "GET";
  std::optional<std::string> httpBody;

  HttpRequest() = default;
  explicit HttpRequest(std::string url, double timeoutInterval = 60.0)
      : url(std::move(url)), timeoutInterval(timeoutInterval) {}
  void setValue(std::string_view field, std::string value) { headers.set(field, std::move(value)); }
};

struct HttpResponse {
  int statusCode = 0;
  std::string url;  // the final address, after redirects
  HttpHeaders headers;
  // From Content-Length; -1 when the response does not say.
  std::int64_t expectedContentLength = -1;

  std::optional<std::string> value(std::string_view field) const { return headers.value(field); }
};

// One proxy host and port.
struct ProxyEndpoint {
  std::string host;
  int port = 0;
  bool operator==(const ProxyEndpoint&) const = default;
};

// The proxies of a session, per scheme of the requested URL.
struct ProxyDictionary {
  std::optional<ProxyEndpoint> https;
  std::optional<ProxyEndpoint> http;
  bool empty() const { return !https && !http; }
  bool operator==(const ProxyDictionary&) const = default;
};

// Settings a session applies to each of its transfers. Copies are independent.
struct HttpSessionConfiguration {
  // Without a dictionary no proxy is used (proxy variables are read by whoever
  // builds the configuration, not by the transfer).
  std::optional<ProxyDictionary> connectionProxyDictionary;
  // Fields added to every request that does not set them itself.
  HttpHeaders additionalHeaders;
  // Redirects are followed up to this many hops.
  int maximumRedirects = 20;

  static HttpSessionConfiguration defaultConfiguration() { return {}; }
};

}  // namespace platform::net
