/*
 * Replaces one table of a TOML file by working on its text, with toml++ as the judge before and
 * after. `Scanner` cuts text that toml++ has accepted into whole-line statements, each with its
 * absolute key path. `set_table` drops the statements that lie under the wanted path, writes a
 * fresh table at the old header or at the end, and parses the result before storing it. The class
 * keeps nothing but the text, so each query and edit derives its view of the document anew.
 */
#include "apps/vesk-mcp/src/install/toml_document.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <optional>
#include <sstream>

#include "apps/vesk-mcp/src/text.hpp"
#include "vesk-core/src/knowledge/text.hpp"

namespace vesk_mcp::install {
namespace {

// One statement of the document, always whole lines (the last line's line feed included).
struct Statement {
  // Blank lines and lines holding only a comment are trivia; they carry no path.
  enum class Kind { trivia, table_header, array_header, key_value };
  Kind kind;
  std::size_t begin;
  std::size_t end;
  std::vector<std::string> path;  // absolute: the header's path, or the section's path + the dotted key
};

// Both header kinds end the section before them.
bool is_header(const Statement& s) {
  return s.kind == Statement::Kind::table_header || s.kind == Statement::Kind::array_header;
}

// Splits text that toml++ has accepted into statements. Being valid TOML, the text needs no
// error handling here, only enough lexing to find keys and the end of each value.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  // Reads from the current position to the end without resetting it, so one `Scanner` serves for
  // one pass.
  std::vector<Statement> statements() {
    std::vector<Statement> out;
    std::vector<std::string> section;
    if (s_.starts_with("\xEF\xBB\xBF")) i_ = 3;
    while (i_ < s_.size()) {
      // The first statement starts at 0 even when a byte-order mark was skipped, so the statements
      // cover the text without gaps.
      const std::size_t begin = out.empty() ? 0 : i_;
      skip_blanks();
      // Blanks at the end of the text with no line feed after them count as a last trivia line.
      const char c = i_ < s_.size() ? s_[i_] : '\n';
      if (c == '\n' || c == '\r' || c == '#') {
        to_line_end();
        out.push_back({Statement::Kind::trivia, begin, i_, {}});
      } else if (c == '[') {
        const bool array = i_ + 1 < s_.size() && s_[i_ + 1] == '[';
        i_ += array ? 2 : 1;
        // Reading stops at the closing bracket; the rest of the line, brackets and comment
        // included, needs no look because the text is known to be valid.
        section = dotted_key();
        to_line_end();
        out.push_back({array ? Statement::Kind::array_header : Statement::Kind::table_header, begin, i_, section});
      } else {
        // Keys are relative to the latest header: under [a.b], the line c.d = 1 gets the path a,
        // b, c, d.
        std::vector<std::string> path = section;
        for (std::string& key : dotted_key()) path.push_back(std::move(key));
        skip_blanks();
        if (i_ < s_.size() && s_[i_] == '=') ++i_;
        skip_value();
        out.push_back({Statement::Kind::key_value, begin, i_, std::move(path)});
      }
    }
    return out;
  }

 private:
  void skip_blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }

  void to_line_end() {
    while (i_ < s_.size() && s_[i_] != '\n') ++i_;
    // Takes the line feed into the statement, so removing a statement leaves no empty line behind.
    if (i_ < s_.size()) ++i_;
  }

  std::vector<std::string> dotted_key() {
    std::vector<std::string> keys;
    while (true) {
      // TOML allows blanks around the dots, so a . b is the same key as a.b.
      skip_blanks();
      keys.push_back(simple_key());
      skip_blanks();
      if (i_ >= s_.size() || s_[i_] != '.') return keys;
      ++i_;
    }
  }

  // Reads one part of a dotted key. Quotes matter here: "a.b" is a single part, while a.b without
  // quotes is two.
  std::string simple_key() {
    std::string key;
    if (i_ < s_.size() && s_[i_] == '\'') {
      const std::size_t close = s_.find('\'', i_ + 1);
      // Single-quoted keys have no escapes, so the text between the quotes is the key.
      key = s_.substr(i_ + 1, close - i_ - 1);
      i_ = close + 1;
    } else if (i_ < s_.size() && s_[i_] == '"') {
      ++i_;
      while (i_ < s_.size() && s_[i_] != '"') {
        if (s_[i_] == '\\' && i_ + 1 < s_.size()) {
          append_escape(key);
        } else {
          key += s_[i_++];
        }
      }
      ++i_;
    } else {
      while (i_ < s_.size()) {
        const char c = s_[i_];
        // The first character that a bare key cannot hold, such as a dot, an equals sign, a
        // bracket or a blank, ends it and is left for the caller.
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
          break;
        key += c;
        ++i_;
      }
    }
    return key;
  }

  // At a backslash inside a basic string: decodes the escape into `out`.
  void append_escape(std::string& out) {
    const char code = s_[i_ + 1];
    i_ += 2;
    switch (code) {
      case 'b':
        out += '\b';
        return;
      case 't':
        out += '\t';
        return;
      case 'n':
        out += '\n';
        return;
      case 'f':
        out += '\f';
        return;
      case 'r':
        out += '\r';
        return;
      case 'e':
        out += '\x1B';
        return;
      case 'u':
      case 'U': {
        // The short form has four hex digits and the long one eight. The conversion relies on
        // toml++ having accepted the digits.
        const std::size_t digits = code == 'u' ? 4 : 8;
        out += vesk_core::knowledge::to_utf8(
            std::u32string(1, static_cast<char32_t>(std::stoul(std::string(s_.substr(i_, digits)), nullptr, 16))));
        i_ += digits;
        return;
      }
      default:
        // Covers the escaped quote and backslash, which stand for themselves.
        out += code;
        return;
    }
  }

  void skip_string() {
    const char quote = s_[i_];
    const std::string triple(3, quote);
    // The triple quote must be tested first, or its first two quotes would pass for an empty
    // string.
    if (s_.substr(i_, 3) == triple) {
      i_ += 3;
      while (i_ < s_.size()) {
        if (quote == '"' && s_[i_] == '\\') {
          // Skips the escaped character too, so that an escaped quote does not count towards the
          // closing three. Single-quoted strings have no escapes, hence the test of the quote.
          i_ += 2;
        } else if (s_.substr(i_, 3) == triple) {
          i_ += 3;
          // Up to two quotes right before the closing ones belong to the string.
          for (int extra = 0; extra < 2 && i_ < s_.size() && s_[i_] == quote; ++extra) ++i_;
          return;
        } else {
          ++i_;
        }
      }
      return;
    }
    ++i_;
    while (i_ < s_.size() && s_[i_] != quote && s_[i_] != '\n') i_ += quote == '"' && s_[i_] == '\\' ? 2 : 1;
    if (i_ < s_.size() && s_[i_] == quote) ++i_;
  }

  // From after the equals sign through the line feed that ends the value (arrays may span
  // lines, with comments between their elements).
  void skip_value() {
    // A line feed ends the value only outside brackets. In an array over several lines, the
    // opening bracket raises the depth to 1, so the feeds inside are passed over; the closing one
    // brings it back to 0 and the next feed ends the statement. Brackets in strings and comments
    // are skipped and do not count.
    int depth = 0;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '"' || c == '\'') {
        skip_string();
      } else if (c == '#') {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      } else {
        ++i_;
        if (c == '[' || c == '{') ++depth;
        if (c == ']' || c == '}') --depth;
        if (c == '\n' && depth <= 0) return;
      }
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

bool has_prefix(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  // Compares whole keys, and a path is a prefix of itself. The size test comes first because
  // `std::equal` reads as many elements of `path` as `prefix` has.
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

std::string parse_error_text(const toml::parse_error& error) {
  std::ostringstream out;
  out << error.description() << " (line " << error.source().begin.line << ", column " << error.source().begin.column
      << ")";
  return out.str();
}

std::optional<toml::table> parse_table(std::string_view text, std::string* error) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    // Callers that need only the table pass null.
    if (error) *error = parse_error_text(e);
    return std::nullopt;
  }
}

}  // namespace

std::expected<TomlDocument, std::string> TomlDocument::parse(std::string text) {
  std::string error;
  if (!parse_table(text, &error)) return std::unexpected(error);
  return TomlDocument(std::move(text));
}

TomlDocument::ItemKind TomlDocument::root_item_kind(std::string_view key) const {
  const std::optional<toml::table> root = parse_table(text_, nullptr);
  const toml::node* node = root ? root->get(key) : nullptr;
  if (!node) return ItemKind::absent;
  // A standard table and an inline one are both tables to toml++, so the inline form has to be
  // excluded here.
  return node->is_table() && !node->as_table()->is_inline() ? ItemKind::table : ItemKind::other;
}

std::expected<void, std::string> TomlDocument::set_table(
    const std::vector<std::string>& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  const std::vector<Statement> statements = Scanner(text_).statements();
  const std::size_t first_line_feed = text_.find('\n');
  const std::string newline =
      first_line_feed != std::string::npos && first_line_feed > 0 && text_[first_line_feed - 1] == '\r' ? "\r\n" : "\n";

  // Byte ranges to drop, in document order; the first header of the table itself is where the
  // new table goes.
  std::vector<std::pair<std::size_t, std::size_t>> removals;
  // Stays empty when the table has no header of its own, for instance when only a sub-table or
  // dotted keys define it; the new table then goes to the end.
  std::optional<std::size_t> insert_at;
  // No step in the loop head, since a matching section skips several statements at once.
  for (std::size_t k = 0; k < statements.size();) {
    const Statement& statement = statements[k];
    if (is_header(statement) && has_prefix(statement.path, path)) {
      // The whole section, up to its last key; comments after it lead into the next section.
      std::size_t last = k;
      // Finds the next header while `last` remembers the last key before it. A comment between
      // that key and the next header is therefore kept.
      std::size_t next = k + 1;
      for (; next < statements.size() && !is_header(statements[next]); ++next) {
        if (statements[next].kind == Statement::Kind::key_value) last = next;
      }
      removals.emplace_back(statement.begin, statements[last].end);
      // A sub-table's header may come first but does not set the place; only the exact path in
      // single brackets does.
      if (!insert_at && statement.kind == Statement::Kind::table_header && statement.path == path) {
        insert_at = statement.begin;
      }
      k = next;
      continue;
    }
    // Catches definitions made from another section, such as b.c = 1 or b = { c = 1 } under [a]
    // for the path a, b. They do not set the place, because a header put there would take over the
    // keys that follow in that section.
    if (statement.kind == Statement::Kind::key_value && has_prefix(statement.path, path)) {
      removals.emplace_back(statement.begin, statement.end);
    }
    ++k;
  }

  std::string table = "[";
  for (std::size_t k = 0; k < path.size(); ++k) {
    if (k > 0) table += '.';
    // An empty key or one with other characters is valid only in quotes.
    const bool bare = !path[k].empty() && std::all_of(path[k].begin(), path[k].end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
    table += bare ? path[k] : toml_string(path[k]);
  }
  table += "]" + newline;
  for (const auto& [key, value] : entries) table += key + " = " + value + newline;

  std::string edited;
  // End of the last removed range; the text between it and the next range is copied unchanged.
  std::size_t copied = 0;
  for (const auto& [begin, end] : removals) {
    edited.append(text_, copied, begin - copied);
    // An empty `insert_at` equals no offset. When set, it is the start of exactly one removed
    // range, so the table is written once.
    if (insert_at == begin) edited += table;
    copied = end;
  }
  edited.append(text_, copied);
  if (!insert_at) {
    // First ends an unfinished last line, then adds an empty line: "x = 1" without a line feed
    // becomes "x = 1", a blank line and the table. An empty document gets the table alone.
    if (!edited.empty() && !edited.ends_with('\n')) edited += newline;
    if (!edited.empty() && !edited.ends_with(newline + newline)) edited += newline;
    edited += table;
  }

  std::string error;
  const std::optional<toml::table> reread = parse_table(edited, &error);
  if (!reread) return std::unexpected("the edited document is not valid TOML: " + error);
  // Walks down to the new table and requires a standard one with as many keys as entries, so a
  // leftover definition that adds keys is noticed.
  const toml::node* node = &*reread;
  for (const std::string& key : path) node = node && node->is_table() ? node->as_table()->get(key) : nullptr;
  if (!node || !node->is_table() || node->as_table()->is_inline() || node->as_table()->size() != entries.size()) {
    return std::unexpected("the edited document does not hold the new table");
  }
  // The only assignment to the text, made after the last check, so a failure leaves the document
  // untouched.
  text_ = std::move(edited);
  return {};
}

}  // namespace vesk_mcp::install
