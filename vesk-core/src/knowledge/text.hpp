#pragma once
// UTF-8 text helpers shared by the store: characters here are Unicode code points,
// white space is the Unicode White_Space property.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_core::knowledge {

bool is_white_space(char32_t c);
std::u32string to_code_points(std::string_view text);
std::string to_utf8(std::u32string_view code_points);
size_t code_point_count(std::string_view text);

std::string_view trim_white_space(std::string_view text);
// The pieces between runs of white space; never empty pieces.
std::vector<std::string_view> split_white_space(std::string_view text);
// The first `n` code points.
std::string first_chars(std::string_view text, size_t n);
// The text itself when it has at most `n` code points, else its first `n` and "…".
std::string truncate_chars(std::string_view text, size_t n);
// Unicode (full, locale-independent) lower-casing.
std::string lower_case(std::string_view text);
// The number of words as the full-text index cuts a text into them: runs of letters,
// digits and private-use characters; everything else separates.
size_t index_word_count(std::string_view text);

}  // namespace vesk_core::knowledge
