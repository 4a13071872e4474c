#pragma once
#include <functional>
#include <memory>

#include "apps/Vesk/vesk_core/VeskStore.hpp"

namespace vesk {

// Returns the pipeline's store at the moment of the call: none before it opened
// it, and none for the whole run when opening failed.
using StoreProvider = std::function<std::shared_ptr<VeskStoreProtocol>()>;

// The knowledge service's part in start-up: debounced indexing of stored sessions.
class KnowledgeIndexing {
 public:
  virtual ~KnowledgeIndexing() = default;
  virtual void indexSoon() = 0;
};

}  // namespace vesk
