#pragma once
#include <cstdint>
#include <exception>
#include <map>
#include <string>

namespace platform::net {

// An error with a domain, a code and a chain of causes, the shape in which the
// download code classifies platform failures (URL loading, files, HTTP status).
// `underlying` is the error that caused this one, if any.
class DomainError : public std::exception {
 public:
  DomainError(std::string domain, std::int64_t code, std::string description, std::exception_ptr underlying = nullptr,
              std::map<std::string, std::string> userInfo = {});

  const std::string& domain() const { return domain_; }
  std::int64_t code() const { return code_; }
  const std::string& description() const { return description_; }
  std::exception_ptr underlying() const { return underlying_; }
  const std::map<std::string, std::string>& userInfo() const { return userInfo_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  std::string domain_;
  std::int64_t code_;
  std::string description_;
  std::exception_ptr underlying_;
  std::map<std::string, std::string> userInfo_;
};

// Failures of URL loading. The codes keep the distinctions the download code
// retries on: time-out, DNS failure, cannot connect, offline, TLS, cancelled.
class URLError : public DomainError {
 public:
  static constexpr const char* errorDomain = "NSURLErrorDomain";
  enum class Code : std::int64_t {
    unknown = -1,
    cancelled = -999,
    badURL = -1000,
    timedOut = -1001,
    unsupportedURL = -1002,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    dnsLookupFailed = -1006,
    httpTooManyRedirects = -1007,
    resourceUnavailable = -1008,
    notConnectedToInternet = -1009,
    badServerResponse = -1011,
    dataLengthExceedsMaximum = -1103,
    cannotCreateFile = -3000,
    cannotWriteToFile = -3003,
    secureConnectionFailed = -1200,
    serverCertificateUntrusted = -1202,
  };

  URLError(Code code, std::string detail = {}, std::string failingURL = {});
  Code urlCode() const { return static_cast<Code>(code()); }
  const std::string& failingURL() const { return failingURL_; }

  // The fixed sentence for a code, without any detail.
  static std::string describe(Code code);

 private:
  std::string failingURL_;
};

}  // namespace platform::net
