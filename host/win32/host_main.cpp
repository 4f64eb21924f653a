// Korvix.exe: one instance on the machine, a start-up log, the top-level window with the app's
// engine and its plug-ins, and the message loop.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <objbase.h>

#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "host/instance_check.h"
#include "host/startup_log.h"
#include "host/win32/entry_arguments.h"
#include "host/win32/host_window.h"
#include "korvix/platform/debugger_output.h"
#include "korvix/platform/single_instance.h"

namespace korvix::host {
namespace {

// Held from the start until the process ends.
platform::SingleInstance* g_instance_mutex = nullptr;

void ReleaseInstanceMutex() {
  if (g_instance_mutex) g_instance_mutex->Release();
}

// A new console for a debugging session, with standard output and standard error sent to it.
void AttachDebugConsole() {
  if (!AllocConsole()) return;
  FILE* unused = nullptr;
  freopen_s(&unused, "CONOUT$", "w", stdout);
  // A stream that cannot be redirected writes where standard output goes.
  if (freopen_s(&unused, "CONOUT$", "w", stderr) != 0) _dup2(_fileno(stdout), _fileno(stderr));
  std::ios::sync_with_stdio();
  // The toolkit's embedding keeps no output streams of its own here, so nothing to resync.
}

}  // namespace

int HostMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, wchar_t* /*command_line*/,
             int /*show*/) {
  WriteStartupEvent("event=native_launch");

  // Kept for the life of the process; on the other-instance road the check closes it again.
  g_instance_mutex = platform::NewSystemSingleInstance(kWindowClassName, L"Korvix").release();
  const bool goes_on = CheckSingleInstance(
      InstanceCheckDeps{*g_instance_mutex, [](const char* e) { WriteStartupEvent(e); },
                        [](const char* t) { platform::WriteDebuggerOutput(t); },
                        [](std::chrono::milliseconds d) { Sleep(static_cast<DWORD>(d.count())); },
                        [](const std::string& line) { platform::WriteDebuggerOutput(line + "\n"); },
                        [](const std::string& message) {
                          // The message is ASCII.
                          const std::wstring text(message.begin(), message.end());
                          MessageBoxW(nullptr, text.c_str(), L"Korvix", MB_OK | MB_ICONERROR);
                        }});
  if (!goes_on) return 1;
  std::atexit(&ReleaseInstanceMutex);  // a guard that was never taken has nothing to release

  if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) AttachDebugConsole();

  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  // The app, beside the program: its code, the toolkit's assets and ICU data under "data".
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, n < MAX_PATH ? n : 0);
  folder = folder.substr(0, folder.find_last_of(L'\\') + 1) + L"data";
  toolkit::AppDescription app{folder, GetEntryArguments()};

  auto window = std::make_unique<HostWindow>(std::move(app));
  if (!window->Open(L"Korvix", {10, 10}, {480, 600})) {
    WriteStartupEvent("event=native_create_window_failed");
    window.reset();
    return 1;
  }
  window->SetExitOnDestroy(true);

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }

  WriteStartupEvent("event=native_message_loop_exit");
  CoUninitialize();
  window.reset();
  return 0;
}

}  // namespace korvix::host

int APIENTRY wWinMain(HINSTANCE instance, HINSTANCE previous, wchar_t* command_line, int show) {
  return korvix::host::HostMain(instance, previous, command_line, show);
}
