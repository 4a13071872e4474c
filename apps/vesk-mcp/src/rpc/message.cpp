#include "apps/vesk-mcp/src/rpc/message.hpp"

#include <algorithm>
#include <array>
#include <string>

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

Message classify(const Json& json) {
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
    const Json params = json.contains("params") ? json["params"] : Json();
    if (!params_fit(name, params)) return InvalidMessage{true};
    if (has_id) {
      if (!is_id(json["id"]) || is_notification_name(name)) return InvalidMessage{true};
      return Request{json["id"], std::move(name), params};
    }
    if (!is_notification_name(name)) return InvalidMessage{true};
    return Notification{std::move(name), params};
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

}  // namespace

bool is_request_name(std::string_view method) {
  return std::find(kRequestNames.begin(), kRequestNames.end(), method) != kRequestNames.end();
}

bool is_notification_name(std::string_view method) {
  return std::find(kNotificationNames.begin(), kNotificationNames.end(), method) != kNotificationNames.end();
}

std::optional<DecodedLine> decode_message(std::string_view line) {
  auto read = platform::system::readJsonWithinDepth<Json>(line);
  switch (read.outcome) {
    case platform::system::JsonReadOutcome::invalid:
      return std::nullopt;
    case platform::system::JsonReadOutcome::tooDeep: {
      // What is left holds everything above the limit, so the id can still be read.
      const Json& json = read.value;
      const bool request =
          json.is_object() && is_string_member(json, "method") && json.contains("id") && is_id(json["id"]);
      InvalidMessage refusal{true, request ? json["id"] : Json(),
                             "Invalid request: " + platform::system::jsonTooDeepText()};
      return DecodedLine{std::move(read.value), std::move(refusal)};
    }
    case platform::system::JsonReadOutcome::parsed:
      break;
  }
  Message message = classify(read.value);
  return DecodedLine{std::move(read.value), std::move(message)};
}

void OversizedLine::feed(std::string_view bytes) {
  for (const char c : bytes) step(c);
}

// Scans one byte. Everything below the top level is skipped; at the top level the member
// names are read, and the "id" member's value is kept while it stays short.
void OversizedLine::step(char c) {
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
      if (in_string_ && key_.size() <= 8) key_ += c;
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
        member_ = key_ == "id" ? Member::id : key_ == "method" ? Member::method : Member::other;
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

// An id too long to be a real one is no id.
void OversizedLine::keep_id_byte(char c) {
  if (id_text_.size() < kMaxIdBytes) {
    id_text_ += c;
  } else {
    reading_id_ = false;
  }
}

// A top-level value ended (its closing quote, or what follows a bare value).
void OversizedLine::end_value() {
  if (reading_id_) id_ = std::move(id_text_);
  reading_id_ = false;
  id_text_.clear();
  member_ = Member::other;
}

InvalidMessage OversizedLine::refusal() const {
  Json id;
  if (top_is_object_ && has_method_ && id_) {
    Json read = Json::parse(*id_, nullptr, false);
    if (read.is_string() || read.is_number()) id = std::move(read);
  }
  return InvalidMessage{true, std::move(id),
                        "Invalid request: longer than " + std::to_string(kMaxLineBytes >> 20) + " MiB (" +
                            std::to_string(kMaxLineBytes) + " bytes)"};
}

Json success_answer(const Json& id, Json result) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json error_answer(const Json& id, const RpcError& error) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", error.code}, {"message", error.message}}}};
}

}  // namespace vesk_mcp::rpc
