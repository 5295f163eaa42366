// The Secret Service (gnome-keyring, KWallet's bridge) through libsecret.
#include <platform/credential_store.h>

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <mutex>
#include <optional>

namespace quillow::platform {

namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "com.quillow.desktop.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &kSchema;
}

struct ErrorOwner {
  GError* error = nullptr;
  ~ErrorOwner() {
    if (error) g_error_free(error);
  }
};

// Without a session bus, or with no Secret Service on it, there is no
// store at all; other errors come from the store itself.
CredentialError classify(const GError* error) {
  std::string message = error && error->message ? error->message : "unknown Secret Service error";
  if (error && error->domain == G_DBUS_ERROR &&
      (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
       error->code == G_DBUS_ERROR_SPAWN_FAILED || error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED ||
       error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND)) {
    return {CredentialError::Kind::unavailable, std::move(message)};
  }
  return {CredentialError::Kind::failed, std::move(message)};
}

std::optional<CredentialError> session_bus_missing() {
  ErrorOwner e;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e.error);
  if (!bus) {
    return CredentialError{CredentialError::Kind::unavailable,
                           e.error && e.error->message ? e.error->message : "no D-Bus session bus"};
  }
  g_object_unref(bus);
  return std::nullopt;
}

class SecretServiceStore final : public CredentialStore {
 public:
  CredentialResult<std::string> read(std::string_view service, std::string_view user) override {
    std::lock_guard lock(mutex_);
    if (auto missing = session_bus_missing()) return std::unexpected(*missing);
    std::string s(service), u(user);
    ErrorOwner e;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &e.error, "service", s.c_str(), "username",
                                                u.c_str(), nullptr);
    if (e.error) return std::unexpected(classify(e.error));
    if (!secret) return std::unexpected(CredentialError{CredentialError::Kind::no_entry, "No matching entry found"});
    std::string out(secret);
    secret_password_free(secret);
    return out;
  }

  CredentialResult<> write(std::string_view service, std::string_view user, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    if (auto missing = session_bus_missing()) return std::unexpected(*missing);
    std::string s(service), u(user), value(secret);
    std::string label = s + " (" + u + ")";
    ErrorOwner e;
    gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                                 nullptr, &e.error, "service", s.c_str(), "username", u.c_str(),
                                                 nullptr);
    if (!stored) {
      if (e.error) return std::unexpected(classify(e.error));
      return std::unexpected(CredentialError{CredentialError::Kind::failed, "the Secret Service refused the item"});
    }
    return {};
  }

  CredentialResult<> remove(std::string_view service, std::string_view user) override {
    std::lock_guard lock(mutex_);
    if (auto missing = session_bus_missing()) return std::unexpected(*missing);
    std::string s(service), u(user);
    ErrorOwner e;
    gboolean removed =
        secret_password_clear_sync(schema(), nullptr, &e.error, "service", s.c_str(), "username", u.c_str(), nullptr);
    if (e.error) return std::unexpected(classify(e.error));
    if (!removed) return std::unexpected(CredentialError{CredentialError::Kind::no_entry, "No matching entry found"});
    return {};
  }

 private:
  std::mutex mutex_;  // one Secret Service conversation at a time
};

}  // namespace

std::shared_ptr<CredentialStore> make_system_credential_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace quillow::platform
