/*
 * Turns decoded token timings into words, formats performance figures, and converts the result
 * types to and from JSON. The JSON functions are found by nlohmann::json through the corvane
 * namespace, so converting an ASRResult also converts its nested timings and metrics. Writers
 * leave absent optionals out and readers accept that, so a result without timings or metrics can
 * be written and read back.
 */
#include "Corvane/ASR/Parakeet/ASRResult.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "Corvane/ASR/PieceText.hpp"
#include "Corvane/Shared/JsonFields.hpp"
#include "Corvane/Shared/StringUtils.hpp"

namespace corvane {
namespace {

using nlohmann::json;

using JsonFields::optional;
using JsonFields::required;

}  // namespace

std::string ASRPerformanceMetrics::summary() const {
  std::string text = "Performance Metrics:\n- Preprocessor: " + StringUtils::formatted("%.3f", preprocessorTime) +
                     "s\n- Encoder: " + StringUtils::formatted("%.3f", encoderTime) +
                     "s\n- Decoder: " + StringUtils::formatted("%.3f", decoderTime) +
                     "s\n- Total: " + StringUtils::formatted("%.3f", totalProcessingTime) +
                     "s\n- RTFx: " + StringUtils::formatted("%.1f", rtfx) +
                     "x real-time\n- Peak Memory: " + StringUtils::formatted("%.1f", peakMemoryMB) +
                     " MB\n- GPU Utilization: ";
  // The doubled percent sign prints one, so 42.5 becomes "42.5%". An absent value gives "N/A",
  // which keeps the line count the same.
  text += gpuUtilization ? StringUtils::formatted("%.1f%%", *gpuUtilization) : "N/A";
  return text;
}

// For example, 10 s of audio handled in 2 s gives 5. If both values are zero the result is NaN,
// not infinity.
float ASRResult::rtfx() const { return static_cast<float>(duration) / static_cast<float>(processingTime); }

ASRResult ASRResult::withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                                   std::optional<std::vector<std::string>> applied) const {
  ASRResult copy = *this;
  copy.text = std::move(newText);
  copy.ctcDetectedTerms = std::move(detected);
  copy.ctcAppliedTerms = std::move(applied);
  return copy;
}

std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& from) {
  std::vector<WordTiming> words;
  WordTiming current;
  auto close = [&] {
    std::string trimmed = pieceText::trimHorizontalWhitespace(current.word);
    // A word that trims to nothing is dropped, so the first close(), with no word open yet, adds
    // nothing.
    if (!trimmed.empty()) words.push_back({std::move(trimmed), current.startTime, current.endTime});
    current = {};
  };
  for (const TokenTiming& token : from) {
    const std::string& text = token.token;
    if (text.empty() || text == "<blank>" || text == "<pad>") continue;
    if (pieceText::startsWord(text)) {
      close();
      // A space is one byte, while U+2581 takes several in UTF-8, so the length to cut off depends
      // on which mark was found.
      size_t markLength = text.front() == ' ' ? 1 : pieceText::wordBoundary.size();
      current = {text.substr(markLength), token.startTime, token.endTime};
    } else if (!current.word.empty()) {
      current.word += text;
      current.endTime = token.endTime;
    } else {
      // Reached when no word is open, or when the opening token held nothing but its mark. In the
      // second case the word takes its start time from this token, not from the bare mark.
      current = {text, token.startTime, token.endTime};
    }
  }
  // No later word start follows the last word, so it must be closed here or it would be lost.
  close();
  return words;
}

void to_json(json& j, const TokenTiming& v) {
  j = json{{"token", v.token},
           {"tokenId", v.tokenId},
           {"startTime", v.startTime},
           {"endTime", v.endTime},
           {"confidence", v.confidence}};
}

void from_json(const json& j, TokenTiming& v) {
  v.token = required<std::string>(j, "token");
  v.tokenId = required<int>(j, "tokenId");
  v.startTime = required<double>(j, "startTime");
  v.endTime = required<double>(j, "endTime");
  v.confidence = required<float>(j, "confidence");
}

void to_json(json& j, const WordTiming& v) {
  j = json{{"word", v.word}, {"startTime", v.startTime}, {"endTime", v.endTime}};
}

void from_json(const json& j, WordTiming& v) {
  v.word = required<std::string>(j, "word");
  v.startTime = required<double>(j, "startTime");
  v.endTime = required<double>(j, "endTime");
}

void to_json(json& j, const ASRPerformanceMetrics& v) {
  j = json{{"preprocessorTime", v.preprocessorTime},
           {"encoderTime", v.encoderTime},
           {"decoderTime", v.decoderTime},
           {"totalProcessingTime", v.totalProcessingTime},
           {"rtfx", v.rtfx},
           {"peakMemoryMB", v.peakMemoryMB}};
  // The key is written just when there is a value, so a reader sees a missing member and not a
  // null.
  if (v.gpuUtilization) j["gpuUtilization"] = *v.gpuUtilization;
}

void from_json(const json& j, ASRPerformanceMetrics& v) {
  v.preprocessorTime = required<double>(j, "preprocessorTime");
  v.encoderTime = required<double>(j, "encoderTime");
  v.decoderTime = required<double>(j, "decoderTime");
  v.totalProcessingTime = required<double>(j, "totalProcessingTime");
  v.rtfx = required<float>(j, "rtfx");
  v.peakMemoryMB = required<float>(j, "peakMemoryMB");
  v.gpuUtilization = optional<float>(j, "gpuUtilization");
}

void to_json(json& j, const ASRResult& v) {
  j = json{
      {"text", v.text}, {"confidence", v.confidence}, {"duration", v.duration}, {"processingTime", v.processingTime}};
  if (v.tokenTimings) j["tokenTimings"] = *v.tokenTimings;
  if (v.performanceMetrics) j["performanceMetrics"] = *v.performanceMetrics;
  if (v.ctcDetectedTerms) j["ctcDetectedTerms"] = *v.ctcDetectedTerms;
  if (v.ctcAppliedTerms) j["ctcAppliedTerms"] = *v.ctcAppliedTerms;
}

// Fields are filled in order, so if a required member throws, those before it already hold new
// values. The object should not be used after a failed read.
void from_json(const json& j, ASRResult& v) {
  v.text = required<std::string>(j, "text");
  v.confidence = required<float>(j, "confidence");
  v.duration = required<double>(j, "duration");
  v.processingTime = required<double>(j, "processingTime");
  v.tokenTimings = optional<std::vector<TokenTiming>>(j, "tokenTimings");
  v.performanceMetrics = optional<ASRPerformanceMetrics>(j, "performanceMetrics");
  v.ctcDetectedTerms = optional<std::vector<std::string>>(j, "ctcDetectedTerms");
  v.ctcAppliedTerms = optional<std::vector<std::string>>(j, "ctcAppliedTerms");
}

}  // namespace corvane
