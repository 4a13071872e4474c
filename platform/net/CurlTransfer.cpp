/*
 * Runs one HTTP request by driving a libcurl easy handle through a multi handle on the caller's
 * thread. Header and body callbacks collect the response in a state on the stack of `run`, and
 * pass the first head that is neither interim nor a followed redirect to the caller ahead of its
 * body. Between steps the loop checks the silence, total duration and minimum progress limits,
 * then polls until the nearest one is due. Another thread can end the poll through `cancel`, which
 * sets a flag and wakes the multi handle. At the end, the reason for stopping becomes a single
 * URLError.
 */
#include "platform/net/CurlTransfer.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include "platform/net/CurlGlobal.hpp"
#include "platform/net/NetError.hpp"
#include "platform/net/URL.hpp"
#include "platform/system/ByteCountText.hpp"

namespace platform::net {

namespace {

constexpr long receiveBufferBytes = 512 * 1024;

// For " 42\r\n" the first kept character is at 1 and the last at 2, giving "42". Text of nothing
// but white space gives an empty string.
std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// Shared by `run` and the two callbacks, which get it as their user pointer. `head` is rebuilt at
// each status line, while `response` is set when a head is delivered and stays set.
struct TransferState {
  const CurlTransfer::Callbacks* callbacks = nullptr;
  CURL* easy = nullptr;
  bool followRedirects = true;
  HttpResponse head;
  std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
  std::int64_t receivedBytes = 0;  // head and body, for the minimum-progress rule
  std::optional<HttpResponse> response;
  bool refused = false;  // a callback asked to stop
};

// A 302 without a Location, or with following turned off, counts as an ordinary response and goes
// to the caller.
bool isFollowedRedirect(const TransferState& state) {
  const int status = state.head.statusCode;
  const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  return state.followRedirects && redirect && state.head.headers.value("Location").has_value();
}

bool dispatchResponse(TransferState& state) {
  HttpResponse response = state.head;
  char* effective = nullptr;
  if (curl_easy_getinfo(state.easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
    response.url = effective;
  // A length that does not parse, or does not fit, is reported as -1 instead of letting an
  // exception escape through libcurl's C code.
  if (auto length = response.headers.value("Content-Length")) {
    try {
      response.expectedContentLength = std::stoll(*length);
    } catch (const std::exception&) {
      response.expectedContentLength = -1;
    }
  }
  // Stored before the callback is asked, so the result carries the head even when the caller
  // refuses it.
  state.response = response;
  if (state.callbacks->onResponse && !state.callbacks->onResponse(*state.response)) {
    state.refused = true;
    return false;
  }
  return true;
}

// libcurl passes one complete header line per call, without a terminating null. Returning anything
// but the full size makes it abort the transfer, which is how a refusal stops it.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<TransferState*>(user);
  const size_t total = size * count;
  state.lastActivity = std::chrono::steady_clock::now();
  state.receivedBytes += static_cast<std::int64_t>(total);
  const std::string_view line(data, total);
  if (line.starts_with("HTTP/")) {
    // A new status line starts a new head, so fields of an interim answer or a redirect do not
    // leak into the next one. In "HTTP/1.1 200 OK" the space is at 8, and the three characters
    // from 9 are the status.
    state.head = HttpResponse{};
    const auto space = line.find(' ');
    if (space != std::string_view::npos)
      state.head.statusCode = std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    return total;
  }
  if (line == "\r\n" || line == "\n") {
    // An answer such as 100 or 103 is followed by the real one. The check on `response` keeps
    // delivery to one head, even if trailers after the body end in another blank line.
    const bool interim = state.head.statusCode >= 100 && state.head.statusCode < 200;
    if (!interim && !isFollowedRedirect(state) && !state.response) {
      if (!dispatchResponse(state)) return 0;
    }
    return total;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos)
    state.head.headers.add(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
  return total;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<TransferState*>(user);
  const size_t total = size * count;
  state.lastActivity = std::chrono::steady_clock::now();
  state.receivedBytes += static_cast<std::int64_t>(total);
  // If no head has been delivered when body data arrives, it is delivered now, so `onResponse`
  // still comes before `onData`.
  if (!state.response && !dispatchResponse(state)) return 0;
  if (state.callbacks->onData && !state.callbacks->onData(data, total)) {
    state.refused = true;
    return 0;
  }
  return total;
}

// Prefers the text libcurl wrote to the error buffer and falls back to its generic message. The
// easy handle must still be alive, since a failed connection is looked up in it.
URLError errorFor(CURLcode code, CURL* easy, const char* detail, const std::string& url) {
  using Code = URLError::Code;
  const std::string text = detail && *detail ? detail : curl_easy_strerror(code);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return URLError(Code::timedOut, text, url);
    case CURLE_COULDNT_RESOLVE_HOST:
      return URLError(Code::cannotFindHost, text, url);
    case CURLE_COULDNT_RESOLVE_PROXY:
      return URLError(Code::dnsLookupFailed, text, url);
    case CURLE_COULDNT_CONNECT: {
      long osError = 0;
      // The system error separates a machine without a network from a host that does not answer.
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
      if (osError == ENETUNREACH || osError == ENETDOWN) return URLError(Code::notConnectedToInternet, text, url);
      return URLError(Code::cannotConnectToHost, text, url);
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return URLError(Code::secureConnectionFailed, text, url);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return URLError(Code::serverCertificateUntrusted, text, url);
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return URLError(Code::networkConnectionLost, text, url);
    case CURLE_URL_MALFORMAT:
      return URLError(Code::badURL, text, url);
    case CURLE_UNSUPPORTED_PROTOCOL:
      return URLError(Code::unsupportedURL, text, url);
    case CURLE_TOO_MANY_REDIRECTS:
      return URLError(Code::httpTooManyRedirects, text, url);
    case CURLE_WEIRD_SERVER_REPLY:
      return URLError(Code::badServerResponse, text, url);
    case CURLE_ABORTED_BY_CALLBACK:
      return URLError(Code::cancelled, text, url);
    default:
      return URLError(Code::unknown, text, url);
  }
}

// An empty result means a direct connection: no proxies configured, an unreadable URL, or no
// endpoint for the scheme. The https entry serves https URLs and the http entry everything else,
// but the proxy itself is addressed over http in both cases.
std::string proxyFor(const HttpSessionConfiguration& configuration, const std::string& url) {
  if (!configuration.connectionProxyDictionary) return {};
  const auto parsed = URL::parse(url);
  if (!parsed) return {};
  const auto& proxies = *configuration.connectionProxyDictionary;
  const std::optional<ProxyEndpoint>& endpoint = parsed->scheme() == "https" ? proxies.https : proxies.http;
  if (!endpoint) return {};
  return "http://" + endpoint->host + ":" + std::to_string(endpoint->port);
}

std::chrono::steady_clock::duration seconds(double value) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(value));
}

// "30 s", "0.5 s": a limit as a request set it.
std::string secondsText(double value) {
  // 30 becomes "30.000000", then "30." without its zeros, then "30"; 0.5 becomes "0.500000", then
  // "0.5".
  std::string text = std::to_string(value);
  text.erase(text.find_last_not_of('0') + 1);
  if (text.ends_with('.')) text.pop_back();
  return text + " s";
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

CurlTransfer::CurlTransfer(HttpRequest request, HttpSessionConfiguration configuration)
    : request_(std::move(request)), configuration_(std::move(configuration)) {}

void CurlTransfer::cancel() {
  // Set before the wake-up, so the loop finds it when the poll returns. It is never cleared: a
  // later `run` reports cancellation without connecting.
  cancelled_ = true;
  std::lock_guard lock(wakeMutex_);
  // The lock keeps the multi handle alive during this call, as `run` clears the pointer under the
  // same lock before destroying it.
  if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

CurlTransfer::Result CurlTransfer::run(const Callbacks& callbacks) {
  ensureCurlInitialised();
  Result result;
  if (cancelled_) {
    result.error = std::make_exception_ptr(URLError(URLError::Code::cancelled, {}, request_.url));
    return result;
  }

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) {
    result.error =
        std::make_exception_ptr(URLError(URLError::Code::unknown, "libcurl could not start a transfer", request_.url));
    return result;
  }

  TransferState state;
  state.callbacks = &callbacks;
  state.easy = easy.get();
  // With a maximum of 0, a redirect is handed to the caller as the response.
  state.followRedirects = configuration_.maximumRedirects > 0;

  // libcurl keeps a pointer to this list, not a copy, so it must live until the transfer is over.
  std::unique_ptr<curl_slist, ListDeleter> headerList;
  auto appendHeader = [&](const std::string& name, const std::string& value) {
    // "Name;" sends a field with an empty value; "Name:" would drop it.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    headerList.reset(curl_slist_append(headerList.release(), line.c_str()));
  };
  for (const auto& [name, value] : request_.headers.fields()) appendHeader(name, value);
  // libcurl would otherwise ask larger bodies to wait for "100 Continue" first.
  if (request_.httpBody && !request_.headers.value("Expect"))
    headerList.reset(curl_slist_append(headerList.release(), "Expect:"));
  // Session headers only fill gaps: a field the request sets itself wins.
  for (const auto& [name, value] : configuration_.additionalHeaders.fields())
    if (!request_.headers.value(name)) appendHeader(name, value);

  char errorText[CURL_ERROR_SIZE] = {0};
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, request_.url.c_str());
  if (request_.httpBody) {
    // The explicit size allows null bytes in the body. libcurl does not copy the data, which stays
    // owned by `request_`.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.httpBody->size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request_.httpBody->data());
  } else if (request_.httpMethod == "POST") {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
  } else {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  }
  // Replaces just the verb: a PUT with a body is sent in the form of a POST, and a DELETE without
  // one in the form of a GET. Plain GET and POST need no override.
  if (request_.httpMethod != "POST" && (request_.httpBody || request_.httpMethod != "GET"))
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request_.httpMethod.c_str());
  // Keeps libcurl from using signals for time-outs, which would affect the other threads of the
  // process.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "Vesk");
  // An HTTP client only: an address from a setting must not reach files or other protocols.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, state.followRedirects ? 1L : 0L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(configuration_.maximumRedirects));
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, receiveBufferBytes);
  const std::string proxy = proxyFor(configuration_, request_.url);
  // An explicit empty proxy keeps libcurl from reading proxy variables itself.
  curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
  // The time-out bounds the silence between two signs of life (connecting
  // included), checked by the loop below with the other limits: libcurl's own
  // low-speed check averages over several seconds and would let a stalled
  // transfer run on.
  const auto idleLimit = seconds(request_.timeoutInterval);
  // Without a connection limit of its own, connecting gets the silence limit. Rounding up turns
  // 0.0004 s into 1 ms; 0 would select libcurl's default instead.
  const double connectLimit = request_.connectionTimeout > 0 ? request_.connectionTimeout : request_.timeoutInterval;
  if (connectLimit > 0)
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::ceil(connectLimit * 1000)));
  const bool progressRule = request_.minimumProgress.bytes >= 1 && request_.minimumProgress.window > 0;
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &state);

  curl_multi_add_handle(multi.get(), handle);
  {
    std::lock_guard lock(wakeMutex_);
    multi_ = multi.get();
  }
  CURLcode outcome = CURLE_OK;
  bool done = false;
  std::string timeLimit;  // the limit that ended the transfer, when one did
  const auto start = std::chrono::steady_clock::now();
  // Restarts the silence clock here, so that setup time does not count.
  state.lastActivity = start;
  auto windowStart = start;
  std::int64_t bytesAtWindowStart = 0;
  while (!done && !cancelled_) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      outcome = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg == CURLMSG_DONE) {
        outcome = message->data.result;
        done = true;
      }
    }
    // A finished transfer leaves before the limits are checked, so one that completes just past a
    // deadline still succeeds.
    if (done || cancelled_) break;
    const auto now = std::chrono::steady_clock::now();
    // The loop wakes at least once a second, or earlier when a limit falls due sooner.
    auto nextCheck = now + std::chrono::seconds(1);
    if (request_.timeoutInterval > 0) {
      const auto idleEnd = state.lastActivity + idleLimit;
      if (now >= idleEnd) {
        timeLimit = "no data for " + secondsText(request_.timeoutInterval);
        break;
      }
      nextCheck = std::min(nextCheck, idleEnd);
    }
    if (request_.maximumDuration > 0) {
      const auto deadline = start + seconds(request_.maximumDuration);
      if (now >= deadline) {
        timeLimit = "not complete within " + secondsText(request_.maximumDuration);
        break;
      }
      nextCheck = std::min(nextCheck, deadline);
    }
    if (progressRule) {
      const auto windowEnd = windowStart + seconds(request_.minimumProgress.window);
      if (now >= windowEnd) {
        // Compares the bytes of this window alone. With a minimum of 1000 and 5000 bytes received
        // at its start, the total must reach 6000 by its end; then the next window starts from
        // now.
        if (state.receivedBytes - bytesAtWindowStart < request_.minimumProgress.bytes) {
          timeLimit = "fewer than " + platform::system::byteCountText(request_.minimumProgress.bytes) + " in " +
                      secondsText(request_.minimumProgress.window);
          break;
        }
        windowStart = now;
        bytesAtWindowStart = state.receivedBytes;
      }
      nextCheck = std::min(nextCheck, windowStart + seconds(request_.minimumProgress.window));
    }
    // The cast truncates, so 1 is added to wake after the limit and not just before it: 2.7 ms
    // left gives 3, and 0.4 ms gives 1 instead of a busy loop.
    const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(nextCheck - now).count() + 1;
    // Returns early on socket activity or on the wake-up sent by `cancel`.
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::clamp<long long>(waitMs, 1, 1000)), nullptr);
  }
  {
    std::lock_guard lock(wakeMutex_);
    multi_ = nullptr;
  }
  curl_multi_remove_handle(multi.get(), handle);

  result.response = state.response;
  // Checked first because a refusal by a callback also surfaces as a libcurl write error. A status
  // such as 404 is not an error here. The last branch guarantees that a result without an error
  // has a response, which callers dereference unchecked.
  if (cancelled_ || state.refused) {
    result.error = std::make_exception_ptr(URLError(URLError::Code::cancelled, {}, request_.url));
  } else if (!timeLimit.empty()) {
    result.error = std::make_exception_ptr(URLError(URLError::Code::timedOut, timeLimit, request_.url));
  } else if (outcome != CURLE_OK) {
    result.error = std::make_exception_ptr(errorFor(outcome, handle, errorText, request_.url));
  } else if (!state.response) {
    result.error = std::make_exception_ptr(URLError(URLError::Code::badServerResponse, {}, request_.url));
  }
  return result;
}

}  // namespace platform::net
