/*
 * Starts a program with administrator rights through the shell's `runas` verb, which may ask the
 * user for consent. RunElevated joins the arguments into one parameter string and reports whether
 * the program was started, the user declined or the start failed; it does not wait for the program
 * to end.
 */
#include "korvix/platform/elevation_prompt.h"

#include <windows.h>
// After windows.h, which declares what it needs.
#include <shellapi.h>

#include "wide.h"

namespace korvix::platform {
namespace {

class Win32ElevationPrompt final : public ElevationPrompt {
 public:
  PromptOutcome RunElevated(const std::string& program,
                            const std::vector<std::string>& args) override {
    const std::wstring file = win32::Widen(program);
    if (file.empty()) return PromptOutcome::kFailed;
    std::wstring params;
    for (const std::string& a : args) {
      if (!params.empty()) params += L" ";
      params += win32::Widen(a);
    }
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOASYNC makes the call finish its work before it returns, so the calling thread needs no
    // message loop afterwards. NOCLOSEPROCESS hands back a process handle, which must then be
    // closed here.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = params.c_str();
    info.nShow = SW_HIDE;
    if (!::ShellExecuteExW(&info)) {
      return ::GetLastError() == ERROR_CANCELLED ? PromptOutcome::kCancelled
                                                 : PromptOutcome::kFailed;
    }
    // The shell can succeed without giving a process handle.
    if (info.hProcess) ::CloseHandle(info.hProcess);
    return PromptOutcome::kStarted;
  }
  // An elevated Windows helper is ended by handle; nothing is held for it.
  std::size_t ReleaseLifelines() override { return 0; }
};

}  // namespace

ElevationPrompt& SystemElevationPrompt() {
  static Win32ElevationPrompt* prompt = new Win32ElevationPrompt();  // never destroyed
  return *prompt;
}

}  // namespace korvix::platform
