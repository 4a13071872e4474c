#include "Corvane/TTS/SSML/SSMLTagParser.hpp"

#include <expat.h>
#include <unicode/regex.h>
#include <unicode/utext.h>

#include <algorithm>
#include <map>
#include <memory>

namespace corvane::SSMLTagParser {

namespace {

using SsmlAttributes = std::map<std::string, std::string>;  // lower-cased names

std::string asciiLowercased(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The attributes of a start tag whose attribute text is `attributeText`, read by expat
// from the one-element document `<e attributeText/>`; nothing when that is not
// well-formed XML (unquoted or mismatched values, a "<" or a bare "&" in a value, a
// repeated attribute, a self-closing slash).
std::optional<SsmlAttributes> readAttributes(std::string_view attributeText) {
  struct Reading {
    SsmlAttributes attributes;
    bool duplicate = false;
  } reading;
  const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"), &XML_ParserFree);
  if (!parser) return std::nullopt;
  XML_SetUserData(parser.get(), &reading);
  XML_SetStartElementHandler(parser.get(), [](void* userData, const XML_Char*, const XML_Char** attributes) {
    auto& into = *static_cast<Reading*>(userData);
    for (std::size_t i = 0; attributes[i] != nullptr; i += 2) {
      // Names differing only in case are distinct to XML but one attribute here.
      if (!into.attributes.emplace(asciiLowercased(attributes[i]), attributes[i + 1]).second) into.duplicate = true;
    }
  });
  const std::string document = "<e " + std::string(attributeText) + "/>";
  if (XML_Parse(parser.get(), document.data(), static_cast<int>(document.size()), XML_TRUE) != XML_STATUS_OK) {
    return std::nullopt;
  }
  if (reading.duplicate) return std::nullopt;
  return std::move(reading.attributes);
}

std::optional<std::string> attributeNamed(const SsmlAttributes& attributes, const char* name) {
  const auto found = attributes.find(name);
  if (found == attributes.end()) return std::nullopt;
  return found->second;
}

std::optional<SSMLParsedTag::TagType> phonemeTag(const SsmlAttributes& attributes, std::string content) {
  auto ph = attributeNamed(attributes, "ph");
  if (!ph) return std::nullopt;
  return SSMLParsedTag::Phoneme{attributeNamed(attributes, "alphabet").value_or("ipa"), std::move(*ph),
                                std::move(content)};
}

std::optional<SSMLParsedTag::TagType> subTag(const SsmlAttributes& attributes, std::string content) {
  auto alias = attributeNamed(attributes, "alias");
  if (!alias) return std::nullopt;
  return SSMLParsedTag::Sub{std::move(*alias), std::move(content)};
}

std::optional<SSMLParsedTag::TagType> sayAsTag(const SsmlAttributes& attributes, std::string content) {
  auto interpretAs = attributeNamed(attributes, "interpret-as");
  if (!interpretAs) return std::nullopt;
  return SSMLParsedTag::SayAs{std::move(*interpretAs), attributeNamed(attributes, "format"), std::move(content)};
}

struct ElementKind {
  const icu::RegexPattern& pattern;
  std::optional<SSMLParsedTag::TagType> (*make)(const SsmlAttributes&, std::string);
};

const icu::RegexPattern& caseInsensitivePattern(const char* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::RegexPattern* compiled =
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), UREGEX_CASE_INSENSITIVE, status);
  if (U_FAILURE(status)) std::abort();  // a constant of the program
  return *compiled;
}

const std::vector<ElementKind>& elementKinds() {
  static const std::vector<ElementKind> kinds = {
      {caseInsensitivePattern("<phoneme\\s+([^>]+)>([^<]*)</phoneme>"), &phonemeTag},
      {caseInsensitivePattern("<sub\\s+([^>]+)>([^<]*)</sub>"), &subTag},
      {caseInsensitivePattern("<say-as\\s+([^>]+)>([^<]*)</say-as>"), &sayAsTag},
  };
  return kinds;
}

}  // namespace

std::vector<SSMLParsedTag> parse(std::string_view text) {
  std::vector<SSMLParsedTag> tags;
  // The matcher reads the UTF-8 text in place, so its positions are byte offsets.
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<UText, decltype(&utext_close)> utext(
      utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status), &utext_close);
  if (U_FAILURE(status)) return tags;
  const auto piece = [&](icu::RegexMatcher& matcher, int group) {
    const int64_t start = matcher.start64(group, status), end = matcher.end64(group, status);
    return std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
  };
  for (const ElementKind& kind : elementKinds()) {
    std::unique_ptr<icu::RegexMatcher> matcher(kind.pattern.matcher(status));
    if (U_FAILURE(status)) return tags;
    matcher->reset(utext.get());
    while (matcher->find(status) && U_SUCCESS(status)) {
      const auto attributes = readAttributes(piece(*matcher, 1));
      if (!attributes) continue;
      auto type = kind.make(*attributes, piece(*matcher, 2));
      if (!type) continue;
      tags.push_back({std::move(*type), static_cast<std::size_t>(matcher->start64(status)),
                      static_cast<std::size_t>(matcher->end64(status))});
    }
  }
  std::stable_sort(tags.begin(), tags.end(), [](const auto& a, const auto& b) { return a.begin > b.begin; });
  return tags;
}

}  // namespace corvane::SSMLTagParser
