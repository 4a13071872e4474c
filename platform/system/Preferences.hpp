#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace platform::system {

// One preferences domain, kept as a JSON object in "<domain>.json" of the
// preferences directory. A key is either absent or holds a value, so "never set"
// and "set to an empty text" stay apart. Reads convert like a defaults store does:
// an integer read of a number truncates, of a boolean gives 0 or 1, of a text
// parses it (0 when it is not a number).
//
// Every write goes to disk at once (through a temporary file and a rename). A file
// that cannot be parsed reads as empty and is kept beside the new one as
// "<domain>.json.corrupt" at the first write, so nothing the user had is lost.
// Safe to use from any thread.
class Preferences {
 public:
  Preferences(std::string domain, std::filesystem::path directory);
  // The domain in the user's preferences directory.
  static Preferences forDomain(std::string domain);

  const std::filesystem::path& path() const { return path_; }

  bool contains(const std::string& key) const;
  std::optional<nlohmann::json> object(const std::string& key) const;
  std::optional<std::string> string(const std::string& key) const;
  // 0 when absent or not convertible; use contains() to tell absent apart.
  std::int64_t integer(const std::string& key) const;
  bool boolean(const std::string& key) const;

  void set(const std::string& key, nlohmann::json value);
  void remove(const std::string& key);

 private:
  void save();

  std::string domain_;
  std::filesystem::path path_;
  mutable std::mutex mutex_;
  nlohmann::json values_ = nlohmann::json::object();
  bool unreadableFileKept_ = true;
};

}  // namespace platform::system
