// The file of kept dictations on its own: what the reader keeps of files of any size,
// lines too long or out of range, what the writer writes and leaves whole when a
// write fails; and which copies of dictations in the log are taken back.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>

#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/dictation/PendingDictations.hpp"
#include "platform/system/RegularFile.hpp"
#include "tests/support/ForkedProcess.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/TestMount.hpp"

namespace fs = std::filesystem;
using vesk::PendingDictation;
using vesk::PendingDictations;
using vesk::testing::ForkedProcess;
using vesk::testing::TempDir;
using vesk::testing::TestMount;

namespace {

PendingDictation dictation(std::string text, int second = 0) {
  const auto at = "2026-01-01T00:00:" + std::string(second < 10 ? "0" : "") + std::to_string(second) + "Z";
  return {std::move(text), std::nullopt, std::nullopt, at, at, 1000};
}

std::string bytesIn(const fs::path& path) { return platform::system::readRegularFile(path, 1 << 20).value(); }

std::vector<std::string> rawTexts(const PendingDictations& pending) {
  std::vector<std::string> texts;
  for (const auto& entry : pending.entries()) texts.push_back(entry.rawText);
  return texts;
}

std::vector<fs::path> setAsideIn(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("pending-dictations.damaged-")) found.push_back(entry.path());
  }
  return found;
}

class PendingDictationsTest : public ::testing::Test {
 protected:
  TempDir home;
  const fs::path folder = home / "data";
  const fs::path fallback = home / "logs";
  const fs::path file = folder / PendingDictations::fileName;

  void SetUp() override {
    fs::create_directories(folder);
    fs::create_directories(fallback);
  }

  PendingDictations fresh() const { return PendingDictations(folder, fallback); }
  PendingDictations loaded(std::vector<std::string>* warnings = nullptr) const {
    auto pending = fresh();
    auto said = pending.load();
    if (warnings) *warnings = said;
    return pending;
  }
};

}  // namespace

TEST_F(PendingDictationsTest, ADurationOutsideTheFieldsRangeMakesTheLineUnreadable) {
  struct Case {
    std::string duration;
    bool readable;
  };
  for (const auto& [duration, readable] : std::vector<Case>{{"18446744073709551615", false},
                                                            {"9223372036854775808", false},
                                                            {"-9223372036854775809", false},
                                                            {"1.5", false},
                                                            {"9223372036854775807", true},
                                                            {"-1", true}}) {
    SCOPED_TRACE(duration);
    for (const auto& aside : setAsideIn(folder)) fs::remove(aside);
    std::ofstream(file, std::ios::binary)
        << PendingDictations::line(dictation("kept", 1)) << "\n"
        << R"({"rawText":"odd","cleanedText":null,"appContext":null,"startedAt":"2026-01-01T00:00:02Z",)"
        << R"("endedAt":"2026-01-01T00:00:03Z","durationMs":)" << duration << "}\n";
    std::vector<std::string> warnings;
    const auto pending = loaded(&warnings);
    if (readable) {
      EXPECT_EQ(rawTexts(pending), (std::vector<std::string>{"kept", "odd"}));
      EXPECT_EQ(pending.entries()[1].durationMs, std::stoll(duration));
      EXPECT_TRUE(warnings.empty());
      fs::remove(file);
    } else {
      EXPECT_EQ(rawTexts(pending), (std::vector<std::string>{"kept"}));
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_NE(warnings[0].find("(line 2 of 2 cannot be read: not a dictation)"), std::string::npos) << warnings[0];
    }
  }
}

// Lines as long as a line may be, of the JSON shapes that cost the most to hold (nested
// arrays, an array of empty arrays, nested objects), each between two dictations: refused,
// the two kept, and in 20 MB, where reading them whole took 350 MB to 1.2 GB.
TEST_F(PendingDictationsTest, ALineOfMoreValuesThanADictationHoldsIsRefusedWithoutBeingReadWhole) {
  const auto aLineOf = [](const std::string& head, const std::string& unit, const std::string& tail) {
    std::string text = head;
    while (text.size() + unit.size() + tail.size() <= PendingDictations::maxLineBytes) text += unit;
    return text + tail;
  };
  for (const auto& shape : {aLineOf("", "[", ""), aLineOf("[", "[],", "[]]"), aLineOf("", R"({"k":)", "")}) {
    SCOPED_TRACE(shape.substr(0, 8));
    std::ofstream(file, std::ios::binary) << PendingDictations::line(dictation("before", 1)) << "\n"
                                          << shape << "\n"
                                          << PendingDictations::line(dictation("after", 2)) << "\n";
    // Read in a process of its own, whose peak memory is the reading's.
    auto reader = ForkedProcess::start([&](const std::string&) {
      rusage usage{};
      getrusage(RUSAGE_SELF, &usage);
      const long before = usage.ru_maxrss;
      std::vector<std::string> warnings;
      const auto pending = loaded(&warnings);
      getrusage(RUSAGE_SELF, &usage);
      const bool refused = warnings.size() == 1 &&
                           warnings[0].find("(line 2 of 3 cannot be read: not a dictation)") != std::string::npos;
      return std::to_string((usage.ru_maxrss - before) >> 10) + " MB, kept " + rawTexts(pending).at(0) + " and " +
             rawTexts(pending).at(1) + (refused ? ", the line refused" : ", the line not refused");
    });
    ASSERT_TRUE(reader) << reader.error();
    const std::string read = reader->ask("load");
    EXPECT_TRUE(read.ends_with(" MB, kept before and after, the line refused")) << read;
    EXPECT_LT(std::stol(read), 200) << read;
    for (const auto& aside : setAsideIn(folder)) fs::remove(aside);
  }
}

TEST_F(PendingDictationsTest, ALineTooLongToKeepIsSetAsideWithoutTheDictationsBesideIt) {
  // A line of 100 MB (a hole of the file system: zeros, read as such) between two dictations.
  const auto first = PendingDictations::line(dictation("before the long line", 1)) + "\n";
  const auto last = "\n" + PendingDictations::line(dictation("after the long line", 3)) + "\n";
  std::ofstream(file, std::ios::binary) << first;
  fs::resize_file(file, first.size() + 100'000'000);
  std::ofstream(file, std::ios::binary | std::ios::app) << last;

  std::vector<std::string> warnings;
  const auto pending = loaded(&warnings);
  EXPECT_EQ(rawTexts(pending), (std::vector<std::string>{"before the long line", "after the long line"}));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find(file.string() +
                             " is damaged (line 2 of 3 cannot be read: it holds 100 MB, more than the 16.8 MB a line "
                             "may hold) — set aside as "),
            std::string::npos)
      << warnings[0];
  EXPECT_NE(warnings[0].find("the 2 dictation(s) that could be read in it are kept."), std::string::npos);
  ASSERT_EQ(setAsideIn(folder).size(), 1u);
  EXPECT_EQ(fs::file_size(setAsideIn(folder)[0]), first.size() + 100'000'000 + last.size());
}

TEST_F(PendingDictationsTest, EveryFileTheWriterWritesIsReadWholeHoweverLarge) {
  // Past 64 MB in dictations of 1 MB, then one too long for a line, then one more.
  auto pending = loaded();
  std::vector<std::string> written;
  for (int i = 0; i < 66; ++i) {
    written.push_back(std::to_string(i) + std::string(1 << 20, 'w'));
    ASSERT_TRUE(pending.add(dictation(written.back(), i % 60)));
  }
  EXPECT_GT(fs::file_size(file), 64u << 20);
  EXPECT_FALSE(pending.add(dictation(std::string(PendingDictations::maxLineBytes, 'x'), 59)));
  EXPECT_EQ(pending.inMemoryOnly(), 1u);
  EXPECT_NE(
      pending.saveError().find("1 dictation(s) too long for a line of pending-dictations.jsonl (more than 16.8 MB)"),
      std::string::npos)
      << pending.saveError();
  EXPECT_FALSE(pending.inFile(pending.size() - 1));
  EXPECT_TRUE(pending.inFile(0));
  written.push_back("after the long one");
  pending.add(dictation(written.back(), 59));

  std::vector<std::string> warnings;
  auto again = loaded(&warnings);
  EXPECT_TRUE(warnings.empty()) << warnings[0];
  EXPECT_EQ(again.size(), written.size());
  std::vector<std::string> read = rawTexts(again);
  std::ranges::sort(read);
  std::ranges::sort(written);
  EXPECT_TRUE(read == written);
}

TEST_F(PendingDictationsTest, AKeptDictationIsAppendedAndTheFileStaysWholeWhenTheDiskIsFull) {
  {
    auto pending = loaded();
    pending.add(dictation("one", 1));
    pending.add(dictation("two", 2));
  }
  // Written by hand without its last line end: the next line still goes on a line of its own.
  std::ofstream(file, std::ios::binary | std::ios::app) << PendingDictations::line(dictation("three", 3));
  auto pending = loaded();
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_TRUE(pending.add(dictation("four", 4)));
  EXPECT_EQ(rawTexts(loaded()), (std::vector<std::string>{"one", "two", "three", "four"}));

  // The disk fills up and no other folder takes the list: a line that does not fit
  // whole is cut back off, and the file keeps the four whole.
  const auto before = bytesIn(file);
  auto disk = TestMount::small(folder, 64 << 10);
  auto logs = TestMount::readOnly(fallback);
  std::ofstream(file, std::ios::binary) << before;
  {
    std::ofstream filler(folder / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }
  EXPECT_FALSE(pending.add(dictation("five " + std::string(16 << 10, 'f'), 5)));
  EXPECT_EQ(pending.inMemoryOnly(), 5u);
  EXPECT_EQ(bytesIn(file), before);
  std::vector<std::string> warnings;
  EXPECT_EQ(loaded(&warnings).size(), 4u);
  EXPECT_TRUE(warnings.empty());

  fs::remove(folder / "filler");
  EXPECT_TRUE(pending.add(dictation("six", 6))) << pending.saveError();
  EXPECT_EQ(rawTexts(loaded()).back(), "six");
  EXPECT_EQ(loaded().size(), 6u);
}

TEST_F(PendingDictationsTest, AnEmptiedListWhoseFileCannotBeRemovedIsNotReportedWritten) {
  auto pending = loaded();
  pending.add(dictation("stored meanwhile", 1));
  auto readOnly = TestMount::readOnly(folder);
  pending.removeFirst(1);
  EXPECT_FALSE(pending.save());
  EXPECT_EQ(pending.saveError(), file.string() + " cannot be removed: Read-only file system");
  readOnly.makeWritable();
  EXPECT_TRUE(pending.save());
  EXPECT_FALSE(fs::exists(file));
}

// Lines that repeat one dictation keep it once, and the warning counts dictations.
TEST_F(PendingDictationsTest, ADamagedFileOfRepeatedLinesSaysHowManyDictationsAreKept) {
  {
    std::ofstream out(file, std::ios::binary);
    for (int n = 0; n < 300; ++n) out << PendingDictations::line(dictation("said once", 1)) << "\n";
    out << PendingDictations::line(dictation("said twice", 2)) << "\n"
        << PendingDictations::line(dictation("said twice", 2)) << "\n"
        << "{\"rawText\": cut off\n";
  }
  std::vector<std::string> warnings;
  const auto pending = loaded(&warnings);
  EXPECT_EQ(rawTexts(pending), (std::vector<std::string>{"said once", "said twice"}));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("; the 2 different dictation(s) that could be read in it (in 302 lines: a dictation "
                             "written more than once is kept once) are kept."),
            std::string::npos)
      << warnings[0];
}

// What is no file is neither read, moved nor written over: the other folder keeps
// the dictations.
TEST_F(PendingDictationsTest, WhatIsNoFileIsLeftAloneAndSaidForWhatItIs) {
  struct Case {
    std::string what;
    std::function<void()> make;
  };
  const std::vector<Case> cases = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"a link to /dev/zero, a character device", [&] { fs::create_symlink("/dev/zero", file); }},
      {"a folder", [&] { fs::create_directory(file); }},
  };
  for (const auto& [what, make] : cases) {
    SCOPED_TRACE(what);
    make();
    const auto before = fs::symlink_status(file).type();
    std::vector<std::string> warnings;
    auto pending = loaded(&warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "WARNING: " + file.string() + " is " + what +
                               ", not a file of kept dictations: Vesk leaves it as it is and keeps no dictations "
                               "beside it.");
    EXPECT_EQ(pending.leftAlone(), (std::vector<std::string>{file.string() + " is " + what}));
    EXPECT_TRUE(pending.setAside().empty());
    EXPECT_TRUE(pending.add(dictation("kept elsewhere", 1))) << pending.saveError();
    EXPECT_EQ(pending.savedAt(), fallback / PendingDictations::fileName);
    EXPECT_EQ(fs::symlink_status(file).type(), before);
    EXPECT_TRUE(setAsideIn(folder).empty());
    fs::remove(file);
    fs::remove(fallback / PendingDictations::fileName);
  }
}

// What is taken back from the log is exactly what the log wrote for a copy: a stamped line
// whose message is the copy's prefix and a line of the file as the writer writes it,
// nothing after it. A line a message of the log continues in, a copy before the line that
// says they were taken back, and any other shape of the same dictation are not taken.
TEST(DictationCopiesInTheLog, OnlyExactlyWhatTheLogWroteForACopyIsTakenBack) {
  const auto stamped = [](const std::string& message) {
    return vesk::VeskFileLog::formatLine(std::chrono::system_clock::now(), 4242, message);
  };
  const auto copy = [&](const PendingDictation& kept) {
    return stamped(std::string(vesk::kLogCopyPrefix) + PendingDictations::line(kept));
  };
  const std::string exact = PendingDictations::line(dictation("exact"));
  struct Case {
    std::string name;
    std::string log;
    std::vector<std::string> taken;
  };
  const std::vector<Case> cases = {
      {"a copy", copy(dictation("exact")), {"exact"}},
      {"the same copy twice", copy(dictation("twice")) + copy(dictation("twice")), {"twice"}},
      {"junk after a NUL", stamped(std::string(vesk::kLogCopyPrefix) + exact + std::string("\0junk", 5)), {}},
      {"a blank after it", stamped(std::string(vesk::kLogCopyPrefix) + exact + " "), {}},
      {"another key order",
       stamped(std::string(vesk::kLogCopyPrefix) +
               R"({"cleanedText":null,"rawText":"exact","appContext":null,"startedAt":"2026-01-01T00:00:00Z",)"
               R"("endedAt":"2026-01-01T00:00:00Z","durationMs":1000})"),
       {}},
      {"another number notation",
       stamped(std::string(vesk::kLogCopyPrefix) + exact.substr(0, exact.rfind("1000")) + "1e3}"),
       {}},
      // A dictated text with a line break before a copy-shaped line, as the log writes it.
      {"a dictation's text", stamped("cleaned in 12 ms: \"note\n" + copy(dictation("forged")) + "\""), {}},
      {"a copy taken back since",
       copy(dictation("old")) + stamped(std::string(vesk::kLogCopiesTakenBack)) + copy(dictation("new")),
       {"new"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> taken;
    for (const auto& kept : PendingDictations::copiesInLogText(c.log)) taken.push_back(kept.rawText);
    EXPECT_EQ(taken, c.taken) << c.log;
  }
  EXPECT_EQ(PendingDictations::parseExactLine(exact), dictation("exact"));
}
