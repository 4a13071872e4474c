/*
 * Keeps secrets in a map held in memory, where each call takes the mutex; a read returns a copy,
 * an absent key reads as nullopt and removing one does nothing.
 */
#include "platform/system/SecretStore.hpp"

namespace platform::system {

std::optional<std::string> InMemorySecretStore::secret(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = secrets_.find(key);
  if (found == secrets_.end()) return std::nullopt;
  return found->second;
}

bool InMemorySecretStore::setSecret(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  secrets_[key] = value;
  return true;
}

void InMemorySecretStore::removeSecret(const std::string& key) {
  std::lock_guard lock(mutex_);
  secrets_.erase(key);
}

}  // namespace platform::system
