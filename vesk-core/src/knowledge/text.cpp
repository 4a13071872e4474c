#include "vesk-core/src/knowledge/text.hpp"

#include <dlfcn.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/uvernum.h>

#include <stdexcept>
#include <string>

// ICU's functions carry its major version in their names (u_charType is u_charType_72):
// the names below are the renamed ones the headers declare.
#define VESK_ICU_TEXT(name) #name
#define VESK_ICU_NAME(name) VESK_ICU_TEXT(name)

namespace vesk_core::knowledge {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// Decodes one code point at `i`, advancing it; malformed bytes decode as U+FFFD.
char32_t decode(std::string_view text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || i + length > text.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  i += length;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// ICU's common library, opened the first time a text needs lower-casing or character
// categories rather than by the loader at start: vesk-mcp answers initialize and most
// listings without it, and mapping it is a good part of a start's cost. Never closed.
struct Icu {
  decltype(&u_charType) char_type;
  decltype(&u_strFromUTF8WithSub) from_utf8;
  decltype(&u_strToLower) to_lower;
  decltype(&u_strToUTF8WithSub) to_utf8;
};

constexpr const char* kIcuLibrary = "libicuuc.so." VESK_ICU_NAME(U_ICU_VERSION_MAJOR_NUM);

template <typename Function>
Function icu_function(void* library, const char* name) {
  void* address = dlsym(library, name);
  if (!address)
    throw std::runtime_error(std::string("cannot load the Unicode library: ") + kIcuLibrary + " has no " + name);
  return reinterpret_cast<Function>(address);
}

// decltype leaves the function itself unused, so that nothing links against ICU.
#define VESK_ICU_FUNCTION(library, name) icu_function<decltype(&name)>(library, VESK_ICU_NAME(name))

const Icu& icu() {
  static const Icu functions = [] {
    void* library = dlopen(kIcuLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) throw std::runtime_error(std::string("cannot load the Unicode library: ") + dlerror());
    return Icu{VESK_ICU_FUNCTION(library, u_charType), VESK_ICU_FUNCTION(library, u_strFromUTF8WithSub),
               VESK_ICU_FUNCTION(library, u_strToLower), VESK_ICU_FUNCTION(library, u_strToUTF8WithSub)};
  }();
  return functions;
}

// Runs an ICU conversion that writes into `out`, growing it to the length a first try
// reports as needed. Malformed input comes out as U+FFFD, never as an error.
template <typename Text, typename Convert>
void convert_into(Text& out, Convert convert) {
  UErrorCode error = U_ZERO_ERROR;
  int32_t length = convert(out.data(), static_cast<int32_t>(out.size()), error);
  if (error == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<size_t>(length));
    error = U_ZERO_ERROR;
    length = convert(out.data(), static_cast<int32_t>(out.size()), error);
  }
  if (U_FAILURE(error)) throw std::runtime_error("Unicode conversion failed: ICU error " + std::to_string(error));
  out.resize(static_cast<size_t>(length));
}

}  // namespace

std::u32string to_code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) out += decode(text, i);
  return out;
}

std::string to_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (const char32_t c : code_points) append_utf8(out, c);
  return out;
}

size_t code_point_count(std::string_view text) {
  size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t next = begin;
    if (!is_white_space(decode(text, next))) break;
    begin = next;
  }
  // An ASCII byte is always a code point of its own (never part of a longer sequence),
  // so trailing ASCII spaces go without decoding the text, and a text that then ends in
  // any other ASCII character ends there.
  size_t end = text.size();
  while (end > begin && static_cast<unsigned char>(text[end - 1]) < 0x80 &&
         is_white_space(static_cast<unsigned char>(text[end - 1])))
    --end;
  if (end > begin && static_cast<unsigned char>(text[end - 1]) < 0x80) return text.substr(begin, end - begin);
  const size_t limit = end;
  end = begin;
  for (size_t i = begin; i < limit;) {
    if (!is_white_space(decode(text, i))) end = i;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    const bool space = is_white_space(decode(text, i));
    if (space && start != std::string_view::npos) {
      pieces.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

std::string first_chars(std::string_view text, size_t n) {
  size_t i = 0;
  for (size_t count = 0; count < n && i < text.size(); ++count) decode(text, i);
  return std::string(text.substr(0, i));
}

std::string truncate_chars(std::string_view text, size_t n) {
  std::string head = first_chars(text, n);
  if (head.size() == text.size()) return head;
  return head + "…";
}

std::string lower_case(std::string_view text) {
  const Icu& unicode = icu();
  std::u16string utf16(text.size(), u'\0');
  convert_into(utf16, [&](char16_t* out, int32_t capacity, UErrorCode& error) {
    int32_t length = 0;
    unicode.from_utf8(out, capacity, &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &error);
    return length;
  });
  // Lower-cased by the root locale's rules (""; a null locale would mean the process's).
  std::u16string lowered(utf16.size(), u'\0');
  convert_into(lowered, [&](char16_t* out, int32_t capacity, UErrorCode& error) {
    return unicode.to_lower(out, capacity, utf16.data(), static_cast<int32_t>(utf16.size()), "", &error);
  });
  std::string out(lowered.size() * 3, '\0');
  convert_into(out, [&](char* bytes, int32_t capacity, UErrorCode& error) {
    int32_t length = 0;
    unicode.to_utf8(bytes, capacity, &length, lowered.data(), static_cast<int32_t>(lowered.size()), 0xFFFD, nullptr,
                    &error);
    return length;
  });
  return out;
}

size_t index_word_count(std::string_view text) {
  const auto char_type = icu().char_type;
  size_t words = 0;
  bool in_word = false;
  for (size_t i = 0; i < text.size();) {
    const char32_t c = decode(text, i);
    const bool word_character =
        (U_MASK(char_type(static_cast<UChar32>(c))) & (U_GC_L_MASK | U_GC_N_MASK | U_GC_CO_MASK)) != 0;
    if (word_character && !in_word) ++words;
    in_word = word_character;
  }
  return words;
}

}  // namespace vesk_core::knowledge
