#pragma once
#include <cstddef>
#include <exception>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>

namespace platform::system {

// How deep JSON that comes from outside the program (protocol requests, other
// programs' configuration files, the preferences file) may nest. Parsing is
// iterative, but copying, comparing, writing and freeing a value recurse once per
// level: a line nested tens of thousands of levels deep would overflow the stack
// long after it was read. Real documents of these kinds nest a handful of levels.
inline constexpr int kMaxJsonDepth = 128;

// "nested deeper than 128 levels" (or the limit a reader sets), for the refusals of each
// reader.
std::string jsonTooDeepText(int maxDepth = kMaxJsonDepth);

enum class JsonReadOutcome { parsed, invalid, tooDeep, tooManyValues, scalarTooLong, numberTooLarge };

// No limit on the number of values a document holds.
inline constexpr std::size_t kUnlimitedJsonValues = std::numeric_limits<std::size_t>::max();
// No limit on the length of a string (a member name too) or a number.
inline constexpr std::size_t kUnlimitedJsonScalarBytes = std::numeric_limits<std::size_t>::max();

template <class Json>
struct JsonRead {
  JsonReadOutcome outcome;
  // parsed: the document. tooDeep: well-formed, but with every array and object
  // beyond the limit left out, so that what sits near the top (a request's id)
  // can still be read (null when reading then stopped at a limit: the first fault
  // met is the one told). invalid (not JSON at all), tooManyValues, scalarTooLong
  // and numberTooLarge (well-formed, but a number beyond what a double holds, such
  // as 1e400): null.
  Json value;
  // invalid and numberTooLarge: the JSON reader's own error, which says where and what
  // it met, to rethrow as it stands; empty otherwise.
  std::exception_ptr fault;
};

namespace json_reading {

// Watches the text as the JSON lexer takes it, byte by byte, and stops it once a string
// (a member name too) or a number runs past a length. The lexer holds a whole token
// before the parser sees any of it, so only its input can stop it early. The watch
// follows strings with their escapes, runs of the bytes numbers are written with and,
// where the reader allows them, comments, so that it measures each token of a document
// as the lexer reads it (an escape counts as the bytes it is written with).
class ScalarLengthWatch {
 public:
  ScalarLengthWatch(std::size_t maxBytes, bool comments) : maxBytes_(maxBytes), comments_(comments) {}

  // Takes the next byte; false once it makes a string or a number longer than the limit.
  bool take(char c) {
    switch (state_) {
      case State::between:
        if (c == '"') {
          state_ = State::string;
          run_ = 0;
          return true;
        }
        if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E') return lengthens();
        run_ = 0;
        if (c == '/' && comments_) state_ = State::slash;
        return true;
      case State::string:
        if (c == '"') {
          state_ = State::between;
          run_ = 0;
          return true;
        }
        if (c == '\\') state_ = State::escape;
        return lengthens();
      case State::escape:
        state_ = State::string;
        return lengthens();
      case State::slash:  // anything but a comment here is a fault the lexer tells
        state_ = c == '/' ? State::lineComment : c == '*' ? State::blockComment : State::between;
        return true;
      case State::lineComment:
        if (c == '\n' || c == '\r') state_ = State::between;
        return true;
      case State::blockComment:
        if (c == '*') state_ = State::blockCommentStar;
        return true;
      case State::blockCommentStar:
        state_ = c == '/' ? State::between : c == '*' ? State::blockCommentStar : State::blockComment;
        return true;
    }
    return true;
  }

  bool exceeded() const { return exceeded_; }

 private:
  enum class State : unsigned char { between, string, escape, slash, lineComment, blockComment, blockCommentStar };

  bool lengthens() {
    if (++run_ <= maxBytes_) return true;
    exceeded_ = true;
    return false;
  }

  std::size_t maxBytes_;
  bool comments_;
  State state_ = State::between;
  std::size_t run_ = 0;
  bool exceeded_ = false;
};

// The text's bytes as the lexer takes them, through a watch: the text ends, for the
// lexer, right after the byte the watch stopped at.
class WatchedBytes {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  WatchedBytes(const char* at, ScalarLengthWatch* watch) : at_(at), watch_(watch) {}

  reference operator*() const { return *at_; }
  WatchedBytes& operator++() {
    watch_->take(*at_);
    ++at_;
    return *this;
  }
  friend bool operator==(const WatchedBytes& a, const WatchedBytes& b) {
    return a.at_ == b.at_ || a.watch_->exceeded();
  }

 private:
  const char* at_;
  ScalarLengthWatch* watch_;  // borrowed: the reading's own
};

// Builds the document as the library's reader does, leaving out every array and object
// nested `maxDepth` levels deep or deeper (an object's member with its name), and counts
// each value the text holds, those left out and those inside them too, stopping the
// reading past a number of them.
template <class Json>
class LimitedDocument {
 public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;

  LimitedDocument(Json& root, std::size_t maxValues, int maxDepth)
      : builder_(root, false), maxValues_(maxValues), maxDepth_(maxDepth) {}

  bool null() { return counted() && (!building() || builder_.null()); }
  bool boolean(bool value) { return counted() && (!building() || builder_.boolean(value)); }
  bool number_integer(number_integer_t value) { return counted() && (!building() || builder_.number_integer(value)); }
  bool number_unsigned(number_unsigned_t value) {
    return counted() && (!building() || builder_.number_unsigned(value));
  }
  bool number_float(number_float_t value, const string_t& text) {
    return counted() && (!building() || builder_.number_float(value, text));
  }
  bool string(string_t& value) { return counted() && (!building() || builder_.string(value)); }
  bool binary(binary_t& value) { return counted() && (!building() || builder_.binary(value)); }
  bool start_object(std::size_t size) { return counted() && (!opensKept() || builder_.start_object(size)); }
  bool start_array(std::size_t size) { return counted() && (!opensKept() || builder_.start_array(size)); }
  bool end_object() { return !closesKept() || builder_.end_object(); }
  bool end_array() { return !closesKept() || builder_.end_array(); }
  // A member's name waits for its value: a member whose value is left out is left out whole.
  bool key(string_t& name) {
    if (skipped_ == 0) {
      pendingName_ = std::move(name);
      namePending_ = true;
    }
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    // The one range the reader checks as it reads: a number beyond a double.
    numberTooLarge_ = std::is_same_v<Exception, nlohmann::detail::out_of_range>;
    fault_ = std::make_exception_ptr(error);
    return false;
  }

  bool tooDeep() const { return tooDeep_; }
  bool valueLimitReached() const { return valueLimitReached_; }
  bool numberTooLarge() const { return numberTooLarge_; }
  std::exception_ptr fault() const { return fault_; }

 private:
  bool counted() {
    if (++values_ <= maxValues_) return true;
    valueLimitReached_ = true;
    return false;
  }

  // Whether the value that comes is built (it is not inside one left out); its member's
  // name goes first.
  bool building() {
    if (skipped_ > 0) return false;
    if (namePending_) {
      namePending_ = false;
      builder_.key(pendingName_);
    }
    return true;
  }

  // Whether the array or object that opens is built: not when it lies too deep or inside
  // one left out.
  bool opensKept() {
    if (skipped_ > 0 || depth_ >= maxDepth_) {
      tooDeep_ = true;
      namePending_ = false;
      ++skipped_;
      return false;
    }
    ++depth_;
    return building();
  }

  bool closesKept() {
    if (skipped_ > 0) {
      --skipped_;
      return false;
    }
    --depth_;
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> builder_;
  std::size_t maxValues_;
  int maxDepth_;
  std::size_t values_ = 0;
  int depth_ = 0;            // arrays and objects open around what comes next, all kept
  std::size_t skipped_ = 0;  // arrays and objects open in one left out, it included
  string_t pendingName_;
  bool namePending_ = false;
  bool tooDeep_ = false;
  bool valueLimitReached_ = false;
  bool numberTooLarge_ = false;
  std::exception_ptr fault_;
};

}  // namespace json_reading

// Reads one JSON document from outside; never throws. `allowComments` skips // and
// /* */ comments (configuration files that allow them). Arrays and objects nested
// deeper than `maxDepth` are left out. Past `maxValues` values (scalars, arrays and
// objects, those left out for their depth and those inside them too) reading stops,
// whatever follows: each value costs tens of bytes however few characters it takes
// ("[]," makes an array). A string (a member name too) or a number longer than
// `maxScalarBytes` stops reading as it passes the length. A reader bounds these by
// what its kind of document sensibly holds, and then the work and memory a document
// can cost are bounded too, whatever its shape. A document refused is never read again.
template <class Json>
JsonRead<Json> readJsonWithinDepth(std::string_view text, bool allowComments = false,
                                   std::size_t maxValues = kUnlimitedJsonValues, int maxDepth = kMaxJsonDepth,
                                   std::size_t maxScalarBytes = kUnlimitedJsonScalarBytes) {
  Json value;
  json_reading::LimitedDocument<Json> document(value, maxValues, maxDepth);
  json_reading::ScalarLengthWatch watch(maxScalarBytes, allowComments);
  constexpr auto format = Json::input_format_t::json;
  // The watch costs a little at every byte: a reader without a length limit goes without.
  const bool read = maxScalarBytes == kUnlimitedJsonScalarBytes
                        ? Json::sax_parse(text, &document, format, true, allowComments)
                        : Json::sax_parse(json_reading::WatchedBytes(text.data(), &watch),
                                          json_reading::WatchedBytes(text.data() + text.size(), &watch), &document,
                                          format, true, allowComments);
  if (read) {
    return {document.tooDeep() ? JsonReadOutcome::tooDeep : JsonReadOutcome::parsed, std::move(value), {}};
  }
  if (watch.exceeded() || document.valueLimitReached()) {
    const JsonReadOutcome limit = watch.exceeded() ? JsonReadOutcome::scalarTooLong : JsonReadOutcome::tooManyValues;
    return {document.tooDeep() ? JsonReadOutcome::tooDeep : limit, Json(), {}};
  }
  return {document.numberTooLarge() ? JsonReadOutcome::numberTooLarge : JsonReadOutcome::invalid, Json(),
          document.fault()};
}

}  // namespace platform::system
