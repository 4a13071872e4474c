/*
 * Checks the Mandarin lookup tables against small inputs built byte by byte in memory: pinyin
 * dictionaries, word segmentation scores and a catalogue of characters with several readings. The
 * helpers at the top pack records in the layout the parsers read, and each parser is given good
 * input first and then input cut short or malformed, with the error text compared. Tables also go
 * through a temporary folder, so the loading from files is covered too. The segmenter is held
 * against an exhaustive search over tag sequences, which shares the tables with it but none of its
 * search.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinJiebaHmm.hpp"
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using corvane::MandarinJiebaHmm;
using corvane::MandarinJiebaHmmTables;
using corvane::MandarinPinyinDict;
using corvane::MandarinPolyphoneCatalog;

// Lowest byte first, whatever the byte order of the machine: 0x4F60 becomes 60 4F 00 00. The shift
// binds tighter than the mask, so each byte is shifted down before it is cut out.
std::string u32le(std::uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}

// One byte for the number of readings, then for each reading one byte of length and its UTF-8
// bytes. Lengths count bytes, not letters: {"nǐ"} becomes 01 03 6E C7 90. A count or length above
// 255 would not fit its byte.
std::string readingList(const std::vector<std::string>& readings) {
  std::string out(1, static_cast<char>(readings.size()));
  for (const auto& reading : readings) out += static_cast<char>(reading.size()) + reading;
  return out;
}

std::string singleRecord(std::uint32_t codePoint, const std::vector<std::string>& readings) {
  return u32le(codePoint) + readingList(readings);
}

// The key's length takes two bytes, low byte first, so 你好 with its six UTF-8 bytes starts with 06
// 00.
std::string phraseRecord(const std::string& key, const std::vector<std::string>& readings) {
  return std::string{static_cast<char>(key.size() & 0xFF), static_cast<char>(key.size() >> 8)} + key +
         readingList(readings);
}

// Gives back message(), which for a truncated dictionary is the bare name of the part that ended
// early; what() wraps that name in a sentence. Exceptions of other types pass through and fail the
// test.
std::string truncatedText(const std::function<void()>& parse) {
  try {
    parse();
  } catch (const MandarinPinyinDict::LoadError& error) {
    return error.message();
  }
  return "(no error)";
}

TEST(MandarinPinyinDict, ParsesBothFilesAndNamesWhatIsTruncated) {
  // 0x4F60 appears twice to show which record is kept, and its second list starts with an empty
  // reading, which must survive. 0xD800 is a surrogate, no character of its own, yet it is
  // accepted as a key with no readings.
  const std::string singles = singleRecord(0x884C, {"xíng", "háng"}) + singleRecord(0x4F60, {"nǐ"}) +
                              singleRecord(0xD800, {}) + singleRecord(0x4F60, {"", "nǐ"});
  const auto parsedSingles = MandarinPinyinDict::parseSingles(singles);
  EXPECT_EQ(parsedSingles.at(0x884C), (std::vector<std::string>{"xíng", "háng"}));
  EXPECT_EQ(parsedSingles.at(0x4F60), (std::vector<std::string>{"", "nǐ"}));  // the later record wins
  EXPECT_TRUE(parsedSingles.at(0xD800).empty());

  const std::string phrases = phraseRecord("你好", {"nǐ", "hǎo"}) + phraseRecord("展览馆", {"zhǎn", "lǎn", "guǎn"});
  const MandarinPinyinDict dict(MandarinPinyinDict::parsePhrases(phrases), parsedSingles);
  EXPECT_EQ(dict.phrases().at("你好"), (std::vector<std::string>{"nǐ", "hǎo"}));
  EXPECT_EQ(dict.maxPhraseCharCount(), 3);  // characters, not bytes
  // Without phrases the longest length is 1, not 0.
  EXPECT_EQ(MandarinPinyinDict({}, {}).maxPhraseCharCount(), 1);
  EXPECT_TRUE(MandarinPinyinDict::parseSingles("").empty());

  // Each input breaks off one step later than the one before. In the singles, "abcd" is a whole
  // code point with no count after it, 02 02 "yi" promises two readings and holds one, and 05
  // promises five bytes where three are left. The last singles case has its full length, but FF
  // occurs nowhere in UTF-8. The phrases follow the same steps, and C3 there is a lead byte
  // without its second byte. Strings with a zero byte are given their length, since a plain
  // literal would end at the zero.
  const std::vector<std::pair<std::function<void()>, std::string>> failures = {
      {[] { MandarinPinyinDict::parseSingles("abcd"); }, "singles"},
      {[] { MandarinPinyinDict::parseSingles(u32le(0x4E00) + "\x02\x02yi"); }, "singles pinyin"},
      {[] { MandarinPinyinDict::parseSingles(u32le(0x4E00) + "\x01\x05yi!"); }, "singles pinyin payload"},
      {[] { MandarinPinyinDict::parseSingles(u32le(0x4E00) + "\x01\x01\xFF"); }, "singles pinyin utf8"},
      {[] { MandarinPinyinDict::parsePhrases("ab"); }, "phrases"},
      {[] { MandarinPinyinDict::parsePhrases(std::string("\x02\x00", 2) + "ab"); }, "phrases payload"},
      {[] { MandarinPinyinDict::parsePhrases(std::string("\x01\x00\xFF\x00", 4)); }, "phrases utf8"},
      {[] { MandarinPinyinDict::parsePhrases(std::string("\x01\x00", 2) + "a\x01"); }, "phrases pinyin"},
      {[] { MandarinPinyinDict::parsePhrases(std::string("\x01\x00", 2) + "a\x01\x09x"); }, "phrases pinyin payload"},
      {[] { MandarinPinyinDict::parsePhrases(std::string("\x01\x00", 2) + "a\x01\x01\xC3"); }, "phrases pinyin utf8"},
  };
  for (const auto& [parse, text] : failures) EXPECT_EQ(truncatedText(parse), text);
  EXPECT_STREQ(MandarinPinyinDict::LoadError::truncated("singles").what(), "Mandarin G2P dict singles is truncated");

  vesk::testing::TempDir dir;
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before load opens it.
  std::ofstream(dir.path() / "pinyin_single.bin", std::ios::binary) << singles;
  std::ofstream(dir.path() / "pinyin_phrases.bin", std::ios::binary) << phrases;
  const auto loaded = MandarinPinyinDict::load(dir.path() / "pinyin_single.bin", dir.path() / "pinyin_phrases.bin");
  EXPECT_EQ(loaded.phrases().size(), 2u);
  EXPECT_THROW(MandarinPinyinDict::load(dir.path() / "missing.bin", dir.path() / "pinyin_phrases.bin"),
               std::runtime_error);
}

// Copies the bit pattern instead of converting the number, so -0.5 becomes 0xBF000000 and is
// stored as 00 00 00 BF.
std::string f32le(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return u32le(bits);
}

// Twenty bytes: the code point and four scores of four bytes each. An empty list for the scores
// gives four zeros.
std::string emitRecord(std::uint32_t codePoint, std::array<float, 4> scores) {
  std::string out = u32le(codePoint);
  for (const float score : scores) out += f32le(score);
  return out;
}

// Returns the whole sentence from what(), unlike truncatedText, so the sizes and code points named
// in it are compared as well.
std::string loadErrorText(std::string_view start, std::string_view trans, std::string_view emit) {
  try {
    MandarinJiebaHmmTables tables(start, trans, emit);
  } catch (const MandarinJiebaHmmTables::LoadError& error) {
    return error.what();
  }
  return "(no error)";
}

TEST(MandarinJiebaHmmTables, ParsesAndWritesTheThreeFiles) {
  const std::string start = f32le(-0.5f) + f32le(-1e30f) + f32le(-1e30f) + f32le(-1.0f);
  std::string trans;
  // Rows are stored one after another, so entry i belongs to row i / 4 and column i % 4. Row 2,
  // column 3 is entry 11, or -2.75; quarters are exact in a float, which lets the test compare
  // with plain equality.
  for (int i = 0; i < 16; ++i) trans += f32le(-static_cast<float>(i) / 4);
  const std::string emit = emitRecord(0x597D, {-1, -2, -3, -4}) + emitRecord(0x4F60, {-5, -6, -7, -8}) +
                           emitRecord(0x597D, {-9, -10, -11, -12});
  const MandarinJiebaHmmTables tables(start, trans, emit);
  EXPECT_EQ(tables.start()[0], -0.5);
  EXPECT_EQ(tables.trans()[2][3], -11.0 / 4);
  EXPECT_EQ(tables.emit().at("好")[0], -9.0);  // the later record wins
  // Writing the tables out gives start and trans back byte for byte. The emission rows come out by
  // rising code point with the repeated one gone, so 60 bytes read become 40 written.
  const auto encoded = tables.encoded();
  EXPECT_EQ(encoded.start, start);
  EXPECT_EQ(encoded.trans, trans);
  EXPECT_EQ(encoded.emit, emitRecord(0x4F60, {-5, -6, -7, -8}) + emitRecord(0x597D, {-9, -10, -11, -12}));

  // Both start and trans are too short here, and the error names start, so start is checked first.
  EXPECT_EQ(loadErrorText(start.substr(0, 15), trans.substr(0, 60), ""),
            "Jieba HMM table start has size 15 bytes, expected 16");
  EXPECT_EQ(loadErrorText(start, trans.substr(0, 60), ""), "Jieba HMM table trans has size 60 bytes, expected 64");
  EXPECT_EQ(loadErrorText(start, trans, std::string(21, '\0')),
            "Jieba HMM table emit (size not a multiple of 20) is truncated");
  // Emission rows are stricter than the pinyin singles: a surrogate is refused, and so is
  // 0x110000, one past the last Unicode code point. An empty emission table is accepted, as zero
  // is a multiple of 20.
  EXPECT_EQ(loadErrorText(start, trans, emitRecord(0xD800, {})), "Jieba HMM table emit codepoint U+d800 is truncated");
  EXPECT_EQ(loadErrorText(start, trans, emitRecord(0x110000, {})),
            "Jieba HMM table emit codepoint U+110000 is truncated");
  EXPECT_EQ(loadErrorText(start, trans, ""), "(no error)");

  vesk::testing::TempDir dir;
  std::ofstream(dir.path() / "jieba_hmm_start.bin", std::ios::binary) << start;
  std::ofstream(dir.path() / "jieba_hmm_trans.bin", std::ios::binary) << trans;
  // With two of the three files written the load must throw; adding the third makes the same
  // folder load.
  EXPECT_THROW(MandarinJiebaHmmTables::load(dir.path()), std::runtime_error);
  std::ofstream(dir.path() / "jieba_hmm_emit.bin", std::ios::binary) << emit;
  EXPECT_EQ(MandarinJiebaHmmTables::load(dir.path()).emit().size(), 2u);
}

// The best tag sequence by trying every one of the 4^n sequences that the word model
// allows: first tag begin or single, last tag end or single, and a tag may follow another
// only as words are built (begin → middle or end; middle → middle or end; end or single →
// begin or single). Its score adds the start, transition and emission log probabilities.
std::vector<int> bruteForceTags(const MandarinJiebaHmmTables& tables, const std::vector<std::string>& characters) {
  const std::size_t n = characters.size();
  // Tags are numbered 0 begin, 1 middle, 2 end, 3 single, and the same numbers index the start,
  // transition and emission scores.
  const auto allowed = [](int from, int to) {
    if (from == 0 || from == 1) return to == 1 || to == 2;
    return to == 0 || to == 3;
  };
  // A character without a row costs the same under each tag, so it does not favour one tag over
  // another by itself.
  const auto emission = [&](std::size_t t, int state) {
    const auto found = tables.emit().find(characters[t]);
    return found == tables.emit().end() ? MandarinJiebaHmmTables::unknownCharLogProb
                                        : found->second[static_cast<std::size_t>(state)];
  };
  double best = -std::numeric_limits<double>::infinity();
  std::vector<int> bestTags, tags(n);
  std::size_t combinations = 1;
  for (std::size_t i = 0; i < n; ++i) combinations *= 4;
  for (std::size_t code = 0; code < combinations; ++code) {
    std::size_t rest = code;
    // Reads code as a number in base 4 whose lowest digit is the first character's tag. For two
    // characters, code 8 gives 0 and then 2: begin, end.
    for (std::size_t i = 0; i < n; ++i, rest /= 4) tags[i] = static_cast<int>(rest % 4);
    // Needs at least one character, since tags[0] and tags[n - 1] are read without a check.
    if (tags[0] == 1 || tags[0] == 2 || tags[n - 1] == 0 || tags[n - 1] == 1) continue;
    double score = tables.start()[static_cast<std::size_t>(tags[0])] + emission(0, tags[0]);
    bool valid = true;
    for (std::size_t t = 1; t < n && valid; ++t) {
      valid = allowed(tags[t - 1], tags[t]);
      score += tables.trans()[static_cast<std::size_t>(tags[t - 1])][static_cast<std::size_t>(tags[t])] +
               emission(t, tags[t]);
    }
    // The strict comparison keeps the earliest of equal sequences. With finite scores there is a
    // winner, because tagging each character as single is allowed.
    if (valid && score > best) {
      best = score;
      bestTags = tags;
    }
  }
  return bestTags;
}

// A word is closed at an end or single tag, and exchange hands it over while leaving an empty one
// behind. Tags 0, 2, 3 give a word of two characters and a word of one. Characters after the last
// closing tag would be dropped, which bruteForceTags rules out by its condition on the last tag.
std::vector<std::string> wordsOf(const std::vector<std::string>& characters, const std::vector<int>& tags) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    word += characters[i];
    if (tags[i] == 2 || tags[i] == 3) words.push_back(std::exchange(word, {}));
  }
  return words;
}

TEST(MandarinJiebaHmm, AgreesWithEveryTagSequenceTriedOnShortTexts) {
  const std::vector<std::string> alphabet = {"我", "们", "是", "中", "国", "人", "好"};
  // The fixed seed makes a failing trial come back on the next run.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> logProbability(-12.0, -0.05);
  for (int trial = 0; trial < 60; ++trial) {
    MandarinJiebaHmmTables::Scores start{};
    std::array<MandarinJiebaHmmTables::Scores, 4> trans{};
    for (auto& score : start) score = logProbability(random);
    for (auto& row : trans) {
      for (auto& score : row) score = logProbability(random);
    }
    std::unordered_map<std::string, MandarinJiebaHmmTables::Scores> emit;
    // Every character is known: the unknown characters' huge finite score swamps every
    // other term, so sums in different orders would tie by rounding alone.
    for (const auto& character : alphabet) {
      for (auto& score : emit[character]) score = logProbability(random);
    }
    const MandarinJiebaHmm segmenter(MandarinJiebaHmmTables(start, trans, emit));
    // Six characters already mean 4^6 = 4096 sequences to try, which keeps the 300 texts of this
    // test quick.
    for (std::size_t length = 2; length <= 6; ++length) {
      std::vector<std::string> characters;
      std::string text;
      for (std::size_t i = 0; i < length; ++i) {
        characters.push_back(alphabet[random() % alphabet.size()]);
        text += characters.back();
      }
      const auto words = segmenter.segment(text);
      EXPECT_EQ(words, wordsOf(characters, bruteForceTags(segmenter.tables(), characters))) << text;
      // Joined again, the words must give the text, so no character is lost, doubled or moved.
      std::string joined;
      for (const auto& word : words) joined += word;
      EXPECT_EQ(joined, text);
    }
  }
}

TEST(MandarinJiebaHmm, HandlesShortTextsTiesAndUnknownCharacters) {
  // Zero start and transition scores and no emission rows: for 你好, begin then end totals the same
  // as two singles, and only the tie rule decides.
  const MandarinJiebaHmm flat(MandarinJiebaHmmTables({0, 0, 0, 0}, {}, {}));
  EXPECT_TRUE(flat.segment("").empty());
  EXPECT_EQ(flat.segment("好"), (std::vector<std::string>{"好"}));
  // Every score equal: ties keep the first predecessor and end the text on an end tag.
  EXPECT_EQ(flat.segment("你好"), (std::vector<std::string>{"你好"}));
  // A base letter with a combining mark is one character that no emission row matches.
  EXPECT_EQ(flat.segment("e\u0301好"), (std::vector<std::string>{"e\u0301好"}));
}

// Parsing happens in the constructor, so building the catalogue is enough to raise the error.
std::string catalogError(std::string_view text) {
  try {
    MandarinPolyphoneCatalog catalog(text);
  } catch (const MandarinPolyphoneCatalog::LoadError& error) {
    return error.what();
  }
  return "(no error)";
}

TEST(MandarinPolyphoneCatalog, ParsesCandidatesAndNumbersLabels) {
  const MandarinPolyphoneCatalog catalog(
      "# comment\r\n\r\n行\tㄒㄧㄥˊ\r\n行 \t ㄏㄤˊ\n长 ㄔㄤˊ\n长 ㄓㄤˇ\n行\tㄒㄧㄥˊ\n重 ㄓㄨㄥˋ\n的 ˙ㄉㄜ\n 乐  ㄌㄜˋ "
      "ㄩㄝˋ \n");
  // Characters keep the order of their first line, while labels are sorted and numbered across the
  // whole catalogue. Blank and comment lines, Windows line ends and spaces around a column leave
  // no trace.
  EXPECT_EQ(catalog.chars(), (std::vector<std::string>{"行", "长", "重", "的", "乐"}));
  // The dot (U+02D9) sorts before the bopomofo letters (U+3105 on).
  const std::vector<std::string> labels = {"˙ㄉㄜ", "ㄌㄜˋ ㄩㄝˋ", "ㄏㄤˊ", "ㄒㄧㄥˊ", "ㄓㄤˇ", "ㄓㄨㄥˋ", "ㄔㄤˊ"};
  EXPECT_EQ(catalog.labels(), labels);
  // Candidates follow the order of the lines, not of the label numbers: ㄒㄧㄥˊ is label 3 and comes
  // first, ㄏㄤˊ is label 2. The repeated line for 行 adds nothing.
  EXPECT_EQ(*catalog.candidates("行"), (std::vector<int>{3, 2}));
  EXPECT_EQ(*catalog.candidates("长"), (std::vector<int>{6, 4}));
  EXPECT_EQ(catalog.candidates("好"), nullptr);
  EXPECT_EQ(catalog.charIndex().at("重"), 2);
  // The numbers just outside both ends, -1 and 7, give no label instead of failing.
  EXPECT_EQ(catalog.bopomofo(-1), std::nullopt);
  EXPECT_EQ(catalog.bopomofo(static_cast<int>(labels.size())), std::nullopt);
  EXPECT_EQ(catalog.bopomofoDigitForm(0), "ㄉㄜ5");
  EXPECT_TRUE(MandarinPolyphoneCatalog("# only comments\n\n").labels().empty());

  EXPECT_EQ(catalogError("行\n"), "POLYPHONIC_CHARS.txt parse error: expected '<hanzi><sep><bopomofo>', got '行'");
  EXPECT_EQ(catalogError("行长 ㄏㄤˊ\n"),
            "POLYPHONIC_CHARS.txt parse error: expected single hanzi in column 1, got '行长'");
  EXPECT_EQ(catalogError("行　ㄏㄤˊ\n"),  // an ideographic space separates nothing
            "POLYPHONIC_CHARS.txt parse error: expected '<hanzi><sep><bopomofo>', got '行　ㄏㄤˊ'");
}

TEST(MandarinPolyphoneCatalog, WritesTonesAsDigits) {
  // The tone mark is replaced by a digit at the end, wherever the mark stood, so the dot gives 5
  // both before and after the letters. No mark means tone 1, but an empty label stays empty and
  // gets no digit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ㄏㄤˊ", "ㄏㄤ2"}, {"ㄏㄤ", "ㄏㄤ1"},  {"ㄓㄤˇ", "ㄓㄤ3"}, {"ㄓㄨㄥˋ", "ㄓㄨㄥ4"},
      {"ㄉㄜ˙", "ㄉㄜ5"}, {"˙ㄉㄜ", "ㄉㄜ5"}, {"", ""},
  };
  for (const auto& [label, digits] : cases) EXPECT_EQ(MandarinPolyphoneCatalog::toneDigitForm(label), digits) << label;
}

}  // namespace
