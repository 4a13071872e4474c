#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "Corvane/TTS/NeuTts/NeuTtsConstants.hpp"
#include "Corvane/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "Corvane/tests/TTS/NeuTts/NeuTtsTestSupport.hpp"
#include "Corvane/tests/support/NeuTtsStandIns.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using neuttstest::failure;
using nlohmann::json;
using Ids = std::vector<std::int64_t>;
using NeuTtsPrompt::PromptError;
using NeuTtsPrompt::SpeakerReference;
namespace ids = standin::NeuTtsIds;

Ids joined(std::initializer_list<Ids> parts) {
  Ids all;
  for (const Ids& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class NeuTtsPromptTest : public ::testing::Test {
 protected:
  // The stand-in tokenizer with `edit` applied to its JSON.
  std::unique_ptr<NeuTtsBpeTokenizer> editedTokenizer(const std::function<void(json&)>& edit) {
    // Starts from the file that the tokenizer member's initializer wrote, so edits do not pile up
    // from one call to the next.
    json root = json::parse(std::ifstream(dir / "tokenizer.json"));
    edit(root);
    // The unnamed stream is closed at the end of this statement, so the text is on disk before the
    // next line opens the file. A named stream would still be open then.
    std::ofstream(dir / "edited.json") << root.dump();
    return std::make_unique<NeuTtsBpeTokenizer>(dir / "edited.json");
  }

  vesk::testing::TempDir dir;
  // The comma expression writes the file first and then yields its path. Members are built in the
  // order they are declared, so dir must stay above tokenizer.
  NeuTtsBpeTokenizer tokenizer{(standin::writeNeuTtsTokenizer(dir / "tokenizer.json"), dir / "tokenizer.json")};
  SpeakerReference reference{{7, 8}, "Hi."};
};

TEST_F(NeuTtsPromptTest, NeutralJoinsTranscriptAndTextAndOtherEmotionsPutTheirMarkerBetween) {
  const Ids speech{ids::speechBase + 7, ids::speechBase + 8};
  // Without a marker, transcript and text pass through encode as one string with a space between
  // them. The reference's speech ids come last, each being the speech base plus the code.
  EXPECT_EQ(NeuTtsPrompt::buildIds(tokenizer, "hello", reference, "neutral"),
            joined({{ids::textPromptStart},
                    tokenizer.encode("Hi. hello"),
                    {ids::textPromptEnd, ids::speechGenerationStart},
                    speech}));
  // With a marker the two parts are encoded separately and the joining space is gone. The offset 3
  // is the place of "happy" in the alphabetical list of emotions, counted from 0.
  EXPECT_EQ(NeuTtsPrompt::buildIds(tokenizer, "hello", reference, "happy"),
            joined({{ids::textPromptStart},
                    tokenizer.encode("Hi."),
                    {ids::firstEmotion + 3},
                    tokenizer.encode("hello"),
                    {ids::textPromptEnd, ids::speechGenerationStart},
                    speech}));
  // No codes: the prompt ends with the generation marker.
  EXPECT_EQ(NeuTtsPrompt::buildIds(tokenizer, "", {{}, ""}, "neutral").back(), ids::speechGenerationStart);
}

TEST_F(NeuTtsPromptTest, CurlyQuotesAndCompatibilityFormsEncodeLikeTheirPlainForms) {
  // The wide letters must become plain ones before encoding, or "hello" would not be found as a
  // token. Both sides use the same emotion, so only the text can make them differ.
  EXPECT_EQ(NeuTtsPrompt::buildIds(tokenizer, "don\u2019t \u201Cｈｅｌｌｏ\u201D \u2018x\u2019", reference, "sad"),
            NeuTtsPrompt::buildIds(tokenizer, "don't \"hello\" 'x'", reference, "sad"));
  EXPECT_EQ(NeuTtsPrompt::normalize("ﬁ\u2019"), "fi'");
}

TEST_F(NeuTtsPromptTest, RefusesUnknownEmotionsMissingMarkersLongPromptsAndOutOfRangeCodes) {
  // Names are matched with their case, so "Happy" is refused although "happy" is listed.
  EXPECT_EQ(failure([&] { NeuTtsPrompt::buildIds(tokenizer, "x", reference, "Happy"); }),
            "Unknown emotion 'Happy'. Available: angry, disgusted, fearful, happy, neutral, sad, surprised");
  EXPECT_EQ(PromptError::unknownSpeaker("Ava").what(),
            std::string("Unknown speaker 'Ava'. Available: ava, ben, clara, dev"));
  const auto withoutEnd = editedTokenizer([](json& root) {
    json& added = root["added_tokens"];
    // remove_if only moves the kept entries forward and returns the new end; erase then cuts off
    // what is left behind it.
    added.erase(std::remove_if(added.begin(), added.end(),
                               [](const json& token) { return token["content"] == "<|TEXT_PROMPT_END|>"; }),
                added.end());
  });
  EXPECT_EQ(failure([&] { NeuTtsPrompt::buildIds(*withoutEnd, "x", reference, "neutral"); }),
            "Special token <|TEXT_PROMPT_END|> missing from tokenizer vocabulary");

  // 768 ids pass, 769 do not.
  const auto base = static_cast<std::int64_t>(NeuTtsPrompt::buildIds(tokenizer, "x", {{}, "Hi."}, "neutral").size());
  // A code adds exactly one id, so filling up from the length without codes lands on the limit.
  // "Hi. x" gives 5 ids and the markers 3, which leaves room for 760 codes.
  SpeakerReference longest{Ids(static_cast<std::size_t>(768 - base), 5), "Hi."};
  EXPECT_EQ(NeuTtsPrompt::buildIds(tokenizer, "x", longest, "neutral").size(), 768u);
  longest.codes.push_back(5);
  EXPECT_EQ(failure([&] { NeuTtsPrompt::buildIds(tokenizer, "x", longest, "neutral"); }),
            "Prompt is 769 tokens; prefill window is 768. Use shorter text.");

  // One below the range, one above it (65535 is the last valid code), and a value to which the
  // speech base cannot be added without overflow, so the range has to be checked before the sum.
  for (const std::int64_t code : {std::int64_t{-1}, std::int64_t{65536}, std::numeric_limits<std::int64_t>::max()}) {
    // The lambda runs at once and hands back a copy of the caught error, so its kind can be
    // checked as well as its text. If nothing is thrown, the logic_error fails the test and names
    // the accepted code.
    const PromptError error = [&] {
      try {
        NeuTtsPrompt::buildIds(tokenizer, "x", {{1, code}, "Hi."}, "neutral");
      } catch (const PromptError& thrown) {
        return thrown;
      }
      throw std::logic_error("accepted code " + std::to_string(code));
    }();
    EXPECT_EQ(error.kind(), NeuTtsPromptErrorKind::invalidReferenceCode);
  }
}

// The bound is the byte count divided by the longest token's bytes, rounded up, plus markers and
// codes: 4004 / 5 gives 801, and 801 + 3 + 2 = 806. For 770 letters it is only 155 + 5 = 160, so
// the text is encoded after all: 4 ids for "Hi. ", 770 letters, 3 markers and 2 codes make 779.
TEST_F(NeuTtsPromptTest, ATextTheWindowCannotHoldIsRefusedBeforeItIsEncoded) {
  // The stand-in's longest token is "hello": 5 bytes an id at most, so "Hi." + " " + 4000
  // bytes need at least 801 ids, plus three markers and two codes.
  EXPECT_EQ(tokenizer.longestTokenBytes(), 5u);
  EXPECT_EQ(failure([&] { NeuTtsPrompt::buildIds(tokenizer, std::string(4000, 'x'), reference, "neutral"); }),
            "Prompt is at least 806 tokens; prefill window is 768. Use shorter text.");
  // An emotion drops the joining space (4003 bytes: 801 ids) and adds its marker.
  EXPECT_EQ(failure([&] { NeuTtsPrompt::buildIds(tokenizer, std::string(4000, 'x'), reference, "sad"); }),
            "Prompt is at least 807 tokens; prefill window is 768. Use shorter text.");
  // A text that may fit is encoded and judged by its real length.
  EXPECT_EQ(failure([&] { NeuTtsPrompt::buildIds(tokenizer, std::string(770, 'x'), reference, "neutral"); }),
            "Prompt is 779 tokens; prefill window is 768. Use shorter text.");
}

TEST_F(NeuTtsPromptTest, SpeechTokensResolveThroughTheVocabularyWhenNotAdded) {
  const auto inVocab = editedTokenizer([](json& root) {
    json& added = root["added_tokens"];
    added.erase(std::remove_if(added.begin(), added.end(),
                               [](const json& token) { return token["content"] == "<|speech_0|>"; }),
                added.end());
    // Only the first speech token moves. The others are found by adding the code to its id, so
    // code 8 becomes 1008.
    root["model"]["vocab"]["<|speech_0|>"] = 1000;
  });
  EXPECT_EQ(NeuTtsPrompt::buildIds(*inVocab, "", reference, "neutral").back(), 1008);
  // Reading codes back skips ids outside the range instead of throwing as buildIds does. 999 lies
  // just below the first speech id and 1000 + 65536 just past the last.
  EXPECT_EQ(NeuTtsPrompt::extractCodes(*inVocab, Ids{999, 1000, 1000 + 65535, 1000 + 65536}), (Ids{0, 65535}));
  EXPECT_EQ(NeuTtsPrompt::extractCodes(tokenizer, Ids{ids::speechGenerationEnd, 'a', ids::speechBase + 3}), Ids{3});
}

TEST_F(NeuTtsPromptTest, ReferenceFilesNeedBothMembersAndRoundTrip) {
  standin::writeNeuTtsReference(dir / "ref.json", {1, 65535}, "Spoken.");
  const SpeakerReference read = SpeakerReference::read(dir / "ref.json");
  EXPECT_EQ(read.codes, (Ids{1, 65535}));
  EXPECT_EQ(read.text, "Spoken.");
  std::ofstream(dir / "again.json") << read.toJson();
  EXPECT_EQ(SpeakerReference::read(dir / "again.json").codes, read.codes);
  // The text has the wrong type here, while the next file lacks its codes. json::exception is the
  // base of the library's errors, so the test does not depend on which one is thrown.
  std::ofstream(dir / "bad.json") << R"({"codes": [1], "text": 5, "extra": true})";
  EXPECT_THROW(SpeakerReference::read(dir / "bad.json"), json::exception);
  std::ofstream(dir / "short.json") << R"({"text": "no codes"})";
  EXPECT_THROW(SpeakerReference::read(dir / "short.json"), json::exception);
}

}  // namespace
}  // namespace corvane
