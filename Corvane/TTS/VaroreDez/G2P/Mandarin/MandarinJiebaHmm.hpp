#pragma once
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Corvane/Shared/FamilyError.hpp"

namespace corvane {

enum class MandarinJiebaHmmLoadErrorKind { truncated, wrongSize };

// The four character tags of the segmenter, in table order.
enum class JiebaHmmState { begin = 0, middle = 1, end = 2, single = 3 };

// Natural-log probabilities of the four-state word model: start scores, transitions
// (row from, column to) and per-character emissions, all indexed by `JiebaHmmState`.
//
// Files, little-endian 32-bit floats in state order begin, middle, end, single:
//   "jieba_hmm_start.bin": exactly 16 bytes (4 start scores)
//   "jieba_hmm_trans.bin": exactly 64 bytes (16 transitions, row-major)
//   "jieba_hmm_emit.bin":  20-byte records of a u32 code point and 4 emission scores;
//                          a later record for a code point replaces an earlier one.
class MandarinJiebaHmmTables {
 public:
  using Scores = std::array<double, 4>;

  // The emission score of a character missing from `emit`, in every state: finite, so a
  // run of unknown characters still decodes by start and transition scores.
  static constexpr double unknownCharLogProb = -3.14e38;

  // "Jieba HMM table <name> is truncated" / "Jieba HMM table <name> has size <actual>
  // bytes, expected <expected>".
  class LoadError : public FamilyError<MandarinJiebaHmmLoadErrorKind> {
    using FamilyError::FamilyError;

   public:
    static LoadError truncated(std::string name);
    static LoadError wrongSize(std::string name, long expected, long actual);
  };

  struct Encoded {
    std::string start, trans, emit;
  };

  // Checks the sizes (start first, then trans, then the emission record size) and the
  // emission code points (Unicode scalar values only); throws LoadError.
  MandarinJiebaHmmTables(std::string_view startData, std::string_view transData, std::string_view emitData);
  // From values; every emission row holds four scores by construction.
  MandarinJiebaHmmTables(Scores start, std::array<Scores, 4> trans, std::unordered_map<std::string, Scores> emit);

  // Reads the three files of `directory` (a read error as std::runtime_error naming the
  // file, before any parsing), then parses them.
  static MandarinJiebaHmmTables load(const std::filesystem::path& directory);

  // The three files' bytes; the emission records in ascending code point order.
  Encoded encoded() const;

  const Scores& start() const { return start_; }
  const std::array<Scores, 4>& trans() const { return trans_; }
  // Keyed by one-code-point characters (UTF-8).
  const std::unordered_map<std::string, Scores>& emit() const { return emit_; }

 private:
  Scores start_{};
  std::array<Scores, 4> trans_{};
  std::unordered_map<std::string, Scores> emit_;
};

// Splits a run of Chinese characters into words by Viterbi decoding of the tag model: a
// word ends at every `end` and `single` character. The words joined give back the text.
class MandarinJiebaHmm {
 public:
  explicit MandarinJiebaHmm(MandarinJiebaHmmTables tables) : tables_(std::move(tables)) {}

  std::vector<std::string> segment(std::string_view text) const;
  // The same over text already split into characters.
  std::vector<std::string> segment(const std::vector<std::string>& characters) const;

  const MandarinJiebaHmmTables& tables() const { return tables_; }

 private:
  MandarinJiebaHmmTables tables_;
};

}  // namespace corvane
