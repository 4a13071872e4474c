#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vesk::testing {

// The messages of the records the system log keeps in `category` (of any subsystem; every
// category when empty), oldest first.
std::vector<std::string> logLines(std::string_view category);
// Whether one of those messages is `line`.
bool logged(std::string_view category, std::string_view line);
// How many of those messages start with `prefix`.
long countLinesStartingWith(std::string_view category, std::string_view prefix);

// A test's view of one category of the system log from a clean start: the kept records are
// cleared when the capture begins and, with `Debug::on`, debug records are kept too until
// it ends (every record type is then back to its default).
class LogCapture {
 public:
  enum class Debug { off, on };

  explicit LogCapture(std::string category = {}, Debug debug = Debug::off);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Forgets the records kept so far: later reads start from here.
  void clear();

  std::vector<std::string> lines() const { return logLines(category_); }
  bool contains(std::string_view line) const { return logged(category_, line); }
  bool anyContains(std::string_view fragment) const;

 private:
  std::string category_;
  Debug debug_;
};

}  // namespace vesk::testing
