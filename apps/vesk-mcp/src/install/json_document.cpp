/*
 * Edits a JSON file as text: a reader checks the syntax and records byte offsets, and later
 * changes splice new text into those offsets instead of writing the file out again. `parse` runs
 * `Reader` over the text and keeps the resulting tree of `Value` ranges beside it. `set_member`
 * walks that tree along a path, lets `Layout` imitate the file's line ends and indentation, and
 * collects `Edit` records against the old text. It then parses the edited text afresh and swaps it
 * in only if the new member reads back, so the text and its ranges change together.
 */
#include "apps/vesk-mcp/src/install/json_document.hpp"

#include <algorithm>
#include <optional>

#include "platform/system/JsonDepth.hpp"
#include "vesk-core/src/knowledge/text.hpp"

namespace vesk_mcp::install {

// Declared ahead because a `Value` holds a vector of members while each member holds a `Value`
// directly; a vector may be declared with an element type that is completed later.
struct Member;

// A value of the document and where its bytes lie; only objects keep their members, as only
// they are ever edited.
struct JsonDocument::Value {
  // False for arrays and scalars alike. Their `members` stay empty, so a lookup inside them finds
  // nothing.
  bool is_object = false;
  // Byte offsets into the document's text, not pointers, so they stay right when the text is moved
  // or copied.
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the closing brace, bracket, quote or last character
  std::vector<Member> members;
};

struct Member {
  std::string key;  // decoded
  // Offset of the key's opening quote, which `Layout` uses to see whether the member starts its
  // line.
  std::size_t key_begin;
  JsonDocument::Value value;
  // Kept so that an appended member can go behind an existing trailing comma instead of adding a
  // second one.
  std::optional<std::size_t> comma;  // the comma after the value
};

namespace {

using Value = JsonDocument::Value;

// Thrown by `Reader` to leave its recursion at once; `JsonDocument::parse` catches it and turns it
// into a message, so it does not leave that function.
struct SyntaxError {
  std::string what;
  std::size_t at;
};

// A recursive-descent reader that keeps byte ranges. The depth limit bounds its recursion.
class Reader {
 public:
  // Keeps only a view, so the text must outlive the reader. The tree it returns holds offsets and
  // does not depend on the view.
  Reader(std::string_view text, JsonDocument::Dialect dialect)
      : s_(text), jsonc_(dialect == JsonDocument::Dialect::jsonc) {}

  Value document() {
    // Skips a UTF-8 byte-order mark by moving the position rather than trimming the text, which
    // keeps the recorded offsets true for the whole file.
    if (s_.starts_with("\xEF\xBB\xBF")) i_ = 3;
    Value root = value(0);
    skip_trivia();
    if (i_ < s_.size()) fail("unexpected text after the JSON value");
    return root;
  }

 private:
  [[noreturn]] void fail(std::string what) const { throw SyntaxError{std::move(what), i_}; }
  // Says whether the input ended or merely held something else, so callers need not test for the
  // end themselves.
  [[noreturn]] void fail_expecting(const std::string& what) const {
    fail((i_ >= s_.size() ? "unexpected end of input; expected " : "expected ") + what);
  }

  void skip_trivia() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++i_;
      } else if (jsonc_ && s_.substr(i_, 2) == "//") {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      } else if (jsonc_ && s_.substr(i_, 2) == "/*") {
        const std::size_t close = s_.find("*/", i_ + 2);
        if (close == std::string_view::npos) fail("unterminated comment");
        i_ = close + 2;
      } else {
        return;
      }
    }
  }

  Value value(int depth) {
    skip_trivia();
    const char c = i_ < s_.size() ? s_[i_] : '\0';
    if (c == '{' || c == '[') {
      // Tested before descending, with the root at depth 0. Were the limit 2, "[[1]]" would pass,
      // and a third nested bracket would fail before another call is made.
      if (depth >= platform::system::kMaxJsonDepth) fail(platform::system::jsonTooDeepText());
      return c == '{' ? object(depth + 1) : array(depth + 1);
    }
    // The end is unknown until the scalar has been read, so it is filled in below.
    Value scalar{false, i_, 0, {}};
    if (c == '"') {
      string();
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      number();
    } else if (!literal("true") && !literal("false") && !literal("null")) {
      fail_expecting("a value");
    }
    scalar.end = i_;
    return scalar;
  }

  // After a comma: whether the container closes here, which only jsonc allows.
  bool trailing_close(char close) {
    skip_trivia();
    if (i_ >= s_.size() || s_[i_] != close) return false;
    if (!jsonc_) fail(std::string("trailing comma before '") + close + "'");
    return true;
  }

  Value object(int depth) {
    // `begin` takes the offset of the brace, and the same expression steps past it.
    Value object{true, i_++, 0, {}};
    skip_trivia();
    if (i_ < s_.size() && s_[i_] == '}') {
      object.end = ++i_;
      return object;
    }
    while (true) {
      skip_trivia();
      if (i_ >= s_.size() || s_[i_] != '"') fail_expecting("a member name in double quotes");
      // The value is filled in after the colon; the key's offset has to be taken here, before
      // `string` moves on.
      Member member{{}, i_, {}, std::nullopt};
      member.key = string();
      skip_trivia();
      if (i_ >= s_.size() || s_[i_] != ':') fail_expecting("':' after the member name");
      ++i_;
      member.value = value(depth);
      skip_trivia();
      const bool more = i_ < s_.size() && s_[i_] == ',';
      // Both the comma and its offset are needed: the offset goes into the member, and `more`
      // decides how the loop goes on.
      if (more) member.comma = i_++;
      object.members.push_back(std::move(member));
      // After a comma another member must follow, unless the object closes here. For {"a": 1,} in
      // jsonc, `trailing_close` returns true, the loop does not continue, and the brace is
      // consumed below; in plain json it fails instead.
      if (more && !trailing_close('}')) continue;
      if (i_ >= s_.size() || s_[i_] != '}') fail_expecting("',' or '}'");
      object.end = ++i_;
      return object;
    }
  }

  Value array(int depth) {
    Value array{false, i_++, 0, {}};
    skip_trivia();
    if (i_ < s_.size() && s_[i_] == ']') {
      array.end = ++i_;
      return array;
    }
    while (true) {
      // Elements are read for their syntax and to find the closing bracket; their ranges are
      // dropped, since no edit reaches into an array.
      value(depth);
      skip_trivia();
      const bool more = i_ < s_.size() && s_[i_] == ',';
      if (more) ++i_;
      if (more && !trailing_close(']')) continue;
      if (i_ >= s_.size() || s_[i_] != ']') fail_expecting("',' or ']'");
      array.end = ++i_;
      return array;
    }
  }

  // At the opening quote; returns the decoded text. The file was checked to be UTF-8.
  std::string string() {
    ++i_;
    std::string out;
    while (true) {
      if (i_ >= s_.size()) fail("unterminated string");
      const unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return out;
      }
      // JSON requires control characters to be escaped, so a raw line feed or tab inside a string
      // is an error.
      if (c < 0x20) fail("control character in a string");
      if (c != '\\') {
        // Bytes of multi-byte characters are copied one by one, which leaves the UTF-8 sequence
        // intact.
        out += static_cast<char>(c);
        ++i_;
        continue;
      }
      if (i_ + 1 >= s_.size()) fail("unterminated string");
      const char code = s_[i_ + 1];
      i_ += 2;
      switch (code) {
        case '"':
        case '\\':
        case '/':
          out += code;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u':
          out += vesk_core::knowledge::to_utf8(std::u32string(1, escaped_scalar()));
          break;
        default:
          // Steps back so that the reported position is the backslash and not the character after
          // the escape.
          i_ -= 2;
          fail("invalid escape in a string");
      }
    }
  }

  // After "\u": the four hex digits, and a low surrogate's escape after a high one.
  char32_t escaped_scalar() {
    const char32_t first = hex4();
    if (first >= 0xDC00 && first <= 0xDFFF) fail("lone low surrogate in a string");
    if (first < 0xD800 || first > 0xDBFF) return first;
    if (s_.substr(i_, 2) != "\\u") fail("high surrogate without its low surrogate in a string");
    i_ += 2;
    const char32_t second = hex4();
    if (second < 0xDC00 || second > 0xDFFF) fail("high surrogate without its low surrogate in a string");
    return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
  }

  char32_t hex4() {
    char32_t value = 0;
    for (int k = 0; k < 4; ++k, ++i_) {
      // The end of input reads as '\0', which is no hex digit, so a cut-off escape takes the same
      // error path. The position then stands at the first character that does not fit.
      const char c = i_ < s_.size() ? s_[i_] : '\0';
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) fail("expected four hex digits after \\u");
      value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
  }

  // The notation only; the value is never converted, so no number is out of range.
  void number() {
    // Returns whether at least one digit was there, because JSON requires digits after a sign, a
    // point and an exponent.
    const auto digits = [&] {
      const std::size_t start = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      return i_ > start;
    };
    if (s_[i_] == '-') ++i_;
    // A leading zero stands alone. In "01" the reader stops after the 0, and the caller then
    // rejects the 1 as neither a comma nor a closing bracket.
    if (i_ < s_.size() && s_[i_] == '0') {
      ++i_;
    } else if (!digits()) {
      fail("invalid number");
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (!digits()) fail("invalid number");
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) fail("invalid number");
    }
  }

  // Consumes the word only on a full match, so the alternatives can be tried in turn. What follows
  // is left to the caller: "truex" fails there on the "x".
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  std::string_view s_;
  bool jsonc_;
  std::size_t i_ = 0;
};

std::string located(const SyntaxError& error, std::string_view text) {
  const std::string_view before = text.substr(0, std::min(error.at, text.size()));
  const std::size_t line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
  const std::size_t line_start = before.rfind('\n');
  const std::size_t column = before.size() - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
  return error.what + " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The members named `key` in the object.
std::vector<const Member*> named(const Value& object, const std::string& key) {
  // Returns every match rather than the first, so that callers can refuse a repeated name. The
  // pointers lead into `object` and last only as long as it does.
  std::vector<const Member*> found;
  for (const Member& member : object.members) {
    if (member.key == key) found.push_back(&member);
  }
  return found;
}

// How the file lays itself out, so that what is added looks like what is there.
class Layout {
 public:
  Layout(std::string_view text, const Value& root) : s_(text) {
    // The first line feed decides for the whole file; text without one gets "\n".
    const std::size_t feed = s_.find('\n');
    if (feed != std::string_view::npos && feed > 0 && s_[feed - 1] == '\r') newline_ = "\r\n";
    // The first root member that starts its own line shows the indentation step. If the root's
    // line has no indentation and the member has four spaces, the unit is four spaces. A step
    // mixing tabs and spaces is not adopted, and the default of two spaces stays.
    for (const Member& member : root.members) {
      if (!starts_line(member.key_begin)) continue;
      const std::string indent = line_indent(member.key_begin);
      const std::string base = line_indent(root.begin);
      if (indent.size() > base.size() && indent.starts_with(base)) {
        const std::string unit = indent.substr(base.size());
        if (unit.find_first_not_of(unit.front()) == std::string::npos) unit_ = unit;
      }
      break;
    }
  }

  const std::string& newline() const { return newline_; }
  const std::string& unit() const { return unit_; }

  // Only blanks between the start of its line and `at`.
  bool starts_line(std::size_t at) const {
    const std::size_t line = line_start(at);
    return s_.substr(line, at - line).find_first_not_of(" \t") == std::string_view::npos;
  }
  // The blanks that begin the line holding `at`.
  std::string line_indent(std::size_t at) const {
    const std::size_t line = line_start(at);
    // A line feed also ends the search, so a blank line gives just its own blanks. If nothing but
    // blanks follows to the end of the text, the result of the search is cut to the text's size.
    const std::size_t text = s_.find_first_not_of(" \t", line);
    return std::string(s_.substr(line, std::min(text, s_.size()) - line));
  }
  std::size_t line_start(std::size_t at) const {
    // Searching from `at` - 1 leaves out a line feed at `at` itself, which belongs to the line it
    // ends. Offset 0 is handled separately because subtracting 1 would wrap around.
    const std::size_t feed = s_.rfind('\n', at == 0 ? 0 : at - 1);
    return feed == std::string_view::npos || at == 0 ? 0 : feed + 1;
  }
  bool spans_lines(const Value& value) const {
    return s_.substr(value.begin, value.end - value.begin).find('\n') != std::string_view::npos;
  }
  // The indentation of the members of `object`.
  std::string member_indent(const Value& object) const {
    // The last member is the model because a new one goes right behind it. When it shares its line
    // with other text, the indentation is built from the object's own line plus one unit.
    if (!object.members.empty() && starts_line(object.members.back().key_begin)) {
      return line_indent(object.members.back().key_begin);
    }
    return line_indent(object.begin) + unit_;
  }

  // `value` written out: over several lines indented from `indent`, or on one line.
  std::string render(const nlohmann::ordered_json& value, bool pretty, const std::string& indent) const {
    if (!value.is_structured()) return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    const bool is_object = value.is_object();
    if (value.empty()) return is_object ? "{}" : "[]";
    std::string out(1, is_object ? '{' : '[');
    // Passed down the recursion, so each nested level indents by one more unit.
    const std::string inner = indent + unit_;
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out += ',';
      // In one-line form only the later elements get a space in front, giving {"a": 1, "b": 2}.
      out += pretty ? newline_ + inner : first ? "" : " ";
      // An iterator has a key only when it runs over an object, so arrays must not reach this
      // call.
      if (is_object) out += nlohmann::ordered_json(it.key()).dump() + ": ";
      out += render(*it, pretty, inner);
      first = false;
    }
    out += pretty ? newline_ + indent : "";
    out += is_object ? '}' : ']';
    return out;
  }

 private:
  std::string_view s_;
  std::string newline_ = "\n";
  std::string unit_ = "  ";
};

// One replacement in the old text: remove `erase` bytes at `at` and put `insert` there. With
// `erase` 0 it is a pure insertion.
struct Edit {
  std::size_t at;
  std::size_t erase;
  std::string insert;
};

// The edits that add the member `key` with `value` at the end of `object`.
std::vector<Edit> append_member(const Layout& layout, const Value& root, const Value& object, const std::string& key,
                                const nlohmann::ordered_json& value) {
  // An empty object takes the form of the document around it; a new file is "{}", which
  // gets the multi-line form.
  const bool pretty =
      object.members.empty() ? layout.spans_lines(root) || &object == &root : layout.spans_lines(object);
  const std::string indent = layout.member_indent(object);
  const std::string member = nlohmann::ordered_json(key).dump() + ": " + layout.render(value, pretty, indent);
  // `end` lies one past the brace, so this is the brace itself.
  const std::size_t close = object.end - 1;
  if (object.members.empty()) {
    if (pretty) {
      // The closing brace moves to a line of its own, indented like the line on which the object
      // began.
      return {{close, 0, layout.newline() + indent + member + layout.newline() + layout.line_indent(object.begin)}};
    }
    return {{close, 0, member}};
  }
  const Member& last = object.members.back();
  const std::string trailing = last.comma ? "," : "";
  // With the brace on its own line, the new member becomes a whole line in front of it. The
  // missing comma is a separate edit right behind the old value, so a "//" comment after that
  // value keeps its place and does not swallow the comma.
  if (pretty && layout.starts_line(close)) {
    std::vector<Edit> edits{{layout.line_start(close), 0, indent + member + trailing + layout.newline()}};
    if (!last.comma) edits.push_back({last.value.end, 0, ","});
    return edits;
  }
  // Here the member follows the last one directly: {"a": 1} becomes {"a": 1, "b": 2}, and {"a":
  // 1,} in jsonc becomes {"a": 1, "b": 2,}, keeping its trailing comma.
  const std::size_t after = last.comma ? *last.comma + 1 : last.value.end;
  const std::string separator = pretty ? layout.newline() + indent : " ";
  return {{after, 0, (last.comma ? "" : ",") + separator + member + trailing}};
}

}  // namespace

// Leaves `root_` null. `parse` fills it before handing the document out, and the other methods
// dereference it unchecked.
JsonDocument::JsonDocument(std::string text, Dialect dialect) : text_(std::move(text)), dialect_(dialect) {}

std::expected<JsonDocument, std::string> JsonDocument::parse(std::string text, Dialect dialect) {
  try {
    // The text is moved only once the reader is done, so a syntax error thrown here still finds it
    // whole for `located`.
    Value root = Reader(text, dialect).document();
    JsonDocument document(std::move(text), dialect);
    // The tree is shared and constant, so copies of a document can use the same one: each has
    // equal text, and an edit installs a new tree instead of changing this one.
    document.root_ = std::make_shared<const Value>(std::move(root));
    return document;
  } catch (const SyntaxError& error) {
    return std::unexpected(located(error, text));
  }
}

bool JsonDocument::root_is_object() const { return root_->is_object; }

JsonDocument::MemberKind JsonDocument::member_kind(const std::vector<std::string>& path) const {
  // An empty path describes the root itself.
  const Value* object = root_.get();
  for (std::size_t k = 0; k < path.size(); ++k) {
    if (!object->is_object) return MemberKind::absent;
    const std::vector<const Member*> found = named(*object, path[k]);
    if (found.empty()) return MemberKind::absent;
    // Applies to a key on the way as well as to the last one, since either makes the target
    // ambiguous.
    if (found.size() > 1) return MemberKind::repeated;
    object = &found.front()->value;
  }
  return object->is_object ? MemberKind::object : MemberKind::other;
}

std::expected<void, std::string> JsonDocument::set_member(const std::vector<std::string>& path,
                                                          const nlohmann::ordered_json& value) {
  const Layout layout(text_, *root_);
  std::vector<Edit> edits;
  const Value* object = root_.get();
  for (std::size_t k = 0; k < path.size(); ++k) {
    const std::vector<const Member*> found = named(*object, path[k]);
    // A value on the way that is no object has no members, so `found` is empty; the second test
    // keeps it from being treated as an object to append to.
    if (found.size() > 1 || !object->is_object) return std::unexpected("\"" + path[k] + "\" is not one member");
    if (found.empty()) {
      // What is missing from here down is added as one member holding the rest of the path.
      nlohmann::ordered_json added = value;
      // Wraps from the innermost key outward. For the path a, b, c with only a present, `k` is 1
      // and `added` becomes {"c": value}, which is then appended to a under the name b.
      for (std::size_t j = path.size() - 1; j > k; --j) added = nlohmann::ordered_json{{path[j], std::move(added)}};
      edits = append_member(layout, *root_, *object, path[k], added);
      break;
    }
    const Member& member = *found.front();
    if (k + 1 == path.size()) {
      // The new value is spread over lines if the object around it is. Its whole old range is
      // replaced, including comments inside it.
      const bool pretty = layout.spans_lines(*object);
      const std::string indent =
          layout.starts_line(member.key_begin) ? layout.line_indent(member.key_begin) : layout.member_indent(*object);
      edits.push_back(
          {member.value.begin, member.value.end - member.value.begin, layout.render(value, pretty, indent)});
      break;
    }
    object = &member.value;
  }

  std::string edited = text_;
  // Edits are applied from the back of the text to the front, because their offsets refer to the
  // old text and a change would shift whatever lies behind it.
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at > b.at; });
  for (const Edit& edit : edits) edited.replace(edit.at, edit.erase, edit.insert);

  // The result is read with the same dialect and checked along the same path before anything is
  // stored. The old ranges do not fit the new text, so text and tree are replaced together at the
  // end.
  auto reread = parse(edited, dialect_);
  if (!reread) return std::unexpected("the edited document is not valid JSON: " + reread.error());
  const Value* found = reread->root_.get();
  for (const std::string& key : path) {
    const std::vector<const Member*> members = named(*found, key);
    if (members.size() != 1) return std::unexpected("the edited document does not hold the new member");
    found = &members.front()->value;
  }
  // Compares the parsed value rather than its spelling, so the chosen layout plays no part.
  const std::string written = edited.substr(found->begin, found->end - found->begin);
  if (nlohmann::ordered_json::parse(written, nullptr, false) != value) {
    return std::unexpected("the edited document does not hold the new member");
  }
  *this = std::move(*reread);
  return {};
}

}  // namespace vesk_mcp::install
