#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace quillow::platform {

struct CredentialError {
  enum class Kind {
    no_entry,     // nothing stored under that name
    unavailable,  // no credential store on this session (no D-Bus, no Secret Service)
    failed,       // the store answered with an error
    locked,       // the store is locked and was not unlocked when asked
  };
  Kind kind = Kind::failed;
  std::string message;
};

template <class T = void>
using CredentialResult = std::expected<T, CredentialError>;

// The operating system's store of secrets, one secret per (service, user).
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual CredentialResult<std::string> read(std::string_view service, std::string_view user) = 0;
  // Replaces any earlier secret.
  virtual CredentialResult<> write(std::string_view service, std::string_view user, std::string_view secret) = 0;
  // Fails with no_entry when there was nothing to delete.
  virtual CredentialResult<> remove(std::string_view service, std::string_view user) = 0;
};

// The session's Secret Service on Linux, the Credential Manager on Windows.
std::shared_ptr<CredentialStore> make_system_credential_store();

// A store that keeps secrets in this process only (tests).
std::shared_ptr<CredentialStore> make_memory_credential_store();

}  // namespace quillow::platform
