/*
 * Checks the shared helpers for logits, vector arithmetic, resampling, text, files, host
 * information and audio checks. Most tests compare tables of inputs with values worked out by hand
 * or with exact refusal sentences. Edit distance and float parsing are also compared with a second
 * implementation on seeded random input, so a failing trial can be repeated. The tests share
 * nothing but a NaN constant; the file test builds its own temporary directory, and the log test
 * clears the records before it counts.
 */
#include <gtest/gtest.h>
#include <locale.h>
#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Corvane/ASR/Shared/LogitsArgmax.hpp"
#include "Corvane/Diarizer/Offline/Extraction/WeightInterpolation.hpp"
#include "Corvane/Diarizer/Offline/Utils/VDSPOperations.hpp"
#include "Corvane/Diarizer/Segmentation/AudioValidation.hpp"
#include "Corvane/Shared/ANEMemoryUtils.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/Shared/SystemInfo.hpp"
#include "tests/support/Failure.hpp"
#include "tests/support/FifoRelease.hpp"
#include "tests/support/Patience.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// A NaN does not equal itself, so results holding it are checked through std::isnan, their text or
// a verdict rather than by comparing floats.
const float nan = std::numeric_limits<float>::quiet_NaN();

TEST(LogitsArgmax, ReadsLogitsByTheirDataTypeAndStrides) {
  // The first frame ties at indices 1 and 2 and expects 1, so the earliest maximum wins; the last
  // frame mixes signs.
  const std::vector<std::vector<double>> frames = {{0.1, 0.7, 0.7}, {2, 1, 0}, {-5, -4, 9}};
  for (MLMultiArrayDataType type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16,
                                    MLMultiArrayDataType::float64, MLMultiArrayDataType::int32}) {
    // Aligned arrays pad each frame to 16 logits: the frame stride is not the vocabulary.
    auto logits = ANEMemoryUtils::createAlignedArray({1, 3, 3}, type, true);
    for (std::int64_t f = 0; f < 3; ++f) {
      // Integers cannot hold 0.1 and 0.7, so int32 logits are scaled by ten to 1, 7, 7, which
      // keeps both the order and the tie.
      for (std::int64_t v = 0; v < 3; ++v)
        logits->setValue({0, f, v}, frames[f][v] * (type == MLMultiArrayDataType::int32 ? 10 : 1));
    }
    EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*logits, 3), (std::vector<int>{1, 0, 2})) << platform::ml::toString(type);
    // A vocabulary of zero yields no result at all, while one wider than the array's last
    // dimension (4 against 3) is refused rather than read from the padding.
    EXPECT_TRUE(LogitsArgmax::argmaxPerFrame(*logits, 0).empty());
    EXPECT_THROW(LogitsArgmax::argmaxPerFrame(*logits, 4), std::invalid_argument);
  }
}

TEST(VDSPOperations, NormalisationAndLogSumExp) {
  EXPECT_EQ(VDSPOperations::l2Normalize({3, 4}), (std::vector<float>{0.6f, 0.8f}));
  // A zero vector has no length to divide by and must come back as zeros, not as NaN.
  EXPECT_EQ(VDSPOperations::l2Normalize({0, 0}), (std::vector<float>{0, 0}));
  EXPECT_TRUE(VDSPOperations::l2Normalize({}).empty());
  // One NaN makes the norm NaN, and dividing by it spreads to the other elements too.
  for (float value : VDSPOperations::l2Normalize({1, nan, 2})) EXPECT_TRUE(std::isnan(value));

  EXPECT_NEAR(VDSPOperations::logSumExp({0, 0}), 0.693147f, 1e-6);
  // e^1000 overflows, so summing the exponentials directly would give infinity; the result 1000 +
  // ln 2 needs the largest term factored out first.
  EXPECT_NEAR(VDSPOperations::logSumExp({1000, 1000}), 1000.693f, 1e-3);
  // A sum over nothing is zero, whose logarithm is minus infinity.
  EXPECT_EQ(VDSPOperations::logSumExp({}), -std::numeric_limits<float>::infinity());
}

TEST(WeightInterpolation, CoefficientsAndResampling) {
  // Output i samples input position (i + 0.5) * 4 / 8 - 0.5, clamped to 0..3. Output 1 lands on
  // 0.25, hence the weights 0.75 and 0.25; output 0 would land on -0.25 and is clamped to 0.
  const WeightInterpolation::InterpolationCoefficients up(4, 8);
  EXPECT_EQ(up.lowerIndices[0], 0);
  EXPECT_EQ(up.upperIndices[0], 1);
  EXPECT_FLOAT_EQ(up.lowerWeights[0], 1);
  EXPECT_FLOAT_EQ(up.upperWeights[0], 0);
  EXPECT_FLOAT_EQ(up.lowerWeights[1], 0.75f);
  EXPECT_FLOAT_EQ(up.upperWeights[1], 0.25f);
  // Output 7 would land on 3.25, past the last input, so both indices stay at 3 and nothing is
  // read beyond the end.
  EXPECT_EQ(up.lowerIndices[7], 3);
  EXPECT_EQ(up.upperIndices[7], 3);
  EXPECT_EQ(up.maxInputIndex, 3);
  // With inputs four apart, output 1 is 0.25 * 4 = 1 and output 2, at position 0.75, is 3; the two
  // ends repeat the outermost inputs.
  EXPECT_EQ(up.interpolate({0, 4, 8, 12}), (std::vector<float>{0, 1, 3, 5, 7, 9, 11, 12}));

  const std::vector<float> weights = {0.3f, -1.5f, 7, 0.125f, 2};
  // Equal lengths put each output exactly on its input, so the values must return unchanged,
  // without any tolerance.
  EXPECT_EQ(WeightInterpolation::InterpolationCoefficients(5, 5).interpolate(weights), weights);
  // Empty input is let through as empty output although these coefficients are built for four
  // values; two values are a mismatch and throw.
  EXPECT_TRUE(up.interpolate({}).empty());
  EXPECT_THROW(up.interpolate({1, 2}), std::invalid_argument);
  EXPECT_THROW(WeightInterpolation::InterpolationCoefficients(0, 3), std::invalid_argument);
}

// Every refusal is one sentence naming the file and why. A FIFO where a file belongs is
// refused without being opened (reading it would wait for a writer), and a file past the
// reader's limit before a byte is read (a sparse file of a terabyte was read until memory
// ran out, and its failure named no file).
TEST(StringUtils, ReadsWholeRegularFilesWithinTheLimit) {
  namespace fs = std::filesystem;
  const vesk::testing::TempDir dir;
  const fs::path file = dir.path() / "file";
  // The explicit length keeps the NUL inside the text, and the temporary stream closes at the end
  // of the statement, so the bytes are written before the read.
  std::ofstream(file, std::ios::binary) << std::string("a\0b", 3);
  // Three bytes under a limit of three: the limit is inclusive, and the NUL must not cut the
  // content short.
  EXPECT_EQ(StringUtils::readWholeFile(file, 3), std::string("a\0b", 3));

  const fs::path sparse = dir.path() / "sparse";
  std::ofstream(sparse).close();
  // 2^40 bytes is 1.0995e12, which the refusal rounds to 1.10 TB in decimal units.
  fs::resize_file(sparse, std::uint64_t{1} << 40);
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  // The link names itself, so resolving it fails in the system, whose own error text ends up in
  // the refusal.
  fs::create_symlink("loop", dir.path() / "loop");
  fs::create_directory(dir.path() / "folder");
  // Hands back the message of a failed read. The release object lives across the read and must
  // still report false afterwards, for every path and not just for the FIFO.
  const auto refusal = [&](const fs::path& path, std::uint64_t limit) {
    const vesk::testing::FifoRelease release(dir.path() / "fifo", vesk::testing::patience);
    const std::string text = vesk::testing::failure([&] { StringUtils::readWholeFile(path, limit); });
    EXPECT_FALSE(release.released()) << path;
    return text;
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"file", "holds 3 bytes, more than the 2 bytes allowed"},
      {"sparse", "holds 1.10 TB, more than the 67.1 MB allowed"},
      {"fifo", "is a FIFO, not a regular file"},
      {"folder", "is a folder, not a regular file"},
      {"loop", "cannot be read: Too many levels of symbolic links"},
      {"missing", "does not exist"},
  };
  for (const auto& [name, reason] : cases) {
    const fs::path path = dir.path() / name;
    // The three-byte file gets a limit one byte too small; the others get 64 << 20 = 67,108,864
    // bytes, the 67.1 MB of the message.
    EXPECT_EQ(refusal(path, name == "file" ? 2 : 64 << 20), "The file \"" + path.string() + "\" " + reason + ".");
  }
}

TEST(StringUtils, CharactersKeepTheirBytesAsWritten) {
  using Characters = std::vector<std::string>;
  // A carriage return and its line feed form one character, so splitting by bytes or by code
  // points would fail here.
  EXPECT_EQ(StringUtils::characters("ab\r\nc"), (Characters{"a", "b", "\r\n", "c"}));
  // A character may span several code points: the e keeps its combining accent without being
  // composed, and the emoji keeps its skin-tone modifier.
  EXPECT_EQ(StringUtils::characters("cafe\u0301\u4f60\U0001F44D\U0001F3FD"),
            (Characters{"c", "a", "f", "e\u0301", "\u4f60", "\U0001F44D\U0001F3FD"}));
  EXPECT_TRUE(StringUtils::characters("").empty());
}

TEST(StringUtils, EditDistanceOverCharactersAndLists) {
  // Dropping the f and appending an n turns one word into the other.
  EXPECT_EQ(StringUtils::levenshteinDistance("flaw", "lawn"), 2);
  EXPECT_EQ(StringUtils::levenshteinDistance("", "abc"), 3);
  EXPECT_EQ(StringUtils::levenshteinDistance("caf\u00e9", "cafe\u0301"), 0);     // canonically equal
  EXPECT_EQ(StringUtils::levenshteinDistance("\U0001F44D\U0001F3FD!", "!"), 1);  // one emoji with its modifier
  // The overload for lists compares whole elements, and removing the 2 is enough.
  EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<int>{1, 2, 3}, std::vector<int>{1, 3}), 1);
}

TEST(StringUtils, BitParallelEditDistanceAgreesWithTheTable) {
  // Small alphabets give many equal symbols; lengths cross 64, where the table takes over.
  std::mt19937 random(23);
  for (int trial = 0; trial < 3000; ++trial) {
    const auto sequence = [&](std::size_t length, char32_t alphabet) {
      std::u32string symbols(length, U'\0');
      for (char32_t& symbol : symbols) symbol = U'a' + static_cast<char32_t>(random() % alphabet);
      return symbols;
    };
    // Cycles through alphabets of one to six symbols; with a single symbol the distance is just
    // the difference in length.
    const char32_t alphabet = 1 + static_cast<char32_t>(trial % 6);
    // The first 2900 trials draw lengths from 0 to 19, the last 100 from 0 to 79, so empty
    // sequences and ones beyond 64 both occur.
    const std::u32string a = sequence(random() % (trial < 2900 ? 20 : 80), alphabet);
    const std::u32string b = sequence(random() % (trial < 2900 ? 20 : 80), alphabet);
    // The same symbols passed as vectors select the overload for lists, which serves as the
    // reference.
    EXPECT_EQ(StringUtils::levenshteinDistance(a, b),
              StringUtils::levenshteinDistance(std::vector<char32_t>(a.begin(), a.end()),
                                               std::vector<char32_t>(b.begin(), b.end())))
        << trial;
  }
  // Nothing matches, so 64 substitutions and 6 insertions make 70, with one length right at 64.
  EXPECT_EQ(StringUtils::levenshteinDistance(std::u32string(64, U'x'), std::u32string(70, U'y')), 70);
}

TEST(StringUtils, ShortestDecimalKeepsAFractionalPart) {
  // Whole numbers gain ".0", while texts with an exponent, infinity and NaN stay without it.
  const std::vector<std::pair<float, std::string>> cases = {{1.0f, "1.0"},
                                                            {0.5f, "0.5"},
                                                            {2.35f, "2.35"},
                                                            {-3.0f, "-3.0"},
                                                            {0.1f, "0.1"},
                                                            {1e-5f, "1e-05"},
                                                            {std::numeric_limits<float>::infinity(), "inf"},
                                                            {nan, "nan"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(StringUtils::shortestDecimal(value), text);
  EXPECT_EQ(StringUtils::shortestDecimal(0.1), "0.1");
  // Widening 0.1f keeps its rounding error, and telling that double from its neighbours takes 17
  // digits, so the overload for the value's own type matters.
  EXPECT_EQ(StringUtils::shortestDecimal(static_cast<double>(0.1f)), "0.10000000149011612");
}

TEST(StringUtils, DecimalIntegersTakeOneSignAndStayWithin64Bits) {
  // The digits must be ASCII and run to the end of the text. Both 64-bit limits parse, although
  // the magnitude of the minimum is one more than the maximum can hold; one past the maximum gives
  // nothing instead of wrapping.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
      {"12", 12},
      {"+3", 3},
      {"-1", -1},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"-+5", std::nullopt},
      {"++5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"1e3", std::nullopt},
      {"\u0665", std::nullopt},  // an Arabic-Indic five
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(StringUtils::parseDecimalInteger(text), value) << text;
}

// A float text reads as the C library's strtof reads it, bit for bit, whether the quick
// path of the plain decimal forms reads it or strtof does: edge forms, then seeded values
// printed in the ways files write them.
TEST(StringUtils, FloatsReadAsStrtofReadsThem) {
  // A fixed C locale keeps the full stop as decimal point, whatever locale the process has set.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // Bits are compared instead of values, since NaN differs from itself and -0 equals 0. A text
  // counts as a number if strtof consumes it to its end.
  const auto strtofBits = [](const std::string& text) -> std::optional<std::uint32_t> {
    char* end = nullptr;
    const float value = strtof_l(text.c_str(), &end, cLocale);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return std::bit_cast<std::uint32_t>(value);
  };
  const auto parsedBits = [](const std::string& text) -> std::optional<std::uint32_t> {
    const auto value = StringUtils::parseCFloat(text);
    return value ? std::optional(std::bit_cast<std::uint32_t>(*value)) : std::nullopt;
  };
  // These are checked for refusal directly because strtof is no guide for some of them: it skips
  // leading white space, and for an empty text its end equals the start, so strtofBits would
  // accept both.
  const std::vector<std::string> noNumbers{"", " 1", "\t1", "\n1", std::string(1, '\0') + "1", std::string("1\0", 2)};
  for (const std::string& text : noNumbers) EXPECT_EQ(StringUtils::parseCFloat(text), std::nullopt) << text;
  // Several edges sit where rounding changes the outcome: 7.006e-46 is just under half the
  // smallest subnormal and becomes zero, while 1e-45 rounds up to it. 3.4028235e38 is the largest
  // float, and 3.40282357e38 is just far enough beyond it to become infinity.
  std::istringstream edges(
      "1 -1.5 +1.5 .5 5. -0 -.5e-3 1e3 1E-3 1e 1e+ e5 . - +-1 1_0 1.5x 1,5 00001 0x1p3 0X1.8P1 -0x.8p-2 inf "
      "-Infinity nan -nan nan(12) 1e-46 1e-45 7.006e-46 1.17549e-38 3.4028235e38 3.40282357e38 3.4028236e38 1e39 "
      "-1e400 0.10000000000000000555111512312578270211815834045410156250000001 123456789012345678901234567890");
  for (std::string text; edges >> text;) EXPECT_EQ(parsedBits(text), strtofBits(text)) << text;

  std::mt19937_64 random(82);
  const char* formats[] = {"%.4f", "%.9g", "%.3e", "%a", "%.25f", "%.40g", "%g"};
  // The kind of value follows trial % 4 and the format trial % 7; as 4 and 7 share no factor,
  // every pairing comes up within 28 trials.
  for (int trial = 0; trial < 20000; ++trial) {
    double value = 0;
    switch (trial % 4) {
      case 0:
        // Gives values from -5 to 4.9999 in steps of 0.0001, which "%.4f" writes in full.
        value = static_cast<double>(random() % 100000) / 10000.0 - 5;
        break;
      case 1:
        // Random bits give doubles of any magnitude, many far outside float's range, and at times
        // infinities or NaN.
        value = std::bit_cast<double>(random());
        break;
      case 2:
        value = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
        break;
      default:
        // Scaling by as little as 2^-199 goes well below the smallest float, 2^-149, so subnormal
        // results and underflow to zero are covered.
        value = std::ldexp(static_cast<double>(random() % 1000), -static_cast<int>(random() % 200));
    }
    // The longest text is a huge double under "%.25f": a sign, 309 digits, a point and 25
    // decimals, 336 characters in all.
    char text[512];
    std::snprintf(text, sizeof text, formats[trial % 7], value);
    EXPECT_EQ(parsedBits(text), strtofBits(text)) << text;
  }
}

// Well-formed UTF-8 is told from the rest wherever the sequence falls among the ASCII
// around it (ASCII is checked eight bytes at a time).
TEST(StringUtils, TellsWellFormedUtf8WhereverItFalls) {
  // The malformed ones are a byte UTF-8 does not use, a stray continuation byte, a lead byte
  // alone, an overlong form, a surrogate, a value above U+10FFFF and a sequence cut short. A NUL
  // is an ordinary character.
  const std::vector<std::pair<std::string, bool>> sequences{{"\u00e9", true},
                                                            {"\u20ac", true},
                                                            {"\U0001D11E", true},
                                                            {"\xff", false},
                                                            {"\x80", false},
                                                            {"\xc3", false},
                                                            {"\xc0\xaf", false},
                                                            {"\xed\xa0\x80", false},
                                                            {"\xf4\x90\x80\x80", false},
                                                            {"\xe2\x82", false},
                                                            {std::string(1, '\0'), true}};
  for (const auto& [sequence, wellFormed] : sequences) {
    // Prefixes of 0 to 17 bytes place the sequence at each offset of an eight-byte block and
    // across block boundaries; suffixes of 0 to 9 leave it last or followed by more than a whole
    // block.
    for (std::size_t before = 0; before <= 17; ++before) {
      for (std::size_t after = 0; after <= 9; ++after) {
        const std::string text = std::string(before, 'a') + sequence + std::string(after, 'b');
        EXPECT_EQ(StringUtils::isValidUtf8(text), wellFormed) << before << " " << after << " " << text;
      }
    }
  }
  EXPECT_TRUE(StringUtils::isValidUtf8(""));
}

TEST(StringUtils, TrimsUnicodeWhiteSpaceAndLineBreaksAtEitherEnd) {
  // White space between words stays, and a text of nothing else becomes empty.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"  x  ", "x"},
      {"\u3000\u00a0x y\u2028\r\n", "x y"},
      {"\u0085\tx\v\f", "x"},
      {"\x1cx\x1f", "\x1cx\x1f"},  // separators of information, no white space
      {"x\u200b", "x\u200b"},      // a zero-width space is no white space either
      {"\u00e9 ", "\u00e9"},
      {" \t\u3000 ", ""},
      {"", ""},
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(StringUtils::trimmedWhitespaceAndNewlines(text), trimmed);
}

TEST(SystemInfo, SummaryMemoryAndOneLogLine) {
  const std::string summary = SystemInfo::summary();
  // The search leaves whatever precedes the architecture free, while the closing anchor makes the
  // rosetta field the last one.
  EXPECT_TRUE(
      std::regex_search(summary, std::regex(", arch=\\S+, chip=.+, cores=(\\d+)/(\\d+), mem=.+, rosetta=false$")))
      << summary;
  EXPECT_EQ(summary.find('\n'), std::string::npos);
  // What each says of this machine, by the architecture the summary names.
  std::smatch arch;
  ASSERT_TRUE(std::regex_search(summary, arch, std::regex(", arch=(\\S+),")));
  EXPECT_EQ(SystemInfo::isAppleSilicon(), arch[1] == "aarch64" || arch[1] == "arm64") << arch[1];
  EXPECT_EQ(SystemInfo::isIntelMac(), arch[1] == "x86_64") << arch[1];
  // A measurement that is not available counts as 0 and fails here.
  EXPECT_GT(SystemInfo::currentResidentMemoryBytes().value_or(0), 0u);
  EXPECT_GE(SystemInfo::peakResidentMemoryBytes().value_or(0), SystemInfo::currentResidentMemoryBytes().value_or(0));

  // Clearing first limits the count to the two calls below. They use different loggers and still
  // may add one line between them, so the once is not counted per logger.
  platform::system::SystemLog::clearRecords();
  SystemInfo::logOnce(AppLogger("First"));
  SystemInfo::logOnce(AppLogger("Second"));
  std::size_t hostLines = 0;
  for (const auto& record : platform::system::SystemLog::records()) {
    if (record.message.starts_with("Host environment: ")) ++hostLines;
  }
  EXPECT_EQ(hostLines, 1u);
}

TEST(AudioValidation, VerdictsOnAudioAndEmbeddings) {
  const AudioValidation validation;
  const auto empty = validation.validateAudio({});
  EXPECT_FALSE(empty.isValid);
  EXPECT_EQ(empty.durationSeconds, 0);
  // Issues add up in a fixed order instead of stopping at the first: no samples at all is too
  // short, missing and silent at once.
  EXPECT_EQ(empty.issues, (std::vector<std::string>{"Audio too short (minimum 1 second)", "No audio data",
                                                    "Audio too quiet or silent"}));
  std::vector<float> loud(16000);
  for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = std::sin(0.05f * static_cast<float>(i));
  // 16000 samples last one second, so 15999 come to 0.99994 seconds and miss the minimum by a
  // single sample.
  const auto justShort = validation.validateAudio(std::span(loud).first(15999));
  EXPECT_EQ(justShort.issues, std::vector<std::string>{"Audio too short (minimum 1 second)"});
  EXPECT_NEAR(justShort.durationSeconds, 0.99994f, 1e-5);
  const auto second = validation.validateAudio(loud);
  EXPECT_TRUE(second.isValid);
  EXPECT_EQ(second.durationSeconds, 1.0f);
  // Two seconds are long enough, which leaves the low level of 0.005 as the sole issue.
  EXPECT_EQ(validation.validateAudio(std::vector<float>(32000, 0.005f)).issues,
            std::vector<std::string>{"Audio too quiet or silent"});

  // A vector of length 0.5 passes and one of about 0.07 is too weak; a NaN or an empty vector is
  // refused as well.
  EXPECT_TRUE(validation.validateEmbedding({0.3f, 0.4f}));
  EXPECT_FALSE(validation.validateEmbedding({0.05f, 0.05f}));
  EXPECT_FALSE(validation.validateEmbedding({1.0f, nan}));
  EXPECT_FALSE(validation.validateEmbedding({}));
}

}  // namespace
