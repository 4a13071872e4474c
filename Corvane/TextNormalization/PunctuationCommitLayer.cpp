/*
 * Splits incoming partial text into committed text, which only grows until a reset, and ghost
 * text, which the next partial replaces. Ghost text is committed up to the last punctuation mark,
 * or whole at the end of an utterance, on request, or by a timer thread once no new partial has
 * come for the timeout. One mutex guards this state: the public calls and the timer loop take it,
 * and the private helpers they share expect it to be held.
 */
#include "Corvane/TextNormalization/PunctuationCommitLayer.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Corvane/Shared/IcuStrings.hpp"

namespace corvane {

namespace {

using IcuStrings::fromUtf8;
using IcuStrings::toUtf8;

// Precomposed and decomposed forms of a mark compare equal after NFC; without a normalizer the
// text is used as it is.
std::string composed(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  return U_SUCCESS(status) ? toUtf8(nfc->normalize(fromUtf8(text), status)) : std::string(text);
}

// Grapheme cluster boundaries of `text`, in UTF-16 offsets, from 0 to its length.
std::vector<int32_t> graphemeBoundaries(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  std::vector<int32_t> boundaries{0};
  if (U_FAILURE(status)) {
    // Without a break iterator, code points stand in for clusters.
    for (int32_t at = 0; at < text.length();) boundaries.push_back(at = text.moveIndex32(at, 1));
    return boundaries;
  }
  breaks->setText(text);
  for (int32_t at = breaks->next(); at != icu::BreakIterator::DONE; at = breaks->next()) boundaries.push_back(at);
  return boundaries;
}

bool startsWithWhitespace(std::string_view text) {
  const icu::UnicodeString unicode = fromUtf8(text);
  return !unicode.isEmpty() && u_isUWhiteSpace(unicode.char32At(0));
}

bool endsWithWhitespace(std::string_view text) {
  const icu::UnicodeString unicode = fromUtf8(text);
  // Steps back a whole code point, so a surrogate pair is not cut in half.
  return !unicode.isEmpty() && u_isUWhiteSpace(unicode.char32At(unicode.moveIndex32(unicode.length(), -1)));
}

// Committed and ghost text never run two words together.
std::string joined(const std::string& committed, const std::string& ghost) {
  if (ghost.empty()) return committed;
  if (committed.empty()) return ghost;
  if (!endsWithWhitespace(committed) && !startsWithWhitespace(ghost)) return committed + " " + ghost;
  return committed + ghost;
}

}  // namespace

// timer_ starts runTimer at once, so it must be declared after the members that loop uses: members
// are initialized in declaration order.
PunctuationCommitLayer::PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks,
                                               bool commitOnTimeout)
    : debounceTimeout_(debounceTimeout),
      punctuationMarks_([&] {
        std::set<std::string> marks;
        for (const auto& mark : punctuationMarks) marks.insert(composed(mark));
        return marks;
      }()),
      commitOnTimeout_(commitOnTimeout),
      timer_([this] { runTimer(); }) {}

PunctuationCommitLayer::~PunctuationCommitLayer() {
  {
    // Set under the mutex so the timer thread cannot miss the wake-up between its test and its
    // wait; the lock is released before join, as the thread needs it to leave.
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  timerWake_.notify_all();
  timer_.join();
}

// The text replaces the ghost text and is not compared with what is committed, so it must hold
// only the part not yet committed. "Hi. How" commits "Hi. " and leaves "How"; "Hi." commits "Hi. "
// too, with the space added.
CommitLayerUpdate PunctuationCommitLayer::processPartialText(std::string_view text) {
  std::lock_guard guard(mutex_);
  invalidateDebounce();
  const icu::UnicodeString unicode = fromUtf8(text);
  const auto boundaries = graphemeBoundaries(unicode);
  // Goes from the end, so the last mark decides; each cluster is compared alone, so a mark made of
  // several, such as "...", never matches.
  for (std::size_t i = boundaries.size() - 1; i > 0; --i) {
    const int32_t start = boundaries[i - 1], end = boundaries[i];
    const std::string character = toUtf8(unicode.tempSubStringBetween(start, end));
    if (!punctuationMarks_.count(composed(character))) continue;
    std::size_t after = i;
    while (after < boundaries.size() - 1 && u_isUWhiteSpace(unicode.char32At(boundaries[after]))) ++after;
    std::string committed = toUtf8(unicode.tempSubStringBetween(0, end));
    committed += after > i ? toUtf8(unicode.tempSubStringBetween(end, boundaries[after])) : " ";
    appendCommitted(committed);
    ghostText_ = toUtf8(unicode.tempSubString(boundaries[after]));
    return publish(CommitReason::punctuation(character));
  }
  ghostText_ = std::string(text);
  startDebounceTimer();
  return publish(std::nullopt);
}

CommitLayerUpdate PunctuationCommitLayer::processEOU() { return commitAll(CommitReason::endOfUtterance()); }

CommitLayerUpdate PunctuationCommitLayer::manualCommit() { return commitAll(CommitReason::manualCommit()); }

// Publishes even when there is no ghost text, unlike commitGhostText.
CommitLayerUpdate PunctuationCommitLayer::commitAll(CommitReason reason) {
  std::lock_guard guard(mutex_);
  invalidateDebounce();
  appendCommitted(ghostText_);
  ghostText_.clear();
  return publish(std::move(reason));
}

void PunctuationCommitLayer::reset() {
  std::lock_guard guard(mutex_);
  invalidateDebounce();
  committedText_.clear();
  ghostText_.clear();
  publish(std::nullopt);
}

void PunctuationCommitLayer::setUpdateCallback(UpdateCallback callback) {
  std::lock_guard guard(mutex_);
  updateCallback_ = std::move(callback);
}

void PunctuationCommitLayer::appendCommitted(std::string_view piece) {
  if (piece.empty()) return;
  if (!committedText_.empty() && !endsWithWhitespace(committedText_) && !startsWithWhitespace(piece)) {
    committedText_ += " ";
  }
  committedText_ += piece;
}

// Callers hold mutex_, so updates come in the order of the changes; the callback runs under that
// lock and should not call back into this object.
CommitLayerUpdate PunctuationCommitLayer::publish(std::optional<CommitReason> reason) {
  CommitLayerUpdate update{committedText_, ghostText_, joined(committedText_, ghostText_), std::move(reason),
                           std::chrono::system_clock::now()};
  if (updateCallback_) updateCallback_(update);
  return update;
}

// The new generation marks an expiry already under way as stale; the timer thread is not woken
// here and finds out when its wait ends.
void PunctuationCommitLayer::invalidateDebounce() {
  deadline_.reset();
  ++debounceGeneration_;
}

void PunctuationCommitLayer::startDebounceTimer() {
  invalidateDebounce();
  // A timeout that is not a finite number of seconds above zero fires at once
  // (negative) or never (infinite, not a number).
  if (std::isnan(debounceTimeout_) || (std::isinf(debounceTimeout_) && debounceTimeout_ > 0)) return;
  const auto delay = std::chrono::duration<double>(std::max(0.0, debounceTimeout_));
  deadline_ = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(delay);
  timerWake_.notify_all();
}

void PunctuationCommitLayer::commitGhostText(CommitReason reason) {
  if (ghostText_.empty()) return;
  appendCommitted(ghostText_);
  ghostText_.clear();
  publish(std::move(reason));
}

void PunctuationCommitLayer::runTimer() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!deadline_) {
      timerWake_.wait(lock);
      continue;
    }
    // After a timeout wait_until has to take the mutex again, and another call may get it first; a
    // changed generation then shows that the deadline waited for no longer holds.
    const std::uint64_t generation = debounceGeneration_;
    // Woken early by a new deadline, the destructor or spuriously, the loop starts over with the
    // current state.
    if (timerWake_.wait_until(lock, *deadline_) == std::cv_status::no_timeout) continue;
    if (stopping_ || generation != debounceGeneration_ || !deadline_) continue;
    // Cleared even when commitOnTimeout_ is off, or the loop would spin on a deadline already
    // past.
    deadline_.reset();
    if (commitOnTimeout_) commitGhostText(CommitReason::debounceTimeout());
  }
}

}  // namespace corvane
