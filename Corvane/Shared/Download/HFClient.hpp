#pragma once
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "Corvane/Shared/Download/HubLimits.hpp"
#include "platform/net/HttpSession.hpp"
#include "platform/net/URL.hpp"

namespace corvane {

// How the library talks to the model hub: one shared HTTP client with proxies from
// the environment, the access token, the process-wide offline switch, and the
// checks and headers of hub answers.
class HFClient {
 public:
  // The limits of hub traffic, process-wide; `setLimits` validates them first.
  static HubLimits limits();
  static void setLimits(const HubLimits& limits);

  // A request to the hub whose answer is held in memory, under the small-fetch limits.
  static platform::net::HttpRequest smallFetchRequest(const std::string& url, double timeoutInterval);
  // A hub answer outside 2xx as an error of domain "HTTP" whose description names
  // the status and the address.
  static std::exception_ptr httpStatusError(int status, const std::string& url);

  // Made on first use with the proxies of https_proxy and http_proxy.
  static platform::net::HttpSession& session();
  // The shared client's configuration, proxies included, for transfers that need
  // a client of their own.
  static platform::net::HttpSessionConfiguration sessionConfiguration();

  static bool offlineMode();
  static void setOfflineMode(bool offline);

  // HF_TOKEN, else HUGGING_FACE_HUB_TOKEN, else HUGGINGFACEHUB_API_TOKEN; present
  // even when empty.
  static std::optional<std::string> huggingFaceToken();
  // Sets "Authorization: Bearer <token>" when a token is present and the request
  // goes to the configured hub host; the token never leaves for other hosts.
  static void authorize(platform::net::HttpRequest& request);

  static std::optional<platform::net::URL> nextPageURL(const platform::net::HttpResponse& response);
  static bool looksLikeHTML(std::string_view body);
  // Throws DownloadError::htmlErrorResponse when a JSON answer is an HTML or XML page.
  static void validateJSONResponse(std::string_view body, const std::string& path);
  // Seconds from Retry-After (a number or an HTTP date), never negative.
  static std::optional<double> retryAfter(const platform::net::HttpResponse& response);

  // The proxies the environment names; none when it names none that parse.
  static std::optional<platform::net::ProxyDictionary> configureProxySettings();
};

}  // namespace corvane
