#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Corvane/ASR/Parakeet/ASRResult.hpp"
#include "Corvane/Diarizer/Core/DiarizerTypes.hpp"
#include "apps/Vesk/vesk_core/StoreRecords.hpp"
#include "platform/system/AsyncResult.hpp"

namespace corvane {
class AudioSampleSource;
}
namespace platform::system {
class MainLoop;
}

namespace vesk {

class ReplacementEngine;

// One speaker turn of a processed meeting.
struct MeetingUtterance {
  std::string speakerLabel;  // "SPEAKER_00", "SPEAKER_01", …
  std::int64_t tStartMs = 0;
  std::int64_t tEndMs = 0;
  std::string text;
  std::optional<double> confidence;
  bool operator==(const MeetingUtterance&) const = default;
};

// A recognized word with its time in seconds from the recording's start.
struct WordSpan {
  std::string text;
  double start = 0;
  double end = 0;
  std::optional<double> confidence;
  bool operator==(const WordSpan&) const = default;
};

// Why a recording was not processed: it could not be read back (what() is "Failed
// to read meeting audio: " + message), or a model it needs could not be had (what()
// is "Models not available: " + message), which is worth trying again later.
class ProcessingError : public std::runtime_error {
 public:
  enum class Kind { audioReadFailed, modelsUnavailable };
  static ProcessingError audioReadFailed(const std::string& message) {
    return ProcessingError(Kind::audioReadFailed, "Failed to read meeting audio: ", message);
  }
  static ProcessingError modelsUnavailable(const std::string& message) {
    return ProcessingError(Kind::modelsUnavailable, "Models not available: ", message);
  }
  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

 private:
  ProcessingError(Kind kind, const std::string& prefix, const std::string& message)
      : std::runtime_error(prefix + message), kind_(kind), message_(message) {}
  Kind kind_;
  std::string message_;
};

// Turns a finished recording into speaker turns: the file is read back as one mono
// 16 kHz signal into a temporary file on disk, the chunked diarizer finds who spoke
// when, the batch recognizer transcribes the whole signal once with token timings,
// tokens become timed words, each word takes the speaker of the segment that holds
// (or is nearest to) its midpoint, and one speaker's consecutive words make one
// utterance. Without word timings each segment is transcribed on its own. Last, on
// a worker too, the user's dictionary rewrites the texts.
// Models are downloaded if needed and loaded afresh for every meeting.
class MeetingProcessor {
 public:
  using Progress = std::function<void(const std::string&)>;
  // Hands the dictionary's entries to its argument on the main thread, once read.
  using ReplacementProvider = std::function<void(std::function<void(std::vector<DictionaryEntry>)>)>;
  // Transcribes 16 kHz mono samples (the per-segment path).
  using SegmentTranscriber = std::function<corvane::ASRResult(std::vector<float>)>;

  // The dictionary entries for the replacement rules; set by the application, which
  // reads its store off the main thread. Called on the main thread.
  ReplacementProvider replacementProvider;

  // Runs the pipeline on one of the loop's workers, then the replacement rules (the
  // given engine, else one built from the provider's entries) on a worker,
  // then `completion` on the main thread with the utterances or the pipeline's error.
  // `progress` is called from the worker.
  void process(platform::system::MainLoop& loop, const std::filesystem::path& fileURL,
               std::shared_ptr<const ReplacementEngine> replacements, Progress progress,
               std::function<void(platform::system::AsyncResult<std::vector<MeetingUtterance>>)> completion) const;

  // The pipeline (blocking; any thread). Throws what reading, the models, the
  // diarizer or the recognizer throw.
  static std::vector<MeetingUtterance> runPipeline(const std::filesystem::path& fileURL, const Progress& progress);
  // The rules of the provider's dictionary as it is now, handed to `done` once the
  // provider has answered; none without a provider. Main thread.
  void currentReplacements(std::function<void(std::shared_ptr<const ReplacementEngine>)> done) const;
  // The dictionary's rules over the texts; logs each rule that fired. Any thread.
  static std::vector<MeetingUtterance> applyReplacements(std::vector<MeetingUtterance> utterances,
                                                         const ReplacementEngine* engine);

  // The steps of the pipeline.
  static std::vector<WordSpan> wordSpans(const std::vector<corvane::TokenTiming>& tokens);
  // Speaker id → "SPEAKER_%02d" in order of first appearance in the sorted segments.
  static std::map<std::string, std::string> speakerLabels(const std::vector<corvane::TimedSpeakerSegment>& sorted);
  static std::vector<MeetingUtterance> mergeByWordTimings(const std::vector<WordSpan>& words,
                                                          const std::vector<corvane::TimedSpeakerSegment>& sorted,
                                                          const std::map<std::string, std::string>& labels);
  static std::vector<MeetingUtterance> transcribePerSegment(const corvane::AudioSampleSource& signal,
                                                            const std::vector<corvane::TimedSpeakerSegment>& sorted,
                                                            const std::map<std::string, std::string>& labels,
                                                            const SegmentTranscriber& transcribe,
                                                            const Progress& progress);
};

}  // namespace vesk
