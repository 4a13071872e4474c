/*
 * Builds the token prompt that has the language model speak a text in a reference speaker's voice,
 * and turns token ids back into codec codes. `buildIds` normalizes and encodes both texts, shifts
 * the reference codes into the speech token range and frames the parts with marker tokens;
 * `extractCodes` undoes the shift. Both take the start of that range from the tokenizer through
 * `special`, so they must be given the same vocabulary. `describe` words the errors that carry
 * just a name, while the length and code errors bring their own sentence.
 */
#include "Corvane/TTS/NeuTts/NeuTtsPrompt.hpp"

#include <unicode/normalizer2.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "Corvane/Shared/IcuStrings.hpp"
#include "Corvane/Shared/JsonFields.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/NeuTts/NeuTtsConstants.hpp"
#include "platform/system/RegularFile.hpp"

namespace corvane {

namespace {

template <std::size_t N>
std::string joined(const std::array<std::string_view, N>& labels) {
  std::string text;
  for (const std::string_view label : labels) text += (text.empty() ? "" : ", ") + std::string(label);
  return text;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that contains `from` is not
  // replaced again. `from` must not be empty, since an empty string is found at every position and
  // the loop would not end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::string describe(NeuTtsPromptErrorKind kind, const std::string& message) {
  switch (kind) {
    case NeuTtsPromptErrorKind::unknownSpeaker:
      return "Unknown speaker '" + message + "'. Available: " + joined(NeuTtsConstants::speakers);
    case NeuTtsPromptErrorKind::unknownEmotion:
      return "Unknown emotion '" + message + "'. Available: " + joined(NeuTtsConstants::emotions);
    case NeuTtsPromptErrorKind::missingSpecialToken:
      return "Special token " + message + " missing from tokenizer vocabulary";
    case NeuTtsPromptErrorKind::promptTooLong:
    case NeuTtsPromptErrorKind::invalidReferenceCode:
      break;  // made with their sentence
  }
  return message;
}

namespace NeuTtsPrompt {

PromptError PromptError::unknownSpeaker(std::string speaker) { return {Kind::unknownSpeaker, std::move(speaker)}; }
PromptError PromptError::unknownEmotion(std::string emotion) { return {Kind::unknownEmotion, std::move(emotion)}; }
PromptError PromptError::missingSpecialToken(std::string name) { return {Kind::missingSpecialToken, std::move(name)}; }
PromptError PromptError::promptTooLong(std::int64_t length, std::int64_t limit) {
  return {Kind::promptTooLong, std::to_string(length),
          "Prompt is " + std::to_string(length) + " tokens; prefill window is " + std::to_string(limit) +
              ". Use shorter text."};
}
// For the estimate made before encoding, when the exact count is not yet known; `promptTooLong`
// reports a counted length.
PromptError PromptError::promptTooLongAtLeast(std::int64_t length, std::int64_t limit) {
  return {Kind::promptTooLong, std::to_string(length),
          "Prompt is at least " + std::to_string(length) + " tokens; prefill window is " + std::to_string(limit) +
              ". Use shorter text."};
}
PromptError PromptError::invalidReferenceCode(std::int64_t code) {
  return {Kind::invalidReferenceCode, std::to_string(code),
          "Speaker reference code " + std::to_string(code) + " is outside 0..." +
              std::to_string(NeuTtsConstants::codebookSize - 1)};
}

SpeakerReference SpeakerReference::read(const std::filesystem::path& file) {
  const nlohmann::json root =
      JsonFields::parseDocument(StringUtils::readWholeFile(file, platform::system::ReadLimit::metadata));
  // The codes are taken as the file gives them; their range is checked when `buildIds` uses them.
  return {JsonFields::required<std::vector<std::int64_t>>(root, "codes"),
          JsonFields::required<std::string>(root, "text")};
}

// Writes the two fields that `read` requires, so its output can be read back.
std::string SpeakerReference::toJson() const { return nlohmann::json{{"codes", codes}, {"text", text}}.dump(); }

std::int64_t special(const NeuTtsBpeTokenizer& tokenizer, const std::string& name) {
  // An added token takes precedence over a vocabulary entry of the same name.
  if (const auto found = tokenizer.addedTokens().find(name); found != tokenizer.addedTokens().end())
    return found->second;
  if (const auto found = tokenizer.vocab().find(name); found != tokenizer.vocab().end()) return found->second;
  throw PromptError::missingSpecialToken(name);
}

std::string normalize(std::string_view text) {
  std::string straight(text);
  // NFKC leaves curly quotes as they are, so they are straightened by hand. The normalization
  // below then folds compatibility forms, such as the "fi" ligature into two letters. If ICU
  // fails, the text with straight quotes is still returned.
  replaceAll(straight, "\u2018", "'");
  replaceAll(straight, "\u2019", "'");
  replaceAll(straight, "\u201C", "\"");
  replaceAll(straight, "\u201D", "\"");
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) return straight;
  const icu::UnicodeString normalized = nfkc->normalize(IcuStrings::fromUtf8(straight), status);
  return U_FAILURE(status) ? straight : IcuStrings::toUtf8(normalized);
}

std::vector<std::int64_t> buildIds(const NeuTtsBpeTokenizer& tokenizer, std::string_view text,
                                   const SpeakerReference& reference, std::string_view emotion) {
  if (std::find(NeuTtsConstants::emotions.begin(), NeuTtsConstants::emotions.end(), emotion) ==
      NeuTtsConstants::emotions.end())
    throw PromptError::unknownEmotion(std::string(emotion));
  const std::string transcript = normalize(reference.text);
  const std::string spoken = normalize(text);
  const bool neutral = emotion == NeuTtsConstants::defaultEmotion;

  // Encoding costs time in the text's length; a text the window cannot hold is refused
  // first. Each id stands for at most longestTokenBytes() bytes of text, so the prompt has
  // at least this many ids.
  if (const std::size_t widest = tokenizer.longestTokenBytes(); widest > 0) {
    const std::size_t textBytes = transcript.size() + (neutral ? 1 : 0) + spoken.size();
    // The division rounds up. With 200 bytes of text and a longest token of 16 bytes, (200 + 15) /
    // 16 gives 13; a neutral prompt adds its 3 marker tokens and, say, 300 reference codes, which
    // makes at least 316 ids. Another emotion adds a fourth marker but has no joining space, hence
    // the two adjustments for `neutral`.
    const auto fewest =
        static_cast<std::int64_t>((textBytes + widest - 1) / widest + (neutral ? 3 : 4) + reference.codes.size());
    if (fewest > NeuTtsConstants::prefillLength)
      throw PromptError::promptTooLongAtLeast(fewest, NeuTtsConstants::prefillLength);
  }

  std::vector<std::int64_t> textPart;
  if (neutral) {
    // The neutral emotion gets no marker: transcript and text are joined by a space and encoded in
    // one go. In the other branch the emotion token stands between them, and the two are encoded
    // separately.
    textPart = tokenizer.encode(transcript + " " + spoken);
  } else {
    std::string marker = "<|" + std::string(emotion) + "|>";
    // Turns "<|happy|>" into "<|HAPPY|>"; the brackets and bars have no upper case and stay. The
    // parameter is an unsigned char because `std::toupper` is undefined for negative values other
    // than EOF.
    std::transform(marker.begin(), marker.end(), marker.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const std::int64_t emotionId = special(tokenizer, marker);
    textPart = tokenizer.encode(transcript);
    textPart.push_back(emotionId);
    const std::vector<std::int64_t> rest = tokenizer.encode(spoken);
    textPart.insert(textPart.end(), rest.begin(), rest.end());
  }

  // Codes are checked before they are offset, so base + code cannot overflow.
  const std::int64_t speechBase = special(tokenizer, "<|speech_0|>");
  std::vector<std::int64_t> referencePart;
  referencePart.reserve(reference.codes.size());
  for (const std::int64_t code : reference.codes) {
    // With a speech base of 1000, code 5 becomes id 1005. One code outside the range rejects the
    // whole prompt, as its id would fall outside the speech tokens.
    if (code < 0 || code >= NeuTtsConstants::codebookSize) throw PromptError::invalidReferenceCode(code);
    referencePart.push_back(speechBase + code);
  }

  // The order is start marker, text part, end marker, generation marker, reference codes. The
  // codes stand last, so the first token the model predicts continues the reference speech.
  std::vector<std::int64_t> ids{special(tokenizer, "<|TEXT_PROMPT_START|>")};
  ids.insert(ids.end(), textPart.begin(), textPart.end());
  ids.push_back(special(tokenizer, "<|TEXT_PROMPT_END|>"));
  ids.push_back(special(tokenizer, "<|SPEECH_GENERATION_START|>"));
  ids.insert(ids.end(), referencePart.begin(), referencePart.end());
  const auto length = static_cast<std::int64_t>(ids.size());
  // Still needed after the estimate above, which is a lower bound and lets through prompts that
  // turn out longer once encoded. A prompt of exactly 768 ids fits.
  if (length > NeuTtsConstants::prefillLength) throw PromptError::promptTooLong(length, NeuTtsConstants::prefillLength);
  return ids;
}

std::vector<std::int64_t> extractCodes(const NeuTtsBpeTokenizer& tokenizer, std::span<const std::int64_t> ids) {
  const std::int64_t speechBase = special(tokenizer, "<|speech_0|>");
  std::vector<std::int64_t> codes;
  // Ids outside the speech range, such as markers, are dropped and the rest keep their order. With
  // a base of 1000, id 1005 gives code 5, while 999 and 66536 are skipped, the latter because its
  // difference of 65536 is one past the last code.
  for (const std::int64_t id : ids) {
    // Compared without subtracting, so no id can overflow the difference.
    if (id >= speechBase && id - speechBase < NeuTtsConstants::codebookSize) codes.push_back(id - speechBase);
  }
  return codes;
}

}  // namespace NeuTtsPrompt

}  // namespace corvane
