#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/vesk_core/VeskError.hpp"
#include "platform/system/SystemLog.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/TestMount.hpp"

using vesk::VeskFileLog;

namespace {
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
}  // namespace

// In plain words: a store error by its message, never its case or debug form.
TEST(VeskLog, ShowsStoreErrorsInPlainWords) {
  EXPECT_EQ(vesk::logDescription(vesk::VeskError::Failure("term cannot be empty")), "term cannot be empty");
  EXPECT_EQ(vesk::logDescription(std::runtime_error("disk full")), "disk full");
}

// A message's line breaks go on in lines that begin with two blanks: no text a message
// carries can begin a line, and only a line that begins as formatLine begins one has a
// message.
TEST(VeskFileLog, FormatsUtcTimeWithMillisecondsAndPid) {
  auto time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797364679123));
  EXPECT_EQ(VeskFileLog::formatLine(time, 4242, "a\nb\nc"), "2026-12-15T19:57:59.123Z [4242] a\n  b\n  c\n");
  EXPECT_EQ(VeskFileLog::formatLine(time, 1, ""), "2026-12-15T19:57:59.123Z [1] \n");
  for (const auto& [line, message] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"2026-12-15T19:57:59.123Z [4242] a", "a"},
           {"2026-12-15T19:57:59.123Z [1] ", ""},
           {"  2026-12-15T19:57:59.123Z [1] a", std::nullopt},
           {"2026-12-15T19:57:59.123Z [] a", std::nullopt},
           {"2026-12-15T19:57:59.123Z [4a] a", std::nullopt},
           {"2026-12-15T19:57:59.123Z [4]a", std::nullopt},
           {"2026-12-15 19:57:59.123Z [4] a", std::nullopt},
           {"x026-12-15T19:57:59.123Z [4] a", std::nullopt},
           {"2026-12-15T19:57:59.123Z", std::nullopt},
       }) {
    EXPECT_EQ(VeskFileLog::messageOf(line), message) << line;
  }
}

TEST(VeskFileLog, CreatesTheFolderAndAppendsAcrossRuns) {
  vesk::testing::TempDir dir;
  auto folder = dir / "Logs" / "Vesk";
  {
    VeskFileLog first(folder);
    ASSERT_TRUE(first.isOpen());
    first.write("one");
  }
  VeskFileLog second(folder);
  second.write("two");
  auto text = readFile(folder / "vesk.log");
  EXPECT_NE(text.find("] one\n"), std::string::npos);
  EXPECT_GT(text.find("] two\n"), text.find("] one\n"));
}

TEST(VeskFileLog, UnusableFolderTurnsTheFileCopyOff) {
  vesk::testing::TempDir dir;
  { std::ofstream(dir / "Logs") << "a file where the folder should be"; }
  VeskFileLog log(dir / "Logs" / "Vesk");
  EXPECT_FALSE(log.isOpen());
  log.write("lost");
}

// A FIFO where the file belongs is never written: opening it waits for no reader, and
// with a reader there the log does not go into it.
TEST(VeskFileLog, AFifoInPlaceOfTheFileTurnsTheFileCopyOff) {
  vesk::testing::TempDir dir;
  const auto folder = dir / "Logs";
  std::filesystem::create_directories(folder);
  const auto fifo = folder / "vesk.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    VeskFileLog log(folder);
    ::close(reader);
    ASSERT_FALSE(log.isOpen());
  }
  VeskFileLog log(folder);
  EXPECT_FALSE(log.isOpen());
  log.write("lost");
}

// A line that the disk has room for only in part is not left torn in the file: the
// line after it, once there is room again, starts on a line of its own.
TEST(VeskFileLog, AFullDiskTakesALineWholeOrNotAtAll) {
  vesk::testing::TempDir dir;
  const auto folder = dir / "Logs";
  std::filesystem::create_directories(folder);
  auto disk = vesk::testing::TestMount::small(folder, 64 << 10);
  VeskFileLog log(folder);
  ASSERT_TRUE(log.isOpen());
  log.write("before the disk filled up");
  // The rest of the disk taken, page by page: the log's last page keeps its room.
  const auto filler = folder / "filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  static const std::string page(4096, 'f');
  while (::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size())) {
  }
  ::close(fd);
  const auto before = readFile(folder / "vesk.log");
  log.write("too long for the room left: " + std::string(8000, 'x'));
  EXPECT_EQ(readFile(folder / "vesk.log").size(), before.size());  // none of it

  std::filesystem::remove(filler);
  log.write("after space was freed");
  const auto text = readFile(folder / "vesk.log");
  ASSERT_EQ(text.find(before), 0u);
  static const std::regex wholeLine(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \[\d+\] 1 line\(s\) of this log were lost before this one \(No space left on device\)\.\n)"
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \[\d+\] after space was freed\n)");
  EXPECT_TRUE(std::regex_match(text.substr(before.size()), wholeLine)) << text.substr(before.size(), 200);
}

// A log that is not being kept says so once on standard error, and why, however many
// lines are lost; the first line that goes in again says how many did not.
TEST(VeskFileLog, WhenTheFileIsNotKeptItSaysWhyOnceOnStandardError) {
  struct Case {
    std::string why;
    std::function<std::optional<vesk::testing::TestMount>(const std::filesystem::path&)> make;
  };
  const std::vector<Case> cases = {
      {"it is a FIFO, not a file",
       [](const std::filesystem::path& folder) -> std::optional<vesk::testing::TestMount> {
         EXPECT_EQ(::mkfifo((folder / "vesk.log").c_str(), 0600), 0);
         return std::nullopt;
       }},
      {"Read-only file system",
       [](const std::filesystem::path& folder) -> std::optional<vesk::testing::TestMount> {
         return vesk::testing::TestMount::readOnly(folder);
       }},
  };
  for (const auto& [why, make] : cases) {
    SCOPED_TRACE(why);
    vesk::testing::TempDir dir;
    const auto folder = dir / "Logs";
    std::filesystem::create_directories(folder);
    auto mount = make(folder);
    testing::internal::CaptureStderr();
    VeskFileLog log(folder);
    EXPECT_FALSE(log.write("lost"));
    EXPECT_FALSE(log.write("lost too"));
    const auto path = (folder / "vesk.log").string();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Vesk: the log " + path + " is not being kept: " + why + ".\n");
    EXPECT_EQ(log.problem(), why);
    EXPECT_EQ(log.notice(), "The log " + path + " is not being kept: " + why + ".");
  }

  // A full disk: lost while there is no room, kept again once there is.
  vesk::testing::TempDir dir;
  const auto folder = dir / "Logs";
  std::filesystem::create_directories(folder);
  auto disk = vesk::testing::TestMount::small(folder, 64 << 10);
  VeskFileLog log(folder);
  EXPECT_TRUE(log.write("before the disk filled up"));
  EXPECT_EQ(log.notice(), std::nullopt);
  std::ofstream(folder / "filler", std::ios::binary) << std::string(64 << 10, 'f');
  testing::internal::CaptureStderr();
  for (int n = 0; n < 3; ++n) EXPECT_FALSE(log.write("lost for want of room: " + std::string(8000, 'x')));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Vesk: the log " + (folder / "vesk.log").string() + " is not being kept: No space left on device.\n");
  std::filesystem::remove(folder / "filler");
  EXPECT_TRUE(log.write("after space was freed"));
  EXPECT_EQ(log.problem(), std::nullopt);
  const auto text = readFile(folder / "vesk.log");
  EXPECT_NE(text.find("] 3 line(s) of this log were lost before this one (No space left on device).\n"),
            std::string::npos)
      << text;
  EXPECT_LT(text.find("lost before this one"), text.find("] after space was freed"));
}

TEST(VeskLog, GoesToStandardOutputAndTheSystemLog) {
  platform::system::SystemLog::clearRecords();
  testing::internal::CaptureStdout();
  vesk::veskLog("first\nsecond\nthird");
  vesk::veskLog("");
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[vesk] first\nsecond\nthird\n[vesk] \n");
  auto records = platform::system::SystemLog::records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].subsystem, "com.vesk.app");
  EXPECT_EQ(records[0].category, "pipeline");
  EXPECT_EQ(records[0].type, platform::system::LogType::default_);
  EXPECT_EQ(records[0].message, "first\nsecond\nthird");
}

namespace {

const std::string kCopy = std::string(vesk::kLogCopyPrefix) +
                          R"({"rawText":"said while nothing could be written","cleanedText":null,"appContext":null,)"
                          R"("startedAt":"2026-01-01T00:00:00Z","endedAt":"2026-01-01T00:00:01Z","durationMs":1000})";

// The messages of the copies that a start would take back from the log in `folder`.
std::vector<std::string> copiesToTakeBack(const std::filesystem::path& folder) {
  std::vector<std::string> messages;
  for (const auto& line : VeskFileLog::copyLinesToTakeBack(folder / "vesk.log")) {
    messages.emplace_back(VeskFileLog::messageOf(line).value_or("(no message)"));
  }
  return messages;
}

std::vector<std::string> filesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

std::string stamped(const std::string& message) {
  return VeskFileLog::formatLine(std::chrono::system_clock::now(), 7, message);
}

std::string copyOf(const std::string& said) { return std::string(kCopy).replace(kCopy.find("said while"), 10, said); }

// `count` lines of an earlier run, as a log of the older form holds them.
std::string olderLines(int count) {
  std::string text;
  for (int n = 0; n < count; ++n) text += stamped("a line of an earlier run " + std::to_string(n));
  return text;
}

// The part before that a log of the older form, `older`, became in parts of `part` bytes: a
// part's first line that points at no copy, then its last lines, whole, that fit.
void expectThePartBeforeKeeps(const std::string& before, const std::string& older, std::uint64_t part) {
  const auto firstLineEnd = before.find('\n');
  ASSERT_NE(firstLineEnd, std::string::npos);
  EXPECT_NE(before.substr(0, firstLineEnd).find("] a new part of this log begins"), std::string::npos)
      << before.substr(0, 200);
  EXPECT_TRUE(before.substr(0, firstLineEnd).ends_with("from byte: none                "));
  const auto kept = before.substr(firstLineEnd + 1);
  EXPECT_TRUE(older.ends_with(kept));
  if (older.size() + firstLineEnd + 1 <= part) {
    EXPECT_EQ(kept, older);
  } else {
    EXPECT_LE(before.size(), part);
    EXPECT_GT(before.size(), part - 200);
    EXPECT_EQ(older[older.size() - kept.size() - 1], '\n');
  }
}

}  // namespace

// A long run: the log is kept in two parts of at most its part size each, and a copy of a
// dictation written before any of the rotations is still there to take back, once, until
// the log says the copies were taken back.
TEST(VeskFileLog, StaysWithinItsBoundAcrossALongRunAndKeepsTheCopiesToTakeBack) {
  vesk::testing::TempDir dir;
  const auto folder = dir / "Logs";
  VeskFileLog log(folder);
  ASSERT_TRUE(log.write("before the copy"));
  ASSERT_TRUE(log.write(kCopy));
  EXPECT_EQ(copiesToTakeBack(folder), std::vector<std::string>{kCopy});
  const std::string line = "an ordinary line of a long run " + std::string(200, 'l');
  std::uintmax_t largest = 0;
  for (std::uint64_t written = 0; written < 3 * VeskFileLog::defaultPartBytes; written += line.size() + 40) {
    ASSERT_TRUE(log.write(line));
    if (written % (1 << 20) < line.size() + 40) largest = std::max(largest, std::filesystem::file_size(log.path()));
  }
  EXPECT_LE(largest, VeskFileLog::defaultPartBytes);
  EXPECT_LE(std::filesystem::file_size(folder / "vesk.log.1"), VeskFileLog::defaultPartBytes);
  EXPECT_EQ(filesIn(folder), (std::vector<std::string>{"vesk.log", "vesk.log.1"}));
  EXPECT_EQ(copiesToTakeBack(folder), std::vector<std::string>{kCopy});

  ASSERT_TRUE(log.write(std::string(vesk::kLogCopiesTakenBack)));
  EXPECT_TRUE(copiesToTakeBack(folder).empty());
  for (std::uint64_t written = 0; written < VeskFileLog::defaultPartBytes; written += line.size() + 40) log.write(line);
  EXPECT_TRUE(copiesToTakeBack(folder).empty());
  EXPECT_EQ(readFile(folder / "vesk.log").find("said while nothing"), std::string::npos);
}

// Another copy of Vesk (or a log rotator, or the user) moves the log away: the next line
// goes into the file at the path, and no copy is left behind in the part before.
TEST(VeskFileLog, WritesIntoTheFileAtItsPathWhenAnotherMovedIt) {
  vesk::testing::TempDir dir;
  const auto folder = dir / "Logs";
  VeskFileLog mine(folder, 4096);
  VeskFileLog other(folder, 4096);
  ASSERT_TRUE(mine.write(kCopy));
  while (!std::filesystem::exists(folder / "vesk.log.1")) ASSERT_TRUE(other.write(std::string(100, 'o')));
  const std::string second = std::string(kCopy).replace(kCopy.find("said"), 4, "SAID");
  ASSERT_TRUE(mine.write(second));
  EXPECT_EQ(copiesToTakeBack(folder), (std::vector<std::string>{kCopy, second}));

  std::filesystem::remove(folder / "vesk.log");
  ASSERT_TRUE(mine.write("after the log was removed"));
  EXPECT_NE(readFile(folder / "vesk.log").find("] after the log was removed\n"), std::string::npos);
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(mine.write("after its folder was removed"));
  EXPECT_NE(readFile(folder / "vesk.log").find("] after its folder was removed\n"), std::string::npos);

  // Emptied in place (a rotator's copy and truncate): the file has no first line of a part
  // to point any more, and the copy goes in whole after what is there.
  std::filesystem::resize_file(folder / "vesk.log", 0);
  ASSERT_TRUE(mine.write("after the log was emptied"));
  ASSERT_TRUE(mine.write(kCopy));
  const auto text = readFile(folder / "vesk.log");
  EXPECT_TRUE(text.ends_with("] " + kCopy + "\n")) << text;
  EXPECT_EQ(text.find('\0'), std::string::npos);
  EXPECT_EQ(copiesToTakeBack(folder), std::vector<std::string>{kCopy});
}

// A log written before it was kept in parts becomes the part before at the first open, under a
// part's first line: whole when it is no longer than a part, cut to its last part's worth of
// lines otherwise. The new part begins with every copy still to take back, wherever in the
// older log it lies (the copies before its last "taken back" line are not), so that a start
// reads no more of it, and a second open changes nothing.
TEST(VeskFileLog, ALogOfTheOlderFormBecomesThePartBeforeWithAllItsCopiesCarriedOver) {
  constexpr std::uint64_t part = 64 << 10;
  struct Case {
    const char* name;
    std::string older;
    std::vector<std::string> carried;
  };
  const Case cases[] = {
      {"shorter than a part", olderLines(1000) + stamped(kCopy) + stamped("the quit, after the copy"), {kCopy}},
      {"many parts long, copies at its start, middle and end",
       stamped(copyOf("taken back before")) + stamped(std::string(vesk::kLogCopiesTakenBack)) +
           stamped(copyOf("at the start")) + olderLines(10000) + stamped(copyOf("in the middle")) + olderLines(10000) +
           stamped(copyOf("at the end")) + stamped("the quit, after the copy"),
       {copyOf("at the start"), copyOf("in the middle"), copyOf("at the end")}},
  };
  for (const auto& [name, older, carried] : cases) {
    SCOPED_TRACE(name);
    vesk::testing::TempDir dir;
    const auto folder = dir / "Logs";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "vesk.log", std::ios::binary) << older;
    VeskFileLog(folder, part).write("the first line of this run");
    const auto before = readFile(folder / "vesk.log.1");
    expectThePartBeforeKeeps(before, older, part);
    if (older.size() > part) {
      EXPECT_NE(readFile(folder / "vesk.log").find("is cut to its last 65.5 kB, now vesk.log.1; the 3 dictation(s)"),
                std::string::npos);
    }
    EXPECT_EQ(copiesToTakeBack(folder), carried);
    EXPECT_LT(std::filesystem::file_size(folder / "vesk.log"), 4096u);
    EXPECT_EQ(filesIn(folder), (std::vector<std::string>{"vesk.log", "vesk.log.1"}));

    VeskFileLog(folder, part).write("the first line of the next run");
    EXPECT_EQ(readFile(folder / "vesk.log.1"), before);
    EXPECT_EQ(copiesToTakeBack(folder), carried);
  }
}

// The build before this one made a log of the older form the part before whole, carrying over
// only the copies in its last 2 MiB (and took those back): the next open carries the copies it
// passed over, once, and keeps the part before as a log of the older form is kept.
TEST(VeskFileLog, TheOlderLogAnEarlierBuildKeptWholeGivesUpTheCopiesItPassedOver) {
  constexpr std::uint64_t part = 64 << 10;
  vesk::testing::TempDir dir;
  const auto folder = dir / "Logs";
  const std::string older = stamped(copyOf("at the start")) + olderLines(20000) + stamped(copyOf("in the middle")) +
                            olderLines(40000) + stamped(copyOf("in its last 2 MiB")) + olderLines(100);
  ASSERT_GT(older.size(), 3u << 20);
  {
    VeskFileLog earlier(folder, part);
    ASSERT_TRUE(earlier.write(copyOf("in its last 2 MiB")));
    ASSERT_TRUE(earlier.write(std::string(vesk::kLogCopiesTakenBack)));
  }
  std::ofstream(folder / "vesk.log.1", std::ios::binary) << older;

  VeskFileLog(folder, part).write("the first line of this run");
  const std::vector<std::string> passedOver = {copyOf("at the start"), copyOf("in the middle")};
  EXPECT_EQ(copiesToTakeBack(folder), passedOver);
  const auto before = readFile(folder / "vesk.log.1");
  expectThePartBeforeKeeps(before, older, part);
  EXPECT_NE(readFile(folder / "vesk.log")
                .find("is cut to its last 65.5 kB, and the 2 dictation(s) copied into it before its last 2 MiB"),
            std::string::npos);

  VeskFileLog(folder, part).write("the first line of the next run");
  EXPECT_EQ(readFile(folder / "vesk.log.1"), before);
  EXPECT_EQ(copiesToTakeBack(folder), passedOver);
}

// Seeded runs of lines of every kind (messages of any length, with line breaks and stamped
// copy lines in them; copies; the line that says they were taken back), from two writers on
// one folder in parts of 2 KiB: what a start would take back is always what a log that was
// never rotated would give, the copies written after the last "taken back" line, in order.
TEST(VeskFileLog, TakesBackWhatOneUnrotatedFileWouldOnSeededRuns) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto below = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
    vesk::testing::TempDir dir;
    const auto folder = dir / "Logs";
    VeskFileLog one(folder, 2048), other(folder, 2048);
    std::vector<std::string> expected;
    for (int step = 0; step < 300; ++step) {
      VeskFileLog& writer = below(4) == 0 ? other : one;
      const unsigned kind = below(10);
      if (kind == 0) {
        ASSERT_TRUE(writer.write(std::string(vesk::kLogCopiesTakenBack)));
        expected.clear();
      } else if (kind <= 2) {
        const std::string copy =
            std::string(vesk::kLogCopyPrefix) + "{\"rawText\":\"copy " + std::to_string(step) + "\"}";
        ASSERT_TRUE(writer.write(copy));
        expected.push_back(copy);
      } else {
        std::string message(below(400), 'm');
        for (unsigned at = 0; at < message.size(); at += 1 + below(80)) message[at] = '\n';
        if (below(3) == 0) {
          message += "\n" + VeskFileLog::formatLine(std::chrono::system_clock::now(), 1,
                                                    std::string(vesk::kLogCopyPrefix) + "{\"rawText\":\"forged\"}");
        }
        ASSERT_TRUE(writer.write(message));
      }
    }
    EXPECT_EQ(copiesToTakeBack(folder), expected);
    EXPECT_LE(std::filesystem::file_size(folder / "vesk.log"), 2048u + 1024u);
  }
}
