#pragma once
#include <optional>
#include <string>

#include "platform/system/SecretStore.hpp"

namespace platform::app::desktop {

// Secrets kept by the desktop's Secret Service (GNOME Keyring, KWallet) through
// libsecret, one password per key under the application's schema. When no
// service answers, reads find nothing and writes report false.
class SecretServiceStore final : public system::SecretStore {
 public:
  // `application` names the schema ("com.vesk.app") and labels the stored items.
  explicit SecretServiceStore(std::string application);
  ~SecretServiceStore() override;
  SecretServiceStore(const SecretServiceStore&) = delete;
  SecretServiceStore& operator=(const SecretServiceStore&) = delete;

  std::optional<std::string> secret(const std::string& key) const override;
  bool setSecret(const std::string& key, const std::string& value) override;
  void removeSecret(const std::string& key) override;

 private:
  std::string application_;
  void* schema_;  // SecretSchema*, owned; libsecret's type cannot be forward-declared
};

}  // namespace platform::app::desktop
