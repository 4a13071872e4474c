/*
 * Builds hub requests and interprets hub answers for the download code, on top of state shared by
 * the whole process. The limits sit behind a mutex and the offline switch is an atomic, so both
 * can change while transfers run, whereas the proxy configuration and the client are fixed at
 * first use. A small fetch starts with `smallFetchRequest`, gets its token from `authorize`, and
 * its answer then goes through the status, HTML, paging and retry helpers. The offline switch is
 * only stored here; callers have to ask for it before sending.
 */
#include "Corvane/Shared/Download/HFClient.hpp"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/DownloadSupport.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "platform/net/NetError.hpp"

namespace corvane {

namespace {

std::atomic<bool> offline{false};
// Guards `currentLimits`, which has too many fields to be read or replaced in one step: without
// the lock a reader could see half of an old set and half of a new one.
std::mutex limitsMutex;
HubLimits currentLimits;

const AppLogger& registryLogger() {
  static const AppLogger logger("ModelRegistry");
  return logger;
}

// Fills one entry of `dictionary`, or leaves it unset when the value lacks a host or an explicit
// port. The two variables are therefore independent: a bad https_proxy does not discard a good
// http_proxy.
void parseProxyURL(const char* value, const std::string& type, platform::net::ProxyDictionary& dictionary) {
  const auto url = platform::net::URL::parse(value);
  if (!url || url->host().empty() || !url->port()) {
    registryLogger().warning("Invalid " + type + " proxy URL: " + value);
    return;
  }
  platform::net::ProxyEndpoint endpoint{url->host(), *url->port()};
  if (type == "HTTPS")
    dictionary.https = endpoint;
  else if (type == "HTTP")
    dictionary.http = endpoint;
  else
    return;
  registryLogger().info("Configured " + type + " proxy: " + endpoint.host + ":" + std::to_string(endpoint.port));
}

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Whether the bytes are well-formed UTF-8.
bool isValidUTF8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    // The lead byte's high bits give the sequence length: 0xE2 >> 4 is 0xE, so three bytes. A
    // continuation byte in lead position, such as 0x80, matches no case and gives 0, which fails
    // the text.
    size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // Also fails text that ends in the middle of a character, so a caller that cuts at a fixed
    // byte count can get false for text that was well-formed before the cut.
    if (length == 0 || i + length > bytes.size()) return false;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

// The first `count` code points of valid UTF-8 text.
std::string_view prefixCodePoints(std::string_view text, size_t count) {
  size_t i = 0;
  for (size_t n = 0; n < count && i < text.size(); ++n) {
    // Steps over the lead byte, then over its continuation bytes (10xxxxxx), so the cut always
    // falls between characters. Text shorter than `count` is returned whole.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

}  // namespace

platform::net::HttpSessionConfiguration HFClient::sessionConfiguration() {
  // The environment is read once, on the first call; changing the proxy variables later has no
  // effect on this configuration or on the shared client made from it.
  static const platform::net::HttpSessionConfiguration configuration = [] {
    auto config = platform::net::HttpSessionConfiguration::defaultConfiguration();
    config.connectionProxyDictionary = configureProxySettings();
    return config;
  }();
  return configuration;
}

platform::net::HttpSession& HFClient::session() {
  static platform::net::HttpSession shared(sessionConfiguration());
  return shared;
}

std::optional<platform::net::ProxyDictionary> HFClient::configureProxySettings() {
  platform::net::ProxyDictionary dictionary;
  if (const char* value = std::getenv("https_proxy")) parseProxyURL(value, "HTTPS", dictionary);
  if (const char* value = std::getenv("http_proxy")) parseProxyURL(value, "HTTP", dictionary);
  if (dictionary.empty()) return std::nullopt;
  return dictionary;
}

HubLimits HFClient::limits() {
  std::lock_guard lock(limitsMutex);
  return currentLimits;
}

// Validation comes before the lock and the assignment, so a rejected set throws and leaves the
// previous limits in force.
void HFClient::setLimits(const HubLimits& limits) {
  limits.validate();
  std::lock_guard lock(limitsMutex);
  currentLimits = limits;
}

platform::net::HttpRequest HFClient::smallFetchRequest(const std::string& url, double timeoutInterval) {
  // One copy for all three fields, so a concurrent `setLimits` cannot mix two sets within a
  // request.
  const HubLimits current = limits();
  platform::net::HttpRequest request(url, timeoutInterval);
  request.connectionTimeout = current.connectionTimeout;
  request.minimumProgress = current.smallFetchMinimumProgress;
  request.maximumDuration = current.smallFetchDeadline;
  return request;
}

std::exception_ptr HFClient::httpStatusError(int status, const std::string& url) {
  return std::make_exception_ptr(platform::net::DomainError(
      "HTTP", status,
      "The hub answered HTTP " + std::to_string(status) + (status == 404 ? " (not found)" : "") + " for " + url));
}

bool HFClient::offlineMode() { return offline.load(); }
void HFClient::setOfflineMode(bool value) { offline.store(value); }

std::optional<std::string> HFClient::huggingFaceToken() {
  // The first variable that is set wins, and the later names are then not consulted.
  for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"})
    if (const char* value = std::getenv(name)) return std::string(value);
  return std::nullopt;
}

void HFClient::authorize(platform::net::HttpRequest& request) {
  const auto token = huggingFaceToken();
  if (!token) return;
  const auto target = platform::net::URL::parse(request.url);
  const auto hub = platform::net::URL::parse(ModelRegistry::baseURL());
  if (!target || !hub) return;
  // Host, scheme and port must all match before the token is attached. Hosts are compared in lower
  // case, and effective ports are used so that an address naming its scheme's default port equals
  // one that leaves it out. If either address fails to parse, the request goes out without the
  // token.
  const bool sameHost = download::lowercased(target->host()) == download::lowercased(hub->host()) &&
                        target->scheme() == hub->scheme() && target->effectivePort() == hub->effectivePort();
  if (sameHost) request.setValue("Authorization", "Bearer " + *token);
}

// Walks the comma-separated entries of the Link header and returns the target of the first whose
// rel list contains "next". For `<A>; rel="prev", <B>; rel="next"` the first pass rejects A and
// the second returns B. A malformed entry ends the search with no next page.
std::optional<platform::net::URL> HFClient::nextPageURL(const platform::net::HttpResponse& response) {
  const auto header = response.value("Link");
  if (!header) return std::nullopt;
  std::string_view remainder = *header;
  while (!remainder.empty()) {
    const auto open = remainder.find('<');
    if (open == std::string_view::npos) return std::nullopt;
    const auto close = remainder.find('>', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view candidate = remainder.substr(open + 1, close - open - 1);
    // The comma is searched for only after the closing bracket, so commas inside the address do
    // not split the entry.
    const auto comma = remainder.find(',', close + 1);
    // Only the parameters are lowercased, which makes REL="Next" match; the address is taken from
    // the untouched header because its case can matter.
    const std::string parameters = download::lowercased(
        remainder.substr(close + 1, comma == std::string_view::npos ? std::string_view::npos : comma - close - 1));
    const auto rel = parameters.find("rel=");
    if (rel != std::string::npos) {
      std::string_view value = std::string_view(parameters).substr(rel + 4);
      value = value.substr(0, value.find(';'));
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      while (!value.empty() && value.front() == '"') value.remove_prefix(1);
      while (!value.empty() && value.back() == '"') value.remove_suffix(1);
      size_t start = 0;
      // rel may hold several names separated by blanks, as in "prev next", so each piece is
      // compared whole; a name that merely contains "next" does not match.
      while (start <= value.size()) {
        const auto blank = value.find(' ', start);
        const auto piece =
            value.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start);
        if (piece == "next") return platform::net::URL::parse(candidate);
        if (blank == std::string_view::npos) break;
        start = blank + 1;
      }
    }
    remainder = comma == std::string_view::npos ? std::string_view{} : remainder.substr(comma + 1);
  }
  return std::nullopt;
}

bool HFClient::looksLikeHTML(std::string_view body) {
  // The cut comes before the trimming, so the work stays bounded however long the body is.
  const std::string text = download::lowercased(download::trimmed(body.substr(0, 512)));
  return text.starts_with("<!doctype html") || text.starts_with("<html") || text.starts_with("<?xml");
}

void HFClient::validateJSONResponse(std::string_view body, const std::string& path) {
  const std::string_view head = body.substr(0, 512);
  if (isValidUTF8(head)) {
    const std::string_view text = download::trimmed(head);
    // No JSON value can begin with "<", so any readable text that does is reported as a page, with
    // up to 100 characters of it as an excerpt.
    if (text.starts_with("<") || looksLikeHTML(body))
      throw DownloadError::htmlErrorResponse(path, std::string(prefixCodePoints(text, 100)));
    return;
  }
  // Also reached when the 512-byte cut splits a multi-byte character. The excerpt stays empty
  // because these bytes are not valid text.
  if (looksLikeHTML(body)) throw DownloadError::htmlErrorResponse(path, "");
}

std::optional<double> HFClient::retryAfter(const platform::net::HttpResponse& response) {
  const auto header = response.value("Retry-After");
  if (!header) return std::nullopt;
  const std::string& value = *header;
  // strtod would skip leading blanks, so they are ruled out first. The number must then fill the
  // whole value: "120" gives 120, "-5" gives 0, and "120 s" falls through to the date form.
  if (!value.empty() && !isSpace(static_cast<unsigned char>(value.front()))) {
    char* end = nullptr;
    const double seconds = std::strtod(value.c_str(), &end);
    if (end == value.c_str() + value.size()) return std::isnan(seconds) || seconds < 0 ? 0.0 : seconds;
  }
  std::tm parts{};
  const char* rest = strptime(value.c_str(), "%a, %d %b %Y %H:%M:%S ", &parts);
  if (!rest || std::string_view(rest) != "GMT") return std::nullopt;
  // timegm reads the fields as UTC, where mktime would apply the machine's time zone and shift the
  // wait by its offset. A moment already past gives 0, meaning no wait.
  const auto moment = std::chrono::system_clock::from_time_t(timegm(&parts));
  const double seconds = std::chrono::duration<double>(moment - std::chrono::system_clock::now()).count();
  return seconds > 0 ? seconds : 0.0;
}

}  // namespace corvane
