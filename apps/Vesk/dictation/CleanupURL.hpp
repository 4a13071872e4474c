#pragma once
#include <string>

namespace vesk {

// The clean-up server's address as text, through libcurl's URL API.

// The URL text without a user name or password, for logs and the menu; the text
// itself when it carries none.
std::string urlWithoutCredentials(const std::string& url);
// Whether libcurl's URL parser accepts the text as an absolute URL.
bool isParsableURL(const std::string& url);
// The base URL with `segments` appended after its path, with one separator.
std::string appendingPath(const std::string& baseURL, const std::string& segments);

}  // namespace vesk
