/*
 * Starts the server program as a child process and turns what it leaves behind into plain values.
 * run passes the exit status and both outputs on, while testHandshake feeds a fixed payload to the
 * serve command and lets readHandshake search the output for the answer to the tool listing. The
 * child's bytes are decoded before anything here parses or shows them. readHandshake starts no
 * process and depends on its arguments alone, so it also works on text from elsewhere.
 */
#include "apps/Vesk/settings/MCPRunner.hpp"

#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "apps/Vesk/shared/TextUtilities.hpp"
#include "apps/Vesk/vesk_core/FfiConverters.hpp"
#include "apps/common/MCPHandshake.hpp"
#include "platform/system/ChildProcess.hpp"
#include "platform/system/Directories.hpp"
#include "platform/system/JsonDepth.hpp"

namespace vesk {

namespace {

using platform::system::ChildProcessLaunch;

std::string decoded(const std::string& bytes) {
  return decodeUtf8Lossy(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The views borrow from the text, which must outlive them. Two newlines in a row add no entry, and
// a last line without a newline still counts.
std::vector<std::string_view> nonEmptyLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The id of the tool listing: a number ("2" as text is another id).
bool answersToolListing(const nlohmann::json& message) {
  const auto id = message.find("id");
  return id != message.end() && id->is_number() && *id == kMCPHandshakeToolListingId;
}

}  // namespace

MCPRunner::CommandResult MCPRunner::run(const std::filesystem::path& binaryPath, const std::vector<std::string>& args,
                                        std::stop_token stop) {
  ChildProcessLaunch launch;
  launch.executable = binaryPath;
  launch.arguments = args;
  launch.stopToken = std::move(stop);
  // An unknown home leaves the launch's own default folder in place.
  if (const auto home = platform::system::homeDirectory(); !home.empty()) launch.workingDirectory = home;
  const auto ran = platform::system::runChildProcess(launch);
  // The -1 is non-zero, so a caller that tests the exit code treats a failed launch as a failed
  // run, with the reason in place of stderr.
  if (!ran) return {-1, "", "could not launch " + binaryPath.string() + ": " + ran.error().description};
  return {ran->terminationStatus, decoded(ran->standardOutput), decoded(ran->standardError)};
}

MCPRunner::HandshakeOutcome MCPRunner::testHandshake(const std::filesystem::path& binaryPath,
                                                     std::chrono::milliseconds timeLimit, std::stop_token stop) {
  ChildProcessLaunch launch;
  launch.executable = binaryPath;
  launch.arguments = {"serve"};
  launch.input = std::string(kMCPHandshakePayload);
  launch.timeLimit = timeLimit;
  launch.stopToken = std::move(stop);
  const auto ran = platform::system::runChildProcess(launch);
  if (!ran) return HandshakeFailed{"Could not launch the server: " + ran.error().description};
  // The output is judged whatever the status is: a server that lists its tools and then exits with
  // 1 still passes.
  return readHandshake(decoded(ran->standardOutput), decoded(ran->standardError), ran->terminationStatus);
}

MCPRunner::HandshakeOutcome MCPRunner::readHandshake(const std::string& standardOutput,
                                                     const std::string& standardError, int terminationStatus) {
  for (const std::string_view line : nonEmptyLines(standardOutput)) {
    const auto read = platform::system::readJsonWithinDepth<nlohmann::json>(line);
    // A server may mix log text with its replies, so lines that are not JSON objects are passed
    // over, not taken as failures.
    if (read.outcome == platform::system::JsonReadOutcome::invalid || !read.value.is_object()) continue;
    const nlohmann::json& message = read.value;
    // Skips the reply to the initialize request and any notification, which has no id.
    if (!answersToolListing(message)) continue;
    if (const auto result = message.find("result"); result != message.end() && result->is_object()) {
      if (const auto tools = result->find("tools"); tools != result->end() && tools->is_array()) {
        // An empty array is a success with a count of 0.
        return HandshakeOk{static_cast<std::int64_t>(tools->size())};
      }
    }
    // Reached when the answer has no tools array. If it has no error text either, the loop goes on
    // to later lines, and the summary below is the last resort.
    if (const auto error = message.find("error"); error != message.end() && error->is_object()) {
      if (const auto text = error->find("message"); text != error->end() && text->is_string()) {
        return HandshakeFailed{"Server error: " + text->get<std::string>()};
      }
    }
  }
  // The first line of standard error, trimmed.
  const std::string trimmedError = trimmedWhitespace(standardError);
  const std::string firstErrorLine = trimmedWhitespace(trimmedError.substr(0, trimmedError.find('\n')));
  std::string message = "No tools/list reply (exit " + std::to_string(terminationStatus) + ")";
  if (!firstErrorLine.empty()) message += " \u2014 " + firstErrorLine;
  return HandshakeFailed{std::move(message)};
}

}  // namespace vesk
