#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "korvix/platform/known_folders.h"

namespace korvix::platform {
namespace {

std::string Narrow(const wchar_t* s, int len) {
  if (len <= 0) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, s, len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, s, len, out.data(), n, nullptr, nullptr);
  return out;
}

std::string Env(const wchar_t* name) {
  DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring buf(n, L'\0');
  DWORD got = ::GetEnvironmentVariableW(name, buf.data(), n);
  if (got == 0 || got >= n) return {};
  return Narrow(buf.data(), static_cast<int>(got));
}

std::string Known(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::string out;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path) {
    out = Narrow(path, static_cast<int>(::wcslen(path)));
  }
  ::CoTaskMemFree(path);
  return out;
}

class Win32KnownFolders final : public KnownFolders {
 public:
  std::string UserAppData() const override { return Env(L"APPDATA"); }
  std::string RoamingAppData() const override { return Known(FOLDERID_RoamingAppData); }
  std::string LocalAppData() const override { return Env(L"LOCALAPPDATA"); }
  std::string MachineData() const override { return Known(FOLDERID_ProgramData); }
  std::string TempDir() const override {
    wchar_t buf[MAX_PATH + 1];
    DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
    if (n == 0 || n > MAX_PATH) return "C:\\Windows\\Temp";
    while (n > 3 && (buf[n - 1] == L'\\' || buf[n - 1] == L'/')) --n;  // keep "C:\"
    return Narrow(buf, static_cast<int>(n));
  }
};

}  // namespace

const KnownFolders& SystemKnownFolders() {
  static const Win32KnownFolders* folders = new Win32KnownFolders();  // never destroyed
  return *folders;
}

}  // namespace korvix::platform
