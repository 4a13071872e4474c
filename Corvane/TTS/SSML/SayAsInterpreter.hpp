#pragma once
#include <optional>
#include <string>
#include <string_view>

// Renders a short written token (a number, date, time, telephone number, fraction,
// abbreviation) as the English words a synthesizer should say, for an SSML
// `interpret-as` kind and optional `format`. Stateless and thread-safe; whatever
// it cannot render comes back unchanged.
namespace corvane::SayAsInterpreter {

// Kinds: "characters"/"spell-out", "cardinal"/"number", "ordinal", "year",
// "digits", "date" (formats "mdy" (default), "dmy", "ymd", "md", "dm", "y", "m",
// "d"), "time", "telephone", "fraction"; matched after lowercasing and trimming.
// Any other kind returns `content` exactly as passed. A cardinal with one decimal point is
// read with "point" and its digits ("3.5" three point five); years in whole thousands are
// read as thousands (1000 one thousand).
std::string interpret(std::string_view content, std::string_view interpretAs,
                      std::optional<std::string_view> format = std::nullopt);

}  // namespace corvane::SayAsInterpreter
