#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace platform::net {

// An absolute URL as text with its parsed components. Parsing is strict: text with
// blanks or other characters a URL may not hold does not parse.
class URL {
 public:
  static std::optional<URL> parse(std::string_view text);

  const std::string& absoluteString() const { return text_; }
  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  // The port written in the URL, if any.
  std::optional<int> port() const { return port_; }
  // The port written in the URL, else the scheme's default (80, 443).
  int effectivePort() const;
  // The path as written, still percent-encoded; "/" when the URL has none.
  const std::string& path() const { return path_; }

  // Percent-encodes every byte a URL path may not hold ("/" stays).
  static std::string percentEncodePath(std::string_view path);

 private:
  std::string text_;
  std::string scheme_;
  std::string host_;
  std::optional<int> port_;
  std::string path_;
};

}  // namespace platform::net
