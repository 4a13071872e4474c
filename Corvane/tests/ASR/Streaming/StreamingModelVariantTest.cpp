/*
 * Checks the catalogue of streaming speech models and the engines built from it. The first two
 * tests load no model: they compare each variant's names, chunk sizes and frame counts with fixed
 * values, then cast what createManager() returns to its concrete class to read the settings it was
 * given. The last one serves a small model bundle from a local hub, lets the engine download it,
 * and feeds it tones in small buffers. Text then comes back by three routes: the partial callback,
 * the end-of-utterance callback and finish().
 */
#include <gtest/gtest.h>

#include <fstream>
#include <unordered_set>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "Corvane/ASR/Parakeet/Streaming/StreamingEouAsrManager.hpp"
#include "Corvane/ASR/Parakeet/Streaming/StreamingModelVariant.hpp"
#include "Corvane/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "Corvane/Shared/MLModelConfigurationUtils.hpp"
#include "Corvane/tests/Download/LocalHub.hpp"
#include "Corvane/tests/support/StreamingStandIns.hpp"
#include "Corvane/tests/support/TemporaryHomeTest.hpp"

using namespace corvane;
namespace streaming = corvane::standin::streaming;
using Variant = StreamingModelVariant;

TEST(StreamingModelVariantTest, TheCatalogue) {
  ASSERT_EQ(Variant::allCases().size(), 11u);
  EXPECT_EQ(Variant::allCases().front(), Variant::parakeetEou160ms);
  EXPECT_EQ(Variant::allCases().back(), Variant::parakeetUnifiedOffline15s);
  // The size check above would still pass if one variant were listed twice and another left out;
  // the set catches that.
  std::unordered_set<Variant> distinct(Variant::allCases().begin(), Variant::allCases().end());
  EXPECT_EQ(distinct.size(), 11u);
  for (const Variant& variant : Variant::allCases()) EXPECT_EQ(Variant::fromRawValue(variant.rawValue()), variant);
  EXPECT_EQ(Variant::fromRawValue("parakeet-unified-offline-15s"), Variant::parakeetUnifiedOffline15s);
  // Lookup is by exact spelling, so a change of case finds nothing, and neither does a size the
  // catalogue lacks.
  EXPECT_FALSE(Variant::fromRawValue("Parakeet-EOU-160ms"));
  EXPECT_FALSE(Variant::fromRawValue("parakeet-eou-640ms"));

  const Variant eou = Variant::parakeetEou320ms;
  EXPECT_EQ(eou.displayName(), "Parakeet EOU 120M (320ms)");
  // The repository name carries the chunk size as a subfolder, which the hub test below has to
  // reproduce in its file paths.
  EXPECT_EQ(eou.repo().rawValue(), "Tindrel/parakeet-realtime-eou-120m-coreml/320ms");
  EXPECT_EQ(rawValue(eou.engineFamily()), "parakeet-eou");
  EXPECT_EQ(eou.eouChunkSize(), StreamingChunkSize::ms320);
  EXPECT_FALSE(eou.nemotronChunkSize());
  EXPECT_FALSE(eou.unifiedConfig());

  const Variant nemotron = Variant::nemotron560ms;
  EXPECT_EQ(nemotron.repo(), Repo::nemotronStreaming560);
  EXPECT_EQ(nemotron.nemotronChunkSize(), NemotronChunkSize::ms560);
  EXPECT_FALSE(nemotron.eouChunkSize());
  EXPECT_EQ(engineFamilyFromRawValue("nemotron"), Variant::EngineFamily::nemotron);
  EXPECT_FALSE(engineFamilyFromRawValue("Nemotron"));

  struct Unified {
    Variant variant;
    int64_t chunk, right, latencyMs;
  };
  // Latency is chunk plus right context in 80 ms frames: 13 + 13 = 26 frames give 2080 ms, and 7 +
  // 1 = 8 frames give 640 ms. The last two rows show that the chunk alone does not decide it.
  for (const Unified& row :
       {Unified{Variant::parakeetUnified2080ms, 13, 13, 2080}, Unified{Variant::parakeetUnified1120ms, 7, 7, 1120},
        Unified{Variant::parakeetUnified320ms, 2, 2, 320}, Unified{Variant::parakeetUnified640ms, 7, 1, 640}}) {
    const auto config = row.variant.unifiedConfig();
    ASSERT_TRUE(config) << row.variant.rawValue();
    EXPECT_EQ(config->leftFrames, 70);
    EXPECT_EQ(config->chunkFrames, row.chunk);
    EXPECT_EQ(config->rightFrames, row.right);
    EXPECT_EQ(config->latencyMs(), row.latencyMs);
    EXPECT_EQ(row.variant.displayName(), "Parakeet Unified 0.6B (" + std::to_string(row.latencyMs) + "ms)");
  }
  EXPECT_FALSE(Variant::parakeetUnifiedOffline15s.unifiedConfig());
}

TEST(StreamingModelVariantTest, EnginesGetTheOneConfiguration) {
  // Without a configuration every engine gets the platform's default (all compute units).
  for (const Variant& variant : Variant::allCases()) {
    const auto engine = variant.createManager();
    ASSERT_TRUE(engine) << variant.rawValue();
    switch (variant.engineFamily()) {
      case Variant::EngineFamily::parakeetEou: {
        auto* eou = dynamic_cast<StreamingEouAsrManager*>(engine.get());
        ASSERT_TRUE(eou);
        // The dereference relies on every variant of this family having an EOU chunk size.
        EXPECT_EQ(eou->chunkSize(), *variant.eouChunkSize());
        EXPECT_EQ(eou->eouDebounceMs(), 1280);
        EXPECT_FALSE(eou->debugFeatures());
        EXPECT_EQ(eou->configuration().computeUnits, platform::ml::MLComputeUnits::all);
        EXPECT_TRUE(dynamic_cast<StreamingAsrEouProvider*>(engine.get()));
        break;
      }
      case Variant::EngineFamily::nemotron: {
        auto* nemotron = dynamic_cast<StreamingNemotronAsrManager*>(engine.get());
        ASSERT_TRUE(nemotron);
        EXPECT_EQ(nemotron->mlConfiguration().computeUnits, platform::ml::MLComputeUnits::all);
        // The engine has token timings of its own, but does not offer them through this interface,
        // so a caller holding the base pointer cannot find them by this cast.
        EXPECT_FALSE(dynamic_cast<StreamingAsrTokenTimestampProvider*>(engine.get()));
        break;
      }
      case Variant::EngineFamily::parakeetUnified: {
        // A variant of this family without a streaming configuration is the offline one, and it
        // gets the batch engine class instead.
        if (variant.unifiedConfig()) {
          auto* unified = dynamic_cast<StreamingUnifiedAsrManager*>(engine.get());
          ASSERT_TRUE(unified);
          EXPECT_EQ(unified->config(), *variant.unifiedConfig());
          EXPECT_EQ(unified->mlConfiguration().computeUnits, platform::ml::MLComputeUnits::all);
          EXPECT_EQ(unified->encoderPrecision(), UnifiedEncoderPrecision::int8);
        } else {
          auto* unified = dynamic_cast<UnifiedAsrManager*>(engine.get());
          ASSERT_TRUE(unified);
          EXPECT_EQ(unified->mlConfiguration().computeUnits, platform::ml::MLComputeUnits::all);
          EXPECT_EQ(unified->encoderPrecision(), UnifiedEncoderPrecision::int8);
        }
        break;
      }
    }
  }
  // The 320 ms model's chunk spans 630 ms, and its engine says so.
  EXPECT_EQ(Variant::parakeetEou320ms.createManager()->displayName(), "Parakeet EOU 120M (630ms)");
  // The offline variant has no streaming geometry, yet its engine gets the 2080 ms one.
  const auto offline = Variant::parakeetUnifiedOffline15s.createManager();
  ASSERT_TRUE(dynamic_cast<UnifiedAsrManager*>(offline.get()));
  EXPECT_EQ(dynamic_cast<UnifiedAsrManager*>(offline.get())->config(), *Variant::parakeetUnified2080ms.unifiedConfig());
  EXPECT_EQ(offline->displayName(), "Parakeet Unified 0.6B (offline 15s batch)");

  platform::ml::MLModelConfiguration cpu;
  cpu.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
  const auto nemotron = Variant::nemotron1120ms.createManager(cpu);
  // Casting to a reference throws std::bad_cast on a wrong engine type, where a pointer cast would
  // give null and crash on use.
  EXPECT_EQ(dynamic_cast<StreamingNemotronAsrManager&>(*nemotron).mlConfiguration().computeUnits,
            platform::ml::MLComputeUnits::cpuOnly);
}

namespace {

class StreamingVariantHubTest : public corvane::testing::TemporaryHomeTest {};

}  // namespace

TEST_F(StreamingVariantHubTest, AStreamThroughTheCatalogueEngine) {
  // The 320 ms repository on a local hub, as the engine downloads it into the cache.
  vesk::testing::TempDir bundle;
  streaming::writeEouBundle(bundle.path(), 8, {{64, "\u2581good"}, {68, "\u2581night"}});
  vesk::testing::LocalHub hub;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(bundle.path())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    // Paths are made relative to the bundle and put under 320ms/, so vocab.json is served as
    // 320ms/vocab.json.
    hub.addFile(Repo(Repo::parakeetEou320).remotePath(),
                "320ms/" + std::filesystem::relative(entry.path(), bundle.path()).string(),
                std::string(std::istreambuf_iterator<char>(file), {}));
  }
  // Must come before loadModels(), which downloads from this address.
  ModelRegistry::setBaseURL(hub.baseURL());

  const auto engine = Variant::parakeetEou320ms.createManager();
  engine->loadModels();
  EXPECT_TRUE(std::filesystem::exists(MLModelConfigurationUtils::defaultModelsDirectory() / "parakeet-eou-streaming" /
                                      "parakeet-eou-streaming" / "320ms" / "vocab.json"));
  std::vector<std::string> partials, confirmed;
  engine->setPartialTranscriptCallback([&partials](const std::string& text) { partials.push_back(text); });
  auto* endOfUtterance = dynamic_cast<StreamingEouAsrManager*>(engine.get());
  ASSERT_TRUE(endOfUtterance);
  endOfUtterance->setEouCallback([&confirmed](const std::string& text) { confirmed.push_back(text); });

  // "good night", then the end-of-utterance token in the pause, then silence.
  std::vector<float> audio(10 * 5120 + 20480, 0.0f);
  streaming::addTone(audio, 64, 200, 1000);
  streaming::addTone(audio, 68, 5120 + 200, 5120 + 1000);
  streaming::addTone(audio, streaming::eouBand, 3 * 5120 + 200, 3 * 5120 + 1000);
  // 4000 does not divide 5120, so buffers straddle the engine's steps. The 71680 samples make 17
  // full pieces and one of 3680, which std::min keeps inside the vector.
  for (std::size_t at = 0; at < audio.size(); at += 4000) {
    engine->appendAudio(
        *streaming::monoBuffer(std::span(audio).subspan(at, std::min<std::size_t>(4000, audio.size() - at))));
    engine->processBufferedAudio();
  }
  EXPECT_EQ(partials, (std::vector<std::string>{"good", "good night"}));
  EXPECT_EQ(confirmed, std::vector<std::string>{"good night"});
  const auto eouTimes = dynamic_cast<StreamingAsrEouProvider&>(*engine).getEouTimestampsMs();
  // The end-of-utterance tone lies in the fourth 5120-sample step, which ends at sample 20480, or
  // 1280 ms. Adding the 1280 ms debounce gives 2560 ms.
  EXPECT_EQ(eouTimes, std::vector<int64_t>{(4 * 5120 + 20480) / 16});
  // Confirming the utterance through the callback did not clear the text, so finish() still
  // returns it.
  EXPECT_EQ(engine->finish(), "good night");
}
