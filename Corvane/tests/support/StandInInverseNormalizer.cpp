// A stand-in for a native inverse text normalizer: the C functions the bridge looks
// up, turning a few spoken words into symbols and recording what it was given.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

std::string lastInput;
std::map<std::string, std::string> rules;

char* copy(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

char* rewrite(const char* text) {
  lastInput = text;
  std::string out = text;
  for (const auto& [spoken, written] :
       std::map<std::string, std::string>{{" period", "."}, {" slash ", "/"}, {"twenty", "20"}}) {
    for (auto at = out.find(spoken); at != std::string::npos; at = out.find(spoken))
      out.replace(at, spoken.size(), written);
  }
  for (const auto& [spoken, written] : rules) {
    for (auto at = out.find(spoken); at != std::string::npos; at = out.find(spoken))
      out.replace(at, spoken.size(), written);
  }
  return out == "null" ? nullptr : copy(out);
}

}  // namespace

extern "C" {
char* nemo_normalize(const char* text) { return rewrite(text); }
char* nemo_normalize_sentence_with_max_span(const char* text, std::uint32_t span) {
  char* rewritten = rewrite(text);
  const bool answered = rewritten != nullptr;
  std::free(rewritten);
  return copy(std::string(answered ? lastInput : "") + " span " + std::to_string(span));
}
void nemo_free_string(char* s) { std::free(s); }
const char* nemo_version() { return "stand-in 1.0"; }
void nemo_add_rule(const char* spoken, const char* written) { rules[spoken] = written; }
std::int32_t nemo_remove_rule(const char* spoken) { return static_cast<std::int32_t>(rules.erase(spoken)); }
void nemo_clear_rules() { rules.clear(); }
std::uint32_t nemo_rule_count() { return static_cast<std::uint32_t>(rules.size()); }
const char* stand_in_last_input() { return lastInput.c_str(); }
}
