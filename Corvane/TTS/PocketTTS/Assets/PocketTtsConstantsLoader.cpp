/*
 * Reads a language pack's constants and voices into memory and refuses files whose sizes or layout
 * do not fit the models. load gathers the embeddings and the tokenizer; loadVoice turns a name
 * into a path for loadVoiceSnapshot, which reads the file whole, has parseSafetensors index its
 * tensors and then copies out each layer's cache. The index holds byte positions and no data, so
 * the file's text must stay alive until the copies are made. Failures of format or size leave as
 * LoadError, built by its factory functions.
 */
#include "Corvane/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/FiniteSamples.hpp"
#include "Corvane/Shared/JsonFields.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsModelNames.hpp"
#include "platform/system/RegularFile.hpp"

namespace corvane {

namespace fs = std::filesystem;
namespace PocketTTSNames = ModelNames::PocketTTS;

std::string describe(PocketTtsConstantsLoadErrorKind kind, const std::string& message) {
  switch (kind) {
    case PocketTtsConstantsLoadErrorKind::fileNotFound:
      return "PocketTTS file not found: " + message;
    case PocketTtsConstantsLoadErrorKind::invalidSize:
      return "PocketTTS file has an invalid size: " + message;
    case PocketTtsConstantsLoadErrorKind::malformed:
      return "PocketTTS file is malformed: " + message;
    case PocketTtsConstantsLoadErrorKind::tokenizerLoadFailed:
      return "PocketTTS tokenizer.model was rejected: " + message;
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new kind lacks its sentence.
  return message;
}

namespace PocketTtsConstantsLoader {

namespace {

// Both are counts of floats, not bytes, to match what readFloatFile compares.
constexpr std::int64_t latentValues = PocketTtsConstants::latentDim;
constexpr std::int64_t embeddingValues = PocketTtsConstants::embeddingDim;
// The voice caches hold the transformer width as 16 heads of 64.
constexpr std::int64_t cacheHeads = 16, cacheHeadWidth = 64;
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

const AppLogger& constantsLoaderLogger() {
  // Built on the first call, so nothing depends on the order in which globals are initialized.
  static const AppLogger logger("PocketTtsConstantsLoader");
  return logger;
}

// An empty path adds nothing, for errors raised before there is a file, such as a voice name with
// no usable characters.
std::string inFile(const fs::path& file) { return file.empty() ? "" : " (" + file.string() + ")"; }

// Copies bytes instead of casting the pointer, because a tensor may start at an offset that is not
// aligned for float. Nothing is checked here: the caller must have made sure that count floats
// from byteOffset lie within the bytes.
std::vector<float> floatsAt(std::string_view bytes, std::size_t byteOffset, std::size_t count) {
  std::vector<float> values(count);
  if (count > 0) std::memcpy(values.data(), bytes.data() + byteOffset, count * sizeof(float));
  return values;
}

// A raw little-endian float file; trailing bytes past a multiple of four are ignored.
std::string readConstantsFile(const fs::path& file, const std::string& name) {
  // With an error code, exists does not throw; a path whose status cannot be read counts as
  // missing and is reported as not found.
  std::error_code error;
  if (!fs::exists(file, error)) throw LoadError::fileNotFound(name, file);
  return StringUtils::readWholeFile(file, platform::system::ReadLimit::modelData);
}

std::vector<float> readFloatFile(const fs::path& file, const std::string& name, std::int64_t expectedCount) {
  const std::string bytes = readConstantsFile(file, name);
  const auto count = static_cast<std::int64_t>(bytes.size() / sizeof(float));
  // The error carries float counts, not bytes.
  if (count != expectedCount) throw LoadError::invalidSize(name, expectedCount, count, file);
  return floatsAt(bytes, 0, static_cast<std::size_t>(count));
}

std::optional<std::vector<float>> loadBosBeforeVoiceIfPresent(const fs::path& constantsDirectory) {
  const fs::path file = constantsDirectory / PocketTTSNames::bosBeforeVoiceFile;
  std::error_code error;
  // Only absence is accepted. A file that is there with the wrong number of values still throws
  // from readFloatFile and fails the whole load.
  if (!fs::exists(file, error)) {
    constantsLoaderLogger().debug(
        "PocketTTS constants_bin/bos_before_voice.bin not present; cloned-voice v1 prefill will fail until the "
        "language pack is updated");
    return std::nullopt;
  }
  return readFloatFile(file, "bos_before_voice", embeddingValues);
}

// A JSON number as a whole number (a fraction is cut off), or nothing when it is not a
// number or lies outside the signed 64-bit range.
std::optional<std::int64_t> wholeNumber(const nlohmann::json& value) {
  // Must come before the integer test, which is true for unsigned numbers as well; reading one
  // above the signed maximum as signed would turn it negative.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(int64Max)) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    // 3.9 becomes 3 and -3.9 becomes -3. The range test is a negation, so NaN would give nothing
    // too.
    const double number = std::trunc(value.get<double>());
    // 2^63 itself is out of range; every double below it converts exactly.
    if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0)) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

constexpr std::int64_t maxLayers = PocketTtsConstants::maxTransformerLayers;

// The largest voice any pack's model can take: the deepest model's layers, each a key and
// a value cache of kvCacheMaxLen positions, with a megabyte for the header and the offsets.
constexpr std::uint64_t maxVoiceFileBytes =
    std::uint64_t{maxLayers} * 2 * PocketTtsConstants::kvCacheMaxLen * cacheHeads * cacheHeadWidth * sizeof(float) +
    (std::uint64_t{1} << 20);

// A voice header nests three levels (the header, a tensor's entry, its shape) and lists
// two tensors a layer, 18 values between them: the deepest model's voice takes 432. The
// count leaves some ten times as many for other tensors and metadata, and bounds what a
// header of a few bytes a value ("[],[],…") costs to read, well below the file's size.
// Its names and texts are a few tens of bytes ("transformer.layers.23.self_attn/cache");
// 64 KiB leaves room for any metadata text, and reading stops at a longer one.
constexpr int voiceHeaderDepth = 3;
constexpr std::size_t voiceHeaderValues = 4096;
constexpr std::size_t voiceHeaderScalarBytes = 65536;

// A file that is missing is not found; one that is there but is no regular file, or cannot
// be read, fails with the platform's sentence, which says why.
[[noreturn]] void refuseVoiceFile(const platform::system::FileError& error, const fs::path& file,
                                  const std::string& voiceName) {
  if (error.kind == platform::system::FileError::Kind::missing)
    throw LoadError::fileNotFound(voiceName + ".safetensors", file);
  // This failure carries no LoadError kind, so a caller that sorts errors by kind has to expect it
  // as well.
  throw std::runtime_error(platform::system::fileErrorText(file, error) + ".");
}

// A voice file's bytes: only a regular file is opened (a FIFO would block the load), and
// its size is judged before anything is read.
std::string readVoiceFile(const fs::path& file, const std::string& voiceName) {
  auto opened = platform::system::RegularFile::open(file);
  if (!opened) refuseVoiceFile(opened.error(), file, voiceName);
  // The size limit is reported as the expected value and the file's own size as the actual one.
  if (opened->size() > maxVoiceFileBytes)
    throw LoadError::invalidSize(voiceName + ".safetensors: too large", static_cast<std::int64_t>(maxVoiceFileBytes),
                                 static_cast<std::int64_t>(opened->size()), file);
  // The limit is given again because a file can grow between the size check and the read.
  auto contents = opened->readAll(maxVoiceFileBytes);
  if (!contents) refuseVoiceFile(contents.error(), file, voiceName);
  // The move is written out because returning a dereferenced result would copy the file's bytes.
  return std::move(*contents);
}

// Needs b to be 0 or more, or the subtraction itself could overflow. With a = 100 and b at the
// maximum, the difference is 0, 100 is greater, and the maximum is returned.
std::int64_t saturatingSum(std::int64_t a, std::int64_t b) { return a > int64Max - b ? int64Max : a + b; }

std::string indexList(const std::set<std::int64_t>& indices) {
  std::string text = "[";
  // The opening bracket makes the text one character long, so the separator is left out before the
  // first index only: 0 and 2 give "[0, 2]".
  for (const std::int64_t index : indices) text += (text.size() > 1 ? ", " : "") + std::to_string(index);
  return text + "]";
}

}  // namespace

LoadError LoadError::fileNotFound(std::string name, const fs::path& file) {
  // The description is built in a statement of its own because the name is moved away in the
  // return; the other factories keep the same order.
  std::string description = describe(Kind::fileNotFound, name) + inFile(file);
  return {Kind::fileNotFound, std::move(name), std::move(description)};
}

LoadError LoadError::malformed(std::string message, const fs::path& file) {
  std::string description = describe(Kind::malformed, message) + inFile(file);
  return {Kind::malformed, std::move(message), std::move(description)};
}

LoadError LoadError::tokenizerLoadFailed(std::string description, const fs::path& file) {
  std::string text = describe(Kind::tokenizerLoadFailed, description) + inFile(file);
  return {Kind::tokenizerLoadFailed, std::move(description), std::move(text)};
}

// The two numbers have no fixed unit. readFloatFile passes float counts, parseSafetensors mostly
// bytes, and loadVoiceSnapshot also layer counts, layer indices and cache positions, so the
// message has to say what was measured.
LoadError LoadError::invalidSize(std::string message, std::int64_t expected, std::int64_t actual,
                                 const fs::path& file) {
  std::string description = describe(Kind::invalidSize, message) + " (expected " + std::to_string(expected) +
                            ", actual " + std::to_string(actual) + ")" + inFile(file);
  LoadError error{Kind::invalidSize, std::move(message), std::move(description)};
  error.expected_ = expected;
  error.actual_ = actual;
  return error;
}

// Reads the required files first and the optional one last. Any failure throws before a bundle is
// returned, so a caller never gets a partly filled one.
PocketTtsConstantsBundle load(const fs::path& languageRoot) {
  const fs::path constantsDirectory = languageRoot / PocketTTSNames::constantsBinDir;
  std::vector<float> bosEmbedding =
      readFloatFile(constantsDirectory / PocketTTSNames::bosEmbFile, "bos_emb", latentValues);

  const fs::path tableFile = constantsDirectory / PocketTTSNames::textEmbedTableFile;
  const std::string table = readConstantsFile(tableFile, "text_embed_table");
  const auto tableValues = static_cast<std::int64_t>(table.size() / sizeof(float));
  // The number of rows is not fixed, only that there is at least one and that the last is whole.
  // The error gives the width of one row as the expected value, not a total.
  if (tableValues == 0 || tableValues % embeddingValues != 0)
    throw LoadError::invalidSize("text_embed_table", embeddingValues, tableValues, tableFile);

  const fs::path tokenizerFile = constantsDirectory / PocketTTSNames::tokenizerFile;
  // Held as an optional so that it can be built inside the try block and moved out after it.
  std::optional<SentencePieceTokenizer> tokenizer;
  try {
    tokenizer.emplace(readConstantsFile(tokenizerFile, "tokenizer.model"));
  } catch (const SentencePieceProto::ParseError& error) {
    // Only a parse failure is translated; a missing tokenizer file keeps the not-found error
    // thrown by readConstantsFile.
    throw LoadError::tokenizerLoadFailed(error.what(), tokenizerFile);
  }

  PocketTtsConstantsBundle bundle{.bosEmbedding = std::move(bosEmbedding),
                                  .textEmbedTable = floatsAt(table, 0, static_cast<std::size_t>(tableValues)),
                                  .tokenizer = std::move(*tokenizer),
                                  .bosBeforeVoice = loadBosBeforeVoiceIfPresent(constantsDirectory)};
  constantsLoaderLogger().info("Loaded PocketTTS constants from " + languageRoot.filename().string());
  return bundle;
}

// Keeps letters, numbers and underscores in their original bytes and drops everything else, so no
// separator or dot from the name reaches the path: "../My-voice 2" becomes "Myvoice2". Different
// names can therefore lead to one file. Combining marks are dropped too, so an "e" followed by a
// combining accent loses the accent, while the single-scalar "é" stays whole.
std::string cleanVoiceName(std::string_view name) {
  std::string clean;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto length = static_cast<std::int32_t>(name.size());
  for (std::int32_t at = 0; at < length;) {
    const std::int32_t start = at;
    UChar32 scalar = 0;
    // Moves the position forward even over an ill-formed sequence, for which it sets a negative
    // scalar, so the loop ends on any input.
    U8_NEXT(bytes, at, length, scalar);
    if (scalar < 0) continue;  // not UTF-8
    // The category comes as a single bit, which lets one test cover every kind of letter and
    // number.
    const auto category = U_GET_GC_MASK(scalar);
    if ((category & (U_GC_L_MASK | U_GC_N_MASK)) != 0 || scalar == '_')
      clean.append(name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
  }
  return clean;
}

PocketTtsVoiceData loadVoice(std::string_view name, const fs::path& languageRoot) {
  const std::string clean = cleanVoiceName(name);
  // Without this, a name such as "..." would clean to nothing and ask for a file called
  // ".safetensors".
  if (clean.empty()) throw LoadError::fileNotFound("invalid voice name: " + std::string(name));
  const fs::path file = languageRoot / PocketTTSNames::constantsBinDir / (clean + ".safetensors");
  // Held through a shared pointer, so passing the voice on need not copy its caches.
  auto snapshot = std::make_shared<PocketTtsVoiceCacheSnapshot>(loadVoiceSnapshot(file, clean));
  constantsLoaderLogger().info("Loaded PocketTTS voice '" + std::string(name) + "' from safetensors (" +
                               std::to_string(snapshot->layers.size()) +
                               " layers, seq=" + std::to_string(snapshot->cacheSeqLen) + ")");
  // A voice from a file comes as ready caches alone, hence the empty prompt and its length of 0.
  return {.audioPrompt = {}, .promptLength = 0, .cacheSnapshot = std::move(snapshot)};
}

// Reads the 8-byte header length and the JSON header, then returns each tensor's type, shape and
// span by name. Spans are checked to lie inside the contents, but not against the shape or type;
// loadVoiceSnapshot does that for the tensors it uses.
std::map<std::string, SafetensorsTensor> parseSafetensors(std::string_view contents, const std::string& fileLabel,
                                                          const fs::path& file) {
  const std::string label = fileLabel + ".safetensors: ";
  const auto fileSize = static_cast<std::int64_t>(contents.size());
  if (fileSize < 8) throw LoadError::invalidSize(label + "too small", 8, fileSize, file);
  std::uint64_t headerLength = 0;
  // Goes from the last byte to the first because the length is little-endian: bytes 10 01 in hex
  // followed by six zeros give 0x0110, or 272. Building it by shifts gives the same number on any
  // host.
  for (int byte = 7; byte >= 0; --byte)
    headerLength = (headerLength << 8) | static_cast<std::uint8_t>(contents[static_cast<std::size_t>(byte)]);
  // Has to precede the cast below, which would make a larger length negative and let it pass the
  // next test.
  if (headerLength > static_cast<std::uint64_t>(int64Max))
    throw LoadError::invalidSize(label + "header length " + std::to_string(headerLength) + " exceeds Int.max", int64Max,
                                 fileSize, file);
  const auto headerBytes = static_cast<std::int64_t>(headerLength);
  // Subtracts from the file size, known to be at least 8, because adding 8 to a huge header length
  // could overflow. A 100-byte file allows a header of up to 92 bytes.
  if (fileSize - 8 < headerBytes) throw LoadError::invalidSize(label + "header overflow", fileSize, headerBytes, file);

  nlohmann::json header;
  try {
    // The limits on values, depth and text length bound the cost of the parse, which the header's
    // length alone would not.
    header = JsonFields::parseDocument(contents.substr(8, static_cast<std::size_t>(headerBytes)), voiceHeaderValues,
                                       voiceHeaderDepth, voiceHeaderScalarBytes);
  } catch (const nlohmann::json::exception& error) {
    throw LoadError::malformed(label + "header JSON parse failed: " + error.what(), file);
  }
  // A bare string or number is no JSON document header at all; an array is a document of
  // the wrong kind.
  if (!header.is_object() && !header.is_array())
    throw LoadError::malformed(label + "header JSON parse failed: the top level is neither an object nor an array",
                               file);
  if (!header.is_object()) throw LoadError::malformed(label + "header is not a JSON object", file);

  // The offsets in the header count from here, not from the start of the file.
  const std::int64_t dataStart = 8 + headerBytes;
  const std::int64_t dataBytes = fileSize - dataStart;
  std::map<std::string, SafetensorsTensor> tensors;
  for (const auto& [name, entry] : header.items()) {
    // Metadata is no tensor, and other entries that are not objects are passed over without an
    // error.
    if (name == "__metadata__" || !entry.is_object()) continue;
    const auto dtype = entry.find("dtype");
    const auto shape = entry.find("shape");
    const auto offsets = entry.find("data_offsets");
    // Each lookup is compared with the end before it is dereferenced, so the order of these tests
    // matters.
    if (dtype == entry.end() || !dtype->is_string() || shape == entry.end() || !shape->is_array() ||
        offsets == entry.end() || !offsets->is_array() || offsets->size() != 2)
      throw LoadError::malformed(label + "malformed entry '" + name + "'", file);
    SafetensorsTensor tensor;
    tensor.dtype = dtype->get<std::string>();
    for (const auto& dimension : *shape) {
      const auto size = wholeNumber(dimension);
      if (!size) throw LoadError::malformed(label + "bad shape for '" + name + "'", file);
      tensor.shape.push_back(*size);
    }
    const auto begin = wholeNumber((*offsets)[0]);
    const auto end = wholeNumber((*offsets)[1]);
    if (!begin || !end) throw LoadError::malformed(label + "bad offsets for '" + name + "'", file);
    // The three checks build on each other: begin is at least 0, end is at least begin, and end is
    // within the data. Together they keep the sums below from overflowing. With 40 data bytes, 8
    // to 40 is a span of 32, and 8 to 41 is refused.
    if (*begin < 0) throw LoadError::invalidSize(label + "negative offset for '" + name + "'", 0, *begin, file);
    if (*end < *begin) throw LoadError::invalidSize(label + "negative span for '" + name + "'", *begin, *end, file);
    if (*end > dataBytes)
      throw LoadError::invalidSize(label + "tensor '" + name + "' overflows file", fileSize,
                                   saturatingSum(dataStart, *end), file);
    // Rebased to the start of the contents: a 272-byte header and a begin of 16 give 8 + 272 + 16
    // = 296.
    tensor.byteOffset = dataStart + *begin;
    tensor.byteCount = *end - *begin;
    tensors[name] = std::move(tensor);
  }
  return tensors;
}

// Proceeds from cheap checks to costly copies: it collects the layers by name, checks their number
// and indices, fixes the shape from layer 0, and only then checks and copies layer by layer.
PocketTtsVoiceCacheSnapshot loadVoiceSnapshot(const fs::path& file, const std::string& voiceName) {
  const std::string contents = readVoiceFile(file, voiceName);
  const auto tensors = parseSafetensors(contents, voiceName, file);
  const std::string label = voiceName + ".safetensors: ";

  static constexpr std::string_view prefix = "transformer.layers.";
  using NamedTensor = std::map<std::string, SafetensorsTensor>::value_type;
  // The pointers refer to entries of tensors, which is not changed again. Numeric keys put layer
  // 10 after layer 2, where the names in tensors sort as text and put it before.
  std::map<std::int64_t, const NamedTensor*> caches, offsets;
  for (const NamedTensor& entry : tensors) {
    const std::string& name = entry.first;
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos) continue;
    // For "transformer.layers.3.self_attn/cache" the index is 3 and the suffix ".self_attn/cache".
    // Names that do not fit this form are skipped, so a file may hold other tensors.
    const auto index = StringUtils::parseDecimalInteger(rest.substr(0, dot));
    if (!index) continue;
    const std::string_view suffix = rest.substr(dot);
    if (suffix == ".self_attn/cache")
      caches[*index] = &entry;
    else if (suffix == ".self_attn/offset")
      offsets[*index] = &entry;
  }
  if (caches.empty())
    throw LoadError::invalidSize(label + "no transformer.layers.*.self_attn/cache entries", 1, 0, file);
  // Checked before a cache is copied: no model takes more, whatever the header lists.
  const auto layerCount = static_cast<std::int64_t>(caches.size());
  if (layerCount > maxLayers)
    throw LoadError::invalidSize(label + "holds " + std::to_string(layerCount) + " layers, more than the " +
                                     std::to_string(maxLayers) + " of the deepest model",
                                 maxLayers, layerCount, file);

  std::set<std::int64_t> cacheIndices, offsetIndices;
  for (const auto& entry : caches) cacheIndices.insert(entry.first);
  for (const auto& entry : offsets) offsetIndices.insert(entry.first);
  // Equal sets mean each cache has its offset, which the lookup in the copy loop relies on.
  if (cacheIndices != offsetIndices)
    throw LoadError::malformed(label + "cache/offset layer indices differ (caches: " + indexList(cacheIndices) +
                                   ", offsets: " + indexList(offsetIndices) + ")",
                               file);
  std::int64_t position = 0;
  for (const std::int64_t index : cacheIndices) {
    // The set is in ascending order, so the first index that differs from the running position
    // shows the gap: 0 and 2 fail at position 1 with index 2. A negative index fails at position
    // 0.
    if (index != position)
      throw LoadError::invalidSize(label + "layer indices not contiguous (gap at " + std::to_string(position) + ")",
                                   position, index, file);
    ++position;
  }

  // Layer 0 is known to exist, because the indices were just shown to run from 0 without a gap.
  const std::vector<std::int64_t>& firstShape = caches.at(0)->second.shape;
  // Positions the cache holds: none up to every slot of the model's cache.
  if (firstShape.size() != 5 || firstShape[0] != 2 || firstShape[1] != 1 || firstShape[2] < 0 ||
      firstShape[2] > PocketTtsConstants::kvCacheMaxLen || firstShape[3] != cacheHeads ||
      firstShape[4] != cacheHeadWidth)
    throw LoadError::malformed(label + "unexpected cache shape " + StringUtils::shapeDescription(firstShape), file);
  // Comes to 8192 bytes a position, so 125 positions take 1,024,000 bytes. The bound on the third
  // dimension keeps the product small.
  const std::int64_t cacheBytes = 2 * firstShape[2] * cacheHeads * cacheHeadWidth * std::int64_t{sizeof(float)};

  // A length of 0 is allowed; the caches are then empty and the only offset accepted is 0.
  PocketTtsVoiceCacheSnapshot snapshot{.layers = {}, .cacheSeqLen = firstShape[2]};
  for (const auto& [layer, namedCache] : caches) {
    const SafetensorsTensor* cache = &namedCache->second;
    const std::string layerText = std::to_string(layer);
    // One length is stored for the whole snapshot, so the layers may not differ in it.
    if (cache->shape != firstShape)
      throw LoadError::malformed(label + "cache shape mismatch at layer " + layerText + " (" +
                                     StringUtils::shapeDescription(cache->shape) + " vs " +
                                     StringUtils::shapeDescription(firstShape) + ")",
                                 file);
    if (cache->dtype != "F32")
      throw LoadError::malformed(label + "layer " + layerText + " cache dtype " + cache->dtype + " (want F32)", file);
    // The shape and the span are separate statements in the header; unless they agree, the copy
    // below would yield a cache of another size than cacheSeqLen says.
    if (cache->byteCount != cacheBytes)
      throw LoadError::invalidSize(label + "layer " + layerText + " cache holds " + std::to_string(cache->byteCount) +
                                       " bytes where its shape " + StringUtils::shapeDescription(firstShape) +
                                       " takes " + std::to_string(cacheBytes),
                                   cacheBytes, cache->byteCount, file);
    const auto& [offsetName, offset] = *offsets.at(layer);
    // A shape of exactly one dimension of 1 is wanted, so a scalar with an empty shape is refused.
    if (offset.dtype != "I64" || offset.shape != std::vector<std::int64_t>{1})
      throw LoadError::malformed(label + "layer " + layerText + " offset shape/dtype unexpected (" +
                                     StringUtils::shapeDescription(offset.shape) + ", " + offset.dtype + ")",
                                 file);
    // The span was checked to lie in the file; it must also hold the whole value.
    if (offset.byteCount < 8)
      throw LoadError::invalidSize(label + "layer " + layerText + " offset holds too few bytes", 8, offset.byteCount,
                                   file);
    std::int64_t offsetValue = 0;
    // Copied bytewise because the offset may not be aligned for a 64-bit read; bytes past the
    // eighth are not looked at.
    std::memcpy(&offsetValue, contents.data() + offset.byteOffset, sizeof offsetValue);
    // The position the voice leaves the cache at: one of the positions the voice's own
    // cache holds or just past its last one. Any other value loads and then speaks near
    // silence, the model reading empty positions as the voice.
    if (offsetValue < 0 || offsetValue > snapshot.cacheSeqLen)
      throw LoadError::invalidSize(label + "tensor '" + offsetName + "' holds position " + std::to_string(offsetValue) +
                                       ", outside 0 to " + std::to_string(snapshot.cacheSeqLen),
                                   snapshot.cacheSeqLen, offsetValue, file);
    // The byte count was matched above, so this yields exactly 2 * cacheSeqLen * 1024 floats.
    std::vector<float> values = floatsAt(contents, static_cast<std::size_t>(cache->byteOffset),
                                         static_cast<std::size_t>(cache->byteCount) / sizeof(float));
    // Masked positions are multiplied by zero too, so no value of a cache may be NaN.
    if (const auto bad = firstNonFiniteValue(values))
      throw LoadError::malformed(label + "layer " + layerText + " cache holds " + std::string(bad->kind) +
                                     " at value " + std::to_string(bad->index),
                                 file);
    // The map is walked in ascending order, so the position in layers is the layer's index.
    snapshot.layers.push_back({.cache = std::move(values), .offset = offsetValue});
  }
  return snapshot;
}

}  // namespace PocketTtsConstantsLoader

}  // namespace corvane
