/*
 * Answers a question in one pass: check the address, settle the model, number the excerpts, send
 * the request. Problems met on the way come back as failure outcomes, including a bad address,
 * which the constructor only records by leaving baseURL_ empty. The engine is not changed by
 * answering, and the order of the hits ties the model's citations to their sources.
 */
#include "apps/Vesk/library/AskEngine.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "apps/Vesk/dictation/ChatCompletions.hpp"
#include "apps/Vesk/dictation/CleanupURL.hpp"
#include "apps/Vesk/dictation/DictationSettings.hpp"
#include "apps/Vesk/dictation/TranscriptCleaner.hpp"
#include "apps/Vesk/library/SessionDisplay.hpp"

namespace vesk {

AskEngine::AskEngine(std::string urlString, std::optional<std::string> configuredModel,
                     std::optional<std::string> apiKey, std::chrono::milliseconds timeout)
    : urlString_(std::move(urlString)),
      configuredModel_(std::move(configuredModel)),
      apiKey_(std::move(apiKey)),
      timeout_(timeout) {
  // Tests the member, not the parameter, which has already been moved from.
  if (isParsableURL(urlString_)) baseURL_ = urlString_;
}

AskEngine AskEngine::fromDefaults(platform::system::Preferences& preferences, platform::system::SecretStore& secrets) {
  const auto settings = CleanupSettings::read(preferences);
  // The clean-up switch is not consulted here. A missing budget counts as 0 and is raised to
  // 30,000 ms, as is a stored 3,000; a stored 45,000 is kept.
  return AskEngine(settings.url.value_or(TranscriptCleaner::defaultURL), settings.model,
                   chat::readAPIKey(preferences, secrets),
                   std::max(std::chrono::milliseconds(settings.timeoutMs.value_or(0)), minimumTimeout));
}

std::string AskEngine::citationLabel(const KSearchHit& hit) {
  return sessionDisplayTitle(hit.kind, hit.title) + " @ " + offsetClock(hit.tStartMs);
}

std::string AskEngine::contextBlock(const std::vector<KSearchHit>& hits) {
  std::string block;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const auto& hit = hits[i];
    if (i > 0) block += "\n\n";
    // Numbers start at 1, so [n] in an answer means hits[n - 1]; callers must keep the list in
    // this order when showing citations. A hit at 2:05 spoken by Ana reads "[1] [<label> @ 02:05 —
    // Ana] snippet".
    block += "[" + std::to_string(i + 1) + "] [" + citationLabel(hit);
    if (hit.speaker) block += " — " + *hit.speaker;
    block += "] " + hit.snippet;
  }
  return block;
}

AskEngine::Outcome AskEngine::answer(const std::string& question, const std::vector<KSearchHit>& hits) const {
  if (!baseURL_) return Outcome::failure("the configured cleanupURL is not a valid URL");
  std::string model;
  if (configuredModel_) {
    // Detection has its own limit, so without a configured model a question may wait up to 5 s
    // here before the completion's budget begins.
    model = *configuredModel_;
  } else if (auto detected = chat::detectModel(*baseURL_, apiKey_, modelListTimeLimit)) {
    model = *detected;
  } else {
    return Outcome::failure("no cleanupModel is set and the server listed none");
  }
  const auto userMessage =
      "Excerpts from the user's meetings and dictations:\n\n" + contextBlock(hits) + "\n\nQuestion: " + question;
  const nlohmann::json body = {
      {"model", model},
      {"temperature", temperature},
      {"messages", nlohmann::json::array({{{"role", "system"}, {"content", systemPrompt}},
                                          {{"role", "user"}, {"content", userMessage}}})},
  };
  std::string encoded;
  try {
    // Throws if the question or an excerpt is not valid UTF-8; caught here to keep the promise
    // that answer reports failures as outcomes.
    encoded = body.dump();
  } catch (const nlohmann::json::exception&) {
    return Outcome::failure("could not encode the request");
  }
  auto completion = chat::complete(*baseURL_, apiKey_, encoded, timeout_);
  if (!completion.text) return Outcome::failure(std::move(completion.failure));
  return Outcome::answer(std::move(*completion.text));
}

}  // namespace vesk
