/*
 * Runs one HTTP request to its end on the calling thread with libcurl, and checks, cleans and
 * extends URLs with the same library's parser. A transfer uses the multi interface even though it
 * is a single one, because that lets the loop look at the deadline between short waits. Every
 * outcome comes back in the result: a status code for a response, otherwise an error text, with a
 * flag for a passed deadline.
 */
#include "apps/Vesk/HttpExchange.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "platform/net/CurlGlobal.hpp"

namespace vesk {
namespace {

// libcurl calls this once per chunk, so the body is appended to. Returning any number other than
// the bytes offered would abort the transfer.
std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

std::string describe(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      return "Could not connect to the server.";
    case CURLE_OPERATION_TIMEDOUT:
      return "The request timed out.";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "A server with the specified hostname could not be found.";
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return "The network connection was lost.";
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return "unsupported URL";
    default:
      return curl_easy_strerror(code);
  }
}

// Frees the handle on every return path. The handle is null when allocation failed, so users test
// it before parsing.
struct UrlHandle {
  CURLU* handle = curl_url();
  ~UrlHandle() { curl_url_cleanup(handle); }
};

}  // namespace

// With no flags set the parser does not guess a scheme, so a text such as "host/v1" is rejected.
bool isParsableURL(const std::string& url) {
  UrlHandle parsed;
  return parsed.handle != nullptr && curl_url_set(parsed.handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
}

// For text that does not parse: drops whatever stands between "://" and the last
// "@" of the authority, so a password in a mistyped URL is not shown either.
static std::string stripUserInfo(const std::string& url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  auto start = scheme + 3;
  auto end = url.find_first_of("/?#", start);
  auto at = url.rfind('@', end == std::string::npos ? std::string::npos : end - 1);
  if (at == std::string::npos || at < start) return url;
  return url.substr(0, start) + url.substr(at + 1);
}

std::string urlWithoutCredentials(const std::string& url) {
  UrlHandle parsed;
  if (parsed.handle == nullptr || curl_url_set(parsed.handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return stripUserInfo(url);
  }
  char* user = nullptr;
  char* password = nullptr;
  bool hasUser = curl_url_get(parsed.handle, CURLUPART_USER, &user, 0) == CURLUE_OK;
  bool hasPassword = curl_url_get(parsed.handle, CURLUPART_PASSWORD, &password, 0) == CURLUE_OK;
  // Only the presence of each part matters, so both copies are freed at once; curl_free accepts
  // the null left by a part that is absent.
  curl_free(user);
  curl_free(password);
  // Returns the caller's own text, not one rebuilt by the parser, which could be normalised.
  if (!hasUser && !hasPassword) return url;
  // Setting a part to null removes it from the parsed URL.
  curl_url_set(parsed.handle, CURLUPART_USER, nullptr, 0);
  curl_url_set(parsed.handle, CURLUPART_PASSWORD, nullptr, 0);
  char* text = nullptr;
  if (curl_url_get(parsed.handle, CURLUPART_URL, &text, 0) != CURLUE_OK) return "(invalid URL)";
  std::string result(text);
  curl_free(text);
  return result;
}

// Works on the parsed path, so a query in the base URL stays behind the new segments. Both "/v1"
// and "/v1/" with "chat" give "/v1/chat". A base that does not parse is returned unchanged.
std::string appendingPath(const std::string& baseURL, const std::string& segments) {
  UrlHandle parsed;
  if (parsed.handle == nullptr || curl_url_set(parsed.handle, CURLUPART_URL, baseURL.c_str(), 0) != CURLUE_OK) {
    return baseURL;
  }
  char* path = nullptr;
  std::string newPath = "/";
  if (curl_url_get(parsed.handle, CURLUPART_PATH, &path, 0) == CURLUE_OK) {
    newPath = path;
    curl_free(path);
  }
  if (newPath.empty() || newPath.back() != '/') newPath.push_back('/');
  newPath += segments;
  curl_url_set(parsed.handle, CURLUPART_PATH, newPath.c_str(), 0);
  char* text = nullptr;
  if (curl_url_get(parsed.handle, CURLUPART_URL, &text, 0) != CURLUE_OK) return baseURL;
  std::string result(text);
  curl_free(text);
  return result;
}

HttpExchange::Result HttpExchange::perform() const {
  platform::net::ensureCurlInitialised();
  Result result;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
  if (!easy || !multi) {
    result.error = "could not start an HTTP transfer";
    return result;
  }
  // libcurl copies each header string but not the list, so the guard keeps the list alive until
  // the transfer is over.
  curl_slist* headerList = nullptr;
  for (const auto& [name, value] : headers) headerList = curl_slist_append(headerList, (name + ": " + value).c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerGuard(headerList, curl_slist_free_all);

  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList);
  // Keeps libcurl from using signals for time-outs, which matters when transfers run on worker
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  if (method == "POST") {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // The body is not copied, so it must stay unchanged during the call. The explicit size lets it
    // contain zero bytes.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  curl_multi_add_handle(multi.get(), handle);

  int running = 1;
  CURLcode outcome = CURLE_OK;
  while (running > 0) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      outcome = CURLE_FAILED_INIT;
      break;
    }
    // Checked before the deadline, so a transfer that has just finished is not reported as
    // cancelled.
    if (running == 0) break;
    auto wait = std::chrono::milliseconds(100);
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds::zero()) {
        result.cancelled = true;
        break;
      }
      // Waits at most 100 ms per round, less near the deadline. The extra millisecond makes up for
      // the truncation above: 40.7 ms left counts as 40, and a wait of 41 reaches past the
      // deadline.
      wait = std::min(wait, left + std::chrono::milliseconds(1));
    }
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
  if (!result.cancelled && outcome == CURLE_OK) {
    int left = 0;
    // curl_multi_perform reports only on the multi handle; the transfer's own result arrives in
    // this message.
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
      if (message->msg == CURLMSG_DONE) outcome = message->data.result;
    }
  }
  // The easy handle must leave the multi handle before either is cleaned up.
  curl_multi_remove_handle(multi.get(), handle);
  if (result.cancelled) {
    // A partly received body is dropped, so callers do not mistake it for an answer.
    result.body.clear();
    result.error = "cancelled";
    return result;
  }
  if (outcome != CURLE_OK) {
    result.body.clear();
    result.error = describe(outcome);
    return result;
  }
  // Statuses such as 404 or 500 arrive here too: they are responses, with body and code, not
  // transport errors.
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  result.statusCode = status;
  return result;
}

}  // namespace vesk
