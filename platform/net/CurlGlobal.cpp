/*
 * Initialises libcurl once per process; a failed attempt throws and leaves the flag unset, so the
 * next call retries.
 */
#include "platform/net/CurlGlobal.hpp"

#include <curl/curl.h>

#include <mutex>
#include <stdexcept>

namespace platform::net {

void ensureCurlInitialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("libcurl failed to initialise");
  });
}

}  // namespace platform::net
