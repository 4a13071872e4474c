/*
 * Parses, edits and prints server addresses with libcurl's URL API, to drop credentials or extend
 * a path. Each function opens its own parser handle, and no state is shared between calls. Text
 * the parser refuses takes a fallback: a plain string search when removing credentials, the
 * unchanged base when appending.
 */
#include "apps/Vesk/dictation/CleanupURL.hpp"

#include <curl/curl.h>

namespace vesk {
namespace {

// Frees the handle on every return path. curl_url() gives null when out of memory, which the
// cleanup accepts but users must check. Copying the struct would free the handle twice.
struct UrlHandle {
  CURLU* handle = curl_url();
  ~UrlHandle() { curl_url_cleanup(handle); }
};

}  // namespace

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
  curl_free(user);
  curl_free(password);
  // Returning the input itself avoids any rewriting that libcurl does when it prints a URL.
  if (!hasUser && !hasPassword) return url;
  // Setting a part to null removes it from the handle.
  curl_url_set(parsed.handle, CURLUPART_USER, nullptr, 0);
  curl_url_set(parsed.handle, CURLUPART_PASSWORD, nullptr, 0);
  char* text = nullptr;
  if (curl_url_get(parsed.handle, CURLUPART_URL, &text, 0) != CURLUE_OK) return "(invalid URL)";
  std::string result(text);
  curl_free(text);
  return result;
}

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
  // Paths "/v1" and "/v1/" both become "/v1/models" for the segment "models". Only the path is
  // replaced, so a query in the base URL stays behind it.
  if (newPath.empty() || newPath.back() != '/') newPath.push_back('/');
  newPath += segments;
  curl_url_set(parsed.handle, CURLUPART_PATH, newPath.c_str(), 0);
  char* text = nullptr;
  if (curl_url_get(parsed.handle, CURLUPART_URL, &text, 0) != CURLUE_OK) return baseURL;
  std::string result(text);
  curl_free(text);
  return result;
}

}  // namespace vesk
