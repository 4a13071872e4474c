#pragma once
// Speech-shaped recordings for the joins of long-audio windows, as word timelines: a
// small vocabulary in which common words recur, phrases said again, pauses, silences over
// a whole stretch two windows share (often with the same words just before and after
// it), and words wherever the windows' edges fall, so that they cut them. A recording
// knows what was said and when, so that a join can be scored seam by seam.
#include <cstdint>
#include <random>
#include <vector>

namespace corvane::testing {

struct SpokenWord {
  int id;
  int64_t start, end;  // samples
};

struct SpeechShape {
  // The windows of the recognizer: their length and how far apart they start.
  int64_t windowSamples = 0;
  int64_t hopSamples = 0;
  // Words 1 … vocabulary, word k said about 1/k as often as word 1.
  int vocabulary = 40;
  // Word lengths and the gaps between words, in samples; every start and length is a
  // multiple of `grid` (a stand-in's frame).
  int64_t shortestWord = 2400, longestWord = 9600;
  int64_t shortestGap = 800, longestGap = 6400;
  int64_t grid = 1;
  // How often a stretch two windows share is silent throughout, and how often the words
  // just before such a silence are said again just after it.
  double silentStretchChance = 0.25;
  double sameWordsAroundSilenceChance = 0.6;
};

struct SpeechShapedRecording {
  int64_t totalSamples = 0;
  std::vector<SpokenWord> words;
  // Where each pair of consecutive windows meets: the middle of the stretch they share.
  std::vector<int64_t> seams;
};

// A recording that the shape's windows cut into `windows` windows, the last one shorter.
SpeechShapedRecording speechShapedRecording(const SpeechShape& shape, int windows, std::mt19937& random);

// The edits of a shortest edit script from what was said to what was `heard`, each
// charged to the seam nearest the said word it touches.
std::vector<int> errorsBySeam(const std::vector<int>& heard, const std::vector<SpokenWord>& said,
                              const std::vector<int64_t>& seams);

}  // namespace corvane::testing
