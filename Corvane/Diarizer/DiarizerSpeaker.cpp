/*
 * Keeps one speaker's name, slot and two segment lists behind a mutex. New segments go to the back
 * of either list, finalize() joins the lists, and the pop methods take segments off the back
 * again. Getters and takeSnapshot() hand out copies, so a caller can read them after the lock is
 * gone, but two getter calls in a row may see different states. The helpers at the top take no
 * lock themselves and run inside methods that already hold it.
 */
#include "Corvane/Diarizer/DiarizerSpeaker.hpp"

#include <utility>

#include "platform/system/Uuid.hpp"

namespace corvane {

namespace {
float totalDuration(const std::vector<DiarizerSegment>& segments) {
  float total = 0;
  for (const DiarizerSegment& segment : segments) total += segment.duration();
  return total;
}
std::int64_t totalFrames(const std::vector<DiarizerSegment>& segments) {
  std::int64_t total = 0;
  for (const DiarizerSegment& segment : segments) total += segment.length();
  return total;
}
// Expects the caller to hold the lock. The segment is moved out before pop_back() destroys its
// place in the list; an empty list gives nullopt.
std::optional<DiarizerSegment> popBack(std::vector<DiarizerSegment>& segments) {
  if (segments.empty()) return std::nullopt;
  DiarizerSegment last = std::move(segments.back());
  segments.pop_back();
  return last;
}
}  // namespace

DiarizerSpeaker::DiarizerSpeaker(std::string id, std::int64_t index, std::optional<std::string> name)
    : id_(std::move(id)), name_(std::move(name)), index_(index) {}

// The snapshot carries no id, so the copy gets a new one and can't be matched to the original
// speaker by id.
DiarizerSpeaker::DiarizerSpeaker(const Snapshot& snapshot)
    : id_(platform::system::makeUuidString()),
      name_(snapshot.name),
      index_(snapshot.index),
      finalized_(snapshot.finalizedSegments),
      tentative_(snapshot.tentativeSegments) {}

std::optional<std::string> DiarizerSpeaker::name() const {
  std::lock_guard lock(mutex_);
  return name_;
}
void DiarizerSpeaker::setName(std::optional<std::string> name) {
  std::lock_guard lock(mutex_);
  name_ = std::move(name);
}
std::int64_t DiarizerSpeaker::index() const {
  std::lock_guard lock(mutex_);
  return index_;
}
void DiarizerSpeaker::setIndex(std::int64_t index) {
  std::lock_guard lock(mutex_);
  index_ = index;
}
std::vector<DiarizerSegment> DiarizerSpeaker::finalizedSegments() const {
  std::lock_guard lock(mutex_);
  return finalized_;
}
void DiarizerSpeaker::setFinalizedSegments(std::vector<DiarizerSegment> segments) {
  std::lock_guard lock(mutex_);
  finalized_ = std::move(segments);
}
std::vector<DiarizerSegment> DiarizerSpeaker::tentativeSegments() const {
  std::lock_guard lock(mutex_);
  return tentative_;
}
void DiarizerSpeaker::setTentativeSegments(std::vector<DiarizerSegment> segments) {
  std::lock_guard lock(mutex_);
  tentative_ = std::move(segments);
}

std::string DiarizerSpeaker::description() const {
  std::lock_guard lock(mutex_);
  // Reads name_ directly, since calling name() here would lock the same mutex twice.
  return name_ ? *name_ : "Speaker " + std::to_string(index_);
}
bool DiarizerSpeaker::hasSegments() const {
  std::lock_guard lock(mutex_);
  return !finalized_.empty() || !tentative_.empty();
}
std::int64_t DiarizerSpeaker::segmentCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::int64_t>(finalized_.size() + tentative_.size());
}
std::int64_t DiarizerSpeaker::finalizedSegmentCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::int64_t>(finalized_.size());
}
std::int64_t DiarizerSpeaker::tentativeSegmentCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::int64_t>(tentative_.size());
}
std::optional<DiarizerSegment> DiarizerSpeaker::lastSegment() const {
  std::lock_guard lock(mutex_);
  // Uses the same preference as popLast(), so both look at the same segment as long as nothing
  // changes in between.
  if (!tentative_.empty()) return tentative_.back();
  if (!finalized_.empty()) return finalized_.back();
  return std::nullopt;
}
float DiarizerSpeaker::speechDuration() const {
  std::lock_guard lock(mutex_);
  // Sums both lists under a single lock, so a finalize() on another thread can't make a segment
  // count twice or not at all. Overlapping segments are not merged first, so shared frames count
  // once for each segment.
  return totalDuration(finalized_) + totalDuration(tentative_);
}
float DiarizerSpeaker::finalizedSpeechDuration() const {
  std::lock_guard lock(mutex_);
  return totalDuration(finalized_);
}
float DiarizerSpeaker::tentativeSpeechDuration() const {
  std::lock_guard lock(mutex_);
  return totalDuration(tentative_);
}
std::int64_t DiarizerSpeaker::numSpeechFrames() const {
  std::lock_guard lock(mutex_);
  return totalFrames(finalized_) + totalFrames(tentative_);
}
std::int64_t DiarizerSpeaker::numFinalizedSpeechFrames() const {
  std::lock_guard lock(mutex_);
  return totalFrames(finalized_);
}
std::int64_t DiarizerSpeaker::numTentativeSpeechFrames() const {
  std::lock_guard lock(mutex_);
  return totalFrames(tentative_);
}

void DiarizerSpeaker::finalize() {
  std::lock_guard lock(mutex_);
  // Appending at the end keeps the finalized segments before the tentative ones. Moving leaves
  // emptied elements behind in tentative_, which is why the clear has to follow.
  finalized_.insert(finalized_.end(), std::make_move_iterator(tentative_.begin()),
                    std::make_move_iterator(tentative_.end()));
  tentative_.clear();
}
void DiarizerSpeaker::reset() {
  std::lock_guard lock(mutex_);
  finalized_.clear();
  tentative_.clear();
}
// Replaces slot and segments, and the name too unless it is to be kept. The id is not part of a
// snapshot and stays as it is.
void DiarizerSpeaker::rollback(Snapshot snapshot, bool keepingName) {
  std::lock_guard lock(mutex_);
  index_ = snapshot.index;
  finalized_ = std::move(snapshot.finalizedSegments);
  tentative_ = std::move(snapshot.tentativeSegments);
  if (!keepingName) name_ = std::move(snapshot.name);
}
DiarizerSpeaker::Snapshot DiarizerSpeaker::takeSnapshot() const {
  std::lock_guard lock(mutex_);
  // The four values are copied under one lock and so belong to the same moment, which separate
  // getter calls would not ensure.
  return {name_, index_, finalized_, tentative_};
}
void DiarizerSpeaker::clearTentative(bool keepingCapacity) {
  std::lock_guard lock(mutex_);
  // clear() leaves the allocated storage for the next tentative segments; swapping with an empty
  // temporary gives it back.
  if (keepingCapacity)
    tentative_.clear();
  else
    std::vector<DiarizerSegment>().swap(tentative_);
}
void DiarizerSpeaker::appendTentative(DiarizerSegment segment) {
  std::lock_guard lock(mutex_);
  tentative_.push_back(std::move(segment));
}
void DiarizerSpeaker::appendFinalized(DiarizerSegment segment) {
  std::lock_guard lock(mutex_);
  finalized_.push_back(std::move(segment));
}
void DiarizerSpeaker::append(DiarizerSegment segment) {
  std::lock_guard lock(mutex_);
  (segment.isFinalized ? finalized_ : tentative_).push_back(std::move(segment));
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLastTentative() {
  std::lock_guard lock(mutex_);
  return popBack(tentative_);
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLastFinalized() {
  std::lock_guard lock(mutex_);
  return popBack(finalized_);
}
// Looks only in the chosen list and returns nullopt when that one is empty, without falling back
// to the other as the overload below does.
std::optional<DiarizerSegment> DiarizerSpeaker::popLast(bool fromFinalized) {
  std::lock_guard lock(mutex_);
  return popBack(fromFinalized ? finalized_ : tentative_);
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLast() {
  std::lock_guard lock(mutex_);
  return popBack(tentative_.empty() ? finalized_ : tentative_);
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLastIf(
    const std::function<bool(const DiarizerSegment&)>& predicate) {
  std::lock_guard lock(mutex_);
  // The list is chosen once, and the lock is held from the test to the removal, so the segment the
  // predicate accepted is the one removed. A rejected tentative segment does not lead to a try on
  // the finalized list.
  std::vector<DiarizerSegment>& list = tentative_.empty() ? finalized_ : tentative_;
  if (list.empty() || !predicate(list.back())) return std::nullopt;
  return popBack(list);
}

}  // namespace corvane
