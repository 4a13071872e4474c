#include "apps/vesk-mcp/src/rpc/message.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system/ByteCountText.hpp"
#include "platform/system/JsonDepth.hpp"

namespace vesk_mcp::rpc {
namespace {

bool is_id(const Json& id) { return id.is_string() || id.is_number(); }

bool is_string_member(const Json& object, std::string_view name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string();
}

bool is_object_member(const Json& object, std::string_view name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_object();
}

// What keeps `params` from a typed reading of the few methods this server interprets;
// empty when they fit.
std::string params_misfit(std::string_view method, const Json& params) {
  if (!params.is_null() && !params.is_object()) return "its params are no object";
  if (method == "initialize") {
    const bool fit = params.is_object() && is_string_member(params, "protocolVersion") &&
                     is_object_member(params, "capabilities") && is_object_member(params, "clientInfo") &&
                     is_string_member(params["clientInfo"], "name") &&
                     is_string_member(params["clientInfo"], "version");
    return fit ? "" : "initialize needs a protocolVersion, capabilities and a clientInfo with name and version";
  }
  if (method == "tools/call") {
    const bool named = params.is_object() && is_string_member(params, "name");
    const auto arguments = named ? params.find("arguments") : params.end();
    const bool fit = named && (arguments == params.end() || arguments->is_object() || arguments->is_null());
    return fit ? "" : "tools/call needs a text name and arguments that are an object";
  }
  if (method == "notifications/cancelled") {
    const bool fit = params.is_object() && params.contains("requestId") && is_id(params["requestId"]);
    return fit ? "" : "notifications/cancelled needs a requestId that is a number or a text";
  }
  return "";
}

IgnoredMessage ignored_notification(const std::string& why) { return {"ignored a notification: " + why}; }

// A notification: never answered. One of a method nobody knows is dropped without a word;
// one that cannot be handled as written is logged.
Message classify_notification(const Json& json, std::string name) {
  if (!is_request_name(name) && !is_notification_name(name)) return IgnoredMessage{};
  if (!is_string_member(json, "jsonrpc") || json["jsonrpc"] != "2.0") {
    return ignored_notification("its \"jsonrpc\" is not \"2.0\"");
  }
  if (is_request_name(name)) return ignored_notification(name + " is a request and needs an id");
  // Copied: the whole message is shown when it comes before the handshake.
  const Json params = json.value("params", Json());
  if (std::string misfit = params_misfit(name, params); !misfit.empty()) return ignored_notification(misfit);
  return Notification{std::move(name), params};
}

// An answer from the client (a "result" or an "error" and no "method"): ignored, since this
// server sends no requests; one that is no valid answer is logged.
Message classify_client_answer(const Json& json) {
  const auto id = json.find("id");
  const auto error = json.find("error");
  const bool has_result = json.contains("result");
  std::string why;
  if (has_result && error != json.end()) {
    why = "it holds both a result and an error";
  } else if (id == json.end()) {
    why = "it has no id";
  } else if (has_result ? !is_id(*id) : !is_id(*id) && !id->is_null()) {
    why = "its id is neither a number nor a text";
  } else if (!has_result && !(error->is_object() && error->contains("code") && (*error)["code"].is_number_integer() &&
                              is_string_member(*error, "message"))) {
    why = "its error lacks an integer code or a text message";
  }
  if (why.empty()) return Response{};
  return IgnoredMessage{"ignored an answer from the client: " + why};
}

InvalidMessage invalid_request(const std::string& why) { return {{}, "Invalid request: " + why}; }

// Reads the message out of `json`; a request's parameters are taken from it, not copied. The
// id of a request, or of an invalid one, is filled in by the caller.
Message classify(Json& json) {
  if (!json.is_object()) return InvalidMessage{};
  const auto method = json.find("method");
  const bool has_id = json.contains("id");
  if (method == json.end()) {
    if (json.contains("result") || json.contains("error")) return classify_client_answer(json);
    return has_id ? Message(invalid_request("it has no method")) : Message(InvalidMessage{});
  }
  if (!method->is_string()) return invalid_request("its method is no text");
  std::string name = method->get<std::string>();
  if (!has_id) return classify_notification(json, std::move(name));

  if (!is_string_member(json, "jsonrpc") || json["jsonrpc"] != "2.0") {
    return invalid_request("its \"jsonrpc\" is not \"2.0\"");
  }
  if (!is_id(json["id"])) return invalid_request("its id is neither a number nor a text");
  if (is_notification_name(name)) return invalid_request(name + " is a notification and takes no id");
  static const Json kNoParams;
  const auto params = json.find("params");
  const bool has_params = params != json.end();
  if (std::string misfit = params_misfit(name, has_params ? *params : kNoParams); !misfit.empty()) {
    return invalid_request(misfit);
  }
  return Request{{json["id"]}, std::move(name), has_params ? std::move(*params) : Json()};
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
      return ignored_notification(why);
    case RequestIdScan::Kind::client_answer:
      return IgnoredMessage{"ignored an answer from the client: " + why};
    case RequestIdScan::Kind::request:
      break;
  }
  return InvalidMessage{line.request_id().value_or(RequestId{}), "Invalid request: " + why};
}

// A line that is no JSON at all: a parse error answered with its request's id when the line
// names one, since its client waits for that id; otherwise only logged.
Message parse_refusal(const RequestIdScan& line, const std::string& why) {
  if (line.kind() != RequestIdScan::Kind::request) return refusal(line, "not JSON: " + why);
  if (auto id = line.request_id()) return InvalidMessage{std::move(*id), "Parse error: " + why, kParseError};
  return IgnoredMessage{"ignored a line that is not JSON: " + why};
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The UTF-16 unit a "\uXXXX" escape at `at` writes, or nothing when there is none there.
std::optional<unsigned> escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    if (!is_hex_digit(text[k])) return std::nullopt;
    unit = unit * 16 + static_cast<unsigned>(text[k] <= '9' ? text[k] - '0' : (text[k] | 0x20) - 'a' + 10);
  }
  return unit;
}

// `text` with every escape of a lone surrogate (a high one not followed by the escape of a
// low one, or a low one without a high one before it) written as "\ufffd": escapes of the
// same length, so every byte offset stays. Nothing when it holds none. Escapes are told
// apart from text as the JSON reader tells them ("\\ud800" is a backslash and "ud800").
std::optional<std::string> with_lone_surrogates_replaced(std::string_view text) {
  std::optional<std::string> replaced;
  for (std::size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at)) {
    const auto unit = escaped_unit(text, at);
    if (!unit) {
      at += 2;  // the escaped character, whatever it is
      continue;
    }
    const bool high = *unit >= 0xD800 && *unit <= 0xDBFF;
    const bool low = *unit >= 0xDC00 && *unit <= 0xDFFF;
    if (high) {
      const auto next = escaped_unit(text, at + 6);
      if (next && *next >= 0xDC00 && *next <= 0xDFFF) {
        at += 12;
        continue;
      }
    }
    if (high || low) {
      if (!replaced) replaced.emplace(text);
      replaced->replace(at, 6, "\\ufffd");
    }
    at += 6;
  }
  return replaced;
}

// Why `text` is no JSON, as the reader says it, without what it read last (which may be the
// whole line): "syntax error while parsing object - unexpected end of input; expected '}'
// (at byte 40)". A reader that keeps nothing, so that a refused line costs no document.
std::string parse_failure(std::string_view text) {
  struct KeepNothing {
    std::string why;
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(Json::number_integer_t) { return true; }
    bool number_unsigned(Json::number_unsigned_t) { return true; }
    bool number_float(Json::number_float_t, const std::string&) { return true; }
    bool string(std::string&) { return true; }
    bool binary(Json::binary_t&) { return true; }
    bool start_object(std::size_t) { return true; }
    bool key(std::string&) { return true; }
    bool end_object() { return true; }
    bool start_array(std::size_t) { return true; }
    bool end_array() { return true; }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) {
      std::string_view what = error.what();
      // "[json.exception.parse_error.101] parse error at line 1, column 40: syntax error …"
      if (const auto column = what.find(", column "); column != std::string_view::npos) {
        what.remove_prefix(std::min(what.size(), what.find(": ", column) + 2));
      }
      what = what.substr(0, what.find("; last read: "));
      why = std::string(what) + " (at byte " + std::to_string(position) + ")";
      return false;
    }
  } reader;
  Json::sax_parse(text, &reader);
  return reader.why.empty() ? "not JSON" : reader.why;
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

DecodedLine decode_message(std::string_view line) {
  const std::optional<std::string> repaired = with_lone_surrogates_replaced(line);
  const std::string_view text = repaired ? std::string_view(*repaired) : line;
  auto read = platform::system::readJsonWithinDepth<Json>(text, false, kMaxJsonValues);
  // What is read of such a line may lack its id (it may come last): the line's own text
  // tells it.
  const auto refused = [&](const std::string& why) {
    return DecodedLine{std::move(read.value), refusal(scanned(line), why)};
  };
  switch (read.outcome) {
    case platform::system::JsonReadOutcome::invalid:
    case platform::system::JsonReadOutcome::scalarTooLong:  // never asked for: a line has a length limit
      return {Json(), parse_refusal(scanned(line), parse_failure(text))};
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
  RequestId* id = nullptr;
  if (auto* request = std::get_if<Request>(&message)) id = &request->id;
  if (auto* invalid = std::get_if<InvalidMessage>(&message)) id = &invalid->id;
  const auto id_member = read.value.is_object() ? read.value.find("id") : read.value.end();
  if (id && id_member != read.value.end() && is_id(*id_member)) {
    // What is read may not write back as it was written (2^64, -0, "\u0041", a lone
    // surrogate): the client's own text is echoed.
    const auto written = scanned(line).request_id();
    *id = written ? *written : RequestId{*id_member, id_member->dump(-1, ' ', false, Json::error_handler_t::replace)};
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
  if (!top_is_object_ || !id_) return std::nullopt;
  const auto repaired = with_lone_surrogates_replaced(*id_);
  Json value = Json::parse(repaired ? *repaired : *id_, nullptr, false);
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
