/*
 * Stores, reads and clears passwords through libsecret's blocking calls, so a call can wait on the
 * service, or on the user while a keyring is unlocked. The three operations find an item by the
 * schema and its one attribute, "key". Errors are freed and not passed on: a failed read looks the
 * same as a missing secret, and a failed removal is silent.
 */
#include "platform/app/desktop/SecretServiceStore.hpp"

#include <libsecret/secret.h>

namespace platform::app::desktop {
namespace {

void dropError(GError* error) {
  if (error != nullptr) g_error_free(error);
}

}  // namespace

SecretServiceStore::SecretServiceStore(std::string application)
    : application_(std::move(application)),
      schema_(secret_schema_new(application_.c_str(), SECRET_SCHEMA_NONE, "key", SECRET_SCHEMA_ATTRIBUTE_STRING,
                                nullptr)) {}

SecretServiceStore::~SecretServiceStore() { secret_schema_unref(static_cast<SecretSchema*>(schema_)); }

std::optional<std::string> SecretServiceStore::secret(const std::string& key) const {
  GError* error = nullptr;
  gchar* password =
      secret_password_lookup_sync(static_cast<SecretSchema*>(schema_), nullptr, &error, "key", key.c_str(), nullptr);
  dropError(error);
  if (password == nullptr) return std::nullopt;
  // Copied so that libsecret's buffer can be released with its own free function.
  std::string value(password);
  secret_password_free(password);
  return value;
}

bool SecretServiceStore::setSecret(const std::string& key, const std::string& value) {
  GError* error = nullptr;
  std::string label = application_ + " " + key;
  // Storing under a key that already has a secret replaces it.
  gboolean stored =
      secret_password_store_sync(static_cast<SecretSchema*>(schema_), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                 value.c_str(), nullptr, &error, "key", key.c_str(), nullptr);
  dropError(error);
  return stored == TRUE;
}

void SecretServiceStore::removeSecret(const std::string& key) {
  GError* error = nullptr;
  secret_password_clear_sync(static_cast<SecretSchema*>(schema_), nullptr, &error, "key", key.c_str(), nullptr);
  dropError(error);
}

}  // namespace platform::app::desktop
