/*
 * Scores a hypothesis against a reference by counting frames. Labels on each side become indices,
 * segments are painted onto two grids of equal length, and the frames shared by each speaker pair
 * are counted. An assignment over those counts maps hypothesis speakers to reference speakers, and
 * a second pass over the frames outside the collar counts the errors. Counts stay integers until
 * the end, where the frame step turns them into seconds.
 */
#include "Corvane/Diarizer/DiarizationDER.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "Corvane/Diarizer/HungarianAssignment.hpp"
#include "Corvane/Shared/SampleArithmetic.hpp"

namespace corvane {
namespace {

struct Speakers {
  // A label's position here is the speaker's column in the activity grid.
  std::vector<std::string> labels;
  // Parallel to the segment list it was built from, so activityGrid must be given that same list.
  std::vector<std::size_t> indexOfSegment;
};

// Each new label in segment order gets the next index.
Speakers registerSpeakers(const std::vector<DERSpeakerSegment>& segments) {
  Speakers speakers;
  std::map<std::string, std::size_t> known;
  for (const DERSpeakerSegment& segment : segments) {
    // The candidate index is the label count before insertion, and a known label keeps its old
    // one. Segments of A, B, A give labels {A, B} and indices {0, 1, 0}.
    auto [found, inserted] = known.try_emplace(segment.speaker, speakers.labels.size());
    if (inserted) speakers.labels.push_back(segment.speaker);
    speakers.indexOfSegment.push_back(found->second);
  }
  return speakers;
}

// [frame][speaker] activity; a frame boundary at a half rounds down.
std::vector<std::vector<char>> activityGrid(const std::vector<DERSpeakerSegment>& segments, const Speakers& speakers,
                                            std::int64_t frames, double frameStep) {
  std::vector<std::vector<char>> grid(static_cast<std::size_t>(frames), std::vector<char>(speakers.labels.size(), 0));
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const DERSpeakerSegment& segment = segments[i];
    // An empty or reversed segment paints nothing, although its label has already been registered
    // as a speaker.
    if (!(segment.start < segment.end)) continue;
    // With a step of 1, a segment from 2.5 to 4.6 gives ceil(2.0) = 2 and ceil(4.1) = 5, so frames
    // 2, 3 and 4 are active. One from 2.6 to 3.4 gives 3 for both ends and marks no frame.
    const auto first = SampleArithmetic::truncated(std::ceil(segment.start / frameStep - 0.5));
    const auto last = SampleArithmetic::truncated(std::ceil(segment.end / frameStep - 0.5));
    // The end is exclusive, and both ends are clamped because a segment may start before 0.
    // Overlapping segments of one speaker set the same cell, so they count once.
    for (std::int64_t f = std::max<std::int64_t>(0, first); f < std::min(frames, last); ++f) {
      grid[static_cast<std::size_t>(f)][speakers.indexOfSegment[i]] = 1;
    }
  }
  return grid;
}

// True where a frame is scored: outside the collar around every reference boundary.
std::vector<char> collarMask(const std::vector<DERSpeakerSegment>& ref, std::int64_t frames, double frameStep,
                             double collar) {
  std::vector<char> scored(static_cast<std::size_t>(frames), 1);
  // Needed because the outward rounding below would drop a frame even at width 0: a boundary at
  // 2.5 with a step of 1 spans floor 2 to ceil 3.
  if (!(collar > 0)) return scored;
  for (const DERSpeakerSegment& segment : ref) {
    if (!(segment.start < segment.end)) continue;
    for (double boundary : {segment.start, segment.end}) {
      // Half the collar lies on each side, rounded outward. With a step and collar of 1, a
      // boundary at 3 gives floor(2.5) = 2 and ceil(3.5) = 4, which excludes frames 2 and 3.
      const auto from =
          std::max<std::int64_t>(0, SampleArithmetic::truncated(std::floor((boundary - collar / 2) / frameStep)));
      const auto to = std::min(frames, SampleArithmetic::truncated(std::ceil((boundary + collar / 2) / frameStep)));
      for (std::int64_t f = from; f < to; ++f) scored[static_cast<std::size_t>(f)] = 0;
    }
  }
  return scored;
}

bool finiteTimes(const std::vector<DERSpeakerSegment>& segments) {
  return std::all_of(segments.begin(), segments.end(), [](const DERSpeakerSegment& segment) {
    return std::isfinite(segment.start) && std::isfinite(segment.end);
  });
}

}  // namespace

DERResult DiarizationDER::compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                                  double frameStep, double collar) {
  // Outside the defined inputs the frame count would be unbounded or undefined.
  if (!(frameStep > 0) || !(collar >= 0) || !finiteTimes(ref) || !finiteTimes(hyp)) return {};
  const Speakers refSpeakers = registerSpeakers(ref), hypSpeakers = registerSpeakers(hyp);
  double horizon = 0;
  for (const auto* segments : {&ref, &hyp}) {
    for (const DERSpeakerSegment& segment : *segments) horizon = std::max(horizon, segment.end);
  }
  // With speakers on just one side the scoring goes on: hypothesis speech alone counts as false
  // alarm, and reference speech alone as missed.
  if (refSpeakers.labels.empty() && hypSpeakers.labels.empty()) return {};
  // A horizon of 4.6 with a step of 1 gives 5 + 1 = 6 frames. The extra frame keeps the grid from
  // being empty when the horizon is 0, and the cap at one below the maximum keeps the addition
  // from overflowing.
  const std::int64_t frames = std::min(SampleArithmetic::truncated(std::ceil(horizon / frameStep)),
                                       std::numeric_limits<std::int64_t>::max() - 1) +
                              1;

  const auto refGrid = activityGrid(ref, refSpeakers, frames, frameStep);
  const auto hypGrid = activityGrid(hyp, hypSpeakers, frames, frameStep);
  const std::size_t refCount = refSpeakers.labels.size(), hypCount = hypSpeakers.labels.size();

  // Counted over all frames, those inside the collar included, so the collar has no influence on
  // who is mapped to whom.
  std::vector<std::vector<std::int64_t>> overlap(hypCount, std::vector<std::int64_t>(refCount, 0));
  for (std::int64_t f = 0; f < frames; ++f) {
    const auto& hypFrame = hypGrid[static_cast<std::size_t>(f)];
    const auto& refFrame = refGrid[static_cast<std::size_t>(f)];
    for (std::size_t h = 0; h < hypCount; ++h) {
      if (!hypFrame[h]) continue;
      for (std::size_t r = 0; r < refCount; ++r) overlap[h][r] += refFrame[r] ? 1 : 0;
    }
  }

  // Maximum total overlap as a minimum-cost assignment.
  const std::size_t n = std::max(hypCount, refCount);
  std::int64_t largest = 0;
  for (const auto& row : overlap) {
    for (std::int64_t count : row) largest = std::max(largest, count);
  }
  // The matrix is squared up to the larger speaker count, and padding cells cost the same as a
  // pair without overlap. Overlaps {5, 4} and {4, 0} become costs {0, 1} and {1, 5}; the crossed
  // pairing costs 2 against 5 and wins with 8 shared frames, although the largest single overlap
  // is 5.
  std::vector<std::int64_t> cost(n * n, largest);
  for (std::size_t h = 0; h < hypCount; ++h) {
    for (std::size_t r = 0; r < refCount; ++r) cost[h * n + r] = largest - overlap[h][r];
  }
  const std::vector<int> columns = HungarianAssignment::solve(cost, static_cast<int>(n));
  std::vector<int> mappedRef(hypCount, -1);
  for (std::size_t h = 0; h < hypCount; ++h) {
    const int r = columns[h];
    // The solver pairs every row with some column, so padding columns and pairs that never overlap
    // are filtered out here and stay at -1.
    if (r >= 0 && static_cast<std::size_t>(r) < refCount && overlap[h][static_cast<std::size_t>(r)] > 0) {
      mappedRef[h] = r;
    }
  }

  const std::vector<char> scored = collarMask(ref, frames, frameStep, collar);
  std::int64_t miss = 0, falseAlarm = 0, confusion = 0, refTotal = 0;
  for (std::int64_t f = 0; f < frames; ++f) {
    const auto frame = static_cast<std::size_t>(f);
    if (!scored[frame]) continue;
    const auto& refFrame = refGrid[frame];
    const auto& hypFrame = hypGrid[frame];
    const auto nRef = static_cast<std::int64_t>(std::count(refFrame.begin(), refFrame.end(), 1));
    std::int64_t nHyp = 0, nCorrect = 0;
    for (std::size_t h = 0; h < hypCount; ++h) {
      if (!hypFrame[h]) continue;
      ++nHyp;
      // As the mapping is one to one, each active reference speaker is matched at most once. This
      // keeps nCorrect within min(nRef, nHyp) and the confusion below from going negative.
      if (mappedRef[h] >= 0 && refFrame[static_cast<std::size_t>(mappedRef[h])]) ++nCorrect;
    }
    // Two reference speakers against one wrong hypothesis speaker add 1 miss, 0 false alarm, 1
    // confusion and 2 to the reference total.
    miss += std::max<std::int64_t>(0, nRef - nHyp);
    falseAlarm += std::max<std::int64_t>(0, nHyp - nRef);
    confusion += std::min(nRef, nHyp) - nCorrect;
    refTotal += nRef;
  }

  DERResult result;
  result.miss = static_cast<double>(miss) * frameStep;
  result.falseAlarm = static_cast<double>(falseAlarm) * frameStep;
  result.confusion = static_cast<double>(confusion) * frameStep;
  result.totalRefSpeech = static_cast<double>(refTotal) * frameStep;
  // The rate can exceed 1, since false alarm is not bounded by the reference: 10 seconds of
  // reference speech with 12 of false alarm already give 1.2.
  result.der =
      result.totalRefSpeech > 0 ? (result.confusion + result.falseAlarm + result.miss) / result.totalRefSpeech : 0;
  for (std::size_t h = 0; h < hypCount; ++h) {
    if (mappedRef[h] >= 0) {
      result.mapping[hypSpeakers.labels[h]] = refSpeakers.labels[static_cast<std::size_t>(mappedRef[h])];
    }
  }
  return result;
}

}  // namespace corvane
