/*
 * Keeps secrets in a map in memory behind the CredentialStore interface, so they are gone with the
 * object. Each call holds the one mutex for its whole length, which lets several threads share a
 * store. read and remove report no_entry for an unknown pair, while write adds or replaces.
 */
#include <platform/credential_store.h>

#include <map>
#include <mutex>
#include <utility>

namespace quillow::platform {

namespace {

class MemoryCredentialStore final : public CredentialStore {
 public:
  CredentialResult<std::string> read(std::string_view service, std::string_view user) override {
    std::lock_guard lock(mutex_);
    auto it = secrets_.find(key(service, user));
    if (it == secrets_.end())
      return std::unexpected(CredentialError{CredentialError::Kind::no_entry, "No matching entry found"});
    // Returned by value, so later writes do not change what the caller holds.
    return it->second;
  }
  CredentialResult<> write(std::string_view service, std::string_view user, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    secrets_[key(service, user)] = std::string(secret);
    return {};
  }
  CredentialResult<> remove(std::string_view service, std::string_view user) override {
    std::lock_guard lock(mutex_);
    if (secrets_.erase(key(service, user)) == 0) {
      return std::unexpected(CredentialError{CredentialError::Kind::no_entry, "No matching entry found"});
    }
    return {};
  }

 private:
  // A pair keeps the two names apart: (ab, c) and (a, bc) would be one key if they were joined.
  static std::pair<std::string, std::string> key(std::string_view service, std::string_view user) {
    return {std::string(service), std::string(user)};
  }
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> secrets_;
};

}  // namespace

std::shared_ptr<CredentialStore> make_memory_credential_store() { return std::make_shared<MemoryCredentialStore>(); }

}  // namespace quillow::platform
