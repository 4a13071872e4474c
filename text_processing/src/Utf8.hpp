#pragma once
// UTF-8 checks and decoding for the library's C interface and driver.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace text_processing {

bool isValidUtf8(std::string_view bytes);

// Decodes `bytes` into Unicode scalars, each invalid sequence (its maximal
// subpart) becoming U+FFFD. When `byteStarts` is given it receives the byte
// offset in `bytes` where each scalar starts.
std::u32string decodeUtf8(std::string_view bytes, std::vector<std::size_t>* byteStarts = nullptr);

std::string encodeUtf8(std::u32string_view scalars);
void appendUtf8(std::string& out, char32_t scalar);

// Unicode White_Space.
bool isWhitespace(char32_t scalar);

}  // namespace text_processing
