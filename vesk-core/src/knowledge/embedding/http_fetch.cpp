#include "vesk-core/src/knowledge/embedding/http_fetch.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/net/CurlGlobal.hpp"

namespace vesk_core::knowledge::embedding {

namespace {

size_t write_body(char* data, size_t size, size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

size_t read_header(char* data, size_t size, size_t count, void* commit) {
  std::string line(data, size * count);
  constexpr std::string_view kName = "x-repo-commit:";
  if (line.size() > kName.size()) {
    std::string name = line.substr(0, kName.size());
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto& slot = *static_cast<std::optional<std::string>*>(commit);
    if (name == kName && !slot) {
      std::string value = line.substr(kName.size());
      const auto first = value.find_first_not_of(" \t");
      const auto last = value.find_last_not_of(" \t\r\n");
      if (first != std::string::npos) slot = value.substr(first, last - first + 1);
    }
  }
  return size * count;
}

const char* access_token() {
  for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
  }
  return nullptr;
}

}  // namespace

std::expected<FetchedFile, std::string> fetch_to_file(const std::string& url, const std::filesystem::path& destination) {
  platform::net::ensureCurlInitialised();
  std::error_code error;
  std::filesystem::create_directories(destination.parent_path(), error);
  if (error) return std::unexpected("cannot create " + destination.parent_path().string() + ": " + error.message());
  const auto partial = std::filesystem::path(destination.string() + ".part");
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(partial.c_str(), "wb"), &std::fclose);
  if (!file) return std::unexpected("cannot write " + partial.string());

  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("cannot start an HTTP transfer"));
  FetchedFile fetched;
  char message[CURL_ERROR_SIZE] = {};
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, &curl_slist_free_all);
  if (const char* token = access_token()) {
    headers.reset(curl_slist_append(nullptr, (std::string("Authorization: Bearer ") + token).c_str()));
  }
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, file.get());
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, read_header);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &fetched.repo_commit);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 30L);
  // A transfer that stalls below 1 byte/s for a minute is given up.
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, 60L);
  const CURLcode rc = curl_easy_perform(curl.get());
  const bool flushed = std::fflush(file.get()) == 0;
  file.reset();
  if (rc != CURLE_OK || !flushed) {
    std::filesystem::remove(partial, error);
    const std::string reason = rc != CURLE_OK ? (message[0] != '\0' ? message : curl_easy_strerror(rc))
                                              : "cannot write " + partial.string();
    return std::unexpected("download of " + url + " failed: " + reason);
  }
  std::filesystem::rename(partial, destination, error);
  if (error) return std::unexpected("cannot move " + partial.string() + " into place: " + error.message());
  return fetched;
}

}  // namespace vesk_core::knowledge::embedding
