/*
 * Checks how a speaker record keeps its main embedding, its bounded history of raw embeddings and
 * its counters in step, and how it turns into its sendable and JSON forms. Many entries lie along
 * single axes, so a mean can be worked out by hand and a segment id tells which entry survived.
 * Ids, counts and order are compared exactly, while computed embeddings mostly go through a
 * tolerance. Several tests write the public fields directly to set up a state, then call the
 * method under test, which reads whatever the fields hold.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "Corvane/Diarizer/Clustering/SpeakerTypes.hpp"
#include "Corvane/tests/Diarizer/DiarizerTestSupport.hpp"

using namespace corvane;
using corvane::testing::basisVector;
using std::chrono::seconds;

namespace {

// An entry along `axis` made at `time`, its segment id "<axis>".
RawEmbedding entry(std::size_t axis, SpeakerDate time, std::size_t dimension = 4) {
  return RawEmbedding(std::to_string(axis), basisVector(axis, dimension), time);
}

// The size check is fatal, so a mismatch leaves this helper before the loop could index past the
// shorter vector. It ends the helper alone: the calling test goes on with its next line.
void expectNear(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance = 1e-6f) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
}

TEST(Speaker, ConstructionDefaults) {
  const Speaker speaker(std::nullopt, std::nullopt, {3, 4}, 2.5f);
  // Without an id the constructor generates one. regex_match has to cover the whole string, so
  // lower-case digits or extra characters would fail too.
  EXPECT_TRUE(
      std::regex_match(speaker.id(), std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
      << speaker.id();
  EXPECT_EQ(speaker.name, speaker.id());
  EXPECT_EQ(speaker.createdAt, speaker.updatedAt);
  // Construction counts as the first update, which is why the first real update below gives 2.
  EXPECT_EQ(speaker.updateCount, 1);
  EXPECT_TRUE(speaker.rawEmbeddings.empty());
  EXPECT_FALSE(speaker.isPermanent);
  // (3, 4) has length 5, so scaling to unit length gives (3/5, 4/5).
  EXPECT_EQ(speaker.currentEmbedding, (std::vector<float>{0.6f, 0.8f}));
  EXPECT_EQ(Speaker("7", "Ada", {1, 0}, 0).name, "Ada");
}

TEST(Speaker, HistoryIsBoundedAndTheMainEmbeddingIsItsMean) {
  Speaker speaker("1", std::nullopt, basisVector(0, 64), 0);
  // Too weak to count: the history and the main embedding stay.
  speaker.addRawEmbedding(RawEmbedding("weak", {}, SpeakerDate{}));
  EXPECT_TRUE(speaker.rawEmbeddings.empty());

  const SpeakerDate start = std::chrono::system_clock::now();
  for (std::size_t i = 0; i < 50; ++i) speaker.addRawEmbedding(entry(i, start + seconds(i), 64));
  ASSERT_EQ(speaker.rawEmbeddings.size(), 50u);
  // One entry beyond the limit pushes out the front one, axis 0, and leaves the ids 1 to 50.
  speaker.addRawEmbedding(entry(50, start + seconds(50), 64));
  ASSERT_EQ(speaker.rawEmbeddings.size(), 50u);
  EXPECT_EQ(speaker.rawEmbeddings.front().segmentId(), "1");
  EXPECT_EQ(speaker.rawEmbeddings.back().segmentId(), "50");
  // The mean of axes 1 … 50, normalised: 1/√50 on each of them.
  std::vector<float> expected(64, 0.0f);
  // The mean holds 1/50 on fifty axes and so has length 1/√50; dividing gives about 0.1414. Axis 0
  // stays 0 in the expectation, which shows that the evicted entry has left the mean as well.
  for (std::size_t axis = 1; axis <= 50; ++axis) expected[axis] = 1 / std::sqrt(50.0f);
  expectNear(speaker.currentEmbedding, expected);
}

TEST(Speaker, WeakEmbeddingsAreIgnoredByAdditionsAndUpdates) {
  Speaker speaker("1", std::nullopt, {1, 0}, 3);
  const SpeakerDate updated = speaker.updatedAt;
  // Σe² of 0.0099 is too weak, 0.0101 is enough.
  speaker.addRawEmbedding(RawEmbedding("a", {0.0f, 0.0f}, SpeakerDate{}));
  // The 5 seconds passed here would raise the duration from 3 to 8 if the embedding counted. A
  // refused update has to leave duration, count, timestamp and history untouched together.
  speaker.updateMainEmbedding(5, {std::sqrt(0.0099f), 0}, "b", 0.9f);
  speaker.updateMainEmbedding(5, {0, 0}, "c", 0.9f);
  EXPECT_TRUE(speaker.rawEmbeddings.empty());
  EXPECT_EQ(speaker.duration, 3);
  EXPECT_EQ(speaker.updateCount, 1);
  EXPECT_EQ(speaker.updatedAt, updated);
  speaker.updateMainEmbedding(1, {0, std::sqrt(0.0101f)}, "d", 0.9f);
  EXPECT_EQ(speaker.rawEmbeddings.size(), 1u);
}

TEST(Speaker, FirstUpdateTakesTheNewDirectionAndLaterOnesBlend) {
  Speaker speaker("1", std::nullopt, {1, 0}, 2);
  speaker.updateMainEmbedding(1.5f, {0, 5}, "a", 0.9f);
  // The initial (1, 0) has no part in the result: the history holds just (0, 1), and blending its
  // mean with that same vector gives (0, 1) again.
  expectNear(speaker.currentEmbedding, {0, 1});
  EXPECT_EQ(speaker.duration, 3.5f);
  EXPECT_EQ(speaker.updateCount, 2);
  ASSERT_EQ(speaker.rawEmbeddings.size(), 1u);
  expectNear(speaker.rawEmbeddings[0].embedding(), {0, 1});

  // History mean (1/√2, 1/√2) blended 0.9 : 0.1 with (1, 0).
  speaker.updateMainEmbedding(1, {2, 0}, "b", 0.9f);
  // (2, 0) enters the history as (1, 0) before the blend. That gives a ≈ 0.7364 and b ≈ 0.6364
  // with length 0.9733, so the result is about (0.757, 0.654). Blending from the earlier main
  // embedding (0, 1) would stay much closer to the second axis.
  const float a = 0.9f / std::sqrt(2.0f) + 0.1f, b = 0.9f / std::sqrt(2.0f);
  expectNear(speaker.currentEmbedding, {a / std::hypot(a, b), b / std::hypot(a, b)});
  EXPECT_EQ(speaker.updateCount, 3);
}

TEST(Speaker, EntriesOfAnotherLengthStayOutOfTheMean) {
  Speaker speaker("1", std::nullopt, {1, 0, 0}, 0);
  speaker.addRawEmbedding(RawEmbedding("a", {1, 0, 0}, SpeakerDate{}));
  speaker.addRawEmbedding(RawEmbedding("b", {0, 1}, SpeakerDate{}));
  // The history takes the two-element entry, since it is strong enough; it is left out when the
  // mean is computed.
  EXPECT_EQ(speaker.rawEmbeddings.size(), 2u);
  expectNear(speaker.currentEmbedding, {1, 0, 0});
}

TEST(Speaker, MergingKeepsTheNewestFiftyNewestFirst) {
  const SpeakerDate start = std::chrono::system_clock::now();
  Speaker a("a", "A", {1, 0, 0, 0}, 10), b("b", "B", {0, 1, 0, 0}, 5);
  a.updateCount = 4;
  b.updateCount = 6;
  // a's entries at even seconds, b's at odd ones.
  for (int i = 0; i < 30; ++i) {
    // Pushed straight into the list, past addRawEmbedding, so both main embeddings stay as
    // constructed until the merge recomputes one.
    a.rawEmbeddings.push_back(RawEmbedding("a" + std::to_string(i), {1, 0, 0, 0}, start + seconds(2 * i)));
    b.rawEmbeddings.push_back(RawEmbedding("b" + std::to_string(i), {0, 1, 0, 0}, start + seconds(2 * i + 1)));
  }
  Speaker merged = a;
  merged.mergeWith(b, std::nullopt);
  // Sixty entries cover the seconds 0 to 59, and the cut to fifty keeps 10 to 59.
  ASSERT_EQ(merged.rawEmbeddings.size(), 50u);
  EXPECT_EQ(merged.rawEmbeddings.front().segmentId(), "b29");  // second 59
  EXPECT_EQ(merged.rawEmbeddings[1].segmentId(), "a29");
  EXPECT_EQ(merged.rawEmbeddings.back().segmentId(), "a5");  // second 10: 59 − 49
  EXPECT_EQ(merged.name, "A");
  EXPECT_EQ(merged.duration, 15);
  EXPECT_EQ(merged.updateCount, 10);
  EXPECT_EQ(merged.id(), "a");

  // The next addition drops the first entry of that order: the newest.
  merged.addRawEmbedding(RawEmbedding("new", {0, 0, 1, 0}, start + seconds(100)));
  // Eviction goes by position and not by timestamp, so b29 leaves although a5 at the other end is
  // older.
  EXPECT_EQ(merged.rawEmbeddings.front().segmentId(), "a29");
  EXPECT_EQ(merged.rawEmbeddings.back().segmentId(), "new");

  // Twenty and twenty fit: the joined order stays, this speaker's first.
  Speaker small = a, other = b;
  small.rawEmbeddings.erase(small.rawEmbeddings.begin() + 20, small.rawEmbeddings.end());
  other.rawEmbeddings.erase(other.rawEmbeddings.begin() + 20, other.rawEmbeddings.end());
  small.mergeWith(other, "Renamed");
  ASSERT_EQ(small.rawEmbeddings.size(), 40u);
  // Sorting newest first would have put b19 in front; below the limit the lists are simply joined.
  EXPECT_EQ(small.rawEmbeddings.front().segmentId(), "a0");
  EXPECT_EQ(small.rawEmbeddings[20].segmentId(), "b0");
  EXPECT_EQ(small.name, "Renamed");
  expectNear(small.currentEmbedding, {1 / std::sqrt(2.0f), 1 / std::sqrt(2.0f), 0, 0});
}

TEST(Speaker, RemovingTheOnlyEntryKeepsTheMainEmbedding) {
  Speaker speaker("1", std::nullopt, {1, 0}, 0);
  speaker.addRawEmbedding(RawEmbedding("only", {0, 1}, SpeakerDate{}));
  // A copy taken before the removal. With no entry left there is nothing to average, so the last
  // mean has to remain.
  const auto main = speaker.currentEmbedding;
  EXPECT_FALSE(speaker.removeRawEmbedding("absent"));
  const auto removed = speaker.removeRawEmbedding("only");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->segmentId(), "only");
  EXPECT_TRUE(speaker.rawEmbeddings.empty());
  EXPECT_EQ(speaker.currentEmbedding, main);
}

TEST(SendableSpeaker, IdentityLabelAndEquality) {
  // A number is an optional single sign followed by digits up to the end of the text, and it must
  // fit 64 bits; the last case has twenty digits and does not.
  const struct {
    std::string id;
    std::optional<std::int64_t> number;
  } cases[] = {{"7", 7},
               {"+7", 7},
               {"-7", -7},
               {"0042", 42},
               {"7a", std::nullopt},
               {"+-7", std::nullopt},
               {"", std::nullopt},
               {" 7", std::nullopt},
               {"99999999999999999999", std::nullopt}};
  for (const auto& [id, number] : cases) {
    EXPECT_EQ(numericSpeakerId(id), number) << id;
    const SendableSpeaker sendable(Speaker(id, "", {1}, 0));
    if (number) {
      EXPECT_EQ(sendable.id, *number) << id;
    } else {
      // An id that is no number still yields a number that is not negative. It comes from the id
      // and not from the name, so the same speaker keeps it after a renaming.
      EXPECT_GE(sendable.id, 0) << id;
      EXPECT_EQ(sendable.id, SendableSpeaker(Speaker(id, "x", {1}, 0)).id) << id;
    }
  }
  const SendableSpeaker seven = Speaker("7", "", {1}, 0).toSendable();
  EXPECT_EQ(seven.label(), "Speaker #7");
  const SendableSpeaker named(7, "Ada", 1, {}, {}, {});
  EXPECT_EQ(named.label(), "Ada");
  EXPECT_NE(seven, named);
  // Equality looks beyond the id, while the hash agrees for equal ids, which a hash may do for
  // unequal objects. Speaker differs: the next check finds two equal although name and duration
  // differ.
  EXPECT_EQ(std::hash<SendableSpeaker>{}(seven), std::hash<SendableSpeaker>{}(named));
  EXPECT_EQ(Speaker("1", "a", {1}, 0), Speaker("1", "b", {2}, 5));
}

TEST(SpeakerJson, RoundTripKeepsValuesAsStored) {
  Speaker speaker("3", "Ada", {1, 0}, 4.5f, SpeakerDate{} + seconds(978307200 + 10), std::nullopt, true);
  speaker.updateCount = 7;
  // The constructor scales (0, 2) to (0, 1), and that is what the file holds and what is read back
  // below.
  speaker.rawEmbeddings.push_back(RawEmbedding("0F2E6E1C-5B7A-4C55-9E43-3A1C3C9D2B11", {0, 2}, SpeakerDate{}));
  speaker.currentEmbedding = {3, 4};  // set directly: not normalised
  const nlohmann::json json = speaker.toJson();
  EXPECT_EQ(json["createdAt"], 10.0);  // seconds since 2001-01-01
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys.size(), 9u);

  const Speaker decoded = Speaker::fromJson(nlohmann::json::parse(json.dump()));
  EXPECT_EQ(decoded.id(), "3");
  EXPECT_EQ(decoded.name, "Ada");
  EXPECT_EQ(decoded.currentEmbedding, (std::vector<float>{3, 4}));
  EXPECT_EQ(decoded.duration, 4.5f);
  EXPECT_EQ(decoded.createdAt, speaker.createdAt);
  // The update time is the current clock reading stored as a double of seconds. At this size
  // neighbouring doubles lie about 0.1 µs apart, so it may come back slightly off, while the whole
  // seconds of createdAt return exactly.
  EXPECT_LT(std::chrono::abs(decoded.updatedAt - speaker.updatedAt), std::chrono::microseconds(1));
  EXPECT_EQ(decoded.updateCount, 7);
  EXPECT_TRUE(decoded.isPermanent);
  ASSERT_EQ(decoded.rawEmbeddings.size(), 1u);
  EXPECT_EQ(decoded.rawEmbeddings[0].segmentId(), "0F2E6E1C-5B7A-4C55-9E43-3A1C3C9D2B11");
  EXPECT_EQ(decoded.rawEmbeddings[0].embedding(), (std::vector<float>{0, 1}));

  // A lower-case UUID reads back in the canonical form; raw embeddings are not normalised.
  const RawEmbedding raw = RawEmbedding::fromJson(
      nlohmann::json{{"segmentId", "0f2e6e1c-5b7a-4c55-9e43-3a1c3c9d2b11"}, {"embedding", {0, 2}}, {"timestamp", 1.5}});
  EXPECT_EQ(raw.segmentId(), "0F2E6E1C-5B7A-4C55-9E43-3A1C3C9D2B11");
  EXPECT_EQ(raw.embedding(), (std::vector<float>{0, 2}));
}

TEST(SpeakerJson, MissingKeysAndWrongKindsFail) {
  const nlohmann::json good = Speaker("1", "A", {1}, 0).toJson();
  for (const char* key : {"id", "name", "currentEmbedding", "duration", "createdAt", "updatedAt", "updateCount",
                          "rawEmbeddings", "isPermanent"}) {
    nlohmann::json missing = good;
    missing.erase(key);
    EXPECT_THROW(Speaker::fromJson(missing), nlohmann::json::exception) << key;
  }
  // The JSON library's own conversions would take true as 1 and cut 1.5 to 1, so the reader has to
  // check the kind of a value before converting it.
  const std::pair<const char*, nlohmann::json> wrongKinds[] = {{"duration", true},
                                                               {"updateCount", 1.5},
                                                               {"isPermanent", 1},
                                                               {"currentEmbedding", nlohmann::json::array({true})},
                                                               {"name", 3}};
  for (const auto& [key, value] : wrongKinds) {
    nlohmann::json wrong = good;
    wrong[key] = value;
    EXPECT_THROW(Speaker::fromJson(wrong), nlohmann::json::exception) << key;
  }
  // A malformed id fails with a different exception type than a missing key, so a caller that
  // catches JSON exceptions alone does not catch this one.
  EXPECT_THROW(RawEmbedding::fromJson({{"segmentId", "not-a-uuid"}, {"embedding", {1}}, {"timestamp", 0}}),
               std::invalid_argument);
}

}  // namespace
