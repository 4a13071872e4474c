/*
 * Reads a voice-style JSON file and turns it into flat arrays for the models. load reads the
 * bytes, has decode build the nested form, checks both shapes and only then flattens the
 * components. encode goes the other way, from the nested form back to JSON with the same keys.
 */
#include "Corvane/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"

#include <nlohmann/json.hpp>

#include "Corvane/Shared/JsonFields.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3Error.hpp"
#include "platform/system/RegularFile.hpp"

namespace corvane {

namespace {

using Component = Supertonic3VoiceStyleData::Component;

Component decodeComponent(const nlohmann::json& object, const char* name) {
  const auto member = JsonFields::required<nlohmann::json>(object, name);
  Component component;
  component.data = JsonFields::required<std::vector<std::vector<std::vector<float>>>>(member, "data");
  component.dims = JsonFields::required<std::vector<std::int64_t>>(member, "dims");
  component.type = JsonFields::required<std::string>(member, "type");
  return component;
}

nlohmann::json encodeComponent(const Component& component) {
  return {{"data", component.data}, {"dims", component.dims}, {"type", component.type}};
}

// The dims only size the reservation, 128 floats for [1, 8, 16]. The values come from `data` as it
// stands, so their number can differ from that product.
std::vector<float> flattened(const Component& component) {
  std::vector<float> values;
  std::int64_t expected = 1;
  // A negative dim counts as 0, since a negative product would become a huge size when cast.
  for (const std::int64_t dim : component.dims) expected *= std::max<std::int64_t>(dim, 0);
  values.reserve(static_cast<std::size_t>(expected));
  for (const auto& plane : component.data)
    for (const auto& row : plane) values.insert(values.end(), row.begin(), row.end());
  return values;
}

}  // namespace

Supertonic3VoiceStyleData Supertonic3VoiceStyleData::decode(std::string_view json) {
  const nlohmann::json document = JsonFields::parseDocument(json);
  return {decodeComponent(document, "style_ttl"), decodeComponent(document, "style_dp")};
}

std::string Supertonic3VoiceStyleData::encode() const {
  return nlohmann::json{{"style_ttl", encodeComponent(styleTtl)}, {"style_dp", encodeComponent(styleDp)}}.dump();
}

Supertonic3VoiceStyle Supertonic3VoiceStyle::load(const std::filesystem::path& file) {
  std::string bytes;
  // Reading and decoding have separate handlers so that only a decoding error gets the "decode: "
  // prefix.
  try {
    bytes = StringUtils::readWholeFile(file, platform::system::ReadLimit::vocabulary);
  } catch (const std::exception& error) {
    throw Supertonic3Error::voiceStyleLoadFailed(file.string(), error.what());
  }
  Supertonic3VoiceStyleData data;
  try {
    data = Supertonic3VoiceStyleData::decode(bytes);
  } catch (const std::exception& error) {
    throw Supertonic3Error::voiceStyleLoadFailed(file.string(), std::string("decode: ") + error.what());
  }
  const std::vector<std::int64_t> ttlShape{1, Supertonic3Constants::ttlStyleTokens, Supertonic3Constants::ttlStyleDim};
  const std::vector<std::int64_t> dpShape{1, Supertonic3Constants::dpStyleTokens, Supertonic3Constants::dpStyleDim};
  // The shape checks stay outside the handlers above, so a mismatch keeps its own kind of error,
  // and before flattened, so the dims that reserve memory there are already known to be the
  // expected ones.
  if (data.styleTtl.dims != ttlShape)
    throw Supertonic3Error::voiceStyleShapeMismatch("style_ttl", ttlShape, data.styleTtl.dims);
  if (data.styleDp.dims != dpShape)
    throw Supertonic3Error::voiceStyleShapeMismatch("style_dp", dpShape, data.styleDp.dims);
  // The order must follow the fields of Supertonic3VoiceStyle. The two value lists share one type,
  // as do the two dims, so a swap would still compile.
  return {file.stem().string(), flattened(data.styleTtl), data.styleTtl.dims, flattened(data.styleDp),
          data.styleDp.dims};
}

}  // namespace corvane
