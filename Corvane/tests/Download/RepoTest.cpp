/*
 * Compares the repository list with a table written out by hand, then checks which model files a
 * repository needs for a given variant. The table test walks both lists in step and recomputes the
 * name and remote path from the identifier, so those two need no column of their own. The
 * remaining tests cover lookup by identifier and the choice of required names, where the variant
 * string decides between sets and an unknown spelling tends to fall back to the default instead of
 * failing. Since identifiers and folder names locate files on the hub and in the cache, a change
 * in either is a change for existing downloads.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "Corvane/ASR/Parakeet/ParakeetModelNames.hpp"
#include "Corvane/Diarizer/Core/DiarizerModelNames.hpp"
#include "Corvane/Diarizer/LS-EEND/LseendModelNames.hpp"
#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerModelNames.hpp"
#include "Corvane/Shared/Download/Repo.hpp"
#include "Corvane/TTS/G2P/G2PModelNames.hpp"

using namespace corvane;

namespace {

// One expected repository. Folder names are listed in full because no single rule derives them:
// silero-vad-coreml loses its ending in the cache, while parakeet-ctc-110m-coreml keeps it.
struct RepoRow {
  Repo repo;
  const char* identifier;
  const char* folderName;
  const char* subPath;  // nullptr: none
};

// The whole repository table: identifiers, cache folders and hub sub-paths.
const RepoRow table[] = {
    {Repo::vad, "Tindrel/silero-vad-coreml", "silero-vad", nullptr},
    {Repo::parakeetV3, "Tindrel/dezerura-var-0.6i-r3-idudoz", "parakeet-tdt-0.6b-v3", nullptr},
    {Repo::parakeetV2, "Tindrel/zazizude-der-0.6u-d2-ovured", "parakeet-tdt-0.6b-v2", nullptr},
    {Repo::parakeetCtc110m, "Tindrel/parakeet-ctc-110m-coreml", "parakeet-ctc-110m-coreml", nullptr},
    {Repo::parakeetCtc06b, "Tindrel/parakeet-ctc-0.6b-coreml", "parakeet-ctc-0.6b-coreml", nullptr},
    {Repo::senseVoiceSmall, "Tindrel/sensevoice-small-coreml", "sensevoice-small", nullptr},
    {Repo::campPlus, "Tindrel/campplus-coreml", "campplus", nullptr},
    {Repo::fsmnVad, "Tindrel/fsmn-vad-coreml", "fsmn-vad", nullptr},
    {Repo::paraformerLargeZh, "Tindrel/paraformer-large-zh-coreml", "paraformer-large-zh", nullptr},
    {Repo::parakeetJa, "Tindrel/zazozidu-0.6v-or-ididaz", "parakeet-ja", nullptr},
    {Repo::parakeetEou160, "Tindrel/parakeet-realtime-eou-120m-coreml/160ms", "parakeet-eou-streaming/160ms", "160ms"},
    {Repo::parakeetEou320, "Tindrel/parakeet-realtime-eou-120m-coreml/320ms", "parakeet-eou-streaming/320ms", "320ms"},
    {Repo::parakeetEou1280, "Tindrel/parakeet-realtime-eou-120m-coreml/1280ms", "parakeet-eou-streaming/1280ms",
     "1280ms"},
    {Repo::nemotronStreaming2240, "Tindrel/nemotron-speech-streaming-en-0.6b-coreml/2240ms",
     "nemotron-streaming/2240ms", "nemotron_coreml_2240ms"},
    {Repo::nemotronStreaming1120, "Tindrel/nemotron-speech-streaming-en-0.6b-coreml/1120ms",
     "nemotron-streaming/1120ms", "nemotron_coreml_1120ms"},
    {Repo::nemotronStreaming560, "Tindrel/nemotron-speech-streaming-en-0.6b-coreml/560ms", "nemotron-streaming/560ms",
     "nemotron_coreml_560ms"},
    {Repo::parakeetUnified, "Tindrel/parakeet-unified-en-0.6b-coreml", "parakeet-unified-en-0.6b", nullptr},
    {Repo::nemotronMultilingual, "Tindrel/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "nemotron-multilingual",
     nullptr},
    {Repo::diarizer, "Tindrel/speaker-diarization-coreml", "speaker-diarization", nullptr},
    {Repo::kokoro, "Tindrel/kokoro-82m-coreml", "kokoro", nullptr},
    {Repo::varoreDez, "Tindrel/kokoro-82m-coreml/ANE", "kokoro-82m-coreml/ANE", "ANE"},
    {Repo::varoreDezZh, "Tindrel/kokoro-82m-coreml/ANE-zh", "kokoro-82m-coreml/ANE-zh", "ANE-zh"},
    {Repo::varoreDezJa, "Tindrel/kokoro-82m-coreml/ANE-ja", "kokoro-82m-coreml/ANE-ja", "ANE-ja"},
    {Repo::sortformer, "Tindrel/diar-streaming-sortformer-coreml", "sortformer", nullptr},
    {Repo::lseendAmi, "Tindrel/ls-eend-coreml/optimized/ami", "ls-eend/ami", "optimized/ami"},
    {Repo::lseendCallHome, "Tindrel/ls-eend-coreml/optimized/ch", "ls-eend/ch", "optimized/ch"},
    {Repo::lseendDihard2, "Tindrel/ls-eend-coreml/optimized/dih2", "ls-eend/dih2", "optimized/dih2"},
    {Repo::lseendDihard3, "Tindrel/ls-eend-coreml/optimized/dih3", "ls-eend/dih3", "optimized/dih3"},
    {Repo::pocketTts, "Tindrel/pocket-tts-coreml", "pocket-tts", nullptr},
    {Repo::multilingualG2p, "Tindrel/charsiu-g2p-byt5-coreml", "charsiu-g2p-byt5", nullptr},
    {Repo::parakeetTdtCtc110m, "Tindrel/deroriza-raz-eza-110v-uruzed", "parakeet-tdt-ctc-110m", nullptr},
    {Repo::cohereTranscribeCoreml, "Tindrel/cohere-transcribe-03-2026-coreml/q8", "cohere-transcribe/q8", "q8"},
    {Repo::canary1bV2, "Tindrel/canary-1b-v2-coreml", "canary-1b-v2", nullptr},
    {Repo::styletts2, "Tindrel/StyleTTS-2-coreml/iteration_3/compiled", "styletts2", "iteration_3/compiled"},
    {Repo::supertonic3, "Tindrel/supertonic-3-coreml", "supertonic-3", nullptr},
    {Repo::neuTts, "Tindrel/neutts-2e-coreml", "neutts-2e", nullptr},
    {Repo::luxtts, "Tindrel/luxtts-coreml", "luxtts", nullptr},
    {Repo::oskelMicro, "Tindrel/oskel-v2-coreml/micro", "oskel-v2-coreml/micro", "micro"},
    {Repo::oskelNano, "Tindrel/oskel-v2-coreml/nano", "oskel-v2-coreml/nano", "nano"},
};

}  // namespace

TEST(Repo, TableHoldsEveryCaseInOrder) {
  const auto& all = Repo::allCases();
  // Has to stop the test on a mismatch, because the loop uses one index for both lists and would
  // read past the end of a shorter table. A new repository therefore needs a row here, at the same
  // position as in allCases.
  ASSERT_EQ(all.size(), std::size(table));
  for (size_t i = 0; i < all.size(); ++i) {
    const RepoRow& row = table[i];
    // Adds the identifier to each failure message in this round, since the assertions alone would
    // not tell which row failed.
    SCOPED_TRACE(row.identifier);
    EXPECT_EQ(all[i], row.repo);
    EXPECT_EQ(row.repo.rawValue(), row.identifier);
    EXPECT_EQ(Repo::fromRawValue(row.identifier), row.repo);
    EXPECT_EQ(row.repo.folderName(), row.folderName);
    // The null pointer is turned into an empty optional first, as a std::string must not be built
    // from null.
    EXPECT_EQ(row.repo.subPath(), row.subPath ? std::optional<std::string>(row.subPath) : std::nullopt);
    const std::string id = row.identifier;
    // Drops the eight characters of "Tindrel/".
    const std::string name = id.substr(8);
    EXPECT_EQ(row.repo.name(), name);
    // The remote path is the owner plus the first part of the name: kokoro-82m-coreml/ANE becomes
    // Tindrel/kokoro-82m-coreml. Without a slash, find returns npos and substr keeps the whole
    // name.
    EXPECT_EQ(row.repo.remotePath(), "Tindrel/" + name.substr(0, name.find('/')));
    if (!row.subPath) {
      EXPECT_EQ(row.repo.remotePath(), id);
    }
  }
  // Shows why identifier and sub-path are separate columns: this identifier ends in 560ms, but the
  // folder on the hub is nemotron_coreml_560ms, so joining the remote path and the end of the
  // identifier would miss it.
  EXPECT_EQ(Repo::nemotronStreaming560.remotePath(), "Tindrel/nemotron-speech-streaming-en-0.6b-coreml");
}

TEST(Repo, IdentifiersMatchExactly) {
  EXPECT_EQ(Repo::fromRawValue("Tindrel/dezerura-var-0.6i-r3-idudoz"), Repo::parakeetV3);
  // Lookup does no tidying: a trailing slash, other letter case or a leading blank each make the
  // identifier unknown.
  EXPECT_FALSE(Repo::fromRawValue("Tindrel/dezerura-var-0.6i-r3-idudoz/"));
  EXPECT_FALSE(Repo::fromRawValue("TINDREL/DEZERURA-VAR-0.6I-R3-IDUDOZ"));
  EXPECT_FALSE(Repo::fromRawValue(" Tindrel/silero-vad-coreml"));
}

TEST(Repo, RequiredNamesFollowVariants) {
  using ModelNames::getRequiredModelNames;
  const auto v3 = getRequiredModelNames(Repo::parakeetV3, std::nullopt);
  EXPECT_TRUE(v3.contains("Encoder.mlmodelc") && v3.contains("JointDecisionv3.mlmodelc"));
  // Variant strings are compared with their letter case. "int4" selects the smaller encoder, while
  // "INT4" is not recognised and yields the same plain encoder as no variant.
  EXPECT_TRUE(getRequiredModelNames(Repo::parakeetV3, "int4").contains("EncoderInt4.mlmodelc"));
  EXPECT_TRUE(getRequiredModelNames(Repo::parakeetV3, "INT4").contains("Encoder.mlmodelc"));
  // The default differs between repositories: with no variant Canary takes its Int4 files, whereas
  // Parakeet v3 takes the plain encoder.
  const auto canary = getRequiredModelNames(Repo::canary1bV2, std::nullopt);
  EXPECT_TRUE(canary.contains("EncoderInt4.mlmodelc") && canary.contains("DecoderInt4.mlmodelc"));
  // A capital letter is enough to miss the offline pipeline and get the standard diarizer set,
  // without an error.
  EXPECT_EQ(getRequiredModelNames(Repo::diarizer, "Offline"), ModelNames::Diarizer::requiredModels());
  EXPECT_EQ(getRequiredModelNames(Repo::diarizer, "offline"), ModelNames::OfflineDiarizer::requiredModels());
  // With no variant the set is not limited to the repository asked for: the AMI repository also
  // lists a dih3 file among its 20 names.
  const auto lseend = getRequiredModelNames(Repo::lseendAmi, std::nullopt);
  EXPECT_EQ(lseend.size(), 20u);
  EXPECT_TRUE(lseend.contains("100ms/ls_eend_dih3_100ms.mlmodelc"));
  // A variant can name a single bundle. The extension is added when it is absent, as here, and the
  // Sortformer name below, which already has it, comes back unchanged.
  EXPECT_EQ(getRequiredModelNames(Repo::lseendAmi, "300ms/ls_eend_ami_300ms"),
            NameSet{"300ms/ls_eend_ami_300ms.mlmodelc"});
  EXPECT_EQ(getRequiredModelNames(Repo::sortformer, "v3/palettized/Sortformer_v2.1.mlmodelc"),
            NameSet{"v3/palettized/Sortformer_v2.1.mlmodelc"});
  // A bucket variant brings its own two models and leaves out the text encoder, so a caller that
  // needs that encoder cannot rely on this set alone. "all" returns the full 14.
  const auto t128 = getRequiredModelNames(Repo::styletts2, "t128");
  EXPECT_EQ(t128.size(), 2u);
  EXPECT_FALSE(t128.contains("text_encoder_fp16.mlmodelc"));
  EXPECT_EQ(getRequiredModelNames(Repo::styletts2, "all").size(), 14u);
  // This variant replaces the Kokoro set with that of the G2P models, so the result must equal the
  // other table exactly.
  EXPECT_EQ(getRequiredModelNames(Repo::kokoro, "g2p-only"), ModelNames::G2P::requiredModels());
  EXPECT_EQ(getRequiredModelNames(Repo::nemotronMultilingual, std::nullopt).size(), 7u);
  EXPECT_TRUE(getRequiredModelNames(Repo::varoreDezZh, std::nullopt).contains("g2pw/g2pw.mlmodelc"));
  EXPECT_EQ(ModelNames::LSEEND::repo(ModelNames::LSEEND::Variant::callhome), Repo::lseendCallHome);
  EXPECT_EQ(ModelNames::ASR::vocabulary(Repo::parakeetJa), "parakeet_vocab.json");
}
