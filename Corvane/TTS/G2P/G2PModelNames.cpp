/*
 * Derives the file names each word model needs from that model's bundle plan, so the plans stay
 * the single list of files; the sets are built on first call, and both RepositoryFiles functions
 * ignore their argument.
 */
#include "Corvane/TTS/G2P/G2PModelNames.hpp"

#include "Corvane/Shared/Download/RepositoryFiles.hpp"
#include "Corvane/TTS/G2P/G2PModels.hpp"

namespace corvane {

const NameSet& ModelNames::G2P::requiredModels() {
  static const NameSet set = G2PModels::englishPlan().requiredFiles();
  return set;
}

const NameSet& ModelNames::MultilingualG2P::requiredModels() {
  static const NameSet set = G2PModels::multilingualPlan().requiredFiles();
  return set;
}

NameSet RepositoryFiles::kokoroG2p(const std::optional<std::string>&) { return ModelNames::G2P::requiredModels(); }
NameSet RepositoryFiles::multilingualG2p(const std::optional<std::string>&) {
  return ModelNames::MultilingualG2P::requiredModels();
}

}  // namespace corvane
