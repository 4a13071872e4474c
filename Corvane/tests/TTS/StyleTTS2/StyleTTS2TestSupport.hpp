#pragma once
// A local hub serving the StyleTTS2 repository (every stage and bucket on stand-ins) and the
// Kokoro repository's word model and lexicon, with HOME in a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Corvane/tests/Download/ServeFolder.hpp"
#include "Corvane/tests/TTS/StyleTTS2/StyleTTS2StandIns.hpp"
#include "Corvane/tests/TTS/TtsHubTest.hpp"
#include "Corvane/tests/support/WordG2PStandIns.hpp"
#include "tests/support/Failure.hpp"

namespace corvane::styletts2test {

using vesk::testing::failure;

inline const std::string styleRepository = "Tindrel/StyleTTS-2-coreml";
inline const std::string kokoroRepository = "Tindrel/kokoro-82m-coreml";
inline const std::string styleHubFolder = "iteration_3/compiled/";

// "hello" and "world" in the lower-case table, the letters A, I, U and S in the
// case-sensitive one; "#" is outside the StyleTTS2 symbols and is filtered out.
inline const std::string lexiconJson =
    R"({"lower": {"hello": ["h", "ə", "l", "O"], "world": ["w", "ɜ", "ɹ", "l", "d", "#"]},
        "caseSensitive": {"A": ["A"], "I": ["I"], "U": ["j", "u"], "S": ["ɛ", "s"]}})";

class StyleTTS2HubTest : public corvane::testing::TtsHubTest {
 protected:
  StyleTTS2HubTest() {
    standin::writeStyleTTS2Models(scratch() / "iteration_3" / "compiled", true);
    corvane::testing::serveFolder(hub, styleRepository, scratch());
    standin::writeEnglishG2P(scratch() / "kokoro");
    std::ofstream(scratch() / "kokoro" / "us_lexicon_cache.json") << lexiconJson;
    corvane::testing::serveFolder(hub, kokoroRepository, scratch() / "kokoro");
  }

  std::filesystem::path scratch() const { return dir.path() / "scratch"; }
  std::filesystem::path defaultRoot() const { return dir.path() / ".cache" / "corvane" / "Models"; }
};

}  // namespace corvane::styletts2test
