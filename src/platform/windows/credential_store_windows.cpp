// The Windows Credential Manager: one generic credential per (service, user),
// target name "<user>.<service>", the secret as UTF-16. Not built on Linux.
#include <platform/credential_store.h>

#include <windows.h>
#include <wincred.h>

namespace quillow::platform {
namespace {

// Converts in two passes: the first call has no output buffer and returns the number of UTF-16
// units, the second fills a string of that size. The length is given, so no terminating null is
// counted.
std::wstring widen(std::string_view text) {
  // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered before it.
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// The reverse of widen, in the same two passes; `length` counts UTF-16 units, not bytes.
std::string narrow(const wchar_t* text, std::size_t length) {
  if (length == 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}

// Call it straight after the failing function, since a later system call may replace the thread's
// last error.
CredentialError last_error() {
  DWORD code = GetLastError();
  // A missing entry gets its own kind, so that a caller can tell it from a store that failed.
  if (code == ERROR_NOT_FOUND) return {CredentialError::Kind::no_entry, "No matching entry found"};
  char buffer[512] = {};
  DWORD size = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                              sizeof buffer, nullptr);
  std::string text(buffer, size);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return {CredentialError::Kind::failed, text.empty() ? "error " + std::to_string(code) : text};
}

// The user comes first: service "app" and user "key" give "key.app". Reading, writing and removing
// share this function, so changing the format would orphan the entries already stored.
std::wstring target_name(std::string_view service, std::string_view user) {
  return widen(user) + L"." + widen(service);
}

class CredentialManagerStore final : public CredentialStore {
 public:
  CredentialResult<std::string> read(std::string_view service, std::string_view user) override {
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target_name(service, user).c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
      return std::unexpected(last_error());
    }
    // The blob carries no terminating null, so its size alone sets the length: 12 bytes are 6
    // units.
    std::string secret = narrow(reinterpret_cast<const wchar_t*>(credential->CredentialBlob),
                                credential->CredentialBlobSize / sizeof(wchar_t));
    // CredReadW allocated this block; the secret has been copied out of it by now.
    CredFree(credential);
    return secret;
  }

  CredentialResult<> write(std::string_view service, std::string_view user, std::string_view secret) override {
    // The credential below only points into these three strings, so they must live until
    // CredWriteW returns.
    std::wstring target = target_name(service, user);
    std::wstring name = widen(user);
    std::wstring value = widen(secret);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = name.data();
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(value.data());
    credential.CredentialBlobSize = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    // Keeps the credential beyond this logon session.
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    // An existing credential with the same target name and type is overwritten.
    if (!CredWriteW(&credential, 0)) return std::unexpected(last_error());
    return {};
  }

  CredentialResult<> remove(std::string_view service, std::string_view user) override {
    // Removing an entry that does not exist is reported as `no_entry`, not as success.
    if (!CredDeleteW(target_name(service, user).c_str(), CRED_TYPE_GENERIC, 0)) return std::unexpected(last_error());
    return {};
  }
};

}  // namespace

std::shared_ptr<CredentialStore> make_system_credential_store() { return std::make_shared<CredentialManagerStore>(); }

}  // namespace quillow::platform
