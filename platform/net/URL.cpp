/*
 * Parses absolute URLs with libcurl's URL parser and copies the components out, so that a URL
 * object holds no libcurl handle. Path encoding is separate and works on raw bytes.
 */
#include "platform/net/URL.hpp"

#include <curl/curl.h>

#include <memory>

namespace platform::net {

namespace {
struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// libcurl allocates the text it returns, so it is copied and then freed with curl_free. An absent
// component gives nullopt.
std::optional<std::string> part(CURLU* handle, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}
}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
  std::unique_ptr<CURLU, UrlHandleDeleter> handle(curl_url());
  if (!handle) return std::nullopt;
  const std::string owned(text);
  // The flag admits schemes this libcurl cannot transfer; whether a scheme is usable is left to
  // the caller.
  if (curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  URL url;
  url.text_ = owned;
  url.scheme_ = part(handle.get(), CURLUPART_SCHEME).value_or("");
  url.host_ = part(handle.get(), CURLUPART_HOST).value_or("");
  if (auto port = part(handle.get(), CURLUPART_PORT)) url.port_ = std::stoi(*port);
  url.path_ = part(handle.get(), CURLUPART_PATH).value_or("/");
  return url;
}

int URL::effectivePort() const {
  if (port_) return *port_;
  if (scheme_ == "https") return 443;
  if (scheme_ == "http") return 80;
  return -1;
}

std::string URL::percentEncodePath(std::string_view path) {
  static constexpr std::string_view allowed = "-._~!$&'()*+,;=:@/";
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(path.size());
  // Bytes are read as unsigned so that the shift below gives an index from 0 to 15; 0xC3 becomes
  // "%C3". A "%" is encoded too, so text already encoded would be encoded twice.
  for (const unsigned char c : path) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || allowed.find(static_cast<char>(c)) != std::string_view::npos) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 0xF];
    }
  }
  return encoded;
}

}  // namespace platform::net
