/*
 * Wraps Oniguruma so that callers get a compiled pattern or an error text, and matches as byte
 * ranges. Compiling first makes sure the library is initialised; the resulting regex is owned by
 * the object and freed with it.
 */
#include "vesk-core/src/knowledge/embedding/OnigPattern.hpp"

// Oniguruma would otherwise #define UChar, the name of ICU's UTF-16 unit, for every file
// compiled after it in a batch.
#define ONIG_ESCAPE_UCHAR_COLLISION
#include <oniguruma.h>

#include <mutex>

namespace vesk_core::knowledge::embedding {

namespace {

void initialise_once() {
  static std::once_flag once;
  // The once_flag keeps concurrent first compilations from initialising the library twice.
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
}

}  // namespace

void OnigPattern::Deleter::operator()(void* regex) const { onig_free(static_cast<OnigRegex>(regex)); }

std::expected<OnigPattern, std::string> OnigPattern::compile(std::string_view pattern) {
  initialise_once();
  OnigRegex regex = nullptr;
  OnigErrorInfo info;
  const auto* begin = reinterpret_cast<const OnigUChar*>(pattern.data());
  const int rc =
      onig_new(&regex, begin, begin + pattern.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8, ONIG_SYNTAX_RUBY, &info);
  if (rc != ONIG_NORMAL) {
    OnigUChar message[ONIG_MAX_ERROR_MESSAGE_LEN];
    onig_error_code_to_str(message, rc, &info);
    return std::unexpected("invalid pattern '" + std::string(pattern) + "': " + reinterpret_cast<char*>(message));
  }
  // Ownership of the raw regex passes to the unique_ptr, whose deleter calls onig_free.
  return OnigPattern(regex);
}

std::vector<std::pair<size_t, size_t>> OnigPattern::find_all(std::string_view text) const {
  std::vector<std::pair<size_t, size_t>> matches;
  auto* regex = static_cast<OnigRegex>(regex_.get());
  const auto* begin = reinterpret_cast<const OnigUChar*>(text.data());
  const auto* end = begin + text.size();
  // One region serves every search of the loop; the argument 1 frees the struct along with its
  // arrays.
  std::unique_ptr<OnigRegion, void (*)(OnigRegion*)> region(onig_region_new(),
                                                            [](OnigRegion* r) { onig_region_free(r, 1); });
  size_t at = 0;
  while (at <= text.size()) {
    // The search starts at `at` but is still given the true start of the text, so look-behind and
    // anchors see what comes before.
    const int found = onig_search(regex, begin, end, begin + at, end, region.get(), ONIG_OPTION_NONE);
    // Both a mismatch and an error are negative and end the scan with the ranges found so far.
    if (found < 0) break;
    const auto match_begin = static_cast<size_t>(region->beg[0]);
    const auto match_end = static_cast<size_t>(region->end[0]);
    if (match_end == match_begin) {
      // An empty match splits nothing; step over one whole character.
      size_t next = match_begin + 1;
      while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
      at = next;
      continue;
    }
    matches.emplace_back(match_begin, match_end);
    at = match_end;
  }
  return matches;
}

}  // namespace vesk_core::knowledge::embedding
