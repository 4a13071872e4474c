// libFuzzer target over the speech library's reading of the offline diarizer's PLDA
// parameters (plda-parameters.json, a JSON file that comes with the downloaded models): the
// input is the file. Its psi is read or the file refused with OfflineDiarizationError,
// nothing else; psi holds one value for each four bytes it decodes to.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Corvane/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"
#include "fuzz/FuzzTarget.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using vesk::fuzz::repeated;
using vesk::fuzz::require;

const vesk::testing::TempDir& pldaScratch() {
  static const vesk::testing::TempDir folder;
  return folder;
}

// A document whose psi is one float, with `around` in the members beside it.
std::string pldaWith(const std::string& around) {
  return R"({"tensors":{"psi":{"data_base64":"AACAPw=="}},"other":)" + around + "}";
}

}  // namespace

std::vector<std::string> vesk::fuzz::generatedSeeds() {
  return {
      // Deep: a million levels, with and without their ends.
      pldaWith(repeated("[", 1 << 20) + repeated("]", 1 << 20)),
      repeated("[", 1 << 20),
      repeated(R"({"a":)", 200000) + "0" + repeated("}", 200000),
      // Wide: more values than such a file holds, as numbers and as empty arrays.
      pldaWith("[" + repeated("0,", 300000) + "0]"),
      pldaWith("[" + repeated("[],", 300000) + "[]]"),
      // Long: a number, a member's name and a psi of more than a megabyte.
      pldaWith(std::string(2 << 20, '1')),
      pldaWith("{\"" + std::string(2 << 20, 'k') + "\":0}"),
      R"({"tensors":{"psi":{"data_base64":")" + std::string(2 << 20, 'A') + "\"}}}",
      // A psi of a megabyte's worth of Base64 but for its last byte.
      R"({"tensors":{"psi":{"data_base64":")" + std::string((1 << 20) - 1, 'A') + "\"}}}",
      // A megabyte of white space and of line ends between two members.
      R"({"tensors":)" + std::string(1 << 20, ' ') + R"({"psi":{"data_base64":"AACAPw=="}}})",
      R"({"tensors":)" + repeated("\r\n", 1 << 19) + R"({"psi":{"data_base64":"AACAPw=="}}})",
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vesk::testing::writeTextFile(pldaScratch() / "plda-parameters.json", vesk::fuzz::inputText(data, size));
  try {
    const std::vector<double> psi = corvane::OfflineDiarizerModels::loadPLDAPsi(pldaScratch().path());
    require(!psi.empty() && psi.size() <= size);
  } catch (const corvane::OfflineDiarizationError&) {
  }
  return 0;
}
