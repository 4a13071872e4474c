#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace platform::system {

// One preferences domain, kept as a JSON object in "<domain>.json" of the
// preferences directory. A key is either absent or holds a value, so "never set"
// and "set to an empty text" stay apart. Reads convert like a defaults store does:
// an integer read of a number truncates, of a boolean gives 0 or 1, of a text
// parses it (0 when it is not a number).
//
// Every write goes to disk at once (through a temporary file and a rename; through
// a symbolic link, the file it names is written). What the file cannot give is
// never lost: a file that cannot be parsed or read reads as empty (a damaged object,
// cut short or garbled, gives the settings written whole before the damage) and is
// kept beside the new one as "<domain>.json.corrupt" ("-2", "-3", … when that name is
// taken) at the first write; one that is not a regular file or is over
// `maxFileBytes` is not opened beyond a look at its type and size and is left as
// it is, and writes are then kept in memory only. Each of these events is told,
// with the path and what was kept, to the problem handler.
// Safe to use from any thread.
class Preferences {
 public:
  // Far beyond any real preferences, short of what would stall the start.
  static constexpr std::uint64_t maxFileBytes = 16 * 1024 * 1024;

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

  // The value holds for this run whatever happens; false when it could not be
  // saved (the problem handler has been told why).
  bool set(const std::string& key, nlohmann::json value);
  bool remove(const std::string& key);

  // A sentence naming the file, what went wrong and what was kept.
  struct Problem {
    std::string text;
    // A write that did not reach the disk (the change is lost at the next start),
    // and why, in words for the user: "No space left on device".
    bool saveFailed = false;
    std::string cause;
    // The key whose write this was; empty for the load.
    std::string key;
    // Met while the file was loaded: the settings start from the defaults, or from
    // what could be read. `cause` is then the whole sentence without the prefix.
    bool loadFailed = false;
    // For a damaged file whose settings read whole before the damage are kept: what is
    // wrong with it ("is not valid JSON") and their keys, in key order (the others start
    // from the defaults); `cause` is damageSentence of the two.
    std::string damage{};
    std::vector<std::string> keptKeys{};
  };
  // The sentence of a damaged file: its path, what is wrong with it (`why`: "is not valid
  // JSON"), and what is kept, the settings named as the reader wants them named.
  static std::string damageSentence(const std::filesystem::path& path, const std::string& why,
                                    const std::vector<std::string>& kept);
  // Receives the problems met while the file was loaded at once, then each later
  // one, on the thread that met it (a writer's).
  void setProblemHandler(std::function<void(const Problem&)> handler);

 private:
  void report(Problem problem);
  void loadFailed(std::string sentence, std::string damage = {}, std::vector<std::string> keptKeys = {});
  // Called with the lock held; what it returns is reported after the lock is gone.
  std::vector<Problem> save(const std::string& key);
  std::filesystem::path freeCorruptName() const;

  std::string domain_;
  std::filesystem::path path_;
  mutable std::mutex mutex_;
  nlohmann::json values_ = nlohmann::json::object();
  // The file on disk could not be read and is to be kept aside at the first write.
  bool keepAsideAtWrite_ = false;
  // Why writes stay in memory (a file that is not ours to replace).
  std::optional<std::string> saveRefusal_;
  std::vector<Problem> pendingProblems_;
  std::function<void(const Problem&)> problemHandler_;
};

}  // namespace platform::system
