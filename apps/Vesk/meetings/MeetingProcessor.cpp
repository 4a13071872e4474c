/*
 * Turns a finished recording into utterances with speaker, times, text and confidence. `process`
 * runs `runPipeline` through the loop's `runAsync`, then fetches the dictionary's rules and
 * applies them in a second such job before the completion hears the result. The pipeline finds who
 * spoke when, transcribes the whole signal, and joins the two by the timing of the words; without
 * word timings it transcribes each speaker segment by itself, and without segments it gives one
 * utterance for everything. The helpers after it depend on segments sorted by start time.
 */
#include "apps/Vesk/meetings/MeetingProcessor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Corvane/ASR/Parakeet/ASRConfig.hpp"
#include "Corvane/ASR/Parakeet/AsrManager.hpp"
#include "Corvane/ASR/Parakeet/AsrModels.hpp"
#include "Corvane/ASR/Parakeet/TdtDecoderState.hpp"
#include "Corvane/Diarizer/Core/DiarizerManager.hpp"
#include "Corvane/Diarizer/Core/DiarizerModels.hpp"
#include "Corvane/Shared/AudioSourceFactory.hpp"
#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/dictation/ReplacementEngine.hpp"
#include "apps/Vesk/shared/TextUtilities.hpp"
#include "platform/system/MainLoop.hpp"

namespace vesk {

using corvane::TimedSpeakerSegment;

namespace {

constexpr int sampleRate = 16000;
const std::string defaultLabel = "SPEAKER_00";

// Blanks only: a line break inside a token is kept.
std::string trimmedBlanks(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  // Text of blanks alone ends here, so the search from the end below is sure to find something.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Returns a reference, either into `labels` or to the constant above, so the map must outlive its
// use. The fallback is the same label the first speaker gets.
const std::string& labelFor(const std::map<std::string, std::string>& labels, const std::string& speakerId) {
  auto found = labels.find(speakerId);
  return found == labels.end() ? defaultLabel : found->second;
}

// The disk-backed signal's temporary file goes when processing ends, however it ends.
struct TemporarySignal {
  // Empty until the audio has been opened, hence the check: the destructor also runs when opening
  // throws.
  std::shared_ptr<corvane::DiskBackedAudioSampleSource> source;
  ~TemporarySignal() {
    if (source) source->cleanup();
  }
};

// Models that cannot be downloaded or loaded (offline, the hub unreachable, a
// broken cache) fail the processing as worth trying again once they come.
template <class Obtain>
auto obtainModels(Obtain obtain) -> decltype(obtain()) {
  try {
    return obtain();
  } catch (const std::exception& error) {
    // The kind set here is what the controller looks for when it marks a recording as waiting for
    // models. The original message is kept as the cause.
    throw ProcessingError::modelsUnavailable(error.what());
  }
}

}  // namespace

void MeetingProcessor::process(
    platform::system::MainLoop& loop, const std::filesystem::path& fileURL,
    std::shared_ptr<const ReplacementEngine> replacements, Progress progress,
    std::function<void(platform::system::AsyncResult<std::vector<MeetingUtterance>>)> completion) const {
  loop.runAsync<std::vector<MeetingUtterance>>(
      [fileURL, progress = std::move(progress)] { return runPipeline(fileURL, progress); },
      // A copy: the continuation may outlive this object.
      [&loop, processor = *this, replacements = std::move(replacements), completion = std::move(completion)](
          platform::system::AsyncResult<std::vector<MeetingUtterance>>&& result) mutable {
        // A failed pipeline goes straight to the completion; no rules are fetched for it.
        if (!result) return completion(std::move(result));
        // The dictionary as it is once the pipeline is done, its rules applied on a worker:
        // a meeting's many turns under thousands of rules take a while.
        auto apply = [&loop, utterances = std::move(*result),
                      completion = std::move(completion)](std::shared_ptr<const ReplacementEngine> rules) mutable {
          loop.runAsync<std::vector<MeetingUtterance>>(
              [utterances = std::move(utterances), rules = std::move(rules)]() mutable {
                return applyReplacements(std::move(utterances), rules.get());
              },
              std::move(completion));
        };
        // Rules given by the caller win over the provider's.
        if (replacements) return apply(std::move(replacements));
        processor.currentReplacements(std::move(apply));
      });
}

void MeetingProcessor::currentReplacements(std::function<void(std::shared_ptr<const ReplacementEngine>)> done) const {
  // Without a provider the engine is null, which `applyReplacements` takes as nothing to do.
  if (!replacementProvider) return done(nullptr);
  replacementProvider([done = std::move(done)](std::vector<DictionaryEntry> entries) {
    done(std::make_shared<const ReplacementEngine>(entries));
  });
}

std::vector<MeetingUtterance> MeetingProcessor::runPipeline(const std::filesystem::path& fileURL,
                                                            const Progress& progress) {
  progress("reading audio…");
  // Declared ahead of the diarizer and the recognizer, so it is destroyed after them and the
  // temporary file outlasts whatever reads it.
  TemporarySignal signal;
  try {
    signal.source = std::make_shared<corvane::DiskBackedAudioSampleSource>(
        corvane::AudioSourceFactory().makeDiskBackedSource(fileURL, sampleRate).source);
  } catch (const corvane::AudioSourceError& error) {
    throw ProcessingError::audioReadFailed(error.message());
  }
  const std::int64_t sampleCount = signal.source->sampleCount();
  // An empty recording is a success with no utterances, and no models are loaded for it.
  if (sampleCount == 0) return {};

  progress("loading diarizer models…");
  corvane::DiarizerConfig config = corvane::DiarizerConfig::default_();
  config.clusteringThreshold = 0.65f;
  corvane::DiarizerManager diarizer(config);
  diarizer.initialize(obtainModels([] { return corvane::DiarizerModels::download(); }));

  progress("diarizing…");
  // Each whole percent once: a long meeting takes several chunks to move it on.
  int said = 0;
  auto diarization =
      diarizer.performCompleteDiarization(*signal.source, sampleRate, 0, [&progress, &said](double done) {
        // The fraction is cut, so 0.129 gives 12. As `said` starts at 0, the first figure reported
        // is 1% or more.
        const int percent = static_cast<int>(done * 100);
        if (percent <= said) return;
        said = percent;
        progress("diarizing… " + std::to_string(percent) + "%");
      });
  std::vector<TimedSpeakerSegment> segments = std::move(diarization.segments);
  // `speakerLabels` numbers speakers by first appearance and `mergeByWordTimings` prefers the
  // earlier segment, so both need this order. A stable sort keeps segments with equal starts as
  // the diarizer gave them.
  std::stable_sort(segments.begin(), segments.end(),
                   [](const auto& a, const auto& b) { return a.startTimeSeconds < b.startTimeSeconds; });

  progress("loading speech models…");
  const auto models = obtainModels([] {
    const auto directory = corvane::AsrModels::download(std::nullopt, false, corvane::AsrModelVersion::v3,
                                                        corvane::ParakeetEncoderPrecision::int8);
    return corvane::AsrModels::load(directory, std::nullopt, corvane::AsrModelVersion::v3,
                                    corvane::ParakeetEncoderPrecision::int8);
  });
  corvane::AsrManager recognizer(corvane::ASRConfig::default_());
  recognizer.loadModels(models);
  const int layers = recognizer.decoderLayerCount();

  progress("transcribing…");
  auto state = corvane::TdtDecoderState::make(layers);
  const corvane::ASRResult whole =
      recognizer.transcribe(std::static_pointer_cast<const corvane::AudioSampleSource>(signal.source), state);

  progress("merging transcript with speakers…");
  const auto labels = speakerLabels(segments);
  const auto words = wordSpans(whole.tokenTimings.value_or(std::vector<corvane::TokenTiming>{}));
  // Word timings are preferred because they reuse the transcript already made. A result without
  // timings has no words and falls to the slower way below, which runs the recognizer again for
  // each segment.
  if (!segments.empty() && !words.empty()) return mergeByWordTimings(words, segments, labels);
  if (!segments.empty()) {
    return transcribePerSegment(
        *signal.source, segments, labels,
        [&recognizer, layers](std::vector<float> samples) {
          // A new decoder state per segment, so that nothing decoded in one carries into the next.
          auto fresh = corvane::TdtDecoderState::make(layers);
          return recognizer.transcribe(samples, fresh);
        },
        progress);
  }
  std::string text = trimmedWhitespace(whole.text);
  if (text.empty()) return {};
  // No speakers were found, so the whole text goes to the default label. Multiplying first keeps
  // the part below a second: 24,000 samples give 1,500 ms.
  return {{defaultLabel, 0, sampleCount * 1000 / sampleRate, std::move(text), static_cast<double>(whole.confidence)}};
}

// Joins the recognizer's pieces into words: a piece with the word mark or a leading space begins
// one, others extend it. "▁mee", "ting", "▁at" become "meeting" and "at"; "meeting" starts with
// its first piece and ends with its second.
std::vector<WordSpan> MeetingProcessor::wordSpans(const std::vector<corvane::TokenTiming>& tokens) {
  static const std::string wordStart = "\u2581";
  std::vector<WordSpan> words;
  std::string current;
  std::vector<float> confidences;
  double start = 0, end = 0;
  auto close = [&] {
    std::string text = trimmedBlanks(current);
    // Covers the call before the first word and a mark that stood alone.
    if (text.empty()) return;
    std::optional<double> confidence;
    if (!confidences.empty()) {
      float sum = 0;
      for (float value : confidences) sum += value;
      confidence = static_cast<double>(sum) / static_cast<double>(confidences.size());
    }
    words.push_back({std::move(text), start, end, confidence});
  };
  for (const auto& token : tokens) {
    const std::string& piece = token.token;
    // Skipped entirely: such a piece neither ends a word nor adds to its confidence or its end
    // time.
    if (piece.empty() || piece == "<blank>" || piece == "<pad>") continue;
    const bool marked = piece.starts_with(wordStart);
    // An empty `current` opens a word as well. After a mark standing alone, the next piece
    // therefore sets the start time and the confidences afresh.
    if (marked || piece.front() == ' ' || current.empty()) {
      close();
      current = trimmedBlanks(marked ? piece.substr(wordStart.size()) : piece);
      confidences.clear();
      start = token.startTime;
    } else {
      current += piece;
    }
    confidences.push_back(token.confidence);
    end = token.endTime;
  }
  // A word is closed by the start of the next, so the last one has to be closed here.
  close();
  return words;
}

std::map<std::string, std::string> MeetingProcessor::speakerLabels(const std::vector<TimedSpeakerSegment>& sorted) {
  std::map<std::string, std::string> labels;
  for (const auto& segment : sorted) {
    if (!labels.contains(segment.speakerId)) {
      // The right side of an assignment is evaluated first, so the size is taken before the new
      // key is inserted: the first speaker gets 00, the second 01.
      labels[segment.speakerId] = formatted("SPEAKER_%02d", static_cast<int>(labels.size()));
    }
  }
  return labels;
}

// Gives each word to a speaker segment and joins neighbouring words of one speaker into an
// utterance. `sorted` must not be empty, and `run` points into `words`, which must stay unchanged
// meanwhile.
std::vector<MeetingUtterance> MeetingProcessor::mergeByWordTimings(const std::vector<WordSpan>& words,
                                                                   const std::vector<TimedSpeakerSegment>& sorted,
                                                                   const std::map<std::string, std::string>& labels) {
  std::vector<MeetingUtterance> utterances;
  std::optional<std::string> runLabel;
  std::vector<const WordSpan*> run;
  auto flushRun = [&] {
    if (!runLabel || run.empty()) return;
    // Times are rounded to the nearest millisecond, so 2.0006 s becomes 2001.
    MeetingUtterance utterance{*runLabel, std::llround(run.front()->start * 1000), std::llround(run.back()->end * 1000),
                               "", std::nullopt};
    double sum = 0;
    int counted = 0;
    for (std::size_t i = 0; i < run.size(); ++i) {
      if (i > 0) utterance.text += " ";
      utterance.text += run[i]->text;
      if (run[i]->confidence) {
        sum += *run[i]->confidence;
        ++counted;
      }
    }
    // The mean covers only words that have a confidence; with none the utterance has none either.
    if (counted > 0) utterance.confidence = sum / counted;
    utterances.push_back(std::move(utterance));
  };
  for (const auto& word : words) {
    // The middle of the word decides, so one that reaches slightly over a boundary goes where most
    // of it lies: a word from 1.0 to 1.4 s is placed at 1.2.
    const auto m = static_cast<float>((word.start + word.end) * 0.5);
    const TimedSpeakerSegment* best = &sorted.front();
    float bestDistance = std::numeric_limits<float>::max();
    for (const auto& segment : sorted) {
      // The end is exclusive, so a word exactly on a shared boundary belongs to the later segment.
      // Where segments overlap, the one that started first wins, as the search stops there.
      if (segment.startTimeSeconds <= m && m < segment.endTimeSeconds) {
        best = &segment;
        break;
      }
      // For a word in a gap the nearest edge counts: at 5.0 s, between a segment ending at 4.6 and
      // one starting at 5.3, the second wins with 0.3 against 0.4. On a tie the earlier one stays.
      const float distance = m < segment.startTimeSeconds ? segment.startTimeSeconds - m : m - segment.endTimeSeconds;
      if (distance < bestDistance) {
        bestDistance = distance;
        best = &segment;
      }
    }
    const std::string& label = labelFor(labels, best->speakerId);
    // Labels are compared, not segments, so successive segments of one speaker form a single
    // utterance.
    if (runLabel && *runLabel == label) {
      run.push_back(&word);
    } else {
      flushRun();
      runLabel = label;
      run = {&word};
    }
  }
  flushRun();
  return utterances;
}

std::vector<MeetingUtterance> MeetingProcessor::transcribePerSegment(const corvane::AudioSampleSource& signal,
                                                                     const std::vector<TimedSpeakerSegment>& sorted,
                                                                     const std::map<std::string, std::string>& labels,
                                                                     const SegmentTranscriber& transcribe,
                                                                     const Progress& progress) {
  std::vector<MeetingUtterance> utterances;
  const std::int64_t sampleCount = signal.sampleCount();
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const auto& segment = sorted[i];
    progress("transcribing segment " + std::to_string(i + 1) + "/" + std::to_string(sorted.size()) + "…");
    const double startSeconds = segment.startTimeSeconds;
    const double endSeconds = segment.endTimeSeconds;
    // Segment times are held within the signal, so that no samples outside it are asked for.
    const std::int64_t first = std::max<std::int64_t>(0, static_cast<std::int64_t>(startSeconds * sampleRate));
    const std::int64_t last = std::min(sampleCount, static_cast<std::int64_t>(endSeconds * sampleRate));
    // Less than 4,800 samples, 0.3 s, is skipped. This also drops a segment whose range came out
    // empty or negative, before its length is used as a size.
    if (last - first < 4800) continue;
    // Short segments are filled with silence up to 32,000 samples, 2 s: half a second of speech is
    // 8,000 samples followed by 24,000 zeros.
    std::vector<float> samples(static_cast<std::size_t>(std::max<std::int64_t>(last - first, 32000)), 0.0f);
    signal.copySamples(samples.data(), first, last - first);
    const corvane::ASRResult result = transcribe(std::move(samples));
    std::string text = trimmedWhitespace(result.text);
    if (text.empty()) continue;
    // The times are the segment's own, cut to whole milliseconds, not the limits used for copying.
    utterances.push_back({labelFor(labels, segment.speakerId), static_cast<std::int64_t>(startSeconds * 1000),
                          static_cast<std::int64_t>(endSeconds * 1000), std::move(text),
                          static_cast<double>(result.confidence)});
  }
  return utterances;
}

std::vector<MeetingUtterance> MeetingProcessor::applyReplacements(std::vector<MeetingUtterance> utterances,
                                                                  const ReplacementEngine* engine) {
  // Null and an engine without rules both hand the utterances back untouched.
  if (engine == nullptr || engine->rules().empty()) return utterances;
  for (auto& utterance : utterances) {
    auto rewritten = engine->apply(utterance.text);
    // Only the text changes; speaker, times and confidence stay as the pipeline set them.
    utterance.text = std::move(rewritten.text);
    for (const auto& [alias, term] : rewritten.applied) veskLog("dictionary (meeting): " + alias + " -> " + term);
  }
  return utterances;
}

}  // namespace vesk
