#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk {

// The store records the dictation core reads and writes, field for field as the
// store interface defines them.
struct DictionaryEntry {
  std::int64_t id = 0;
  std::string term;
  std::vector<std::string> aliases;
  bool enabled = true;
  bool operator==(const DictionaryEntry&) const = default;
};

struct DictationRecord {
  std::int64_t id = 0;
  std::string rawText;
  std::optional<std::string> cleanedText;
  std::optional<std::string> appContext;
  std::string startedAt;
  std::int64_t durationMs = 0;
  bool operator==(const DictationRecord&) const = default;
};

struct MeetingRecord {
  std::int64_t id = 0;
  std::optional<std::string> title;
  std::string startedAt;
  std::optional<std::string> endedAt;
  std::optional<std::string> audioPath;
  std::int64_t segmentCount = 0;
  std::int64_t speakerCount = 0;
  bool operator==(const MeetingRecord&) const = default;
};

// A failed store call; what() is the store's message.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the dictation core asks of the knowledge store. The application's store
// object fills it in; tests use a small in-memory one. Every call may throw StoreError.
class DictationStore {
 public:
  virtual ~DictationStore() = default;
  virtual std::int64_t dictationCount() = 0;
  virtual std::vector<DictionaryEntry> listDictionary() = 0;
  virtual std::vector<DictationRecord> recentDictations(std::uint32_t limit) = 0;
  // Returns the new dictation's id.
  virtual std::int64_t recordDictation(const std::string& rawText, const std::optional<std::string>& cleanedText,
                                       const std::optional<std::string>& appContext, const std::string& startedAt,
                                       const std::string& endedAt, std::int64_t durationMs) = 0;
};

}  // namespace vesk
