#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane/Shared/FamilyError.hpp"
#include "Corvane/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"

namespace corvane {

enum class NeuTtsPromptErrorKind {
  unknownSpeaker,
  unknownEmotion,
  missingSpecialToken,
  promptTooLong,
  invalidReferenceCode
};
std::string describe(NeuTtsPromptErrorKind kind, const std::string& message);

// The language model's prompt: start marker, the reference transcript, (an emotion marker,)
// the text to speak, end marker, generation marker, then the reference recording's codes as
// speech tokens; the model continues with the codes of the new speech.
namespace NeuTtsPrompt {

// One preset speaker's reference recording, stored as {"codes": [...], "text": "..."}.
struct SpeakerReference {
  std::vector<std::int64_t> codes;  // codec codes in time order
  std::string text;                 // the transcript

  // A member missing or of another type fails with the JSON reader's error.
  static SpeakerReference read(const std::filesystem::path& file);
  std::string toJson() const;
};

class PromptError : public FamilyError<NeuTtsPromptErrorKind> {
  using FamilyError::FamilyError;

 public:
  static PromptError unknownSpeaker(std::string speaker);
  static PromptError unknownEmotion(std::string emotion);
  static PromptError missingSpecialToken(std::string name);
  static PromptError promptTooLong(std::int64_t length, std::int64_t limit);
  // The same case for a prompt refused before its text was encoded, whose length is known
  // only from below: "Prompt is at least <length> tokens; …".
  static PromptError promptTooLongAtLeast(std::int64_t length, std::int64_t limit);
  // A reference code outside 0...65535.
  static PromptError invalidReferenceCode(std::int64_t code);
};

// The id of a special token: "added_tokens" first, then the vocabulary; missingSpecialToken
// when neither has it.
std::int64_t special(const NeuTtsBpeTokenizer& tokenizer, const std::string& name);

// Curly quotes made straight, then NFKC.
std::string normalize(std::string_view text);

// At most NeuTtsConstants::prefillLength ids. A text that cannot fit (more bytes than the
// window's ids can stand for) is refused before it is encoded.
std::vector<std::int64_t> buildIds(const NeuTtsBpeTokenizer& tokenizer, std::string_view text,
                                   const SpeakerReference& reference, std::string_view emotion);

// The codec codes among generated ids, in order; everything else is dropped.
std::vector<std::int64_t> extractCodes(const NeuTtsBpeTokenizer& tokenizer, std::span<const std::int64_t> ids);

}  // namespace NeuTtsPrompt

}  // namespace corvane
