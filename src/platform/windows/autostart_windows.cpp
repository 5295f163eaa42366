// Windows start at login: a value under the user's Run key. Not built on Linux.
#include <platform/autostart.h>

#include <platform/paths.h>

#include <windows.h>

namespace quillow::platform {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kValueName[] = L"Quillow";

// Registry functions return their error instead of setting the thread's last error, so the status
// is passed in here.
std::string system_message(LSTATUS status) {
  char buffer[512] = {};
  // Ignoring inserts keeps placeholders such as %1 in the system's text from being filled with
  // arguments that are not given.
  DWORD size = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                              static_cast<DWORD>(status), 0, buffer, sizeof buffer, nullptr);
  std::string text(buffer, size);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // FormatMessageA returns 0 when it has no text, so a status of 5 would then read "error 5".
  return text.empty() ? "error " + std::to_string(status) : text;
}

}  // namespace

std::expected<void, std::string> set_start_at_login(bool enabled) {
  if (!enabled) {
    LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName);
    // A value that is already absent counts as success, so switching off twice is no error.
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return {};
    return std::unexpected(system_message(status));
  }
  auto program = executable_path();
  if (!program) return std::unexpected(program.error());
  // A registry value is replaced in one step.
  std::wstring command = L"\"" + program->wstring() + L"\"";
  // The size is in bytes and includes the terminating null: a command of 20 characters is stored
  // as 21 * 2 = 42 bytes.
  LSTATUS status = RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName, REG_SZ, command.c_str(),
                                   static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) return std::unexpected(system_message(status));
  return {};
}

}  // namespace quillow::platform
