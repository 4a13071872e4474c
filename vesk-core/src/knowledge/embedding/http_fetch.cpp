/*
 * Downloads a URL to a destination path and reports failures as text instead of exceptions. The
 * session writes the body to a file of its own, the status is checked, and only then does
 * move_file put the result in place, so an error page never reaches the destination.
 */
#include "vesk-core/src/knowledge/embedding/http_fetch.hpp"

#include <cstdlib>

#include "platform/net/HttpSession.hpp"

namespace vesk_core::knowledge::embedding {

namespace fs = std::filesystem;

namespace {

// The first name that is set and not empty wins; an empty variable counts as unset, so the search
// goes on to the next. Null means no Authorization header is sent.
const char* access_token() {
  for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
  }
  return nullptr;
}

// Moves a finished download into place; the temporary folder may be on another
// file system.
std::expected<void, std::string> move_file(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::create_directories(to.parent_path(), error);
  if (error) return std::unexpected("cannot create " + to.parent_path().string() + ": " + error.message());
  fs::rename(from, to, error);
  if (!error) return {};
  const fs::path partial(to.string() + ".part");
  error.clear();
  // A rename cannot cross file systems, so the copy goes to a ".part" sibling first; renaming that
  // within one folder keeps a half-written copy from appearing under the final name.
  fs::copy_file(from, partial, fs::copy_options::overwrite_existing, error);
  if (!error) fs::rename(partial, to, error);
  fs::remove(from);
  if (error) {
    fs::remove(partial);
    return std::unexpected("cannot write " + to.string() + ": " + error.message());
  }
  return {};
}

}  // namespace

std::expected<FetchedFile, std::string> fetch_to_file(const std::string& url, const fs::path& destination) {
  platform::net::HttpRequest request(url, 60.0);
  if (const char* token = access_token()) request.setValue("Authorization", std::string("Bearer ") + token);
  try {
    platform::net::HttpSession session;
    auto [file, response] = session.download(request);
    if (response.statusCode >= 400) {
      fs::remove(file);
      return std::unexpected("download of " + url + " failed: HTTP status " + std::to_string(response.statusCode));
    }
    if (auto moved = move_file(file, destination); !moved) return std::unexpected(moved.error());
    return FetchedFile{response.value("X-Repo-Commit")};
  } catch (const std::exception& e) {
    return std::unexpected("download of " + url + " failed: " + e.what());
  }
}

}  // namespace vesk_core::knowledge::embedding
