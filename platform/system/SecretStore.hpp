#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace platform::system {

// Where credentials live instead of the plain preferences file: the desktop's
// secret service in real use (platform/app/desktop), memory in tests. Keys are the
// names the application gives its secrets ("cleanupAPIKey"). Safe from any thread.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual std::optional<std::string> secret(const std::string& key) const = 0;
  // Returns false when the backend could not keep the value.
  virtual bool setSecret(const std::string& key, const std::string& value) = 0;
  virtual void removeSecret(const std::string& key) = 0;
};

class InMemorySecretStore final : public SecretStore {
 public:
  std::optional<std::string> secret(const std::string& key) const override;
  bool setSecret(const std::string& key, const std::string& value) override;
  void removeSecret(const std::string& key) override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> secrets_;
};

}  // namespace platform::system
