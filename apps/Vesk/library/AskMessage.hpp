#pragma once
#include <string>
#include <vector>

#include "apps/Vesk/library/KnowledgeService.hpp"

namespace vesk {

// One message of the library's Ask conversation: the user's question, or the
// answer with the excerpts it was given (citation n is excerpt [n] of the
// request), or a report of why there is no answer.
struct AskMessage {
  enum class Role { user, assistant };

  std::string id;  // a fresh UUID per message; the conversation's identity for it
  Role role = Role::user;
  bool isError = false;  // a failure report; such a message has no citations
  std::string text;
  std::vector<KSearchHit> citations;

  bool operator==(const AskMessage&) const = default;
};

}  // namespace vesk
