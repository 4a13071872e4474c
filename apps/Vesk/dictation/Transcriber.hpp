#pragma once
#include <string>
#include <vector>

#include "apps/Vesk/vesk_core/StoreRecords.hpp"

namespace vesk {

// One transcribed dictation.
struct DictationResult {
  std::string text;         // not trimmed
  double audioSeconds = 0;  // sample count / 16,000
  double elapsedSeconds = 0;
};

// The dictation pipeline's door to speech recognition. The recognizer-backed
// implementation keeps its models resident; its operations block and run on the
// main loop's workers. Both may run at the same time.
class Transcriber {
 public:
  virtual ~Transcriber() = default;
  // 16 kHz mono samples in; throws the recognizer's error.
  virtual DictationResult transcribe(const std::vector<float>& samples) = 0;
  // Rebuilds vocabulary biasing from the dictionary (enabled entries only); never throws.
  virtual void setVocabulary(const std::vector<DictionaryEntry>& entries) = 0;
};

}  // namespace vesk
