#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/TTS/G2P/MultilingualG2PModel.hpp"
#include "Corvane/tests/support/TemporaryHomeTest.hpp"
#include "Corvane/tests/support/WordG2PStandIns.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/ScopedEnv.hpp"

namespace {

using corvane::MultilingualG2PError;
using corvane::MultilingualG2PLanguage;
using corvane::MultilingualG2PModel;
using Phonemes = std::vector<std::string>;

// Two letters are enough to find the language, as "pf" shows, while a single letter or an unknown
// pair gives none. Each language's code must lead back to it, and codes are matched with their
// case.
TEST(MultilingualG2PLanguage, MapsVoicesAndCodes) {
  EXPECT_EQ(MultilingualG2PLanguage::fromKokoroVoice("af_x"), MultilingualG2PLanguage::Case::americanEnglish);
  EXPECT_EQ(MultilingualG2PLanguage::fromKokoroVoice("zm_y"), MultilingualG2PLanguage::Case::mandarinChinese);
  EXPECT_EQ(MultilingualG2PLanguage::fromKokoroVoice("pf"), MultilingualG2PLanguage::Case::brazilianPortuguese);
  EXPECT_EQ(MultilingualG2PLanguage::fromKokoroVoice("a"), std::nullopt);
  EXPECT_EQ(MultilingualG2PLanguage::fromKokoroVoice("xx_y"), std::nullopt);
  for (const auto language : MultilingualG2PLanguage::allCases()) {
    EXPECT_EQ(MultilingualG2PLanguage::fromRawValue(language.charsiuCode()), language);
  }
  EXPECT_EQ(MultilingualG2PLanguage::fromRawValue("ENG-US"), std::nullopt);
  EXPECT_EQ(MultilingualG2PLanguage(MultilingualG2PLanguage::Case::britishEnglish).prefix(), "<eng-uk>: ");
}

class MultilingualG2PModelTest : public corvane::testing::TemporaryHomeTest {
 protected:
  std::filesystem::path kokoroFolder() const { return dir.path() / ".cache" / "corvane" / "Models" / "kokoro"; }
};

TEST_F(MultilingualG2PModelTest, SendsTheTaggedWordAsBytesAndReadsBytesBack) {
  corvane::standin::writeMultilingualG2P(kokoroFolder());
  MultilingualG2PModel model;
  // The stand-in echoes its input: "<eng-uk>: " then the word, spaces left out.
  const auto echoed = model.phonemize("hé llo", MultilingualG2PLanguage::Case::britishEnglish);
  // é is two bytes in UTF-8 but comes back as one phoneme, so the output is split by characters
  // and not by bytes.
  EXPECT_EQ(echoed, (Phonemes{"<", "e", "n", "g", "-", "u", "k", ">", ":", "h", "é", "l", "l", "o"}));
  EXPECT_TRUE(log.anyContains("Loaded multilingual G2P CoreML models from "));

  // A decoder that never ends stops after 128 bytes; one that ends at once gives nothing.
  std::filesystem::remove_all(kokoroFolder() / "MultilingualG2PDecoder.mlmodelc");
  // The decoder's ids are byte values plus 3, so 'a' + 3 = 100 is read back as "a". Id 1 ends the
  // output, which is why the next decoder gives nothing.
  vesk::testing::writeCompiledModel(kokoroFolder() / "MultilingualG2PDecoder.mlmodelc",
                                    corvane::standin::multilingualG2PDecoderGraph(true, 'a' + 3));
  // A new model object after each swap, as the first one has already loaded the earlier decoder.
  MultilingualG2PModel endless;
  EXPECT_EQ(endless.phonemize("x", MultilingualG2PLanguage::Case::spanish), Phonemes(128, "a"));
  std::filesystem::remove_all(kokoroFolder() / "MultilingualG2PDecoder.mlmodelc");
  vesk::testing::writeCompiledModel(kokoroFolder() / "MultilingualG2PDecoder.mlmodelc",
                                    corvane::standin::multilingualG2PDecoderGraph(true, 1));
  MultilingualG2PModel silent;
  EXPECT_EQ(silent.phonemize("x", MultilingualG2PLanguage::Case::french), std::nullopt);
  // A lone continuation byte is no UTF-8.
  std::filesystem::remove_all(kokoroFolder() / "MultilingualG2PDecoder.mlmodelc");
  vesk::testing::writeCompiledModel(kokoroFolder() / "MultilingualG2PDecoder.mlmodelc",
                                    corvane::standin::multilingualG2PDecoderGraph(true, 0x80 + 3));
  MultilingualG2PModel broken;
  EXPECT_EQ(broken.phonemize("x", MultilingualG2PLanguage::Case::hindi), std::nullopt);
}

TEST_F(MultilingualG2PModelTest, TheEnglishEncoderInItsPlaceFailsTheLoadNamingTheMask) {
  corvane::standin::writeMultilingualG2P(kokoroFolder());
  std::filesystem::remove_all(kokoroFolder() / "MultilingualG2PEncoder.mlmodelc");
  // The bundle keeps its file name and only its contents differ, so the mismatch can be noticed
  // only by looking at the model's inputs. That has to happen in ensureModelsAvailable, before a
  // word is sent.
  vesk::testing::writeCompiledModel(kokoroFolder() / "MultilingualG2PEncoder.mlmodelc",
                                    corvane::standin::englishG2PEncoderGraph());
  MultilingualG2PModel model;
  try {
    model.ensureModelsAvailable();
    FAIL() << "an encoder without the attention mask must be refused at load";
  } catch (const corvane::DownloadError& error) {
    EXPECT_STREQ(
        error.what(),
        "The model MultilingualG2PEncoder.mlmodelc does not fit what this build feeds it and reads from it: it "
        "has no input \"attention_mask\" (Int32 [1, n]) (each model's tensors: docs/model-bundles.md).");
  }
}

TEST_F(MultilingualG2PModelTest, AMissingModelIsAnErrorWhateverTheEnvironmentSays) {
  // The cast gives both list entries the type const char*; a bare nullptr has a type of its own
  // and the loop's list could not be deduced.
  for (const char* ci : {"true", static_cast<const char*>(nullptr)}) {
    vesk::testing::ScopedEnv env("CI", ci);
    MultilingualG2PModel model;
    try {
      model.phonemize("hello", MultilingualG2PLanguage::Case::americanEnglish);
      FAIL() << "no error";
    } catch (const MultilingualG2PError& error) {
      EXPECT_EQ(std::string(error.what()),
                "Failed to load multilingual G2P CoreML model: MultilingualG2PEncoder.mlmodelc "
                "not found at " +
                    (kokoroFolder() / "MultilingualG2PEncoder.mlmodelc").string());
    }
  }
}

}  // namespace
