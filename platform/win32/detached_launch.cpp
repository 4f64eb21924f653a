/*
 * Starts a program that goes on by itself, with no console and no inherited handles. Launch builds
 * the command line, creates the process and closes both returned handles at once, so success says
 * only that the process was created, not how it fares.
 */
#include "korvix/platform/detached_launch.h"

#include <windows.h>

#include "wide.h"

namespace korvix::platform {
namespace {

class Win32DetachedLauncher final : public DetachedLauncher {
 public:
  Error Launch(const std::string& program, const std::vector<std::string>& args) override {
    const std::wstring app = win32::Widen(program);
    if (app.empty()) return Error::New("spawn: invalid program path");
    std::wstring command = L"\"" + app + L"\"";
    for (const std::string& a : args) command += L" " + win32::Widen(a);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
    // The null environment and folder make the child take over the caller's.
    if (!::CreateProcessW(app.c_str(), command.data(), nullptr, nullptr, FALSE,
                          CREATE_NO_WINDOW | DETACHED_PROCESS, nullptr, nullptr, &startup, &info)) {
      DWORD e = ::GetLastError();
      return Error::System("spawn " + program, static_cast<int>(e), win32::SystemMessage(e));
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return Error();
  }
};

}  // namespace

DetachedLauncher& SystemDetachedLauncher() {
  static Win32DetachedLauncher* launcher = new Win32DetachedLauncher();  // never destroyed
  return *launcher;
}

}  // namespace korvix::platform
