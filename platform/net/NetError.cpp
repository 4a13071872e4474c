/*
 * Builds the error objects that network failures are thrown as. A URLError turns its code into a
 * fixed sentence, appends any detail in brackets, and hands the result to DomainError, which
 * stores it as the description that what() returns. The numeric code and the domain travel with
 * it, so a handler can decide by code and leave the text for people to read.
 */
#include "platform/net/NetError.hpp"

#include <utility>

namespace platform::net {

DomainError::DomainError(std::string domain, std::int64_t code, std::string description, std::exception_ptr underlying,
                         std::map<std::string, std::string> userInfo)
    : domain_(std::move(domain)),
      code_(code),
      description_(std::move(description)),
      underlying_(std::move(underlying)),
      userInfo_(std::move(userInfo)) {}

std::string URLError::describe(Code code) {
  switch (code) {
    case Code::cancelled:
      return "cancelled";
    case Code::badURL:
      return "unsupported URL";
    case Code::timedOut:
      return "The request timed out.";
    case Code::unsupportedURL:
      return "unsupported URL";
    case Code::cannotFindHost:
      return "A server with the specified hostname could not be found.";
    case Code::cannotConnectToHost:
      return "Could not connect to the server.";
    case Code::networkConnectionLost:
      return "The network connection was lost.";
    case Code::dnsLookupFailed:
      return "The DNS lookup failed.";
    case Code::httpTooManyRedirects:
      return "too many HTTP redirects";
    case Code::resourceUnavailable:
      return "The requested resource is unavailable.";
    case Code::notConnectedToInternet:
      return "The Internet connection appears to be offline.";
    case Code::badServerResponse:
      return "The server returned a bad response.";
    case Code::dataLengthExceedsMaximum:
      return "The resource exceeds the maximum size.";
    case Code::cannotCreateFile:
      return "The file could not be created.";
    case Code::cannotWriteToFile:
      return "The file could not be written.";
    case Code::secureConnectionFailed:
      return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case Code::serverCertificateUntrusted:
      return "The certificate for this server is invalid.";
    // Shares the closing return with values outside the enumeration, which a cast from a plain
    // integer can produce. Leaving out a default label lets compilers warn when a new code has no
    // sentence here.
    case Code::unknown:
      break;
  }
  return "An unknown error occurred.";
}

namespace {
std::string sentence(URLError::Code code, const std::string& detail) {
  std::string text = URLError::describe(code);
  // For timedOut with the detail "not complete within 0.4 s" the text is "The request timed out.
  // (not complete within 0.4 s)".
  if (!detail.empty()) text += " (" + detail + ")";
  return text;
}
}  // namespace

// The base class is initialised before the member, so the map copies failingURL while it still
// holds its text and the move comes last. An empty URL leaves userInfo without the key.
URLError::URLError(Code code, std::string detail, std::string failingURL)
    : DomainError(errorDomain, static_cast<std::int64_t>(code), sentence(code, detail), nullptr,
                  failingURL.empty() ? std::map<std::string, std::string>{}
                                     : std::map<std::string, std::string>{{"NSErrorFailingURLStringKey", failingURL}}),
      failingURL_(std::move(failingURL)) {}

}  // namespace platform::net
