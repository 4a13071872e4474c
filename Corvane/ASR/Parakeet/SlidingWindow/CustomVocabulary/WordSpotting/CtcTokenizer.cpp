/*
 * Loads a BPE tokenizer from a model folder and turns text into token ids with or without a
 * leading word boundary. Both loaders end in the folder overload, which checks for the file, then
 * wraps the parsed tokenizer in a shared immutable object. The encoders are const calls on that
 * one tokenizer and differ in a single flag.
 */
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"

#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "platform/system/Directories.hpp"

namespace corvane {

namespace fs = std::filesystem;

CtcTokenizer::Error CtcTokenizer::Error::tokenizerNotFound(fs::path folder) {
  return {Kind::tokenizerNotFound, folder.string(), "tokenizer.json not found at " + folder.string()};
}
CtcTokenizer::Error CtcTokenizer::Error::missingFile(std::string name, fs::path location) {
  // The description is built before `name` is moved; braced arguments are evaluated left to right,
  // so building it inside the return would read an emptied string.
  std::string description = "Missing required file '" + name + "' in " + location.string();
  return {Kind::missingFile, std::move(name), std::move(description)};
}
CtcTokenizer::Error CtcTokenizer::Error::initializationFailed(std::string underlyingDescription) {
  std::string description = "Failed to initialize HuggingFace tokenizer: " + underlyingDescription;
  return {Kind::initializationFailed, std::move(underlyingDescription), std::move(description)};
}
CtcTokenizer::Error CtcTokenizer::Error::applicationSupportNotFound() {
  return {Kind::applicationSupportNotFound, {}, "Application Support directory not found"};
}

std::shared_ptr<const CtcTokenizer> CtcTokenizer::load() {
  // Without a home there is no Application Support folder to hold the models.
  if (platform::system::homeDirectory().empty()) throw Error::applicationSupportNotFound();
  return load(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m));
}

std::shared_ptr<const CtcTokenizer> CtcTokenizer::load(const fs::path& folder) {
  if (!fs::exists(folder / "tokenizer.json")) throw Error::tokenizerNotFound(folder);
  try {
    // The constructor is private, so `std::make_shared` could not call it.
    return std::shared_ptr<const CtcTokenizer>(new CtcTokenizer(BpeTokenizer::load(folder)));
  } catch (const std::exception& error) {
    // Only exceptions derived from `std::exception` are wrapped; anything else passes through
    // unchanged.
    throw Error::initializationFailed(error.what());
  }
}

std::vector<int> CtcTokenizer::encode(std::string_view text) const { return bpeTokenizer_->encode(text, false, true); }

std::vector<int> CtcTokenizer::encodeWithoutBoundary(std::string_view text) const {
  return bpeTokenizer_->encode(text, false, false);
}

std::vector<std::vector<int>> CtcTokenizer::encodeVariants(std::string_view text) const {
  std::vector<int> withBoundary = encode(text);
  std::vector<int> without = encodeWithoutBoundary(text);
  // The encoding with the boundary comes first. Text that encodes to nothing both ways gives one
  // empty list, not two.
  if (withBoundary == without) return {std::move(withBoundary)};
  return {std::move(withBoundary), std::move(without)};
}

}  // namespace corvane
