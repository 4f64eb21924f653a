/*
 * Answers folder queries as UTF-8 text from two sources: environment variables, read afresh on
 * each call, and the shell's known folders, which do not follow changes to those variables. A
 * failed lookup yields an empty string, except for the temporary directory, which falls back to a
 * fixed path.
 */
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "korvix/platform/known_folders.h"
#include "wide.h"

namespace korvix::platform {
namespace {

std::string Env(const wchar_t* name) {
  DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring buf(n, L'\0');
  // The sizing call counts the terminator and this one does not: "C:\a" gives n = 5 and got = 4. A
  // value that grew between the calls returns got >= n and is dropped as unset.
  DWORD got = ::GetEnvironmentVariableW(name, buf.data(), n);
  if (got == 0 || got >= n) return {};
  return win32::Narrow(std::wstring_view(buf.data(), got));
}

std::string Known(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::string out;
  // The path is released after the branch whatever the outcome; CoTaskMemFree accepts null.
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path) {
    out = win32::Narrow(path);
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
    return win32::Narrow(std::wstring_view(buf, n));
  }
};

}  // namespace

const KnownFolders& SystemKnownFolders() {
  static const Win32KnownFolders* folders = new Win32KnownFolders();  // never destroyed
  return *folders;
}

}  // namespace korvix::platform
