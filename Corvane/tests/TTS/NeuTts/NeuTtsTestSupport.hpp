#pragma once
// What the NeuTTS tests share: a call's error text, and the codes the stand-in language
// model speaks for a prompt.
#include <cstdint>
#include <string>
#include <vector>

#include "Corvane/tests/support/NeuTtsStandIns.hpp"
#include "tests/support/Failure.hpp"

namespace corvane::neuttstest {

using vesk::testing::failure;

// The prompt's ids from the second up to the first reference code.
inline std::vector<std::int64_t> spokenCodes(const std::vector<std::int64_t>& prompt) {
  std::vector<std::int64_t> codes;
  for (std::size_t i = 1; i < prompt.size() && prompt[i] < standin::NeuTtsIds::speechBase; ++i)
    codes.push_back(prompt[i]);
  return codes;
}

}  // namespace corvane::neuttstest
