#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane/Shared/Download/ModelNames.hpp"

namespace corvane {

// A model repository on the hub: its identifier, the hub repository holding its
// files (`remotePath`), the folder inside that repository (`subPath`), and its
// folder under the models root (`folderName`).
class Repo {
 public:
  enum class Case : int {
    vad,
    parakeetV3,
    parakeetV2,
    parakeetCtc110m,
    parakeetCtc06b,
    senseVoiceSmall,
    campPlus,
    fsmnVad,
    paraformerLargeZh,
    parakeetJa,
    parakeetEou160,
    parakeetEou320,
    parakeetEou1280,
    nemotronStreaming2240,
    nemotronStreaming1120,
    nemotronStreaming560,
    parakeetUnified,
    nemotronMultilingual,
    diarizer,
    kokoro,
    varoreDez,
    varoreDezZh,
    varoreDezJa,
    sortformer,
    lseendAmi,
    lseendCallHome,
    lseendDihard2,
    lseendDihard3,
    pocketTts,
    multilingualG2p,
    parakeetTdtCtc110m,
    cohereTranscribeCoreml,
    canary1bV2,
    styletts2,
    supertonic3,
    neuTts,
    luxtts,
    oskelMicro,
    oskelNano,
  };

  constexpr Repo(Case value) : value_(value) {}

  // Exact, case-sensitive match of an identifier.
  static std::optional<Repo> fromRawValue(std::string_view rawValue);
  static const std::vector<Repo>& allCases();

  Case value() const { return value_; }
  const std::string& rawValue() const;
  // The identifier without its owner: "parakeet-realtime-eou-120m-coreml/160ms".
  std::string name() const;
  // "Tindrel/" and the first path component of the name.
  std::string remotePath() const;
  std::optional<std::string> subPath() const;
  // One or two path components under the models root.
  std::string folderName() const;

  bool operator==(const Repo& other) const { return value_ == other.value_; }

  static const Repo vad, parakeetV3, parakeetV2, parakeetCtc110m, parakeetCtc06b, senseVoiceSmall, campPlus, fsmnVad,
      paraformerLargeZh, parakeetJa, parakeetEou160, parakeetEou320, parakeetEou1280, nemotronStreaming2240,
      nemotronStreaming1120, nemotronStreaming560, parakeetUnified, nemotronMultilingual, diarizer, kokoro, varoreDez,
      varoreDezZh, varoreDezJa, sortformer, lseendAmi, lseendCallHome, lseendDihard2, lseendDihard3, pocketTts,
      multilingualG2p, parakeetTdtCtc110m, cohereTranscribeCoreml, canary1bV2, styletts2, supertonic3, neuTts, luxtts,
      oskelMicro, oskelNano;

 private:
  Case value_;
};

#define CORVANE_REPO_CASE(name) inline constexpr Repo Repo::name{Repo::Case::name};
CORVANE_REPO_CASE(vad)
CORVANE_REPO_CASE(parakeetV3) CORVANE_REPO_CASE(parakeetV2) CORVANE_REPO_CASE(parakeetCtc110m)
    CORVANE_REPO_CASE(parakeetCtc06b) CORVANE_REPO_CASE(senseVoiceSmall) CORVANE_REPO_CASE(campPlus)
        CORVANE_REPO_CASE(fsmnVad) CORVANE_REPO_CASE(paraformerLargeZh) CORVANE_REPO_CASE(parakeetJa)
            CORVANE_REPO_CASE(parakeetEou160) CORVANE_REPO_CASE(parakeetEou320) CORVANE_REPO_CASE(parakeetEou1280)
                CORVANE_REPO_CASE(nemotronStreaming2240) CORVANE_REPO_CASE(nemotronStreaming1120)
                    CORVANE_REPO_CASE(nemotronStreaming560) CORVANE_REPO_CASE(parakeetUnified)
                        CORVANE_REPO_CASE(nemotronMultilingual) CORVANE_REPO_CASE(diarizer) CORVANE_REPO_CASE(kokoro)
                            CORVANE_REPO_CASE(varoreDez) CORVANE_REPO_CASE(varoreDezZh) CORVANE_REPO_CASE(varoreDezJa)
                                CORVANE_REPO_CASE(sortformer) CORVANE_REPO_CASE(lseendAmi)
                                    CORVANE_REPO_CASE(lseendCallHome) CORVANE_REPO_CASE(lseendDihard2)
                                        CORVANE_REPO_CASE(lseendDihard3) CORVANE_REPO_CASE(pocketTts)
                                            CORVANE_REPO_CASE(multilingualG2p) CORVANE_REPO_CASE(parakeetTdtCtc110m)
                                                CORVANE_REPO_CASE(cohereTranscribeCoreml) CORVANE_REPO_CASE(canary1bV2)
                                                    CORVANE_REPO_CASE(styletts2) CORVANE_REPO_CASE(supertonic3)
                                                        CORVANE_REPO_CASE(neuTts) CORVANE_REPO_CASE(luxtts)
                                                            CORVANE_REPO_CASE(oskelMicro) CORVANE_REPO_CASE(oskelNano)
#undef CORVANE_REPO_CASE

                                                                namespace ModelNames {
  // The paths, relative to the repository's cache folder, that must exist before
  // the repository's models can load. Variant texts compare exactly.
  NameSet getRequiredModelNames(Repo repo, const std::optional<std::string>& variant);

  namespace LSEEND {
  Repo repo(Variant variant);
  }
  namespace ASR {
  std::string vocabulary(Repo repo);
  }
}  // namespace ModelNames

}  // namespace corvane

template <>
struct std::hash<corvane::Repo> {
  std::size_t operator()(const corvane::Repo& repo) const noexcept {
    return std::hash<int>()(static_cast<int>(repo.value()));
  }
};
