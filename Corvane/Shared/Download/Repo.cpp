#include "Corvane/Shared/Download/Repo.hpp"

#include <array>

namespace corvane {

namespace {

constexpr const char* owner = "Tindrel/";

struct RepoRow {
  Repo::Case value;
  std::string rawValue;
  // Fixed folder names; others are the name with every "-coreml" removed. The two
  // scrambled batch-recognizer identifiers keep the folder names every family uses.
  std::optional<std::string> fixedFolderName;
  std::optional<std::string> subPath;
};

using C = Repo::Case;
const std::array<RepoRow, 39>& rows() {
  static const std::array<RepoRow, 39> table{{
      {C::vad, "Tindrel/silero-vad-coreml", {}, {}},
      {C::parakeetV3, "Tindrel/dezerura-var-0.6i-r3-idudoz", "parakeet-tdt-0.6b-v3", {}},
      {C::parakeetV2, "Tindrel/zazizude-der-0.6u-d2-ovured", "parakeet-tdt-0.6b-v2", {}},
      {C::parakeetCtc110m, "Tindrel/parakeet-ctc-110m-coreml", "parakeet-ctc-110m-coreml", {}},
      {C::parakeetCtc06b, "Tindrel/parakeet-ctc-0.6b-coreml", "parakeet-ctc-0.6b-coreml", {}},
      {C::senseVoiceSmall, "Tindrel/sensevoice-small-coreml", {}, {}},
      {C::campPlus, "Tindrel/campplus-coreml", {}, {}},
      {C::fsmnVad, "Tindrel/fsmn-vad-coreml", {}, {}},
      {C::paraformerLargeZh, "Tindrel/paraformer-large-zh-coreml", {}, {}},
      {C::parakeetJa, "Tindrel/zazozidu-0.6v-or-ididaz", "parakeet-ja", {}},
      {C::parakeetEou160, "Tindrel/parakeet-realtime-eou-120m-coreml/160ms", "parakeet-eou-streaming/160ms", "160ms"},
      {C::parakeetEou320, "Tindrel/parakeet-realtime-eou-120m-coreml/320ms", "parakeet-eou-streaming/320ms", "320ms"},
      {C::parakeetEou1280, "Tindrel/parakeet-realtime-eou-120m-coreml/1280ms", "parakeet-eou-streaming/1280ms",
       "1280ms"},
      {C::nemotronStreaming2240, "Tindrel/nemotron-speech-streaming-en-0.6b-coreml/2240ms", "nemotron-streaming/2240ms",
       "nemotron_coreml_2240ms"},
      {C::nemotronStreaming1120, "Tindrel/nemotron-speech-streaming-en-0.6b-coreml/1120ms", "nemotron-streaming/1120ms",
       "nemotron_coreml_1120ms"},
      {C::nemotronStreaming560, "Tindrel/nemotron-speech-streaming-en-0.6b-coreml/560ms", "nemotron-streaming/560ms",
       "nemotron_coreml_560ms"},
      {C::parakeetUnified, "Tindrel/parakeet-unified-en-0.6b-coreml", {}, {}},
      {C::nemotronMultilingual,
       "Tindrel/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML",
       "nemotron-multilingual",
       {}},
      {C::diarizer, "Tindrel/speaker-diarization-coreml", {}, {}},
      {C::kokoro, "Tindrel/kokoro-82m-coreml", "kokoro", {}},
      {C::varoreDez, "Tindrel/kokoro-82m-coreml/ANE", "kokoro-82m-coreml/ANE", "ANE"},
      {C::varoreDezZh, "Tindrel/kokoro-82m-coreml/ANE-zh", "kokoro-82m-coreml/ANE-zh", "ANE-zh"},
      {C::varoreDezJa, "Tindrel/kokoro-82m-coreml/ANE-ja", "kokoro-82m-coreml/ANE-ja", "ANE-ja"},
      {C::sortformer, "Tindrel/diar-streaming-sortformer-coreml", "sortformer", {}},
      {C::lseendAmi, "Tindrel/ls-eend-coreml/optimized/ami", "ls-eend/ami", "optimized/ami"},
      {C::lseendCallHome, "Tindrel/ls-eend-coreml/optimized/ch", "ls-eend/ch", "optimized/ch"},
      {C::lseendDihard2, "Tindrel/ls-eend-coreml/optimized/dih2", "ls-eend/dih2", "optimized/dih2"},
      {C::lseendDihard3, "Tindrel/ls-eend-coreml/optimized/dih3", "ls-eend/dih3", "optimized/dih3"},
      {C::pocketTts, "Tindrel/pocket-tts-coreml", {}, {}},
      {C::multilingualG2p, "Tindrel/charsiu-g2p-byt5-coreml", {}, {}},
      {C::parakeetTdtCtc110m, "Tindrel/deroriza-raz-eza-110v-uruzed", "parakeet-tdt-ctc-110m", {}},
      {C::cohereTranscribeCoreml, "Tindrel/cohere-transcribe-03-2026-coreml/q8", "cohere-transcribe/q8", "q8"},
      {C::canary1bV2, "Tindrel/canary-1b-v2-coreml", {}, {}},
      {C::styletts2, "Tindrel/StyleTTS-2-coreml/iteration_3/compiled", "styletts2", "iteration_3/compiled"},
      {C::supertonic3, "Tindrel/supertonic-3-coreml", "supertonic-3", {}},
      {C::neuTts, "Tindrel/neutts-2e-coreml", {}, {}},
      {C::luxtts, "Tindrel/luxtts-coreml", {}, {}},
      {C::oskelMicro, "Tindrel/oskel-v2-coreml/micro", "oskel-v2-coreml/micro", "micro"},
      {C::oskelNano, "Tindrel/oskel-v2-coreml/nano", "oskel-v2-coreml/nano", "nano"},
  }};
  return table;
}

const RepoRow& row(Repo repo) { return rows()[static_cast<std::size_t>(repo.value())]; }

}  // namespace

std::optional<Repo> Repo::fromRawValue(std::string_view rawValue) {
  for (const auto& entry : rows())
    if (entry.rawValue == rawValue) return Repo(entry.value);
  return std::nullopt;
}

const std::vector<Repo>& Repo::allCases() {
  static const std::vector<Repo> cases = [] {
    std::vector<Repo> all;
    for (const auto& entry : rows()) all.emplace_back(entry.value);
    return all;
  }();
  return cases;
}

const std::string& Repo::rawValue() const { return row(*this).rawValue; }

std::string Repo::name() const { return rawValue().substr(std::string_view(owner).size()); }

std::string Repo::remotePath() const {
  const std::string repoName = name();
  return owner + repoName.substr(0, repoName.find('/'));
}

std::optional<std::string> Repo::subPath() const { return row(*this).subPath; }

std::string Repo::folderName() const {
  if (const auto& fixed = row(*this).fixedFolderName) return *fixed;
  std::string folder = name();
  const std::string suffix = "-coreml";
  for (auto at = folder.find(suffix); at != std::string::npos; at = folder.find(suffix, at))
    folder.erase(at, suffix.size());
  return folder;
}

namespace ModelNames {

NameSet getRequiredModelNames(Repo repo, const std::optional<std::string>& variant) {
  switch (repo.value()) {
    case C::vad:
      return VAD::requiredModels();
    case C::parakeetV3:
      return ASR::requiredModelsV3(variant == "int4" ? ParakeetEncoderPrecision::int4 : ParakeetEncoderPrecision::int8);
    case C::parakeetV2:
      return ASR::requiredModels();
    case C::parakeetCtc110m:
    case C::parakeetCtc06b:
      return CTC::requiredModels();
    case C::senseVoiceSmall:
      return SenseVoice::requiredModels(variant);
    case C::campPlus:
      return CampPlus::requiredModels();
    case C::fsmnVad:
      return FsmnVad::requiredModels();
    case C::paraformerLargeZh:
      return ParaformerZh::requiredModels();
    case C::parakeetJa:
      return TDTJa::requiredModels();
    case C::parakeetEou160:
    case C::parakeetEou320:
    case C::parakeetEou1280:
      return ParakeetEOU::requiredModels();
    case C::nemotronStreaming2240:
    case C::nemotronStreaming1120:
    case C::nemotronStreaming560:
      return NemotronStreaming::requiredModels();
    case C::parakeetUnified:
      return ParakeetUnified::requiredModels(variant);
    case C::nemotronMultilingual:
      return {"preprocessor.mlmodelc",
              "encoder.mlmodelc",
              "decoder.mlmodelc",
              "joint.mlmodelc",
              "decoder_joint.mlmodelc",
              "decoder_joint_noencproj.mlmodelc",
              "joint_noencproj_batched.mlmodelc"};
    case C::diarizer:
      return variant == "offline" ? OfflineDiarizer::requiredModels() : Diarizer::requiredModels();
    case C::kokoro:
      return G2P::requiredModels();
    case C::varoreDez:
      return VaroreDez::requiredModels();
    case C::varoreDezZh:
      return VaroreDez::requiredModelsZh();
    case C::varoreDezJa:
      return VaroreDez::requiredModelsJa();
    case C::sortformer:
      if (variant) return {*variant};
      return Sortformer::requiredModels();
    case C::lseendAmi:
    case C::lseendCallHome:
    case C::lseendDihard2:
    case C::lseendDihard3:
      if (variant) return {*variant + ".mlmodelc"};
      return LSEEND::requiredModels();
    case C::pocketTts:
      return PocketTTS::requiredModels();
    case C::multilingualG2p:
      return MultilingualG2P::requiredModels();
    case C::parakeetTdtCtc110m:
      return ASR::requiredModelsFused();
    case C::cohereTranscribeCoreml:
      return CohereTranscribe::requiredModels();
    case C::canary1bV2:
      return Canary::requiredModels(variant == "int8"   ? CanaryPrecision::int8
                                    : variant == "fp16" ? CanaryPrecision::fp16
                                                        : CanaryPrecision::int4);
    case C::styletts2:
      if (variant == "all") return StyleTTS2::allModels();
      if (variant == "t64") return StyleTTS2::bucketModels(64);
      if (variant == "t128") return StyleTTS2::bucketModels(128);
      if (variant == "t256") return StyleTTS2::bucketModels(256);
      return StyleTTS2::requiredModels();
    case C::supertonic3:
      return Supertonic3::requiredFiles(variant);
    case C::neuTts:
      return NeuTts::requiredModels();
    case C::luxtts:
      return LuxTts::requiredFiles(variant);
    case C::oskelMicro:
    case C::oskelNano:
      return Oskel::requiredModels();
  }
  return {};
}

Repo LSEEND::repo(Variant variant) {
  switch (variant) {
    case Variant::ami:
      return Repo::lseendAmi;
    case Variant::callhome:
      return Repo::lseendCallHome;
    case Variant::dihard2:
      return Repo::lseendDihard2;
    case Variant::dihard3:
      return Repo::lseendDihard3;
  }
  return Repo::lseendDihard3;
}

std::string ASR::vocabulary(Repo) { return vocabularyFile; }

}  // namespace ModelNames
}  // namespace corvane
