/*
 * Keeps a speaker's main embedding in step with its history of embeddings, and converts speakers
 * and history entries to and from JSON. A new embedding enters through updateMainEmbedding, which
 * appends it to the history, lets the history's mean replace the main embedding and then blends
 * the newest vector in once more. Removal and merging edit the history first and recalculate from
 * it afterwards. Decoding takes another path: it bypasses normalisation and recalculation, so
 * stored vectors come back as written. Nothing here locks, so calls that change one speaker must
 * not overlap.
 */
#include "Corvane/Diarizer/Clustering/SpeakerTypes.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Corvane/Diarizer/Offline/Utils/VDSPOperations.hpp"
#include "Corvane/Shared/JsonFields.hpp"
#include "platform/dsp/VectorOps.hpp"
#include "platform/system/Uuid.hpp"

namespace corvane {
namespace {

using JsonFields::required;

// Seconds from the Unix epoch to 2001-01-01 00:00:00 UTC.
constexpr double referenceDateOffset = 978307200.0;

// Refuses vectors too short to carry a useful direction: a length of 0.2 gives a sum of 0.04 and
// passes, a length of 0.05 gives 0.0025 and does not.
bool isStrong(const std::vector<float>& embedding) {
  // Written as "not greater" so that a NaN sum counts as weak.
  return platform::dsp::sumOfSquares(embedding.data(), embedding.size()) > 0.01f;
}

// The canonical upper-case form of a UUID text; refuses anything else.
std::string canonicalUuid(const std::string& text) {
  // Zero-based places of the hyphens in the 8-4-4-4-12 grouping; the other 32 places must hold hex
  // digits. Version and variant digits are not checked.
  static constexpr std::size_t hyphens[] = {8, 13, 18, 23};
  bool valid = text.size() == 36;
  for (std::size_t i = 0; valid && i < text.size(); ++i) {
    const bool hyphen = std::find(std::begin(hyphens), std::end(hyphens), i) != std::end(hyphens);
    // The cast matters: isxdigit is undefined for negative values, which bytes above 127 become
    // where char is signed.
    valid = hyphen ? text[i] == '-' : std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
  }
  if (!valid) throw std::invalid_argument("Not a UUID: \"" + text + "\"");
  std::string upper = text;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  return upper;
}

}  // namespace

// Different texts can share a number: "7", "+7" and "007" all give 7, so the result cannot stand
// in for the text as a key.
std::optional<std::int64_t> numericSpeakerId(std::string_view id) {
  const bool plus = !id.empty() && id.front() == '+';
  if (plus) id.remove_prefix(1);
  // from_chars takes a minus sign itself but no plus, and neither after a plus.
  if (id.empty() || (plus && id.front() == '-')) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), value);
  // Both tests are needed: "12a" parses without an error but stops at the "a", while a number
  // beyond 64 bits is consumed whole and reports an error.
  if (error != std::errc{} || end != id.data() + id.size()) return std::nullopt;
  return value;
}

std::optional<std::vector<float>> normalizedMean(
    std::size_t count, const std::function<const std::vector<float>&(std::size_t)>& embeddingAt) {
  if (count == 0) return std::nullopt;
  const std::size_t dimension = embeddingAt(0).size();
  if (dimension == 0) return std::nullopt;
  std::vector<float> sum(dimension, 0.0f);
  std::size_t used = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::vector<float>& embedding = embeddingAt(i);
    if (embedding.size() != dimension) continue;
    platform::dsp::add(sum.data(), embedding.data(), sum.data(), dimension);
    ++used;
  }
  // The first embedding matches its own length, so the divisor is at least 1. For example, (1, 0)
  // and (0, 1) sum to (1, 1), average to (0.5, 0.5) and normalise to about (0.707, 0.707).
  platform::dsp::scale(sum.data(), 1.0f / static_cast<float>(used), sum.data(), dimension);
  return VDSPOperations::l2Normalize(sum);
}

std::vector<RawEmbedding> mergeRawEmbeddings(std::vector<RawEmbedding> first, const std::vector<RawEmbedding>& second,
                                             std::size_t capacity) {
  first.insert(first.end(), second.begin(), second.end());
  if (first.size() > capacity) {
    // Sorting happens only when entries must go; a join that fits keeps its order. With a capacity
    // of 50, lists of 40 and 30 entries lose their 20 oldest.
    std::stable_sort(first.begin(), first.end(),
                     [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp() > b.timestamp(); });
    first.erase(first.begin() + static_cast<std::ptrdiff_t>(capacity), first.end());
  }
  return first;
}

double speakerDateToJson(SpeakerDate date) {
  return std::chrono::duration<double>(date.time_since_epoch()).count() - referenceDateOffset;
}

SpeakerDate speakerDateFromJson(double seconds) {
  const double unixSeconds = seconds + referenceDateOffset;
  // Dates the clock cannot hold are refused rather than wrapped.
  const double limit = std::chrono::duration<double>(SpeakerDate::duration::max()).count();
  // NaN needs the finite test, because it would compare false against the limit and slip through.
  // Equality is refused as well, since the limit is rounded to a double and may lie just past the
  // last tick.
  if (!std::isfinite(unixSeconds) || std::abs(unixSeconds) >= limit) {
    throw std::invalid_argument("Date out of range: " + std::to_string(seconds));
  }
  return SpeakerDate(std::chrono::duration_cast<SpeakerDate::duration>(std::chrono::duration<double>(unixSeconds)));
}

// The empty tag selects the private constructor, which keeps a vector exactly as given; here it
// receives one that is already normalised.
RawEmbedding::RawEmbedding(std::string segmentId, const std::vector<float>& embedding, SpeakerDate timestamp)
    : RawEmbedding(Stored{}, std::move(segmentId), VDSPOperations::l2Normalize(embedding), timestamp) {}

RawEmbedding::RawEmbedding(Stored, std::string segmentId, std::vector<float> embedding, SpeakerDate timestamp)
    : segmentId_(std::move(segmentId)), embedding_(std::move(embedding)), timestamp_(timestamp) {}

nlohmann::json RawEmbedding::toJson() const {
  nlohmann::json json = nlohmann::json::object();
  json["segmentId"] = segmentId_;
  json["embedding"] = embedding_;
  json["timestamp"] = speakerDateToJson(timestamp_);
  return json;
}

// Uses the tagged constructor so that a decoded vector is not scaled again. A lower-case segment
// id comes back in upper case.
RawEmbedding RawEmbedding::fromJson(const nlohmann::json& json) {
  return RawEmbedding(Stored{}, canonicalUuid(required<std::string>(json, "segmentId")),
                      required<std::vector<float>>(json, "embedding"),
                      speakerDateFromJson(required<double>(json, "timestamp")));
}

Speaker::Speaker(std::optional<std::string> id, std::optional<std::string> name,
                 const std::vector<float>& currentEmbedding, float duration, std::optional<SpeakerDate> createdAt,
                 std::optional<SpeakerDate> updatedAt, bool isPermanent)
    : currentEmbedding(VDSPOperations::l2Normalize(currentEmbedding)), duration(duration), isPermanent(isPermanent) {
  // One clock reading serves both dates, so a speaker made without dates starts with equal ones.
  const SpeakerDate now = std::chrono::system_clock::now();
  id_ = id ? std::move(*id) : platform::system::makeUuidString();
  // Must follow the line above: the fallback name is the stored id, as the parameter's text has
  // been moved out.
  this->name = name ? std::move(*name) : id_;
  this->createdAt = createdAt.value_or(now);
  this->updatedAt = updatedAt.value_or(now);
}

// The new vector counts twice: once in the history mean that addRawEmbedding writes to
// currentEmbedding, and again in the blend on top of that mean. With alpha 0.9 the result is 0.9 ×
// mean + 0.1 × new, normalised.
void Speaker::updateMainEmbedding(float duration, const std::vector<float>& embedding, std::string segmentId,
                                  float alpha) {
  if (!isStrong(embedding)) return;
  const std::vector<float> normalized = VDSPOperations::l2Normalize(embedding);
  addRawEmbedding(RawEmbedding(std::move(segmentId), normalized, std::chrono::system_clock::now()));
  // The first history entry sets the length of the mean, so a new vector of another length does
  // not fit it. The blend is then skipped, while the duration and update count still advance.
  if (currentEmbedding.size() == normalized.size()) {
    std::vector<float> blended(normalized.size());
    platform::dsp::scale(normalized.data(), 1 - alpha, blended.data(), blended.size());
    platform::dsp::multiplyAdd(currentEmbedding.data(), alpha, blended.data(), blended.data(), blended.size());
    currentEmbedding = VDSPOperations::l2Normalize(blended);
  }
  this->duration += duration;
  updatedAt = std::chrono::system_clock::now();
  updateCount += 1;
}

void Speaker::addRawEmbedding(RawEmbedding entry) {
  // Tested before the eviction, so a weak entry cannot push another out of a full history.
  if (!isStrong(entry.embedding())) return;
  if (rawEmbeddings.size() >= rawEmbeddingCapacity) rawEmbeddings.erase(rawEmbeddings.begin());
  rawEmbeddings.push_back(std::move(entry));
  recalculateMainEmbedding();
}

void Speaker::recalculateMainEmbedding() {
  // The spelled-out reference return type is essential: without it the lambda would return a copy,
  // and the std::function a reference to that dead copy.
  auto mean = normalizedMean(rawEmbeddings.size(),
                             [&](std::size_t i) -> const std::vector<float>& { return rawEmbeddings[i].embedding(); });
  // Without a mean, the main embedding and its date stay as they are, so removing the last history
  // entry keeps the last main embedding.
  if (!mean) return;
  currentEmbedding = std::move(*mean);
  updatedAt = std::chrono::system_clock::now();
}

std::optional<RawEmbedding> Speaker::removeRawEmbedding(std::string_view segmentId) {
  const auto found = std::find_if(rawEmbeddings.begin(), rawEmbeddings.end(),
                                  [&](const RawEmbedding& entry) { return entry.segmentId() == segmentId; });
  if (found == rawEmbeddings.end()) return std::nullopt;
  // Taken out before the erase, which overwrites or destroys the element the iterator points to.
  RawEmbedding removed = std::move(*found);
  rawEmbeddings.erase(found);
  recalculateMainEmbedding();
  return removed;
}

// The id, creation date and permanence stay this speaker's own. The other speaker's main embedding
// is not consulted: the new one comes from the joined histories, and stays unchanged when both are
// empty.
void Speaker::mergeWith(const Speaker& other, const std::optional<std::string>& keepName) {
  rawEmbeddings = mergeRawEmbeddings(rawEmbeddings, other.rawEmbeddings, rawEmbeddingCapacity);
  duration += other.duration;
  if (keepName) name = *keepName;
  recalculateMainEmbedding();
  // Set here as well, because recalculation leaves the date alone when there is no mean.
  updatedAt = std::chrono::system_clock::now();
  updateCount += other.updateCount;
}

SendableSpeaker Speaker::toSendable() const { return SendableSpeaker(*this); }

nlohmann::json Speaker::toJson() const {
  nlohmann::json history = nlohmann::json::array();
  for (const RawEmbedding& entry : rawEmbeddings) history.push_back(entry.toJson());
  nlohmann::json json = nlohmann::json::object();
  json["id"] = id_;
  json["name"] = name;
  json["currentEmbedding"] = currentEmbedding;
  json["duration"] = duration;
  json["createdAt"] = speakerDateToJson(createdAt);
  json["updatedAt"] = speakerDateToJson(updatedAt);
  json["updateCount"] = updateCount;
  json["rawEmbeddings"] = std::move(history);
  json["isPermanent"] = isPermanent;
  return json;
}

Speaker Speaker::fromJson(const nlohmann::json& json) {
  Speaker speaker(required<std::string>(json, "id"), required<std::string>(json, "name"), {},
                  required<float>(json, "duration"), speakerDateFromJson(required<double>(json, "createdAt")),
                  speakerDateFromJson(required<double>(json, "updatedAt")), required<bool>(json, "isPermanent"));
  // Assigned after construction because the constructor would normalise it; that is why it was
  // given an empty vector.
  speaker.currentEmbedding = required<std::vector<float>>(json, "currentEmbedding");
  speaker.updateCount = required<std::int64_t>(json, "updateCount");
  const auto history = required<std::vector<nlohmann::json>>(json, "rawEmbeddings");
  // Appended directly: addRawEmbedding would drop weak entries, evict at 50 and overwrite the
  // decoded main embedding and update date.
  for (const nlohmann::json& entry : history) speaker.rawEmbeddings.push_back(RawEmbedding::fromJson(entry));
  return speaker;
}

// The mask clears the top bit, so the hash stays non-negative after the cast. A numeric id keeps
// its sign: "-3" gives -3.
SendableSpeaker::SendableSpeaker(const Speaker& speaker)
    : id(numericSpeakerId(speaker.id())
             .value_or(static_cast<std::int64_t>(std::hash<std::string>{}(speaker.id()) &
                                                 static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())))),
      name(speaker.name),
      duration(speaker.duration),
      mainEmbedding(speaker.currentEmbedding),
      createdAt(speaker.createdAt),
      updatedAt(speaker.updatedAt) {}

SendableSpeaker::SendableSpeaker(std::int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                                 SpeakerDate createdAt, SpeakerDate updatedAt)
    : id(id),
      name(std::move(name)),
      duration(duration),
      mainEmbedding(std::move(mainEmbedding)),
      createdAt(createdAt),
      updatedAt(updatedAt) {}

std::string SendableSpeaker::label() const { return name.empty() ? "Speaker #" + std::to_string(id) : name; }

}  // namespace corvane
