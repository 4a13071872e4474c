#pragma once
#include <map>
#include <string>
#include <vector>

namespace corvane {

// One stretch of one speaker, for scoring. Labels of a reference and a hypothesis
// need not match.
struct DERSpeakerSegment {
  std::string speaker;
  double start = 0;  // seconds
  double end = 0;

  bool operator==(const DERSpeakerSegment&) const = default;
};

// Seconds over the scored frames (those outside the collar).
struct DERResult {
  double der = 0;  // (confusion + false alarm + miss) / total reference speech; 0 without reference speech
  double confusion = 0;
  double falseAlarm = 0;
  double miss = 0;
  double totalRefSpeech = 0;
  std::map<std::string, std::string> mapping;  // hypothesis label → reference label; unmapped ones absent
};

// Diarization error rate: both sides on one frame grid, hypothesis speakers mapped
// one to one onto reference speakers by largest overlap (Hungarian method), and
// missed speech, false alarm and confusion counted outside a collar around every
// reference boundary.
struct DiarizationDER {
  // `frameStep` in seconds must be above 0 and `collar` (the total width excluded
  // around each reference boundary) at least 0; segment times must be finite.
  // Anything else scores nothing: every field 0.
  static DERResult compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                           double frameStep, double collar);
};

}  // namespace corvane
