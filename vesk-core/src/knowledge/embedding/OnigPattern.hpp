#pragma once
// A compiled Oniguruma pattern over UTF-8 text.
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk_core::knowledge::embedding {

class OnigPattern {
 public:
  static std::expected<OnigPattern, std::string> compile(std::string_view pattern);

  // Byte ranges [begin, end) of every non-overlapping match, left to right.
  std::vector<std::pair<size_t, size_t>> find_all(std::string_view text) const;

 private:
  struct Deleter {
    void operator()(void* regex) const;
  };
  explicit OnigPattern(void* regex) : regex_(regex) {}
  std::unique_ptr<void, Deleter> regex_;
};

}  // namespace vesk_core::knowledge::embedding
