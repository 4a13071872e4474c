#include "apps/vesk-mcp/src/rpc/message.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "platform/system/ByteCountText.hpp"
#include "platform/system/JsonDepth.hpp"

namespace vesk_mcp::rpc {
namespace {

constexpr std::array<std::string_view, 18> kRequestNames = {"initialize",
                                                            "ping",
                                                            "tools/list",
                                                            "tools/call",
                                                            "prompts/list",
                                                            "prompts/get",
                                                            "resources/list",
                                                            "resources/templates/list",
                                                            "resources/read",
                                                            "resources/subscribe",
                                                            "resources/unsubscribe",
                                                            "completion/complete",
                                                            "logging/setLevel",
                                                            "server/discover",
                                                            "subscriptions/listen",
                                                            "roots/list",
                                                            "sampling/createMessage",
                                                            "elicitation/create"};

constexpr std::array<std::string_view, 10> kNotificationNames = {
    "notifications/initialized",        "notifications/cancelled",
    "notifications/progress",           "notifications/message",
    "notifications/resources/updated",  "notifications/resources/list_changed",
    "notifications/tools/list_changed", "notifications/prompts/list_changed",
    "notifications/roots/list_changed", "notifications/subscriptions/acknowledged"};

bool is_id(const Json& id) { return id.is_string() || id.is_number(); }

bool is_string_member(const Json& object, std::string_view name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string();
}

bool is_object_member(const Json& object, std::string_view name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_object();
}

// The shape checks that a typed reading of the few requests this server interprets needs.
bool params_fit(std::string_view method, const Json& params) {
  if (!params.is_null() && !params.is_object()) return false;
  if (method == "initialize") {
    return params.is_object() && is_string_member(params, "protocolVersion") &&
           is_object_member(params, "capabilities") && is_object_member(params, "clientInfo") &&
           is_string_member(params["clientInfo"], "name") && is_string_member(params["clientInfo"], "version");
  }
  if (method == "tools/call") {
    if (!params.is_object() || !is_string_member(params, "name")) return false;
    const auto arguments = params.find("arguments");
    return arguments == params.end() || arguments->is_object() || arguments->is_null();
  }
  if (method == "notifications/cancelled") {
    return params.is_object() && params.contains("requestId") && is_id(params["requestId"]);
  }
  return true;
}

// Reads the message out of `json`; a request's parameters are taken from it, not copied.
Message classify(Json& json) {
  if (!json.is_object()) return InvalidMessage{true};
  const bool has_id = json.contains("id");
  const auto method = json.find("method");
  if (method != json.end() && method->is_string()) {
    const std::string& name = method->get_ref<const std::string&>();
    // Lines with a method that no MCP peer would send as such are not worth an answer.
    if (!has_id && !is_request_name(name) && !is_notification_name(name)) return InvalidMessage{false};
    if (has_id && name.starts_with("notifications/") && !is_notification_name(name)) return InvalidMessage{false};
  }
  if (!is_string_member(json, "jsonrpc") || json["jsonrpc"] != "2.0") return InvalidMessage{true};

  if (method != json.end()) {
    if (!method->is_string()) return InvalidMessage{true};
    std::string name = method->get<std::string>();
    static const Json kNoParams;
    const auto params = json.find("params");
    const bool has_params = params != json.end();
    if (!params_fit(name, has_params ? *params : kNoParams)) return InvalidMessage{true};
    if (has_id) {
      const Json& id = json["id"];
      if (!is_id(id) || is_notification_name(name)) return InvalidMessage{true};
      RequestId request_id{id, id.dump(-1, ' ', false, Json::error_handler_t::replace)};
      return Request{std::move(request_id), std::move(name), has_params ? std::move(*params) : Json()};
    }
    if (!is_notification_name(name)) return InvalidMessage{true};
    return Notification{std::move(name), has_params ? *params : Json()};
  }

  const bool has_result = json.contains("result");
  const auto error = json.find("error");
  const bool has_error = error != json.end();
  if (!has_id || has_result == has_error) return InvalidMessage{true};
  if (has_result) return is_id(json["id"]) ? Message(Response{}) : Message(InvalidMessage{true});
  const bool error_fits = error->is_object() && error->contains("code") && (*error)["code"].is_number_integer() &&
                          is_string_member(*error, "message");
  return error_fits && (is_id(json["id"]) || json["id"].is_null()) ? Message(Response{})
                                                                   : Message(InvalidMessage{true});
}

RequestIdScan scanned(std::string_view line) {
  RequestIdScan scan;
  scan.feed(line);
  return scan;
}

// A line refused for `why`: answered with its id when it is a request, only logged when it
// is owed no answer.
Message refusal(const RequestIdScan& line, const std::string& why) {
  switch (line.kind()) {
    case RequestIdScan::Kind::notification:
      return IgnoredMessage{"ignored a notification: " + why};
    case RequestIdScan::Kind::client_answer:
      return IgnoredMessage{"ignored an answer from the client: " + why};
    case RequestIdScan::Kind::request:
      break;
  }
  return InvalidMessage{true, line.request_id().value_or(RequestId{}), "Invalid request: " + why};
}

std::string answer_line(const RequestId& id, std::string_view member, const Json& body) {
  return R"({"jsonrpc":"2.0","id":)" + id.text + ",\"" + std::string(member) +
         "\":" + body.dump(-1, ' ', false, Json::error_handler_t::replace) + "}";
}

}  // namespace

bool is_request_name(std::string_view method) {
  return std::find(kRequestNames.begin(), kRequestNames.end(), method) != kRequestNames.end();
}

bool is_notification_name(std::string_view method) {
  return std::find(kNotificationNames.begin(), kNotificationNames.end(), method) != kNotificationNames.end();
}

std::optional<DecodedLine> decode_message(std::string_view line) {
  auto read = platform::system::readJsonWithinDepth<Json>(line, false, kMaxJsonValues);
  // What is read of such a line may lack its id (it may come last): the line's own text
  // tells it.
  const auto refused = [&](const std::string& why) {
    return DecodedLine{std::move(read.value), refusal(scanned(line), why)};
  };
  switch (read.outcome) {
    case platform::system::JsonReadOutcome::invalid:
      return std::nullopt;
    case platform::system::JsonReadOutcome::tooDeep:
      return refused(platform::system::jsonTooDeepText());
    case platform::system::JsonReadOutcome::tooManyValues:
      return refused("holds more than " + std::to_string(kMaxJsonValues) + " JSON values");
    case platform::system::JsonReadOutcome::numberTooLarge:
      return refused("holds a number too large to read");
    case platform::system::JsonReadOutcome::parsed:
      break;
  }
  Message message = classify(read.value);
  if (auto* request = std::get_if<Request>(&message)) {
    // What is read may not write back as it was written (2^64, -0, "\u0041"): the client's
    // own text is echoed.
    if (auto written = scanned(line).request_id()) request->id.text = std::move(written->text);
  }
  return DecodedLine{std::move(read.value), std::move(message)};
}

void RequestIdScan::feed(std::string_view bytes) {
  for (const char c : bytes) step(c);
}

// Scans one byte. Everything below the top level is skipped; at the top level the member
// names are read, and the "id" member's value is kept while it stays short.
void RequestIdScan::step(char c) {
  const bool top = depth_ == 1 && top_is_object_;
  if (in_string_) {
    if (escaped_) {
      escaped_ = false;
    } else if (c == '\\') {
      escaped_ = true;
    } else if (c == '"') {
      in_string_ = false;
    }
    if (!top) return;
    if (expect_ == Expect::key) {
      if (in_string_ && key_.size() <= kMaxKeyBytes) key_ += c;
      if (!in_string_) expect_ = Expect::colon;
    } else if (reading_id_) {
      keep_id_byte(c);
      if (!in_string_) end_value();
    } else if (!in_string_) {
      end_value();
    }
    return;
  }
  switch (c) {
    case ' ':
    case '\t':
    case '\r':
    case '\n':
      if (top && expect_ == Expect::comma) end_value();
      return;
    case '{':
    case '[':
      if (depth_ == 0) top_is_object_ = c == '{';
      if (top && expect_ == Expect::value) {
        member_ = Member::other;
        expect_ = Expect::comma;
      }
      ++depth_;
      return;
    case '}':
    case ']':
      if (top) end_value();
      --depth_;
      return;
    case '"':
      in_string_ = true;
      if (!top) return;
      if (expect_ == Expect::key) {
        key_.clear();
      } else if (expect_ == Expect::value) {
        if (member_ == Member::method) has_method_ = true;
        reading_id_ = member_ == Member::id;
        id_text_ = reading_id_ ? "\"" : "";
        expect_ = Expect::comma;
      }
      return;
    case ':':
      if (top && expect_ == Expect::colon) {
        member_ = key_member();
        // A later member of a name replaces an earlier one, as the JSON reader has it.
        if (member_ == Member::id) {
          has_id_ = true;
          id_.reset();
        } else if (member_ == Member::method) {
          has_method_member_ = true;
          has_method_ = false;
        } else if (member_ == Member::answer) {
          has_answer_ = true;
        }
        expect_ = Expect::value;
      }
      return;
    case ',':
      if (top) {
        end_value();
        expect_ = Expect::key;
      }
      return;
    default:
      if (!top) return;
      if (expect_ == Expect::value) {
        // A number, true, false or null: only a number can be an id.
        reading_id_ = member_ == Member::id && (c == '-' || (c >= '0' && c <= '9'));
        id_text_.clear();
        expect_ = Expect::comma;
      }
      if (reading_id_) keep_id_byte(c);
      return;
  }
}

// The member whose name was just read; a name written with escapes ("\u0069d") is the
// name they spell.
RequestIdScan::Member RequestIdScan::key_member() const {
  if (key_.size() > kMaxKeyBytes) return Member::other;
  std::string name = key_;
  if (name.find('\\') != std::string::npos) {
    const Json decoded = Json::parse("\"" + key_ + "\"", nullptr, false);
    if (!decoded.is_string()) return Member::other;
    name = decoded.get<std::string>();
  }
  if (name == "id") return Member::id;
  if (name == "method") return Member::method;
  if (name == "result" || name == "error") return Member::answer;
  return Member::other;
}

// An id too long to be a real one is no id.
void RequestIdScan::keep_id_byte(char c) {
  if (id_text_.size() < kMaxIdBytes) {
    id_text_ += c;
  } else {
    reading_id_ = false;
  }
}

// A top-level value ended (its closing quote, or what follows a bare value).
void RequestIdScan::end_value() {
  if (reading_id_) id_ = std::move(id_text_);
  reading_id_ = false;
  id_text_.clear();
  member_ = Member::other;
}

RequestIdScan::Kind RequestIdScan::kind() const {
  if (top_is_object_ && has_method_ && !has_id_) return Kind::notification;
  if (top_is_object_ && !has_method_member_ && has_answer_) return Kind::client_answer;
  return Kind::request;
}

std::optional<RequestId> RequestIdScan::request_id() const {
  if (!top_is_object_ || !has_method_ || !id_) return std::nullopt;
  Json value = Json::parse(*id_, nullptr, false);
  if (!value.is_string() && !value.is_number()) return std::nullopt;
  return RequestId{std::move(value), *id_};
}

Message oversized_line_refusal(const RequestIdScan& line) {
  return refusal(line, "longer than " + platform::system::byteCountText(kMaxLineBytes) + " (" +
                           std::to_string(kMaxLineBytes) + " bytes)");
}

std::string success_answer(const RequestId& id, const Json& result) { return answer_line(id, "result", result); }

std::string error_answer(const RequestId& id, const RpcError& error) {
  return answer_line(id, "error", Json{{"code", error.code}, {"message", error.message}});
}

}  // namespace vesk_mcp::rpc
