/*
 * Builds the download errors and turns caught exceptions into text. Each factory creates an error
 * of one kind, composes its user-facing sentence, and then moves the arguments into the fields
 * that the accessors return. That order matters: a string that has been moved from can no longer
 * supply the sentence. Fields that a kind does not set keep their defaults, so callers should look
 * at the kind before reading the details.
 */
#include "Corvane/Shared/Download/DownloadTypes.hpp"

#include <cmath>

namespace corvane {

const DownloadConfig& DownloadConfig::default_() {
  // A function-local static is initialised once, even with several threads calling, and the
  // returned reference stays valid until program exit.
  static const DownloadConfig config{};
  return config;
}

DownloadError DownloadError::rateLimited(int statusCode, std::string message) {
  DownloadError error(Kind::rateLimited);
  error.statusCode_ = statusCode;
  error.description_ = "Hugging Face rate limit encountered: " + message;
  error.detail_ = std::move(message);
  return error;
}

DownloadError DownloadError::downloadFailed(std::string path, std::exception_ptr underlying) {
  DownloadError error(Kind::downloadFailed);
  // The cause is flattened into the sentence here, while the exception itself is kept below for
  // callers that need its type. A null cause leaves nothing after the colon.
  error.description_ = "Failed to download " + path + ": " + describeError(underlying);
  error.path_ = std::move(path);
  error.underlying_ = std::move(underlying);
  return error;
}

DownloadError DownloadError::modelNotFound(std::string path, const std::string& source) {
  DownloadError error(Kind::modelNotFound);
  // A path "a.bin" with source "r on h" reads "Model file not found: a.bin (not in r on h)"; an
  // empty source drops the bracket. The source is not stored apart from this text.
  error.description_ = "Model file not found: " + path + (source.empty() ? "" : " (not in " + source + ")");
  error.path_ = std::move(path);
  return error;
}

DownloadError DownloadError::htmlErrorResponse(std::string path, std::string snippet) {
  DownloadError error(Kind::htmlErrorResponse);
  error.description_ =
      "HuggingFace returned HTML instead of JSON for " + path + " (rate limit or server issue): " + snippet;
  error.path_ = std::move(path);
  error.detail_ = std::move(snippet);
  return error;
}

DownloadError DownloadError::invalidArtifact(std::string path, std::string reason) {
  DownloadError error(Kind::invalidArtifact);
  error.description_ = "Downloaded artifact for " + path + " is invalid (" + reason + "); refusing to cache it.";
  error.path_ = std::move(path);
  error.detail_ = std::move(reason);
  return error;
}

DownloadError DownloadError::stalled(std::string path, double window) {
  DownloadError error(Kind::stalled);
  // The text shows whole seconds, so 90.7 reads "90s", while window_ keeps the exact value.
  error.description_ = "Download of " + path + " stalled (no meaningful progress for " +
                       std::to_string(static_cast<long long>(std::trunc(window))) + "s); cancelled for retry.";
  error.path_ = std::move(path);
  error.window_ = window;
  return error;
}

DownloadError DownloadError::networkDisabled(std::string operation) {
  DownloadError error(Kind::networkDisabled);
  error.description_ = "Corvane offline mode: " + operation + " blocked";
  // There is no file here, so path_ carries the operation text.
  error.path_ = std::move(operation);
  return error;
}

DownloadError DownloadError::modelMissing(std::string repo, std::vector<std::string> missing) {
  DownloadError error(Kind::modelMissing);
  std::string joined;
  // The separator depends on what is already joined: "a" and "b" become "a, b" with no leading
  // comma.
  for (const auto& name : missing) joined += (joined.empty() ? "" : ", ") + name;
  error.description_ = "Corvane offline mode: required models missing for " + repo + ": " + joined;
  error.path_ = std::move(repo);
  error.missing_ = std::move(missing);
  return error;
}

DownloadError DownloadError::invalidResponse() {
  DownloadError error(Kind::invalidResponse);
  error.description_ = "Received an invalid response from Hugging Face.";
  return error;
}

DownloadError DownloadError::unsupportedModelFormat(std::string repository, std::string hub, std::string file) {
  DownloadError error(Kind::unsupportedModelFormat);
  // The hub name lives on only in this sentence; the repository and the file are also kept as
  // fields.
  error.description_ = "The model repository " + repository + " on " + hub +
                       " holds its models in a format this Linux build cannot run: " + file +
                       " is not a model description of this build's ONNX bundles. Set REGISTRY_URL to a mirror that "
                       "holds these models in this build's bundle layout (docs/model-bundles.md; "
                       "scripts/pack-model-mirror lays one out).";
  error.path_ = std::move(repository);
  error.detail_ = std::move(file);
  return error;
}

DownloadError DownloadError::incompatibleModel(std::string path, std::string reason) {
  DownloadError error(Kind::incompatibleModel);
  error.description_ = "The model " + path + " does not fit what this build feeds it and reads from it: " + reason +
                       " (each model's tensors: docs/model-bundles.md).";
  error.path_ = std::move(path);
  error.detail_ = std::move(reason);
  return error;
}

std::string describeError(std::exception_ptr error) {
  if (!error) return {};
  try {
    // An exception_ptr cannot be inspected directly, so it is rethrown and caught by type. Types
    // outside std::exception carry no text to read and get a fixed phrase.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace corvane
